// The report picker on a seeded catalogue of n reports in n/100 folders (n = 100,000 gives 1,000
// folders), one report carrying n/10 related links, every 20th report checked out, and a
// hundredth of the folders (with their reports) in the recycle bin.
//
// BM_PickerOpen: LoadMe in mode 2 up to the modal show, the person closing it at once, which is
// the library's two calls plus building the tree (and, from the second round on, clearing the
// previous one, as every reopening does). BM_PickerOpen_Baseline: the same two library calls
// alone. BM_SelectAll: one Select All and one Deselect All over the loaded tree; its complexity
// fit shows whether it stays linear. Counters: the tree's own heap bytes per node beyond the
// heap blocks of its texts (mallinfo2 around a fresh build), and the process's peak resident
// size (getrusage).
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/runtime.h"
#include "dialogs/report_picker.h"
#include "library/application.h"
#include "library/sqlite_store.h"
#include "toolkit/settings.h"
#include "toolkit/testing/scripted_desktop.h"

using namespace qel;

namespace {

constexpr int32_t kItem = 1;  // the document whose links the picker edits

void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db));
}

void exec(sqlite3* db, const std::string& text) {
    check(sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr), db);
}

// Seeds a catalogue file once per size and keeps it for the run.
std::string catalogueFor(int64_t n) {
    static std::map<int64_t, std::string> made;
    if (auto it = made.find(n); it != made.end()) return it->second;
    std::string path =
        (std::filesystem::temp_directory_path() / ("qel_picker_bench_" + std::to_string(n) + ".db"))
            .string();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    { SqliteStore schema(path); }
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db);
    exec(db, "PRAGMA synchronous = OFF; BEGIN");
    exec(db,
         "INSERT INTO users (first_name, last_name) VALUES ('Ann','Lee'),('Bob',NULL),"
         "(NULL,'Ray'),('Cy','Dee')");
    const int64_t folders = n / 100 > 10 ? n / 100 : 10;
    const int64_t top = folders / 10, binned = folders / 100 > 0 ? folders / 100 : 1;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO categories (id, parent_id, name) VALUES (?, ?, ?)", -1, &st,
                       nullptr);
    for (int64_t i = 0; i < folders; ++i) {
        // The first folders in the bin, a tenth at the top, the rest below those.
        int64_t parent = i < binned ? 2 : i < top ? 1 : 100 + top / 2 + i % (top - top / 2);
        std::string name = "Folder " + std::to_string((i * 7919) % folders);
        sqlite3_bind_int64(st, 1, 100 + i);
        sqlite3_bind_int64(st, 2, parent);
        sqlite3_bind_text(st, 3, name.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(st), db);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db,
                       "INSERT INTO documents (id, category_id, name, modified, checked_out_by)"
                       " VALUES (?, ?, ?, ?, ?)",
                       -1, &st, nullptr);
    for (int64_t i = 1; i <= n; ++i) {
        std::string name = "Quarterly report " + std::to_string((i * 104729) % n);
        sqlite3_bind_int64(st, 1, i);
        sqlite3_bind_int64(st, 2, i == kItem ? 1 : 100 + (i % folders));
        sqlite3_bind_text(st, 3, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(st, 4, 45000.0 + static_cast<double>(i) / 1000.0);
        if (i % 20 == 0)
            sqlite3_bind_int64(st, 5, 1 + (i / 20) % 4);
        else
            sqlite3_bind_null(st, 5);
        check(sqlite3_step(st), db);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    exec(db, "INSERT INTO document_links (kind, document_id, linked_id) SELECT 'R', " +
                 std::to_string(kItem) + ", id FROM documents WHERE id > " + std::to_string(kItem) +
                 " ORDER BY id LIMIT " + std::to_string(n / 10));
    exec(db, "COMMIT; ANALYZE; PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
    made[n] = path;
    return path;
}

// One runtime, desktop and picker per size, as a host keeps them.
struct Session {
    testing::ScriptedDesktop desktop;
    MemorySettingsStore settings;
    Runtime rt;
    frmReports picker;
    explicit Session(int64_t n) : rt(desktop, settings), picker(rt) {
        rt.setApplication(Application::open("sqlite:" + catalogueFor(n)));
        picker.Mode = 2;
    }
    void open() {
        desktop.clearCalls();
        desktop.onModal("frmReports",
                        [](Form& f) { static_cast<frmReports&>(f).cmdClose.click(); });
        picker.LoadMe(kItem);
        if (!desktop.messages().empty())
            throw std::runtime_error("the picker reported: " + desktop.lastMessage().prompt);
    }
};

Session& sessionFor(int64_t n) {
    static std::map<int64_t, std::unique_ptr<Session>> sessions;
    auto& s = sessions[n];
    if (!s) s = std::make_unique<Session>(n);
    return *s;
}

size_t heapInUse() { return mallinfo2().uordblks; }

// What a string's text costs on the heap beyond the string object itself.
size_t textHeap(const std::string& s) {
    return s.capacity() > 15 ? malloc_usable_size(const_cast<char*>(s.data())) + 8 : 0;
}

void peakCounters(benchmark::State& state) {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_rss_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_PickerOpen_Baseline(benchmark::State& state) {
    Session& s = sessionFor(state.range(0));
    Application& app = s.rt.app();
    int64_t rows = 0;
    for (auto _ : state) {
        RecordSetPtr categories = app.GetCategories(-1, 0, 0);
        RecordSetPtr reports = app.GetRelatedDocuments(kItem, true);
        rows = categories->RecordCount() + reports->RecordCount();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows);
    peakCounters(state);
}

void BM_PickerOpen(benchmark::State& state) {
    Session& s = sessionFor(state.range(0));
    for (auto _ : state) s.open();
    state.counters["nodes"] = s.picker.twRep.nodes().count();

    // The tree's own cost: a fresh build measured against an empty tree, the record sets gone.
    s.picker.twRep.nodes().clear();
    malloc_trim(0);
    const size_t before = heapInUse();
    s.open();
    const size_t after = heapInUse();
    size_t texts = 0;
    const TreeNodes& nodes = s.picker.twRep.nodes();
    for (const Node& node : nodes) texts += textHeap(node.key()) + textHeap(node.text());
    const double perNode =
        (static_cast<double>(after) - static_cast<double>(before) - static_cast<double>(texts)) /
        nodes.count();
    state.counters["tree_bytes_per_node"] = static_cast<double>(after - before) / nodes.count();
    state.counters["bytes_per_node_beyond_texts"] = perNode;
    peakCounters(state);
}

void BM_SelectAll(benchmark::State& state) {
    Session& s = sessionFor(state.range(0));
    s.open();
    // Shown (not modally) so that the person can reach the buttons.
    s.picker.show(false);
    for (auto _ : state) {
        s.picker.cmdSelectAll.click();
        s.picker.cmdDeselectAll.click();
    }
    s.picker.hide();
    state.SetComplexityN(s.picker.twRep.nodes().count());
    state.counters["nodes"] = s.picker.twRep.nodes().count();
}

}  // namespace

BENCHMARK(BM_PickerOpen_Baseline)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PickerOpen)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectAll)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
