// The report library against the raw SQL each operation runs, on a seeded catalogue: n
// reports, n/100 folders, n/10 related and n/10 where-used links on one report, reports 1 and 7
// with 500 columns, and n/2 macros (n = 100,000 gives 1,000 folders, 10,000 links each way and
// 50,000 macros). Each read BM_X has as BM_X_Baseline the statements one call of X sent to
// SQLite (texts and bound values, captured from the library's own connection in the same run),
// replayed on a raw connection that steps through every row and touches every column.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "bench/support/bench_helpers.h"
#include "bench/support/desktop_main.h"
#include "bench/support/seed_catalogue.h"
#include "bench/support/sizes.h"
#include "bench/support/sql_replay.h"
#include "library/application.h"

using namespace qel;

namespace {

constexpr int32_t kLinked = bench::kLinkedReport;  // the report that carries the links

// Takes SQLITE_ROW and SQLITE_DONE as success beside SQLITE_OK, so one check serves prepare, exec
// and step alike. The message is read from the connection, so call this before anything else runs
// on db and replaces it.
void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db));
}

void exec(sqlite3* db, const std::string& text) {
    check(sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr), db);
}

// The shared catalogue of n reports with n/2 macros in 50 macro categories.
std::string catalogueFor(int64_t n) {
    // appFor, replayOf and rawFor all get their catalogue here, so for one n the library and the
    // raw connections ask for the same shape. A shape changed in just one of them would compare
    // different data.
    return bench::seededCatalogue({.reports = n, .macroCategories = 50, .macros = n / 2});
}

std::shared_ptr<Application> appFor(int64_t n) {
    static std::map<int64_t, std::shared_ptr<Application>> apps;
    // The reference points at the map's own slot, so the assignment below fills it. If opening
    // throws, the slot stays null and the next call tries again.
    auto& app = apps[n];
    if (!app) {
        // Capture goes in before the library opens its connection, because replayOf reads the
        // statements sent on that very connection.
        bench::installSqlCapture();
        app = Application::open("sqlite:" + catalogueFor(n));
    }
    return app;
}

// The raw replay of what one run of `op` sent to SQLite, made once per name and size.
bench::SqlReplay& replayOf(const std::string& name, int64_t n, const std::function<void()>& op) {
    static std::map<std::pair<std::string, int64_t>, std::unique_ptr<bench::SqlReplay>> made;
    // Name and size are the whole key. On a later call with the same pair op is not run, so two
    // benchmarks sharing a name would both replay the first one's statements.
    auto& r = made[{name, n}];
    if (!r) {
        // Opens the application before capturing starts, so that the statements of opening it do
        // not end up in the replay of op.
        appFor(n);
        bench::SqlCapture capture;
        op();
        r = std::make_unique<bench::SqlReplay>(catalogueFor(n), capture.statements());
    }
    return *r;
}

// The replay is built before this is entered, so seeding and capturing stay out of the timing. The
// counter gives the number of statements in one replay, not a total over the iterations.
void runReplay(benchmark::State& state, bench::SqlReplay& replay) {
    for (auto _ : state) benchmark::DoNotOptimize(replay.run());
    state.counters["statements"] = static_cast<double>(replay.size());
}

// A raw connection per size with its statements kept, as the library keeps its own.
struct Raw {
    sqlite3* db = nullptr;
    std::map<std::string, sqlite3_stmt*> kept;
    sqlite3_stmt* prepare(const std::string& text) {
        // A new text gets a null slot, which the prepare call then fills through its address. A
        // kept statement comes back as its last user left it, old bindings included, so each user
        // has to reset it after stepping.
        auto& s = kept[text];
        if (!s) check(sqlite3_prepare_v2(db, text.c_str(), -1, &s, nullptr), db);
        return s;
    }
};

Raw& rawFor(int64_t n) {
    static std::map<int64_t, Raw> raws;
    Raw& raw = raws[n];
    if (!raw.db) {
        sqlite3_open(catalogueFor(n).c_str(), &raw.db);
        // SQLite registers functions per connection, so each new raw connection needs them added
        // again.
        bench::addCatalogueFunctions(raw.db);
        // Foreign key enforcement is also a per-connection setting, and SQLite ignores a change to
        // it inside a transaction, so it is set right after opening. With synchronous at FULL, the
        // COMMIT of the save baseline includes the wait for the disk.
        exec(raw.db, "PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL");
    }
    return raw;
}

// Steps through every row and touches every column, the least any reader does.
int64_t readAll(sqlite3_stmt* st, sqlite3* db) {
    int64_t touched = 0;
    int rc;
    int cols = sqlite3_column_count(st);
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        for (int c = 0; c < cols; ++c) {
            switch (sqlite3_column_type(st, c)) {
                case SQLITE_INTEGER:
                    touched += sqlite3_column_int(st, c);
                    break;
                case SQLITE_FLOAT:
                    touched += static_cast<int64_t>(sqlite3_column_double(st, c));
                    break;
                case SQLITE_TEXT:
                    touched += sqlite3_column_bytes(st, c);
                    // Reading the first byte works for an empty text too, since SQLite ends the
                    // text with a zero byte. NULL has its own type and goes to the default branch,
                    // so no null pointer is read here.
                    touched += *sqlite3_column_text(st, c);
                    break;
                default:
                    break;
            }
        }
    }
    // The loop ends on whatever is not a row: SQLITE_DONE passes, an error throws instead of
    // looking like a short result.
    check(rc, db);
    // Makes the kept statement ready for new values; SQLite refuses to bind to one that has been
    // stepped and not reset.
    sqlite3_reset(st);
    return touched;
}

void BM_GetCategories(benchmark::State& state) {
    // Fetched ahead of the loop, so the first use of a size does its seeding and opening untimed.
    auto app = appFor(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(bench::walk(*app->GetCategories(-1, 0, 0)));
}
void BM_GetCategories_Baseline(benchmark::State& state) {
    const int64_t n = state.range(0);
    // The lambda runs just once per size, to be captured. It leaves out the walk, as the replay
    // touches the columns itself.
    runReplay(state, replayOf("BM_GetCategories", n, [n] { appFor(n)->GetCategories(-1, 0, 0); }));
}

// Every document with its folder, type and check-out, in name order: the catalogue tree's read
// at start-up.
void BM_DocumentsAll(benchmark::State& state) {
    auto app = appFor(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(bench::walk(*app->GetDocuments(-1)));
}
void BM_DocumentsAll_Baseline(benchmark::State& state) {
    const int64_t n = state.range(0);
    runReplay(state, replayOf("BM_DocumentsAll", n, [n] { appFor(n)->GetDocuments(-1); }));
}

void BM_RelatedAll(benchmark::State& state) {
    auto app = appFor(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::walk(*app->GetRelatedDocuments(kLinked, true)));
}
// The library call alone, without the caller's walk.
void BM_RelatedAllFill(benchmark::State& state) {
    auto app = appFor(state.range(0));
    // The same call as in BM_RelatedAll, so the difference between the two times is the cost of
    // the walk. The result is also released within each pass, so freeing it is part of the time.
    for (auto _ : state) benchmark::DoNotOptimize(app->GetRelatedDocuments(kLinked, true));
}
void BM_RelatedAll_Baseline(benchmark::State& state) {
    const int64_t n = state.range(0);
    runReplay(state,
              replayOf("BM_RelatedAll", n, [n] { appFor(n)->GetRelatedDocuments(kLinked, true); }));
}
void BM_RelatedLinked(benchmark::State& state) {
    auto app = appFor(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::walk(*app->GetRelatedDocuments(kLinked, false)));
}
void BM_RelatedLinked_Baseline(benchmark::State& state) {
    const int64_t n = state.range(0);
    runReplay(state, replayOf("BM_RelatedLinked", n,
                              [n] { appFor(n)->GetRelatedDocuments(kLinked, false); }));
}

void BM_GetMacros(benchmark::State& state) {
    auto app = appFor(state.range(0));
    for (auto _ : state) {
        Collection c = app->GetMacros(0);
        int64_t touched = 0;
        // Items are numbered from 1, so the last one is Count() itself, and an empty collection
        // skips the loop. Adding up the lengths makes the loop look at each string.
        for (int32_t i = 1; i <= c.Count(); ++i)
            touched += static_cast<int64_t>(c.Item(i).str().size());
        benchmark::DoNotOptimize(touched);
    }
}
void BM_GetMacrosFill(benchmark::State& state) {
    auto app = appFor(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(app->GetMacros(0));
}
void BM_GetMacros_Baseline(benchmark::State& state) {
    const int64_t n = state.range(0);
    runReplay(state, replayOf("BM_GetMacros", n, [n] { appFor(n)->GetMacros(0); }));
}

constexpr int32_t kEdited = bench::kEditedReport;  // read and saved whole

void BM_GetReport(benchmark::State& state) {
    auto app = appFor(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(app->GetReport(kEdited, true));
}
void BM_GetReport_Baseline(benchmark::State& state) {
    const int64_t n = state.range(0);
    runReplay(state, replayOf("BM_GetReport", n, [n] { appFor(n)->GetReport(kEdited, true); }));
}

// The edited report with 500 columns, a query, a data source copy and a macro text.
std::shared_ptr<Report> reportToSave(Application& app) {
    auto r = bench::reportWith500Columns(app, kEdited);
    // Refers to the settings held by the report, so what is set through d is what r->Save()
    // writes.
    auto& d = *r->DataSettings();
    d.setDataSource(app.NewDataSource());
    // The save baseline has this id as a literal 1 in its INSERT into report_data; change both
    // together.
    d.DataSource()->setIdDataSource(1);
    d.DataSource()->setName("Warehouse");
    d.DataSource()->setConnectionString("DSN=warehouse");
    r->ExcelSettings()->setMacroText("Sub Main()\nEnd Sub");
    return r;
}

void BM_SaveReport500Columns(benchmark::State& state) {
    auto app = appFor(state.range(0));
    auto r = reportToSave(*app);
    for (auto _ : state) {
        // Gives each pass a different modified value to store. The baseline takes the same step
        // inside its own loop.
        r->setModified(r->Modified() + 1);
        benchmark::DoNotOptimize(r->Save());
    }
}
// Written by hand instead of replayed, with r serving just as the source of the values. Nothing
// here compares it with what Save sends, so a change to the SQL of Save must be carried over by
// hand.
void BM_SaveReport500Columns_Baseline(benchmark::State& state) {
    auto r = reportToSave(*appFor(state.range(0)));
    Raw& raw = rawFor(state.range(0));
    for (auto _ : state) {
        // IMMEDIATE takes the write lock at once, so the check-out read and the writes after it
        // see one state. A single transaction also means one commit for all 504 writes: the
        // update, two deletes, 500 column rows and one data row.
        exec(raw.db, "BEGIN IMMEDIATE");
        sqlite3_stmt* st = raw.prepare("SELECT checked_out_by FROM documents WHERE id = ?");
        sqlite3_bind_int(st, 1, kEdited);
        readAll(st, raw.db);
        st = raw.prepare(
            "UPDATE documents SET name = ?, file_path = ?, version = ?, description = ?,"
            " modified = ?, delete_existing_sheets = ?, id_store_document = ?,"
            " exchange_location = ?, store_info = ?, macro_text = ?, report_title = ?,"
            " sheet_name = ?, font_name = ?, font_size = ?, grid_lines = ?, tool_tips = ?,"
            " auto_filter = ?, freeze_panes = ?, group_cols = ? WHERE id = ?");
        const ExcelSettings& x = *r->ExcelSettings();
        // SQLite numbers parameters from 1, and i moves on with each bind, so the calls below must
        // follow the order of the question marks: modified is the 5th and the id in the WHERE
        // clause the 20th. Two swapped texts would land in each other's columns without an error.
        int i = 1;
        auto text = [&](const std::string& s) {
            // SQLITE_STATIC means SQLite keeps the pointer without copying, so each string must
            // stay alive and unchanged until the statement has been stepped.
            sqlite3_bind_text(st, i++, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
        };
        auto num = [&](int64_t v) { sqlite3_bind_int64(st, i++, v); };
        text(r->Name());
        text(r->FilePath());
        text(r->Version());
        text(r->Description());
        r->setModified(r->Modified() + 1);
        // Bound directly because num takes an integer and would cut off the fraction; i still
        // moves on, so the next value goes to parameter 6.
        sqlite3_bind_double(st, i++, r->Modified());
        num(r->DeleteExistingSheets());
        num(r->IdStoreDocument());
        text(r->ExchangeLocation());
        text(r->StoreInfo());
        text(x.MacroText());
        text(x.ReportTitle());
        text(x.SheetName());
        text(x.FontName());
        num(x.FontSize());
        num(x.GridLines());
        num(x.ToolTips());
        num(x.AutoFilter());
        text(x.FreezePanes());
        text(x.GroupCols());
        num(kEdited);
        check(sqlite3_step(st), raw.db);
        sqlite3_reset(st);
        // The old rows go first, as the loop below writes the whole list again from position 1;
        // otherwise each pass would meet the rows of the one before.
        st = raw.prepare("DELETE FROM report_columns WHERE report_id = ?");
        sqlite3_bind_int(st, 1, kEdited);
        check(sqlite3_step(st), raw.db);
        sqlite3_reset(st);
        st = raw.prepare(
            "INSERT INTO report_columns (report_id, position, name, col_type, width,"
            " hide, autosum) VALUES (?, ?, ?, ?, ?, ?, ?)");
        // c is both the item's number and the stored position, so the 500 columns get positions 1
        // to 500. The one prepared INSERT is bound, stepped and reset for each of them.
        for (int32_t c = 1; c <= x.Columns()->Count(); ++c) {
            const Column& col = *x.Columns()->Item(c);
            sqlite3_bind_int(st, 1, kEdited);
            sqlite3_bind_int(st, 2, c);
            sqlite3_bind_text(st, 3, col.Name().c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 4, col.ColType().c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int(st, 5, col.Width());
            sqlite3_bind_int(st, 6, col.Hide());
            sqlite3_bind_int(st, 7, col.Autosum());
            check(sqlite3_step(st), raw.db);
            sqlite3_reset(st);
        }
        st = raw.prepare("DELETE FROM report_data WHERE report_id = ?");
        sqlite3_bind_int(st, 1, kEdited);
        check(sqlite3_step(st), raw.db);
        sqlite3_reset(st);
        // The literals stand for fixed parts of the report from reportToSave: it has a query and a
        // data source, the source's id is 1 and its description is empty. That leaves four
        // parameters: report id, SQL text, source name and connection string.
        st = raw.prepare(
            "INSERT INTO report_data (report_id, has_query, sql_text,"
            " query_id_report, has_data_source, ds_id, ds_name, ds_connection,"
            " ds_description) VALUES (?, 1, ?, 0, 1, 1, ?, ?, '')");
        const auto& d = *r->DataSettings();
        sqlite3_bind_int(st, 1, kEdited);
        sqlite3_bind_text(st, 2, d.Query()->SQLString().c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 3, d.DataSource()->Name().c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 4, d.DataSource()->ConnectionString().c_str(), -1, SQLITE_STATIC);
        check(sqlite3_step(st), raw.db);
        sqlite3_reset(st);
        exec(raw.db, "COMMIT");
    }
}

// Emptying a recycle bin of n documents (a tenth of them in n/100 folders below it, each
// document with a link to a report outside the bin) on a fresh SQLite file catalogue.
void BM_EmptyRecycleBin(benchmark::State& state) {
    const int64_t n = state.range(0);
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string path = (std::filesystem::temp_directory_path() /
                                  ("qel_bin_bench_" + std::to_string(::getpid()) + "_" +
                                   std::to_string(n) + "_" + std::to_string(++run) + ".db"))
                                     .string();
        // run starts from 1 whenever the function is entered, so a repetition in the same process
        // comes to the same name again; a leftover file would add its documents to the new bin.
        std::filesystem::remove(path);
        auto app = Application::open("sqlite:" + path);
        const int32_t kept = app->CreateReport(kRootCategory, "Kept", 0);
        // The bin itself is entry 0, ahead of the folders below it, so n = 1,000 gives 11 entries.
        std::vector<int32_t> folders{kRecycleBin};
        for (int64_t f = 0; f < n / 100; ++f)
            folders.push_back(app->CreateCategory(kRecycleBin, "Old " + std::to_string(f)));
        Collection linked;
        for (int64_t i = 0; i < n; ++i) {
            // Each tenth document goes round the entries in turn. With n = 1,000, document 10 goes
            // to entry 1, document 100 to entry 10 and document 110 to entry 0, the bin itself; so
            // 90 documents end up in the ten folders and 910 directly in the bin.
            const int32_t folder =
                i % 10 == 0 ? folders[static_cast<size_t>(i / 10) % folders.size()] : kRecycleBin;
            const int32_t id = app->CreateReport(folder, "Doc " + std::to_string(i), 0);
            linked.Add(Variant(id));
        }
        app->SaveRelatedDocuments(linked, kept);
        state.ResumeTiming();
        Application::EmptiedBin emptied = app->EmptyRecycleBin();
        benchmark::DoNotOptimize(emptied);
        state.PauseTiming();
        // Lets go of the application before its files are deleted. The -wal and -shm files are
        // SQLite's companions to the database in write-ahead mode; removing one that does not
        // exist is no error.
        app.reset();
        for (const char* tail : {"", "-wal", "-shm"}) std::filesystem::remove(path + tail);
        // The timer has to be running again when the loop ends or the next pass pauses it.
        state.ResumeTiming();
    }
}

}  // namespace

// Begins with the arrow because it is written straight after BENCHMARK(...) and continues that
// expression; the semicolon comes from the line using it.
#define SIZES ->Apply(bench::listSizes)->Unit(benchmark::kMillisecond)
// One iteration is fixed because the set-up is not timed: left to choose, the benchmark library
// would repeat until enough timed work had gathered, building a whole catalogue for each pass.
BENCHMARK(BM_EmptyRecycleBin)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetCategories) SIZES;
BENCHMARK(BM_GetCategories_Baseline) SIZES;
BENCHMARK(BM_DocumentsAll) SIZES;
BENCHMARK(BM_DocumentsAll_Baseline) SIZES;
BENCHMARK(BM_RelatedAll) SIZES;
BENCHMARK(BM_RelatedAll_Baseline) SIZES;
BENCHMARK(BM_RelatedAllFill) SIZES;
BENCHMARK(BM_RelatedLinked) SIZES;
BENCHMARK(BM_RelatedLinked_Baseline) SIZES;
BENCHMARK(BM_GetMacros) SIZES;
BENCHMARK(BM_GetMacros_Baseline) SIZES;
BENCHMARK(BM_GetMacrosFill) SIZES;
// Benchmarks run in the order registered unless told otherwise, so the edited report is read here
// before the save benchmarks below rewrite it.
BENCHMARK(BM_GetReport) SIZES;
BENCHMARK(BM_GetReport_Baseline) SIZES;
BENCHMARK(BM_SaveReport500Columns) SIZES;
BENCHMARK(BM_SaveReport500Columns_Baseline) SIZES;

int main(int argc, char** argv) { return qel::bench::desktopBenchmarkMain(argc, argv); }
