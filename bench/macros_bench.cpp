// The macro library window and the macro references dialog on a macro library of n macros in
// n/100 categories (n = 50,000 gives 500 categories), every 100th macro referenced by the first
// macro. Each BM_X has the library calls it makes as BM_X_Baseline, so the ratio shows what the
// windows add on top of the library.
//
// BM_LibraryOpen: the window's LoadMe up to the modal show (categories, every macro under
// "< All macros >", the first macro's text and references), closed at once.
// BM_ReferencesOpen: the references dialog loading with n/100 ids handed in (categories, every
// macro, ticking), cancelled at once.
// BM_ReferencesSwitch: one category pick in the open dialog after "< All macros >": folding the
// shown ticks back, then listing the category and ticking, alternating between the two views.
// BM_LibrarySwitch: one category click in the open library window (the category's macros, the
// first one's text and references), walking through the categories, after one click has left
// "< All macros >". At 500,000 macros (5,000 categories of 100) it shows whether a switch
// depends on the catalogue's size.
//
// What the windows add is filling the toolkit's keyed item lists (one heap item and one hash
// entry per row) and clearing the previous list; it grows linearly with the rows shown. The
// current figures and their growth are in the README's benchmark section.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/desktop_main.h"
#include "bench/support/seed_catalogue.h"
#include "common/macro_lists.h"
#include "common/runtime.h"
#include "dialogs/macro_library.h"
#include "dialogs/macro_references.h"
#include "library/application.h"
#include "toolkit/settings.h"
#include "toolkit/testing/scripted_desktop.h"

using namespace qel;

namespace {

struct Library {
    std::shared_ptr<Application> app;
    std::vector<int32_t> categories;
    std::vector<int32_t> macros;
};

// The shared catalogue with n macros in n/100 categories and no reports, once per size and kept
// for the run; the first macro's text and references are written through the library.
Library& libraryFor(int64_t n) {
    static std::map<int64_t, Library> made;
    if (auto it = made.find(n); it != made.end()) return it->second;
    Library lib;
    const int64_t categories = n / 100;
    lib.app = Application::open(
        "sqlite:" +
        bench::seededCatalogue({.reports = 0, .macroCategories = categories, .macros = n}));
    // The seeder numbers the macro categories and the macros from 1.
    for (int64_t c = 1; c <= categories; ++c) lib.categories.push_back(static_cast<int32_t>(c));
    for (int64_t i = 1; i <= n; ++i) lib.macros.push_back(static_cast<int32_t>(i));
    Collection refs;
    for (size_t i = 0; i < lib.macros.size(); i += 100)
        refs.Add(Variant(lib.macros[i]), itemKey(lib.macros[i]));
    lib.app->SaveMacroText(lib.macros[0], "Sub Main()\r\nEnd Sub");
    lib.app->SaveMacroReferences(lib.macros[0], refs, "m");
    return made.emplace(n, std::move(lib)).first->second;
}

struct Session {
    explicit Session(int64_t n) : rt(desktop, settings) { rt.setApplication(libraryFor(n).app); }
    testing::ScriptedDesktop desktop;
    MemorySettingsStore settings;
    Runtime rt;
};

void handIn(frmReferences& dialog, const Library& lib) {
    for (size_t i = 0; i < lib.macros.size(); i += 100)
        dialog.RefMacros.Add(Variant(lib.macros[i]), itemKey(lib.macros[i]));
}

void BM_LibraryOpen(benchmark::State& state) {
    Session s(state.range(0));
    for (auto _ : state) {
        frmMacros window(s.rt);
        s.desktop.onModal("frmMacros", [&](Form&) { window.requestClose(); });
        window.LoadMe();
        benchmark::DoNotOptimize(window.lstMacro.listItems().count());
        s.desktop.clearCalls();
    }
    state.counters["macros"] = static_cast<double>(state.range(0));
}

void BM_LibraryOpen_Baseline(benchmark::State& state) {
    Library& lib = libraryFor(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(lib.app->GetMacroCategories());
        Collection all = lib.app->GetMacros(0);
        benchmark::DoNotOptimize(all);
        benchmark::DoNotOptimize(lib.app->GetMacroText(lib.macros[0]));
        benchmark::DoNotOptimize(lib.app->GetMacroReferences(lib.macros[0], "m"));
    }
}

void BM_ReferencesOpen(benchmark::State& state) {
    Session s(state.range(0));
    const Library& lib = libraryFor(state.range(0));
    for (auto _ : state) {
        frmReferences dialog(s.rt);
        handIn(dialog, lib);
        s.desktop.onModal("frmReferences", [&](Form&) { dialog.cmdCancel.click(); });
        dialog.show(true);
        dialog.unload();
        benchmark::DoNotOptimize(dialog.lstMacro.listItems().count());
        s.desktop.clearCalls();
    }
}

void BM_ReferencesOpen_Baseline(benchmark::State& state) {
    Library& lib = libraryFor(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(lib.app->GetMacroCategories());
        benchmark::DoNotOptimize(lib.app->GetMacros(0));
    }
}

void BM_ReferencesSwitch(benchmark::State& state) {
    Session s(state.range(0));
    const Library& lib = libraryFor(state.range(0));
    frmReferences dialog(s.rt);
    handIn(dialog, lib);
    s.desktop.onModal("frmReferences", [&](Form&) {
        size_t i = 0;
        for (auto _ : state) {
            // Every other pick goes back to "< All macros >", so both sizes of list are folded.
            bool all = (i % 2) == 1;
            int32_t cat = lib.categories[(i / 2) % lib.categories.size()];
            dialog.cmbCateg.pick(all ? std::string("k0") : itemKey(cat));
            ++i;
        }
        dialog.cmdCancel.click();
    });
    dialog.show(true);
    dialog.unload();
}

void BM_ReferencesSwitch_Baseline(benchmark::State& state) {
    Library& lib = libraryFor(state.range(0));
    size_t i = 0;
    for (auto _ : state) {
        bool all = (i % 2) == 1;
        int32_t cat = lib.categories[(i / 2) % lib.categories.size()];
        benchmark::DoNotOptimize(lib.app->GetMacros(all ? 0 : cat));
        ++i;
    }
}

void BM_LibrarySwitch(benchmark::State& state) {
    Session s(state.range(0));
    const Library& lib = libraryFor(state.range(0));
    frmMacros window(s.rt);
    s.desktop.onModal("frmMacros", [&](Form&) {
        // Leaving "< All macros >" (every macro listed) is the open's cost, not a switch's.
        window.lstCateg.clickItem(itemKey(lib.categories.back()));
        size_t i = 0;
        for (auto _ : state) {
            window.lstCateg.clickItem(itemKey(lib.categories[i % lib.categories.size()]));
            ++i;
        }
        window.requestClose();
    });
    window.LoadMe();
}

void BM_LibrarySwitch_Baseline(benchmark::State& state) {
    Library& lib = libraryFor(state.range(0));
    size_t i = 0;
    for (auto _ : state) {
        Collection rows = lib.app->GetMacros(lib.categories[i % lib.categories.size()]);
        // The first macro of the category, as the window shows it.
        int32_t first = lib.macros[i % lib.categories.size()];
        benchmark::DoNotOptimize(rows);
        benchmark::DoNotOptimize(lib.app->GetMacroText(first));
        benchmark::DoNotOptimize(lib.app->GetMacroReferences(first, "m"));
        ++i;
    }
}

#define SIZES ->Arg(5000)->Arg(50000)->Arg(500000)->Unit(benchmark::kMillisecond)

BENCHMARK(BM_LibraryOpen) SIZES;
BENCHMARK(BM_LibraryOpen_Baseline) SIZES;
BENCHMARK(BM_ReferencesOpen) SIZES;
BENCHMARK(BM_ReferencesOpen_Baseline) SIZES;
BENCHMARK(BM_ReferencesSwitch) SIZES;
BENCHMARK(BM_ReferencesSwitch_Baseline) SIZES;
BENCHMARK(BM_LibrarySwitch) SIZES;
BENCHMARK(BM_LibrarySwitch_Baseline) SIZES;

}  // namespace

int main(int argc, char** argv) { return qel::bench::desktopBenchmarkMain(argc, argv); }
