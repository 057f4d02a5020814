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
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/report_runner.h"
#include "engine/row_source.h"
#include "engine/sheet_plan.h"
#include "engine/sheet_writer.h"
#include "engine/template_merge.h"
#include "library/application.h"
#include "library/connection_string.h"

#ifndef QEL_MAKE_TEMPLATE
#error "QEL_MAKE_TEMPLATE must name tests/engine/make_template.py"
#endif

using namespace qel;
namespace fs = std::filesystem;

namespace {

fs::path benchFolder() {
    static fs::path dir = [] {
        fs::path d =
            fs::temp_directory_path() / ("qel_template_bench_" + std::to_string(::getpid()));
        fs::create_directories(d / "cache");
        return d;
    }();
    return dir;
}

void exec(sqlite3* db, const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        std::string text = msg ? msg : "?";
        sqlite3_free(msg);
        throw std::runtime_error(text);
    }
}

std::string dataFor(int64_t n) {
    static std::map<int64_t, std::string> made;
    auto& path = made[n];
    if (!path.empty()) return path;
    path = (benchFolder() / ("sales_" + std::to_string(n) + ".db")).string();
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    exec(db,
         "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
         "CREATE TABLE sales (id INTEGER, sold TEXT, customer TEXT, city TEXT, region TEXT,"
         " product TEXT, quantity INTEGER, unit_price REAL, amount REAL, note TEXT)");
    const std::string fill =
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
        std::to_string(n) +
        ") INSERT INTO sales SELECT i, printf('2024-%02d-%02d', 1 + i % 12, 1 + i % 28),"
        " 'Customer ' || (i % 5000), 'City ' || (i % 300),"
        " CASE i % 4 WHEN 0 THEN 'North' WHEN 1 THEN 'South' WHEN 2 THEN 'East' ELSE 'West' END,"
        " 'Product ' || (i % 700), 1 + i % 12, 0.5 + (i % 1000) / 10.0,"
        " (1 + i % 12) * (0.5 + (i % 1000) / 10.0), 'Delivered on time, order ' || i FROM c";
    exec(db, fill.c_str());
    sqlite3_close(db);
    return path;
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

struct Catalogue {
    std::shared_ptr<Application> app;
    int32_t report = 0;
};

// The report of n rows; its FilePath is `file`.
Catalogue& catalogueFor(int64_t n, const std::string& file) {
    static std::map<std::string, Catalogue> made;
    Catalogue& c = made[std::to_string(n) + file];
    if (c.app) return c;
    c.app = Application::open("sqlite:" + (benchFolder() / ("catalogue_" + std::to_string(n) + "_" +
                                                            std::to_string(made.size()) + ".db"))
                                              .string());
    c.report = c.app->CreateReport(kRootCategory, "Sales", 0);
    auto r = c.app->GetReport(c.report, true);
    r->setFilePath(file);
    auto data = c.app->NewDataSettings();
    auto q = c.app->NewQuery();
    q->setSQLString(
        "SELECT id, sold, customer, city, region, product, quantity, unit_price, amount, note"
        " FROM sales");
    q->setIdReport(c.report);
    data->setQuery(q);
    auto source = c.app->NewDataSource();
    source->setName("Sales");
    source->setConnectionString("Driver=SQLite3;Database=" +
                                ConnectionString::QuoteValue(dataFor(n)));
    data->setDataSource(source);
    r->setDataSettings(data);
    ExcelSettings& xl = *r->ExcelSettings();
    xl.setSheetName("Sales");
    xl.setFreezePanes("B2");
    xl.setAutoFilter(true);
    xl.setFontName("Arial");
    xl.setFontSize(10);
    auto cols = c.app->NewColumnList();
    for (const char* name : {"Id", "Sold", "Customer", "City", "Region", "Product"})
        cols->Add(name, name[0] == 'I' ? "Number" : "Text", 0, false, false);
    cols->Add("Quantity", "Number", 9, false, true);
    cols->Add("Unit price", "Number", 10, false, false);
    cols->Add("Amount", "Number", 12, false, true);
    cols->Add("Note", "Text", 30, false, false);
    xl.setColumns(cols);
    r->Save();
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

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(benchFolder(), ec);
    return 0;
}
