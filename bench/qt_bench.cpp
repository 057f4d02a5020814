// What putting the report picker on screen adds to its headless work, on a catalogue of n
// reports in n/100 folders with n/10 of them linked. BM_PickerShow opens the picker through the
// Qt desktop (the window shown and laid out, the person closing it at once); the baseline is
// the same LoadMe against the scripted desktop, which builds the same tree without a window.
// BM_PickerWindowShow is the window alone: the loaded picker shown, painted and hidden.
// BM_PickerSelectAllShown clicks Select All and Deselect All on a shown picker whose tree is
// one flat folder of n reports (the case where finding a node's row among its siblings would
// be quadratic), against the same clicks without a window.
//
// Select All is linear: a node change finds its row through the model's hash, and the tree works
// out no sibling rows for the model. The current figures and their growth are in the README's
// benchmark section.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/seed_catalogue.h"
#include "bench/support/sizes.h"
#include "common/runtime.h"
#include "dialogs/report_picker.h"
#include "library/application.h"
#include "qt/qt_desktop.h"
#include "qt/renderer.h"
#include "toolkit/process_heap.h"
#include "toolkit/settings.h"
#include "toolkit/testing/scripted_desktop.h"

using namespace qel;

namespace {

// Every session holds widgets, so all of them go before the QApplication does (not in the exit
// handlers after it, where destroying a widget crashes).
std::vector<std::function<void()>>& sessionDrops() {
    static std::vector<std::function<void()>> drops;
    return drops;
}

template <class S>
std::map<int64_t, std::unique_ptr<S>>& sessionsOf() {
    static auto* sessions = [] {
        auto* made = new std::map<int64_t, std::unique_ptr<S>>();
        sessionDrops().push_back([made] { made->clear(); });
        return made;
    }();
    return *sessions;
}

template <class D>
struct Session {
    D desktop;
    MemorySettingsStore settings;
    Runtime rt;
    frmReports picker;
    explicit Session(int64_t n) : rt(desktop, settings), picker(rt) {
        rt.setApplication(Application::open("sqlite:" + bench::seededCatalogue({n, 0, 0})));
        picker.Mode = 2;
    }
};

template <class D>
Session<D>& sessionFor(int64_t n) {
    auto& s = sessionsOf<Session<D>>()[n];
    if (!s) s = std::make_unique<Session<D>>(n);
    return *s;
}

void BM_PickerShow(benchmark::State& state) {
    auto& s = sessionFor<qt::QtDesktop>(state.range(0));
    for (auto _ : state) {
        // Once the window is up and laid out, the person closes it.
        QTimer::singleShot(0, [&] {
            QApplication::processEvents();
            s.picker.cmdClose.click();
        });
        s.picker.LoadMe(bench::kLinkedReport);
    }
    state.counters["nodes"] = s.picker.twRep.nodes().count();
}

// Only what the window adds: the loaded picker's window shown, laid out and painted, then
// hidden, without the load around it. Less noisy than the difference of the two above.
void BM_PickerWindowShow(benchmark::State& state) {
    auto& s = sessionFor<qt::QtDesktop>(state.range(0));
    QTimer::singleShot(0, [&] { s.picker.cmdClose.click(); });
    s.picker.LoadMe(bench::kLinkedReport);
    QDialog* window = qt::windowFor(s.picker);
    for (auto _ : state) {
        window->show();
        QApplication::processEvents();
        window->hide();
    }
    state.counters["nodes"] = s.picker.twRep.nodes().count();
}

void BM_PickerShow_Baseline(benchmark::State& state) {
    auto& s = sessionFor<testing::ScriptedDesktop>(state.range(0));
    for (auto _ : state) {
        s.desktop.clearCalls();
        s.desktop.onModal("frmReports",
                          [](Form& f) { static_cast<frmReports&>(f).cmdClose.click(); });
        s.picker.LoadMe(bench::kLinkedReport);
    }
    state.counters["nodes"] = s.picker.twRep.nodes().count();
}

// The picker with one flat folder of n reports, built straight into its tree (the catalogue
// plays no part in Select All), shown or not.
template <class D>
struct FlatSession {
    D desktop;
    MemorySettingsStore settings;
    Runtime rt;
    frmReports picker;
    explicit FlatSession(int64_t n) : rt(desktop, settings), picker(rt) {
        picker.ensureLoaded();
        TreeNodes& nodes = picker.twRep.nodes();
        nodes.add("c1", "Reports", frmReports::kClosedBook, frmReports::kOpenBook)
            .setExpanded(true);
        for (int64_t i = 1; i <= n; ++i)
            nodes.add("c1", Relationship::Child, "r" + std::to_string(i),
                      "Report " + std::to_string(i), frmReports::kUnticked, frmReports::kUnticked);
        picker.show(false);
    }
};

template <class D>
FlatSession<D>& flatSessionFor(int64_t n) {
    auto& s = sessionsOf<FlatSession<D>>()[n];
    if (!s) s = std::make_unique<FlatSession<D>>(n);
    return *s;
}

// One Select All and one Deselect All, with the repaints they cause.
template <class D>
void selectAllTwice(FlatSession<D>& s) {
    s.picker.cmdSelectAll.click();
    QApplication::processEvents();
    s.picker.cmdDeselectAll.click();
    QApplication::processEvents();
}

void BM_PickerSelectAllShown(benchmark::State& state) {
    auto& s = flatSessionFor<qt::QtDesktop>(state.range(0));
    QDialog* window = qt::windowFor(s.picker);
    window->show();
    QApplication::processEvents();
    for (auto _ : state) selectAllTwice(s);
    window->hide();
    state.counters["nodes"] = s.picker.twRep.nodes().count();
}

void BM_PickerSelectAllShown_Baseline(benchmark::State& state) {
    auto& s = flatSessionFor<testing::ScriptedDesktop>(state.range(0));
    for (auto _ : state) selectAllTwice(s);
    state.counters["nodes"] = s.picker.twRep.nodes().count();
}

#define SIZES ->Apply(bench::listSizes)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_PickerShow) SIZES;
BENCHMARK(BM_PickerShow_Baseline) SIZES;
BENCHMARK(BM_PickerWindowShow) SIZES;
BENCHMARK(BM_PickerSelectAllShown) SIZES;
BENCHMARK(BM_PickerSelectAllShown_Baseline) SIZES;

}  // namespace

int main(int argc, char** argv) {
    qel::configureProcessHeap();  // as the desktop program runs
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& drop : sessionDrops()) drop();
    benchmark::Shutdown();
    return 0;
}
