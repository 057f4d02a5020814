/*
 * Writes a report and two link sets whose contents are computed from one number g, and reads them
 * back to work out which g they hold. prepare creates the documents once, and find rebuilds the
 * same Subject by name for a process that did not create them. saveReport and reportGeneration
 * repeat the same formulas, so a change to a value in one must be made in the other. The link sets
 * go through window in both directions: saveLinks stores a window, and windowGeneration searches
 * for the start that reproduces it.
 */
#include "tests/crash/generation.h"

#include <algorithm>
#include <set>

#include "library/collection.h"
#include "library/recordset.h"

namespace qel::crash {

namespace {

// find matches the report and the other documents by these prefixes, so neither may begin with the
// other. The number in "Linked 7" is parsed from what follows the prefix, trailing blank included.
constexpr const char* kReportName = "Crash report";
constexpr const char* kSourceName = "Crash source";
constexpr const char* kOtherName = "Linked ";

std::string gen(int64_t g) { return std::to_string(g); }

// Both the generation and the line number are in each line, so a cut text, a swapped line or a
// part from another generation differs from the expected string.
std::string macroText(int64_t g) {
    std::string text;
    for (int line = 0; line < 2000; ++line)
        text += "' generation " + gen(g) + ", line " + std::to_string(line) + "\r\n";
    return text;
}

// For i = 4 and g = 12 the name is "c4_g12".
std::string columnName(int i, int64_t g) { return "c" + std::to_string(i) + "_g" + gen(g); }

// The window of the link sets for generation g: kLinkWindow documents from index g on, wrapping.
std::vector<int32_t> window(const Subject& s, int64_t g, int64_t offset) {
    std::vector<int32_t> ids;
    const auto n = static_cast<int64_t>(s.others.size());
    // With 13 documents, g = 12 and offset 5 give indexes 4 to 8, since (12 + 5 + 0) % 13 = 4. The
    // list must not be empty, because n is the divisor, and g must not be negative, because the
    // remainder would then be negative too.
    for (int k = 0; k < kLinkWindow; ++k)
        ids.push_back(s.others[static_cast<size_t>((g + offset + k) % n)]);
    return ids;
}

Collection collectionOf(const std::vector<int32_t>& ids) {
    Collection c;
    for (int32_t id : ids) c.Add(Variant(id));
    return c;
}

// The generation whose window the set is, or -1.
int64_t windowGeneration(const Subject& s, RecordSetPtr rs, int64_t offset, const char* what,
                         std::string& fault) {
    // A set makes the comparison independent of the order in which the rows come back.
    std::set<int32_t> got;
    for (; !rs->Eof(); rs->MoveNext()) got.insert(rs->Fields("IdReport").toLong());
    const auto n = static_cast<int64_t>(s.others.size());
    // The result is the start index, which is g modulo the number of documents: with 13 of them,
    // generation 14 is reported as 1. An empty link set equals no window and ends in the fault.
    for (int64_t start = 0; start < n; ++start) {
        auto w = window(s, start, offset);
        if (std::set<int32_t>(w.begin(), w.end()) == got) return start;
    }
    fault = std::string(what) + " holds " + std::to_string(got.size()) +
            " documents that are no window of one generation";
    return -1;
}

}  // namespace

Subject prepare(Application& app) {
    Subject s;
    auto ds = app.NewDataSource();
    ds->setName(kSourceName);
    ds->setConnectionString("Driver=Crash;Generation=0");
    ds->setDescription("the crash test's data source");
    ds->Save();
    s.dataSource = ds->IdDataSource();
    s.report = app.CreateReport(kRootCategory, kReportName, 0);
    // Makes 13 documents. A generation's two windows cover 10 neighbouring places, so they share
    // no document, and three places stay over.
    for (int i = 0; i < 2 * kLinkWindow + 3; ++i)
        s.others.push_back(app.CreateReport(kRootCategory, kOtherName + std::to_string(i), 0));
    saveReport(app, s, 1);
    saveLinks(app, s, 1);
    return s;
}

// An id whose name is not found stays 0, and no error is raised.
Subject find(Application& app) {
    Subject s;
    for (auto& ds : app.DataSources())
        if (ds->Name() == kSourceName) s.dataSource = ds->IdDataSource();
    // Sorting by the parsed number restores the order in which prepare made the documents, which
    // window depends on. Sorting the names as text would put "Linked 10" before "Linked 2".
    std::vector<std::pair<int, int32_t>> others;
    for (auto rs = app.GetDocuments(-1); !rs->Eof(); rs->MoveNext()) {
        std::string name = rs->Fields("Name").toString();
        int32_t id = rs->Fields("IdReport").toLong();
        if (name.rfind(kOtherName, 0) == 0)
            others.emplace_back(std::stoi(name.substr(std::string(kOtherName).size())), id);
        else if (name.rfind(kReportName, 0) == 0)
            s.report = id;
    }
    std::sort(others.begin(), others.end());
    for (auto& [i, id] : others) s.others.push_back(id);
    return s;
}

void saveReport(Application& app, const Subject& s, int64_t g) {
    auto r = app.GetReport(s.report, true);
    r->setName(std::string(kReportName) + " g" + gen(g));
    r->setFilePath("/reports/generation-" + gen(g) + ".xlsx");
    r->setVersion(gen(g));
    r->setDescription("generation " + gen(g));
    r->setDeleteExistingSheets(static_cast<int32_t>(g % 2));
    r->setStoreInfo("g" + gen(g));
    ExcelSettings& x = *r->ExcelSettings();
    x.setMacroText(macroText(g));
    x.setReportTitle("Title g" + gen(g));
    x.setSheetName("S" + gen(g));
    x.setGroupCols(gen(g));
    auto cols = app.NewColumnList();
    // Moving from g to g + 1 changes the name and the width of each column. For g = 1, column i =
    // 2 has width 3 and is hidden, and i = 4 has width 5 and is summed.
    for (int i = 0; i < kColumns; ++i)
        cols->Add(columnName(i, g), i % 2 ? "Number" : "Text", static_cast<int32_t>((g + i) % 250),
                  (g + i) % 3 == 0, (g + i) % 5 == 0);
    x.setColumns(cols);
    auto d = app.NewDataSettings();
    auto q = app.NewQuery();
    q->setSQLString("SELECT " + gen(g) + " AS generation FROM crash");
    q->setIdReport(s.report);
    d->setQuery(q);
    auto ds = app.NewDataSource();
    ds->setIdDataSource(s.dataSource);
    ds->setName(std::string(kSourceName) + " g" + gen(g));
    ds->setConnectionString("Driver=Crash;Generation=" + gen(g));
    ds->setDescription("g" + gen(g));
    d->setDataSource(ds);
    r->setDataSettings(d);
    r->Save();
}

// The two sets are saved one after the other, so a kill between the calls leaves the related set
// one generation ahead of the where-used set.
void saveLinks(Application& app, const Subject& s, int64_t g) {
    app.SaveRelatedDocuments(collectionOf(window(s, g, 0)), s.report);
    app.SaveWhereUsedDocuments(collectionOf(window(s, g, kLinkWindow)), s.report);
}

// The caller must pass an empty fault: text left from an earlier call makes a whole report come
// back as -1.
int64_t reportGeneration(Application& app, const Subject& s, std::string& fault) {
    auto r = app.GetReport(s.report, false);
    if (!r) {
        fault = "the report is gone";
        return -1;
    }
    const std::string prefix = std::string(kReportName) + " g";
    if (r->Name().rfind(prefix, 0) != 0) {
        fault = "the name is " + r->Name();
        return -1;
    }
    // The name supplies the number, and the other values are compared with what saveReport would
    // have written for it.
    const int64_t g = std::stoll(r->Name().substr(prefix.size()));
    // Keeps the first difference and lets the checks run on, so later ones must not rely on
    // earlier ones having passed.
    auto expect = [&](bool same, const std::string& what) {
        if (!same && fault.empty()) fault = what + " is not of generation " + gen(g);
    };
    expect(r->FilePath() == "/reports/generation-" + gen(g) + ".xlsx", "the file path");
    expect(r->Version() == gen(g), "the version");
    expect(r->Description() == "generation " + gen(g), "the description");
    expect(r->DeleteExistingSheets() == g % 2, "DeleteExistingSheets");
    expect(r->StoreInfo() == "g" + gen(g), "the store information");
    const ExcelSettings& x = *r->ExcelSettings();
    expect(x.MacroText() == macroText(g), "the macro text");
    expect(x.ReportTitle() == "Title g" + gen(g), "the report title");
    expect(x.SheetName() == "S" + gen(g), "the sheet name");
    expect(x.GroupCols() == gen(g), "the grouped columns");
    const auto& cols = *x.Columns();
    expect(cols.Count() == kColumns,
           "the number of columns (" + std::to_string(cols.Count()) + ")");
    // The shorter length bounds the loop when the column count is already wrong. Item counts from
    // 1.
    for (int i = 0; i < std::min(cols.Count(), kColumns) && fault.empty(); ++i) {
        const Column& c = *cols.Item(i + 1);
        expect(c.Name() == columnName(i, g) && c.ColType() == (i % 2 ? "Number" : "Text") &&
                   c.Width() == (g + i) % 250 && c.Hide() == ((g + i) % 3 == 0) &&
                   c.Autosum() == ((g + i) % 5 == 0),
               "column " + std::to_string(i + 1) + " (" + c.Name() + ")");
    }
    const auto& d = r->DataSettings();
    expect(d && d->Query() && d->DataSource(), "the data settings");
    // The check above only records a fault, so the pointers are tested again before use.
    if (d && d->Query() && d->DataSource()) {
        expect(d->Query()->SQLString() == "SELECT " + gen(g) + " AS generation FROM crash",
               "the SQL text");
        expect(d->DataSource()->Name() == std::string(kSourceName) + " g" + gen(g),
               "the data source's name");
        expect(d->DataSource()->ConnectionString() == "Driver=Crash;Generation=" + gen(g),
               "the connection string");
        expect(d->DataSource()->Description() == "g" + gen(g), "the data source's description");
    }
    return fault.empty() ? g : -1;
}

int64_t relatedGeneration(Application& app, const Subject& s, std::string& fault) {
    return windowGeneration(s, app.GetRelatedDocuments(s.report, false), 0, "the related set",
                            fault);
}

// The offset must be the one saveLinks uses for this set. With 0 the start found would be five
// places too far.
int64_t whereUsedGeneration(Application& app, const Subject& s, std::string& fault) {
    return windowGeneration(s, app.GetWhereUsedDocuments(s.report, false), kLinkWindow,
                            "the where-used set", fault);
}

}  // namespace qel::crash
