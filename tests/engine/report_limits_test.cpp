// Groups, continuation sheets, cut and mistyped values, and strict runs.
#include <gtest/gtest.h>

#include "tests/engine/run_fixture.h"

namespace qel::testing {
namespace {

class LimitsRun : public RunTest {
  protected:
    void SetUp() override {
        RunTest::SetUp();
        // The amounts are powers of two, so a wrong sum tells which rows went into it. North is 1
        // + 2 + 4 = 7, South 8 + 16 = 24, together 31. Rows of one region and city lie next to
        // each other, as grouping needs.
        data(
            "CREATE TABLE t (region TEXT, city TEXT, amount REAL);"
            "INSERT INTO t VALUES ('North','Oslo',1),('North','Oslo',2),('North','Bergen',4),"
            "('South','Porto',8),('South','Porto',16);");
    }
};

TEST_F(LimitsRun, GroupsGetSummaryRowsAndOutlineLevels) {
    ReportSpec spec;
    spec.sql = "SELECT region, city, amount FROM t";
    // After the label and type come width, hidden and total: Amount is 10 wide, visible and
    // summed.
    spec.columns = {{"Region", "Text"}, {"City", "Text"}, {"Amount", "Number", 10, false, true}};
    // Region is the outer key and City the inner one, so each change of city closes a group inside
    // its region.
    spec.group = "A:B";
    spec.autoFilter = true;
    RunResult r = run(addReport(spec));
    EXPECT_EQ(r.rows, 5);
    Dump d = dumpWorkbook(r.path);
    // 2 Oslo rows, Oslo Total, Bergen, Bergen Total, North Total, 2 Porto, Porto Total,
    // South Total, then the totals.
    EXPECT_EQ(at(d, "Data!A2"), "s:North");
    // Two keys put data rows on level 2 and city summaries on level 1.
    EXPECT_EQ(at(d, "Data.row.2.level"), "2");
    EXPECT_EQ(at(d, "Data!B4"), "s:Oslo Total");
    EXPECT_EQ(at(d, "Data!B4.font"), "Arial 10 bold");
    EXPECT_EQ(at(d, "Data.row.4.level"), "1");
    EXPECT_EQ(at(d, "Data!C4"), "f:=SUBTOTAL(9,C2:C3)");
    EXPECT_EQ(at(d, "Data!C4.cached"), "n:3");
    EXPECT_EQ(at(d, "Data!B6"), "s:Bergen Total");
    EXPECT_EQ(at(d, "Data!A7"), "s:North Total");
    EXPECT_EQ(at(d, "Data.row.7.level"), "<none>") << "the outermost summary is on level 0";
    // The range C2:C6 takes in the city subtotals in C4 and C6. SUBTOTAL skips cells that are
    // themselves SUBTOTALs, so the result is 1 + 2 + 4 = 7 and not 14.
    EXPECT_EQ(at(d, "Data!C7"), "f:=SUBTOTAL(9,C2:C6)");
    EXPECT_EQ(at(d, "Data!C7.cached"), "n:7");
    EXPECT_EQ(at(d, "Data!A11"), "s:South Total");
    EXPECT_EQ(at(d, "Data!C11.cached"), "n:24");
    EXPECT_EQ(at(d, "Data!A12"), "s:Total");
    EXPECT_EQ(at(d, "Data!C12"), "f:=SUBTOTAL(9,C2:C11)");
    EXPECT_EQ(at(d, "Data!C12.cached"), "n:31") << "nested subtotals are not counted twice";
    // The filter stops at row 11, which leaves the totals in row 12 outside it.
    EXPECT_EQ(at(d, "Data.filter"), "A1:C11");
    // Oslo comes before Bergen, yet nothing warns: keys need not be in alphabetical order as long
    // as no group is split.
    EXPECT_EQ(warningTexts(r), "");
}

TEST_F(LimitsRun, GroupsWithoutTotalsCountRowsAndUnsortedKeysWarn) {
    ReportSpec spec;
    spec.sql = "SELECT region, city FROM t ORDER BY city";  // Bergen, Oslo, Oslo, Porto, Porto
    spec.columns = {{"Region", "Text"}, {"City", "Text"}};
    // A key may be given as a column number; 1 is column A, which is how the warning below names
    // it.
    spec.group = "1";
    RunResult r = run(addReport(spec));
    Dump d = dumpWorkbook(r.path);
    // No column has a total, so the summary label carries the row count instead. North fills rows
    // 2 to 4 and its summary is row 5; South fills 6 and 7, with its summary in row 8.
    EXPECT_EQ(at(d, "Data!A5"), "s:North (3 rows)");
    EXPECT_EQ(at(d, "Data!A8"), "s:South (2 rows)");
    EXPECT_EQ(warningTexts(r), "");
    // The CASE sorts Porto's 8 as 0, ahead of North's 1, 2 and 4, while Porto's 16 stays last.
    // South is thus split in two, which is a warning and not an error.
    spec.name = "Unsorted";
    // South, North, North, North, South.
    spec.sql = "SELECT region FROM t ORDER BY CASE amount WHEN 8 THEN 0 ELSE amount END";
    r = run(addReport(spec));
    EXPECT_NE(warningTexts(r).find(
                  "GroupCols A: the query is not sorted by A (value 'South' forms 2 groups)"),
              std::string::npos)
        << warningTexts(r);
}

TEST_F(LimitsRun, BadSettingsAreErrorsBeforeConnecting) {
    // Each case fills either freeze or group. 'C,,D' has an empty part, 'B:A' runs backwards, and
    // A to H are eight keys, one over the limit.
    struct Case {
        std::string freeze, group, expected;
    } cases[] = {
        {"x2y", "", "FreezePanes 'x2y' is not a cell such as B2"},
        {"A0", "", "FreezePanes 'A0' is not a cell such as B2"},
        {"", "C,,D", "GroupCols 'C,,D' names no columns"},
        {"", "B:A", "GroupCols 'B:A' names no columns"},
        {"", "A,B,C,D,E,F,G,H", "at most 7"},
    };
    for (const Case& c : cases) {
        ReportSpec spec;
        spec.name = "Bad " + c.freeze + c.group;
        spec.sql = "SELECT region FROM t";
        spec.freeze = c.freeze;
        spec.group = c.group;
        // This database cannot be opened, so a check made only after connecting would show up as a
        // different error.
        spec.connection = "Driver=SQLite3;Database=/nonexistent/never.db";
        const int32_t id = addReport(spec);
        Error e = raisedBy([&] { ReportRunner(app).CheckReport(id); });
        EXPECT_EQ(e.Number(), liberr::kInvalidValue) << c.expected;
        EXPECT_NE(e.Description().find(c.expected), std::string::npos) << e.Description();
        EXPECT_NE(e.Description().find("'" + spec.name + "'"), std::string::npos);
        // The local variable `run` hides the method of that name, hence `this->`.
        Error run = raisedBy([&] { this->run(id); });
        EXPECT_EQ(run.Description(), e.Description()) << "refused before the missing file matters";
    }
    // A key past the result's columns is known once the query runs.
    ReportSpec spec;
    // "C" is well formed, so it passes the checks made before connecting and fails only against
    // the one column returned.
    spec.sql = "SELECT region FROM t";
    spec.group = "C";
    Error e = raisedBy([&] { run(addReport(spec)); });
    EXPECT_EQ(e.Number(), liberr::kInvalidValue);
    EXPECT_NE(e.Description().find("names column C, but the query returns 1 columns"),
              std::string::npos);
}

TEST_F(LimitsRun, RowsPastASheetContinueOnNewSheetsWithTheSameLayout) {
    data(
        "CREATE TABLE n (k INTEGER, v INTEGER);"
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 10)"
        " INSERT INTO n SELECT i, i * 10 FROM c;");
    ReportSpec spec;
    spec.sql = "SELECT k, v FROM n ORDER BY k";
    // K is text, so its cells read "s:1", "s:2" and so on. V is 7 wide, hidden and summed, which
    // shows whether the layout is repeated on each sheet.
    spec.columns = {{"K", "Text", 0}, {"V", "Number", 7, true, true}};
    spec.sheet = "Numbers";
    spec.freeze = "B2";
    spec.autoFilter = true;
    RunOptions o = options();
    o.rowsPerSheet = 6;  // header, 4 data rows, totals; a grand total needs one more on the last
    RunResult r = run(addReport(spec), o);
    EXPECT_EQ(r.rows, 10);
    // The first sheet takes 4 rows. Later sheets take 3, since each may prove to be the last and
    // need a grand total row: 4 + 3 + 3 = 10.
    EXPECT_EQ(r.sheets, 3);
    Dump d = dumpWorkbook(r.path);
    EXPECT_EQ(at(d, "sheets"), "Numbers|Numbers (2)|Numbers (3)");
    // Counts on across the sheets, so a lost, repeated or misplaced row breaks the match with the
    // next number.
    int64_t seen = 0;
    for (std::string s : {"Numbers", "Numbers (2)", "Numbers (3)"}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(at(d, s + "!A1"), "s:K");
        EXPECT_EQ(at(d, s + ".freeze"), "B2");
        EXPECT_EQ(widthOf(d, s + ".col.B.width"), 7);
        EXPECT_EQ(at(d, s + ".col.B.hidden"), "1");
        // Walks down column A to the sheet's own "Total" row, because the sheets hold different
        // numbers of rows.
        for (int row = 2; at(d, s + "!A" + std::to_string(row)).rfind("s:Total", 0) != 0; ++row)
            EXPECT_EQ(at(d, s + "!A" + std::to_string(row)), "s:" + std::to_string(++seen));
    }
    EXPECT_EQ(seen, 10) << "every row once, in order";
    EXPECT_EQ(at(d, "Numbers.filter"), "A1:B5");
    // The sheet totals are 10 + 20 + 30 + 40 = 100, then 50 + 60 + 70 = 180 and 80 + 90 + 100 =
    // 270, which add up to 550.
    EXPECT_EQ(at(d, "Numbers!B6.cached"), "n:100");
    EXPECT_EQ(at(d, "Numbers (2).filter"), "A1:B4") << "room is kept for a grand total";
    EXPECT_EQ(at(d, "Numbers (2)!B5.cached"), "n:180");
    EXPECT_EQ(at(d, "Numbers (3).filter"), "A1:B4");
    EXPECT_EQ(at(d, "Numbers (3)!A5"), "s:Total");
    EXPECT_EQ(at(d, "Numbers (3)!B5.cached"), "n:270");
    EXPECT_EQ(at(d, "Numbers (3)!A6"), "s:Grand total");
    // Adds the totals cell of each sheet and not the data. That cell is B6 on the first sheet and
    // B5 on the others, which hold a row less.
    EXPECT_EQ(at(d, "Numbers (3)!B6"), "f:=SUM('Numbers'!B6,'Numbers (2)'!B5,'Numbers (3)'!B5)");
    EXPECT_EQ(at(d, "Numbers (3)!B6.cached"), "n:550");
    EXPECT_EQ(at(d, "name.ReportData"), "'Numbers'!$A$1:$B$5") << "the first sheet's data";

    // Stop instead: an error and no file; a cap on sheets likewise.
    o.overflow = Overflow::Stop;
    // Both failing runs below share this target, so one check at the end covers the two.
    o.targetPath = (folder.path() / "stop.xlsx").string();
    Error e = raisedBy([&] { run(addReport(spec), o); });
    EXPECT_EQ(e.Number(), liberr::kRowLimit);
    EXPECT_NE(e.Description().find(
                  "returned more than 4 rows, the most one sheet holds; nothing was written"),
              std::string::npos)
        << e.Description();
    o.overflow = Overflow::ContinueOnNewSheet;
    // Two sheets of at most 4 data rows hold 8 at best, fewer than the 10 returned.
    o.maxSheets = 2;
    e = raisedBy([&] { run(addReport(spec), o); });
    EXPECT_EQ(e.Number(), liberr::kRowLimit);
    EXPECT_NE(e.Description().find("the most 2 sheets hold"), std::string::npos) << e.Description();
    EXPECT_FALSE(std::filesystem::exists(o.targetPath));
    // Work files carry ".qelrun-" in their names; none may remain, whether a run succeeded or
    // failed.
    for (const std::string& name : filesIn(folder.path()))
        EXPECT_EQ(name.find(".qelrun-"), std::string::npos) << name;
}

class ValuesRun : public RunTest {
  protected:
    void SetUp() override {
        RunTest::SetUp();
        // The rows land on sheet rows 2 to 6. 1e308 * 10 overflows a double to infinity, and the
        // byte ff between A and B is not valid UTF-8. The last label is one unit over a cell's
        // limit: 2 for the emoji plus 32,766.
        data(
            "CREATE TABLE v (label TEXT, n TEXT, r REAL, b BLOB);"
            "INSERT INTO v VALUES ('ok', ' 12.5 ', 1.5, NULL);"
            "INSERT INTO v VALUES ('é' || char(10) || 'x', 'n/a', 2.0, x'00ff');"
            "INSERT INTO v VALUES (CAST(x'41ff42' AS TEXT), '+1e3', 1e308 * 10, NULL);"
            "INSERT INTO v VALUES (printf('%.*c', 40000, 'y'), 'inf', -1e308 * 10, NULL);"
            "INSERT INTO v VALUES ('😀' || printf('%.*c', 32766, 'z'), '1234567890123456789', 0, "
            "NULL);");
    }
    int32_t report(const std::string& name) {
        ReportSpec spec;
        spec.name = name;
        // Ordering by rowid keeps the insertion order, so the cell addresses in the tests stay
        // fixed.
        spec.sql = "SELECT label, n, r, b FROM v ORDER BY rowid";
        spec.columns = {
            {"Label", "Text"}, {"N", "Number"}, {"R", "Number", 0, false, true}, {"B", "Text"}};
        return addReport(spec);
    }
};

TEST_F(ValuesRun, OddValuesAreKeptAsFarAsACellAllowsAndEachKindWarnsOnce) {
    RunResult r = run(report("Odd"));
    Dump d = dumpWorkbook(r.path);
    EXPECT_EQ(at(d, "Data!B2"), "n:12.5") << "blanks trimmed";
    EXPECT_EQ(at(d, "Data!B3"), "s:n/a");
    EXPECT_EQ(at(d, "Data!B4"), "n:1000");
    EXPECT_EQ(at(d, "Data!B5"), "s:inf") << "a word, no number";
    EXPECT_EQ(at(d, "Data!A3"), "s:\xC3\xA9\nx");
    EXPECT_EQ(at(d, "Data!A4"),
              "s:A\xEF\xBF\xBD"
              "B");
    EXPECT_EQ(at(d, "Data!A5"), "s:" + std::string(32767, 'y'));
    // The emoji takes two of the 32,767 UTF-16 units: one 'z' goes.
    EXPECT_EQ(at(d, "Data!A6"), "s:\xF0\x9F\x98\x80" + std::string(32765, 'z'));
    EXPECT_EQ(at(d, "Data!C4"), "<none>") << "infinity: an empty cell";
    EXPECT_EQ(at(d, "Data!C5"), "<none>");
    // The sum is 1.5 + 2 + 0; the two infinities left empty do not spoil it.
    EXPECT_EQ(at(d, "Data!C7.cached"), "n:3.5");
    EXPECT_EQ(at(d, "Data!D3"), "s:(binary, 2 bytes)");
    const std::string w = warningTexts(r);
    // A warning is given once per column and kind, with a count and the first cell. The 2 here are
    // 'n/a' in B3 and 'inf' in B5.
    EXPECT_NE(w.find("N: 2 values are not numbers, first B3 'n/a'"), std::string::npos) << w;
    EXPECT_NE(w.find("Label: 2 cells cut to 32,767 characters, first A5"), std::string::npos) << w;
    EXPECT_NE(w.find("Label: 1 value holds invalid UTF-8, replaced by U+FFFD, first A4"),
              std::string::npos)
        << w;
    EXPECT_NE(w.find("R: 2 values are NaN or infinity, left empty, first C4"), std::string::npos)
        << w;
    // The 19 digits of 1234567890123456789 are more than a cell's number can hold exactly.
    EXPECT_NE(w.find("N: 1 value has more than 15 significant digits"), std::string::npos) << w;
    EXPECT_NE(w.find("B: 1 binary value written as their size, first D3"), std::string::npos) << w;
}

TEST_F(ValuesRun, AStrictRunStopsAtTheFirstOddValueAndWritesNothing) {
    RunOptions o = options();
    o.strict = true;
    const int32_t id = report("Strict");
    // Asked for before the run, so the path is known even though the run fails.
    const std::string target = app->GetReport(id, true)->FilePath();
    Error e = raisedBy([&] { run(id, o); });
    EXPECT_EQ(e.Number(), liberr::kInvalidValue);
    // Row 2 passes, as trimming blanks is not an odd value. In row 3 the text in column B is met
    // before the binary value in D, so B3 is the cell named.
    EXPECT_NE(e.Description().find("N B3 'n/a' is not a number. Nothing was written."),
              std::string::npos)
        << e.Description();
    EXPECT_FALSE(std::filesystem::exists(target));
    // Looks through the whole folder, so a workbook left under another name is noticed as well.
    for (const std::string& name : filesIn(folder.path()))
        EXPECT_EQ(name.find(".xlsx"), std::string::npos) << name;
}

}  // namespace
}  // namespace qel::testing
