// Running a report against the least any program does for the same workbook: the raw fetch of
// the rows through the SQLite C API feeding a raw libxlsxwriter constant-memory write of them.
// The table has n rows of ten columns (6 text, 4 numeric); the report has a realistic set of
// settings: freeze B2, autofilter, one hidden column, two Autosum columns, three auto-fit widths,
// tooltips, a title, Arial 10 and no gridlines. Both write into the same folder, with
// libxlsxwriter's temporary files in the same cache folder. peak_rss_MiB is the process's peak;
// run one benchmark per process (--benchmark_filter) to read each one's own.
// BM_RunReportVsFetch is the run at 1,000,000 rows with the data rows formatted by the engine and
// deflated on a pool (by thread count; 0 is the default), against BM_RunReportVsFetch_Baseline,
// the raw fetch alone, and BM_RunReportVsFetch_Plain, the run through libxlsxwriter alone.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <xlsxwriter.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/support/sales_report.h"
#include "engine/parallel_deflate.h"
#include "engine/report_runner.h"
#include "library/application.h"

using namespace qel;
namespace fs = std::filesystem;

namespace {

fs::path benchFolder() {
    static fs::path dir = bench::makeBenchFolder("qel_engine_bench");
    return dir;
}

std::string dataFor(int64_t n) { return bench::salesData(benchFolder(), n); }

using Catalogue = bench::SalesCatalogue;

// A realistic set of settings: a title, tooltips, no gridlines, one hidden column, two Autosum
// columns and three auto-fit widths.
void salesSettings(Application& app, Report& r) {
    ExcelSettings& xl = *r.ExcelSettings();
    xl.setReportTitle("Sales, all orders");
    xl.setToolTips(true);
    xl.setGridLines(false);
    auto cols = app.NewColumnList();
    cols->Add("Id", "Number", 8, false, false);
    cols->Add("Sold", "Text", 11, false, false);
    cols->Add("Customer", "Text", 0, false, false);  // auto-fit
    cols->Add("City", "Text", 0, false, false);      // auto-fit
    cols->Add("Region", "Text", 8, true, false);     // hidden
    cols->Add("Product", "Text", 0, false, false);   // auto-fit
    cols->Add("Quantity", "Number", 9, false, true);
    cols->Add("Unit price", "Number", 10, false, false);
    cols->Add("Amount", "Number", 12, false, true);
    cols->Add("Note", "Text", 30, false, false);
    xl.setColumns(cols);
}

Catalogue& catalogueFor(int64_t n) {
    static std::map<int64_t, Catalogue> made;
    Catalogue& c = made[n];
    if (!c.app)
        c = bench::salesCatalogue(benchFolder() / ("catalogue_" + std::to_string(n) + ".db"),
                                  dataFor(n), (benchFolder() / "run.xlsx").string(), salesSettings);
    return c;
}

double peakMiB() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_RunReport(benchmark::State& state) {
    const int64_t n = state.range(0);
    Catalogue& c = catalogueFor(n);
    ReportRunner runner(c.app);
    RunOptions o;
    o.workDir = (benchFolder() / "cache").string();
    for (auto _ : state) {
        CancelToken cancel;
        RunResult r = runner.RunReport(c.report, o, nullptr, cancel);
        if (r.rows != n) state.SkipWithError("rows missing");
        state.PauseTiming();
        fs::remove(r.path);
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(n);
    state.counters["peak_rss_MiB"] = peakMiB();
}

void BM_RunReport_Baseline(benchmark::State& state) {
    const int64_t n = state.range(0);
    const std::string data = dataFor(n);
    const std::string out = (benchFolder() / "raw.xlsx").string();
    const std::string tmp = (benchFolder() / "cache").string();
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(data.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, bench::kSalesSql, -1, &st, nullptr);
        lxw_workbook_options wo{};
        wo.constant_memory = LXW_TRUE;
        wo.tmpdir = const_cast<char*>(tmp.c_str());
        lxw_workbook* wb = workbook_new_opt(out.c_str(), &wo);
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Sales");
        const int cols = sqlite3_column_count(st);
        for (int c = 0; c < cols; ++c)
            worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), sqlite3_column_name(st, c),
                                   nullptr);
        lxw_row_t row = 1;
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < cols; ++c) {
                switch (sqlite3_column_type(st, c)) {
                    case SQLITE_INTEGER:
                    case SQLITE_FLOAT:
                        worksheet_write_number(ws, row, static_cast<lxw_col_t>(c),
                                               sqlite3_column_double(st, c), nullptr);
                        break;
                    case SQLITE_TEXT:
                        worksheet_write_string(
                            ws, row, static_cast<lxw_col_t>(c),
                            reinterpret_cast<const char*>(sqlite3_column_text(st, c)), nullptr);
                        break;
                    default:
                        break;
                }
            }
            ++row;
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        if (workbook_close(wb) != LXW_NO_ERROR) state.SkipWithError("workbook_close failed");
        if (row != static_cast<lxw_row_t>(n + 1)) state.SkipWithError("rows missing");
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(n);
    state.counters["peak_rss_MiB"] = peakMiB();
}

int64_t fileBytes(const std::string& path) {
    std::error_code ec;
    auto n = fs::file_size(path, ec);
    return ec ? -1 : static_cast<int64_t>(n);
}

// The run with the data rows formatted by the engine and deflated on `threads` threads (0: the
// default, the smaller of 8 and the cores less one), or through libxlsxwriter alone (plain).
void runReport(benchmark::State& state, int32_t threads, bool plain) {
    const int64_t n = state.range(0);
    Catalogue& c = catalogueFor(n);
    ReportRunner runner(c.app);
    RunOptions o;
    o.workDir = (benchFolder() / "cache").string();
    o.writerThreads = threads;
    o.plainWriter = plain;
    int64_t size = 0;
    for (auto _ : state) {
        CancelToken cancel;
        RunResult r = runner.RunReport(c.report, o, nullptr, cancel);
        if (r.rows != n) state.SkipWithError("rows missing");
        state.PauseTiming();
        size = fileBytes(r.path);
        fs::remove(r.path);
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(n);
    state.counters["file_MB"] = static_cast<double>(size) / 1e6;
    state.counters["threads"] = plain ? 0 : (threads > 0 ? threads : defaultWriterThreads());
    state.counters["peak_rss_MiB"] = peakMiB();
}

// The run at 1,000,000 x 10 with the realistic settings, against the raw fetch below: the bar
// is at most 4.5 times the fetch, a file at most 1.05 times the plain writer's, 64 MiB peak.
void BM_RunReportVsFetch(benchmark::State& state) {
    runReport(state, static_cast<int32_t>(state.range(1)), false);
}

// The same run through libxlsxwriter alone: the reference for the file's size.
void BM_RunReportVsFetch_Plain(benchmark::State& state) { runReport(state, 0, true); }

// The raw fetch of the same rows alone: the SQLite C API, each value read once.
void BM_RunReportVsFetch_Baseline(benchmark::State& state) {
    const int64_t n = state.range(0);
    const std::string data = dataFor(n);
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(data.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, bench::kSalesSql, -1, &st, nullptr);
        const int cols = sqlite3_column_count(st);
        int64_t rows = 0;
        size_t touched = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < cols; ++c) {
                switch (sqlite3_column_type(st, c)) {
                    case SQLITE_INTEGER:
                        touched += static_cast<size_t>(sqlite3_column_int64(st, c));
                        break;
                    case SQLITE_FLOAT:
                        touched += static_cast<size_t>(sqlite3_column_double(st, c));
                        break;
                    case SQLITE_TEXT:
                        touched += static_cast<size_t>(sqlite3_column_bytes(st, c)) +
                                   sqlite3_column_text(st, c)[0];
                        break;
                    default:
                        break;
                }
            }
            ++rows;
        }
        benchmark::DoNotOptimize(touched);
        sqlite3_finalize(st);
        sqlite3_close(db);
        if (rows != n) state.SkipWithError("rows missing");
    }
    state.counters["rows"] = static_cast<double>(n);
    state.counters["peak_rss_MiB"] = peakMiB();
}

}  // namespace

BENCHMARK(BM_RunReportVsFetch)
    ->ArgNames({"rows", "threads"})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Args({1000000, 2})
    ->Args({1000000, 4})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_RunReportVsFetch_Plain)
    ->Arg(1000000)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_RunReportVsFetch_Baseline)
    ->Arg(1000000)
    ->Unit(benchmark::kSecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_RunReport)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_RunReport_Baseline)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

int main(int argc, char** argv) { return bench::runBenchmarks(argc, argv, benchFolder()); }
