// The catalogue search against the raw full-text query it sends, on a catalogue of n reports
// each with its own SQL text (about 250 bytes on seven lines naming one of 1,000 customer
// tables and one of 100 order tables), in n/100 folders. BM_Search runs Application::Search and
// walks every place found; BM_Search_Baseline steps the same FTS5 statement on a raw
// connection through the same number of rows, touching every column. Three searches: a name
// that one report has, a table that n/1,000 reports name, and a text every report holds (the
// search then stops at its 500 items).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "library/application.h"
#include "library/sqlite_store.h"
#include "toolkit/process_heap.h"

using namespace qel;

namespace {

void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db));
}

std::string pad(int64_t v, int width) {
    std::string s = std::to_string(v);
    return std::string(width > static_cast<int>(s.size()) ? width - s.size() : 0, '0') + s;
}

std::string sqlOf(int64_t i) {
    return "SELECT c.id, c.name, SUM(o.amount) AS total\nFROM customers_" + pad(i % 1000, 5) +
           " c\nJOIN orders_" + pad(i % 100, 3) +
           " o ON o.customer_id = c.id\nWHERE o.region = 'R" + std::to_string(i % 7) +
           "'\n  AND o.placed >= DATE '2024-01-01'\nGROUP BY c.id, c.name\nORDER BY total DESC\n";
}

// The seeded catalogue file for n reports, made once per run through the library's schema, so
// the index is filled by its own triggers.
std::map<int64_t, std::string>& made() {
    static std::map<int64_t, std::string> paths;
    return paths;
}

std::string catalogueFor(int64_t n) {
    auto& path = made()[n];
    if (!path.empty()) return path;
    path =
        (std::filesystem::temp_directory_path() /
         ("qeldocprop-search-bench-" + std::to_string(getpid()) + "-" + std::to_string(n) + ".db"))
            .string();
    std::filesystem::remove(path);
    { SqliteStore schema(path); }
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db);
    check(sqlite3_exec(db, "PRAGMA synchronous = OFF; BEGIN", nullptr, nullptr, nullptr), db);
    const int64_t folders = std::max<int64_t>(10, n / 100);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO categories (id, parent_id, name) VALUES (?, 1, ?)", -1, &st,
                       nullptr);
    for (int64_t i = 0; i < folders; ++i) {
        const std::string name = "Folder " + std::to_string(i);
        sqlite3_bind_int64(st, 1, 100 + i);
        sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(st), db);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_stmt* doc = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO documents (id, category_id, name, modified, description)"
                       " VALUES (?, ?, ?, 45000, ?)",
                       -1, &doc, nullptr);
    sqlite3_stmt* data = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO report_data (report_id, has_query, sql_text, query_id_report,"
                       " has_data_source, ds_id, ds_name, ds_connection, ds_description)"
                       " VALUES (?, 1, ?, 0, 0, 0, '', '', '')",
                       -1, &data, nullptr);
    for (int64_t i = 1; i <= n; ++i) {
        const std::string name = "Report " + pad(i, 6);
        const std::string description = "Totals per customer, region " + std::to_string(i % 7);
        sqlite3_bind_int64(doc, 1, i);
        sqlite3_bind_int64(doc, 2, 100 + i % folders);
        sqlite3_bind_text(doc, 3, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(doc, 4, description.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(doc), db);
        sqlite3_reset(doc);
        const std::string sql = sqlOf(i);
        sqlite3_bind_int64(data, 1, i);
        sqlite3_bind_text(data, 2, sql.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(data), db);
        sqlite3_reset(data);
    }
    sqlite3_finalize(doc);
    sqlite3_finalize(data);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
    return path;
}

std::shared_ptr<Application> appFor(int64_t n) {
    static std::map<int64_t, std::shared_ptr<Application>> apps;
    auto& app = apps[n];
    if (!app) app = Application::open("sqlite:" + catalogueFor(n));
    return app;
}

// The three searches, by the benchmark's second argument.
std::string termOf(int64_t which, int64_t n) {
    switch (which) {
        case 0:
            return "Report " + pad(n / 2, 6);  // one report
        case 1:
            return "customers_00042";  // n / 1,000 reports
        default:
            return "SUM(o.amount)";  // every report
    }
}

void BM_Search(benchmark::State& state) {
    const int64_t n = state.range(0);
    auto app = appFor(n);
    const std::string text = "\"" + termOf(state.range(1), n) + "\"";
    size_t places = 0;
    for (auto _ : state) {
        size_t touched = 0;
        auto hits = app->Search(text);
        for (const SearchHit& h : hits)
            touched += h.name.size() + h.context.size() + h.field.size();
        places = hits.size();
        benchmark::DoNotOptimize(touched);
    }
    state.counters["places"] = static_cast<double>(places);
}

// The statement the store sends for one quoted term, stepped through as many rows as the
// search reads (every match, at most 500), each column's bytes touched.
void BM_Search_Baseline(benchmark::State& state) {
    const int64_t n = state.range(0);
    const std::string path = catalogueFor(n);
    const std::string match = "\"" + termOf(state.range(1), n) + "\"";
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db);
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v3(db,
                             "SELECT kind, item_id, parent_id, name, description, sql_text,"
                             " macro_text FROM search_index WHERE search_index MATCH ?1"
                             " ORDER BY kind, name, item_id",
                             -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr),
          db);
    size_t rows = 0;
    for (auto _ : state) {
        size_t touched = 0;
        rows = 0;
        sqlite3_bind_text(st, 1, match.c_str(), -1, SQLITE_STATIC);
        while (rows < 500 && sqlite3_step(st) == SQLITE_ROW) {
            ++rows;
            touched +=
                static_cast<size_t>(sqlite3_column_int64(st, 0) + sqlite3_column_int64(st, 1) +
                                    sqlite3_column_int64(st, 2));
            for (int c = 3; c < 7; ++c) {
                const unsigned char* t = sqlite3_column_text(st, c);
                touched += static_cast<size_t>(sqlite3_column_bytes(st, c)) + (t ? t[0] : 0);
            }
        }
        sqlite3_reset(st);
        benchmark::DoNotOptimize(touched);
    }
    state.counters["rows"] = static_cast<double>(rows);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int64_t n : {10000, 100000})
        for (int64_t which : {0, 1, 2}) b->Args({n, which});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Search)->Apply(sizes);
BENCHMARK(BM_Search_Baseline)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
    qel::configureProcessHeap();  // as the desktop program runs
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [n, path] : made())
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    return 0;
}
