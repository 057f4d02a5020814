#pragma once
// A large catalogue for the benchmarks, written straight into a SQLite catalogue file once per
// shape and kept for the run: n reports in n/100 folders (at least 10; a tenth at the top level,
// a hundredth in the recycle bin), every 20th report checked out by one of four users, report 1
// (in category 1) related to n/10 others (the first after it) and used by n/10 others (the
// last), reports 1 and 7 with 500 columns and a query, and macros spread over macro
// categories. Folders are numbered from 100, reports, macro categories and macros from 1. Each
// run's files carry its process id and go when the run ends. With QELDOCPROP_BENCH_CACHE naming
// a folder (made when missing), each seed is also kept there (named by its shape and the
// catalogue's schema) and a later run starts from a copy of it instead of seeding again, which
// matters for 1,000,000 reports.
#include <cstdint>
#include <string>
#include <tuple>

namespace qel::bench {

inline constexpr int32_t kLinkedReport = 1;  // the links' report
inline constexpr int32_t kEditedReport = 7;  // read and saved whole by the library benchmarks

struct CatalogueShape {
    int64_t reports = 100000;
    int64_t macroCategories = 50;
    int64_t macros = 50000;
    friend bool operator<(const CatalogueShape& a, const CatalogueShape& b) {
        return std::tie(a.reports, a.macroCategories, a.macros) <
               std::tie(b.reports, b.macroCategories, b.macros);
    }
};

// The path of the seeded catalogue file ("sqlite:" + path opens it).
std::string seededCatalogue(const CatalogueShape& shape);

}  // namespace qel::bench
