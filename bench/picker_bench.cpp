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
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/support/desktop_main.h"
#include "bench/support/seed_catalogue.h"
#include "bench/support/sizes.h"
#include "bench/support/sql_replay.h"
#include "common/runtime.h"
#include "dialogs/report_picker.h"
#include "library/application.h"
#include "toolkit/settings.h"
#include "toolkit/testing/scripted_desktop.h"

using namespace qel;

namespace {

constexpr int32_t kItem = bench::kLinkedReport;  // the document whose links the picker edits

// The shared catalogue of n reports; the picker needs no macros.
std::string catalogueFor(int64_t n) {
    return bench::seededCatalogue({.reports = n, .macroCategories = 0, .macros = 0});
}

// One runtime, desktop and picker per size, as a host keeps them.
struct Session {
    testing::ScriptedDesktop desktop;
    MemorySettingsStore settings;
    Runtime rt;
    frmReports picker;
    std::unique_ptr<bench::SqlReplay> raw;  // what one open sends to SQLite
    explicit Session(int64_t n) : rt(desktop, settings), picker(rt) {
        bench::installSqlCapture();
        rt.setApplication(Application::open("sqlite:" + catalogueFor(n)));
        picker.Mode = 2;
        bench::SqlCapture capture;
        open();
        raw = std::make_unique<bench::SqlReplay>(catalogueFor(n), capture.statements());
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
    for (auto _ : state) benchmark::DoNotOptimize(s.raw->run());
    state.counters["statements"] = static_cast<double>(s.raw->size());
    peakCounters(state);
}

void BM_PickerOpen_LibraryCalls(benchmark::State& state) {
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

BENCHMARK(BM_PickerOpen_Baseline)->Apply(bench::listSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PickerOpen)->Apply(bench::listSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PickerOpen_LibraryCalls)->Apply(bench::listSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectAll)
    ->Arg(30000)
    ->Apply(bench::listSizes)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

int main(int argc, char** argv) { return qel::bench::desktopBenchmarkMain(argc, argv); }
