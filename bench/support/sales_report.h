#pragma once
// The report the engine's benchmarks run: a sales table of n rows of ten columns (6 text, 4
// numeric) in an SQLite file of its own, and a catalogue holding one report "Sales" over it.
// A benchmark program keeps its files in a folder named with its process id and removes it at
// its end (runBenchmarks).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

#include "library/application.h"
#include "library/connection_string.h"
#include "toolkit/process_heap.h"

namespace qel::bench {

inline constexpr const char* kSalesSql =
    "SELECT id, sold, customer, city, region, product, quantity, unit_price, amount, note"
    " FROM sales";

// TMP/NAME_PID, with cache/ inside for the workbook writer's temporary files.
inline std::filesystem::path makeBenchFolder(const std::string& name) {
    std::filesystem::path d =
        std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d / "cache");
    return d;
}

inline void execSql(sqlite3* db, const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        std::string text = msg ? msg : "?";
        sqlite3_free(msg);
        throw std::runtime_error(text);
    }
}

// The path of the sales table of n rows in `folder` (sales_N.db), made at the first call.
inline std::string salesData(const std::filesystem::path& folder, int64_t n) {
    static std::set<std::string> made;
    const std::string path = (folder / ("sales_" + std::to_string(n) + ".db")).string();
    if (!made.insert(path).second) return path;
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    execSql(db,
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
    execSql(db, fill.c_str());
    sqlite3_close(db);
    return path;
}

struct SalesCatalogue {
    std::shared_ptr<Application> app;
    int32_t report = 0;
};

// A new catalogue at `path` holding the report "Sales" over the sales table at `data` (all its
// rows, through the data source "Sales"), into the workbook `file`, on the sheet "Sales" frozen
// at B2 with an autofilter, in Arial 10. `finish` gives it the benchmark's columns and other
// settings before it is saved.
inline SalesCatalogue salesCatalogue(const std::filesystem::path& path, const std::string& data,
                                     const std::string& file,
                                     const std::function<void(Application&, Report&)>& finish) {
    SalesCatalogue c;
    c.app = Application::open("sqlite:" + path.string());
    c.report = c.app->CreateReport(kRootCategory, "Sales", 0);
    auto r = c.app->GetReport(c.report, true);
    r->setFilePath(file);
    auto settings = c.app->NewDataSettings();
    auto q = c.app->NewQuery();
    q->setSQLString(kSalesSql);
    q->setIdReport(c.report);
    settings->setQuery(q);
    auto source = c.app->NewDataSource();
    source->setName("Sales");
    source->setConnectionString("Driver=SQLite3;Database=" + ConnectionString::QuoteValue(data));
    settings->setDataSource(source);
    r->setDataSettings(settings);
    ExcelSettings& xl = *r->ExcelSettings();
    xl.setSheetName("Sales");
    xl.setFreezePanes("B2");
    xl.setAutoFilter(true);
    xl.setFontName("Arial");
    xl.setFontSize(10);
    finish(*c.app, *r);
    r->Save();
    return c;
}

// Runs the benchmarks the command line names, then removes `folder`; the program's exit code.
inline int runBenchmarks(int argc, char** argv, const std::filesystem::path& folder) {
    // The desktop program runs reports under this heap (toolkit/process_heap.h).
    configureProcessHeap();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}

}  // namespace qel::bench
