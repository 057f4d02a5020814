// What filling a template costs a run. The report (ten columns, 6 text and 4 numeric, n rows
// from SQLite) runs into a template that openpyxl made (tests/engine/make_template.py "cover":
// a cover sheet with formulas on ReportData, a chart, styles and names, a sheet of the report's
// old data, an old continuation sheet, a scratch sheet, a pivot cache and a calculation chain).
//
// BM_TemplateMerge times the merge step alone: the run's workbook, written once beforehand as a
// run writes it, is merged into the template (package in, package out; the data sheet is copied as
// it is packed). Its counters give the run it belongs to (run_s, the same report run to a fresh
// file) and the merge's share of it (merge_pct). BM_RunIntoTemplate times the whole run into the
// template.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/support/sales_report.h"
#include "engine/report_runner.h"
#include "engine/row_source.h"
#include "engine/sheet_plan.h"
#include "engine/sheet_writer.h"
#include "engine/template_merge.h"
#include "library/application.h"

#ifndef QEL_MAKE_TEMPLATE
#error "QEL_MAKE_TEMPLATE must name tests/engine/make_template.py"
#endif

using namespace qel;
namespace fs = std::filesystem;

namespace {

fs::path benchFolder() {
    static fs::path dir = bench::makeBenchFolder("qel_template_bench");
    return dir;
}

std::string templateFile() {
    static std::string path = [] {
        std::string p = (benchFolder() / "template.xlsx").string();
        std::string command =
            std::string("/usr/bin/python3 ") + QEL_MAKE_TEMPLATE + " cover '" + p + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("no template: " + command);
        return p;
    }();
    return path;
}

using Catalogue = bench::SalesCatalogue;

// The report of n rows; its FilePath is `file`.
Catalogue& catalogueFor(int64_t n, const std::string& file) {
    static std::map<std::string, Catalogue> made;
    Catalogue& c = made[std::to_string(n) + file];
    if (c.app) return c;
    c = bench::salesCatalogue(
        benchFolder() /
            ("catalogue_" + std::to_string(n) + "_" + std::to_string(made.size()) + ".db"),
        bench::salesData(benchFolder(), n), file, [](Application& app, Report& r) {
            auto cols = app.NewColumnList();
            for (const char* name : {"Id", "Sold", "Customer", "City", "Region", "Product"})
                cols->Add(name, name[0] == 'I' ? "Number" : "Text", 0, false, false);
            cols->Add("Quantity", "Number", 9, false, true);
            cols->Add("Unit price", "Number", 10, false, false);
            cols->Add("Amount", "Number", 12, false, true);
            cols->Add("Note", "Text", 30, false, false);
            r.ExcelSettings()->setColumns(cols);
        });
    return c;
}

RunResult runOnce(Catalogue& c, const std::string& target) {
    ReportRunner runner(c.app);
    RunOptions o;
    o.workDir = (benchFolder() / "cache").string();
    o.targetPath = target;
    CancelToken cancel;
    return runner.RunReport(c.report, o, nullptr, cancel);
}

void BM_TemplateMerge(benchmark::State& state) {
    const int64_t n = state.range(0);
    // The run's workbook as the writer leaves it: the same report run to a fresh file, with the
    // template's cell formats kept free as a run into the template keeps them.
    const std::string fresh = (benchFolder() / "fresh.xlsx").string();
    Catalogue& plain = catalogueFor(n, fresh);
    const RunResult run = runOnce(plain, "");
    MergeSettings settings;
    settings.sheetName = "Sales";
    // The run's first step as the runner takes it: the rows into the run's own workbook, with
    // the template's cell formats kept free.
    const std::string generated = (benchFolder() / "generated.xlsx").string();
    {
        TemplateMerge merge(templateFile(), settings);
        auto report = plain.app->GetReport(plain.report, true);
        RunWarnings warnings;
        SheetPlan plan = planSheet(*report, warnings);
        auto data = report->DataSettings();
        std::unique_ptr<RowSource> source =
            openRowSource(data->DataSource()->Name(), data->DataSource()->ConnectionString(),
                          data->Query()->SQLString(), SourceOptions{});
        resolveColumns(plan, source->columns(), warnings);
        WriterOptions wo;
        wo.tmpDir = (benchFolder() / "cache").string();
        wo.reservedFormats = merge.reservedFormats();
        wo.tabsUnselected = !merge.reportSheetActive();
        SheetWriter writer(generated, plan, wo, warnings);
        RowBatch batch;
        while (source->next(batch)) writer.write(batch);
        writer.close();
        if (writer.rows() != n) state.SkipWithError("rows missing");
    }
    const std::string out = (benchFolder() / "merged.xlsx").string();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        TemplateMerge merge(templateFile(), settings);
        merge.write(generated, out);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(n);
    state.counters["run_s"] = run.seconds;
    state.counters["merge_pct"] = 100.0 * seconds / run.seconds;
    fs::remove(fresh);
    fs::remove(generated);
}

void BM_RunIntoTemplate(benchmark::State& state) {
    const int64_t n = state.range(0);
    Catalogue& c = catalogueFor(n, templateFile());
    const std::string out = (benchFolder() / "filled.xlsx").string();
    for (auto _ : state) {
        RunResult r = runOnce(c, out);
        if (r.rows != n) state.SkipWithError("rows missing");
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(n);
}

}  // namespace

BENCHMARK(BM_TemplateMerge)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_RunIntoTemplate)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

int main(int argc, char** argv) { return bench::runBenchmarks(argc, argv, benchFolder()); }
