#pragma once
// What the benchmarks do alike: walking a record set as the panel does, and a report carrying
// 500 columns and a query, so reads and saves carry them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "library/application.h"

namespace qel::bench {

// Reads every field of every row by name, then closes the set; gives a figure to keep.
inline int64_t walk(RecordSet& rs) {
    int64_t touched = 0;
    std::vector<std::string> names;
    for (int32_t i = 0; i < rs.FieldCount(); ++i) names.push_back(rs.FieldName(i));
    for (; !rs.Eof(); rs.MoveNext())
        for (const auto& name : names) {
            Variant v = rs.Fields(name);
            touched += v.isString() ? static_cast<int64_t>(v.toString().size()) : !v.isNull();
        }
    rs.Close();
    return touched;
}

inline std::shared_ptr<Report> reportWith500Columns(Application& app, int32_t idReport) {
    auto r = app.GetReport(idReport, true);
    auto cols = app.NewColumnList();
    for (int i = 0; i < 500; ++i)
        cols->Add("Column " + std::to_string(i), i % 2 ? "Text" : "Number", 10 + i % 30, i % 7 == 0,
                  i % 5 == 0);
    r->ExcelSettings()->setColumns(cols);
    auto d = app.NewDataSettings();
    d->setQuery(app.NewQuery());
    d->Query()->setSQLString("SELECT a, b, c FROM sales WHERE region = 'North'");
    r->setDataSettings(d);
    return r;
}

}  // namespace qel::bench
