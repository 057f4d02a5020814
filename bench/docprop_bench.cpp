// The panel's LoadMe and Save on one report of a large catalogue. The catalogue is the
// benchmarks' shared one (a file, as a host has it): n reports, n/100 folders, n/2 macros; the
// report under test has 500 columns, n/10 related and n/10 where-used links (n = 100,000 gives
// 10,000 each way), and gets 100 macro references and a macro text here.
//
// BM_LoadMe_Baseline is the SQL one LoadMe sent to SQLite (captured from the library's own
// connection in the same run), replayed raw with every column of every row touched.
// BM_X_LibraryCalls are the library calls the panel makes, made directly; the panel's steps
// fill in over time, so each of those first compares the store calls of one panel run with one
// library-calls run and refuses to measure when they differ.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/bench_helpers.h"
#include "bench/support/desktop_main.h"
#include "bench/support/seed_catalogue.h"
#include "bench/support/sizes.h"
#include "bench/support/sql_replay.h"
#include "common/runtime.h"
#include "docprop/docprop.h"
#include "library/application.h"
#include "library/packed.h"
#include "tests/support/failing_store.h"
#include "tests/support/recording_launcher.h"
#include "toolkit/regional.h"
#include "toolkit/settings.h"
#include "toolkit/testing/scripted_desktop.h"

using namespace qel;

namespace {

struct Catalogue {
    std::shared_ptr<testing::FailingStore> store;  // records the store calls, injects nothing
    std::shared_ptr<Application> app;
    int32_t report = 0;
};

Catalogue seed(int64_t n) {
    Catalogue c;
    bench::CatalogueShape shape;
    shape.reports = n;
    shape.macros = n / 2;
    bench::installSqlCapture();
    c.store = std::make_shared<testing::FailingStore>(
        openStore("sqlite:" + bench::seededCatalogue(shape)));
    c.app = std::make_shared<Application>(c.store, std::make_shared<testing::RecordingLauncher>());
    Application& app = *c.app;
    c.report = bench::kLinkedReport;

    // What the shared catalogue does not have: macro references and a macro text on the report
    // under test.
    Collection macros = app.GetMacros(0);
    Collection refs;
    for (int32_t i = 1; i <= macros.Count() && i <= 100; ++i)
        refs.Add(Variant(SplitIdName(macros.Item(i)).id));
    app.SaveMacroReferences(c.report, refs, "r");

    auto r = app.GetReport(c.report, true);
    r->setFilePath("");
    r->setDescription("The report under test");
    r->setVersion("Excel report");
    r->ExcelSettings()->setMacroText("Sub Main()\r\n    Range(\"A1\").Value = 1\r\nEnd Sub\r\n");
    r->Save();
    return c;
}

// One panel per size over its seeded catalogue, kept for the run.
struct Bench {
    Catalogue cat;
    testing::ScriptedDesktop desktop;
    MemorySettingsStore settings;
    Runtime rt{desktop, settings};
    std::unique_ptr<DocProp> panel;
    std::unique_ptr<bench::SqlReplay> rawLoad;  // what one LoadMe sends to SQLite
    std::string path;
    explicit Bench(int64_t n) : cat(seed(n)) {
        rt.setApplication(cat.app);
        panel = std::make_unique<DocProp>(rt);
        bench::CatalogueShape shape;
        shape.reports = n;
        shape.macros = n / 2;
        path = bench::seededCatalogue(shape);
    }
};

Bench& benchFor(int64_t n) {
    static std::map<int64_t, std::unique_ptr<Bench>> made;
    auto& b = made[n];
    if (!b) b = std::make_unique<Bench>(n);
    return *b;
}

// What LoadMe asks the library for a report, in its order, without the panel.
void loadBaseline(Application& app, int32_t id) {
    auto report = app.GetReport(id, false);
    benchmark::DoNotOptimize(report->Name().size() + report->FilePath().size() +
                             report->Description().size() + report->Version().size() +
                             report->CategoryName().size() + report->DeleteExistingSheets());
    auto sources = app.DataSources();
    benchmark::DoNotOptimize(sources.size());
    benchmark::DoNotOptimize(report->DataSettings());
    benchmark::DoNotOptimize(bench::walk(*app.GetRelatedDocuments(id, false)));
    benchmark::DoNotOptimize(bench::walk(*app.GetWhereUsedDocuments(id, false)));
    benchmark::DoNotOptimize(report->ExcelSettings()->MacroText().size());
    Collection refs = app.GetMacroReferences(id, "r");
    for (int32_t i = 1; i <= refs.Count(); ++i)
        benchmark::DoNotOptimize(refs.Item(i).toString().size());
    benchmark::DoNotOptimize(app.GetDocumentType(id));
    // Whether the person may edit it, where nobody else has it checked out, and whether the
    // data sources are theirs to manage.
    if (!app.IsReportLocked(id)) benchmark::DoNotOptimize(app.Rights().edit);
    benchmark::DoNotOptimize(app.Rights().dataSources);
}

// What Save writes through the library for a report, in its order, without the panel.
void saveBaseline(Application& app, int32_t id, const DocProp& shown) {
    auto work = app.GetReport(id, false);
    work->setName(shown.txtRepName.text());
    work->setFilePath(shown.txtRepFilePath.text());
    work->setVersion(shown.txtRepVersion.text());
    work->setModified(nowSerial());
    work->setDescription(shown.txtRepDescription.text());
    work->ExcelSettings()->setMacroText(shown.txtMacro.text());
    work->setDeleteExistingSheets(shown.chkDelExSheet.value());
    work->setDataSettings(app.NewDataSettings());
    work->DataSettings()->setQuery(app.NewQuery());
    work->DataSettings()->Query()->setSQLString(shown.txtSQLString.text());
    work->DataSettings()->Query()->setIdReport(id);
    work->DataSettings()->setDataSource(app.NewDataSource());
    if (!work->Save()) throw std::runtime_error("the baseline save was refused");
}

std::string joined(const std::vector<std::string>& calls) {
    std::ostringstream o;
    for (const auto& c : calls) o << c << ' ';
    return o.str();
}

// Refuses to measure when the baseline has fallen out of step with the panel.
bool sameCalls(benchmark::State& state, Bench& b, const std::function<void()>& panelRun,
               const std::function<void()>& baselineRun) {
    b.cat.store->clearCalls();
    panelRun();
    const std::vector<std::string> byPanel = b.cat.store->calls();
    b.cat.store->clearCalls();
    baselineRun();
    const std::vector<std::string> byBaseline = b.cat.store->calls();
    b.cat.store->clearCalls();
    if (!b.desktop.messages().empty()) {
        state.SkipWithError(("the panel showed a message: " + b.desktop.log()).c_str());
        return false;
    }
    if (byPanel != byBaseline) {
        state.SkipWithError(("the baseline makes other library calls than the panel: panel " +
                             joined(byPanel) + "| baseline " + joined(byBaseline))
                                .c_str());
        return false;
    }
    return true;
}

void loadPanel(Bench& b) { b.panel->LoadMe(b.cat.report, "", "Ann Lee"); }

void BM_LoadMe(benchmark::State& state) {
    Bench& b = benchFor(state.range(0));
    if (!sameCalls(
            state, b, [&] { loadPanel(b); }, [&] { loadBaseline(*b.cat.app, b.cat.report); }))
        return;
    for (auto _ : state) loadPanel(b);
    state.counters["links"] = static_cast<double>(b.panel->lstRelated.listItems().count());
}

void BM_LoadMe_Baseline(benchmark::State& state) {
    Bench& b = benchFor(state.range(0));
    if (!b.rawLoad) {
        loadPanel(b);  // the first load reads what later loads find cached, if anything
        bench::SqlCapture capture;
        loadPanel(b);
        b.rawLoad = std::make_unique<bench::SqlReplay>(b.path, capture.statements());
    }
    for (auto _ : state) benchmark::DoNotOptimize(b.rawLoad->run());
    state.counters["statements"] = static_cast<double>(b.rawLoad->size());
}

void BM_LoadMe_LibraryCalls(benchmark::State& state) {
    Bench& b = benchFor(state.range(0));
    if (!sameCalls(
            state, b, [&] { loadPanel(b); }, [&] { loadBaseline(*b.cat.app, b.cat.report); }))
        return;
    for (auto _ : state) loadBaseline(*b.cat.app, b.cat.report);
}

void BM_Save(benchmark::State& state) {
    Bench& b = benchFor(state.range(0));
    loadPanel(b);
    if (!sameCalls(
            state, b, [&] { b.panel->Save(); },
            [&] { saveBaseline(*b.cat.app, b.cat.report, *b.panel); }))
        return;
    // The baseline's save came after the panel loaded the report: shown again, the panel's
    // saves build on it rather than being refused as based on an older version.
    loadPanel(b);
    for (auto _ : state) b.panel->Save();
    if (!b.panel->WasSave()) state.SkipWithError("the panel did not save");
}

void BM_Save_LibraryCalls(benchmark::State& state) {
    Bench& b = benchFor(state.range(0));
    loadPanel(b);
    if (!sameCalls(
            state, b, [&] { b.panel->Save(); },
            [&] { saveBaseline(*b.cat.app, b.cat.report, *b.panel); }))
        return;
    for (auto _ : state) saveBaseline(*b.cat.app, b.cat.report, *b.panel);
}

BENCHMARK(BM_LoadMe)->Apply(bench::listSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadMe_Baseline)->Apply(bench::listSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadMe_LibraryCalls)->Apply(bench::listSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Apply(bench::listSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Save_LibraryCalls)->Apply(bench::listSizes)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return qel::bench::desktopBenchmarkMain(argc, argv); }
