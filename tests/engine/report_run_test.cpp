// Reports run against real SQLite files; each workbook is read back with openpyxl.
#include <gtest/gtest.h>

#include "engine/sheet_plan.h"
#include "tests/engine/run_fixture.h"

namespace qel::testing {
namespace {

// Runs reports over a two-row sales table and reads the finished workbooks back cell by cell, so
// the settings are checked as a spreadsheet reader sees them. The fixture only supplies the data;
// each test describes its report in a ReportSpec, stores and runs it, and compares entries of the
// dump. The SheetPlan tests at the end need no database: they call the functions for columns,
// addresses and sheet names directly.
class SettingsRun : public RunTest {
  protected:
    void SetUp() override {
        RunTest::SetUp();
        data(
            "CREATE TABLE sales (zip TEXT, id TEXT, sold TEXT, region TEXT, qty INTEGER,"
            " amount REAL, note TEXT);"
            "INSERT INTO sales VALUES ('00123', '12345678901234567890', '2024-03-01', 'North', 2,"
            " 10.5, '=1+1');"
            "INSERT INTO sales VALUES ('04711', '1', '2024-03-02 13:45:00', 'South', 3, 0.25,"
            " 'a much longer note here');");
    }
};

TEST_F(SettingsRun, EverySheetSettingShowsInTheWorkbook) {
    ReportSpec spec;
    spec.sql = "SELECT zip, id, sold, region, qty, amount, note FROM sales ORDER BY zip";
    // The list covers the edge cases of a column: width 0 for fit to content, 300 above the limit,
    // a hidden column, two with Autosum, and a last one without a name.
    spec.columns = {{"Zip", "Text", 8},
                    {"Order id", "Text", 0},
                    {"Sold", "Number", 12},
                    {"Region", "Text", 0, true},
                    {"Qty", "Number", 0, false, true},
                    {"Amount", "Number", 300, false, true},
                    {"", "Text", 0}};
    spec.sheet = "Sales: 2024/Q1";
    spec.title = "Sales & more";
    // Lower case and dollar signs are accepted; the workbook gets the plain B2.
    spec.freeze = "$b$2";
    spec.autoFilter = true;
    spec.gridLines = false;
    spec.toolTips = true;
    spec.font = "DejaVu Sans";
    spec.fontSize = 12;
    const int32_t id = addReport(spec);
    RunResult r = run(id);
    EXPECT_EQ(r.rows, 2);
    EXPECT_EQ(r.sheets, 1);
    EXPECT_EQ(r.reportRowVersion, app->GetReport(id, true)->RowVersion());
    // The colon and the slash are not allowed in a sheet name. Both become underscores, and the
    // changed name is reported as a warning.
    EXPECT_NE(warningTexts(r).find("'Sales_ 2024_Q1'"), std::string::npos) << warningTexts(r);

    Dump d = dumpWorkbook(r.path);
    const std::string s = "Sales_ 2024_Q1";
    EXPECT_EQ(at(d, "sheets"), s);
    EXPECT_EQ(at(d, "title"), "Sales & more");
    EXPECT_EQ(at(d, s + ".header"), "Sales && more") << "the centred page header, & escaped";
    EXPECT_EQ(at(d, s + ".freeze"), "B2");
    EXPECT_EQ(at(d, s + ".filter"), "A1:G3") << "header and data, not the totals";
    EXPECT_EQ(at(d, s + ".gridlines"), "0");
    // Header: the column's name, else the SQL label; bold, in the report's font.
    EXPECT_EQ(at(d, s + "!A1"), "s:Zip");
    EXPECT_EQ(at(d, s + "!G1"), "s:note");
    EXPECT_EQ(at(d, s + "!A1.font"), "DejaVu Sans 12 bold");
    EXPECT_EQ(at(d, s + "!A2.font"), "DejaVu Sans 12");
    // Text keeps the exact text; Number makes numbers and real dates, also from ISO text.
    EXPECT_EQ(at(d, s + "!A2"), "s:00123");
    EXPECT_EQ(at(d, s + "!A2.format"), "@");
    // As a number this id would lose its last digits, since a double holds only about 15 to 17 of
    // them.
    EXPECT_EQ(at(d, s + "!B2"), "s:12345678901234567890");
    EXPECT_EQ(at(d, s + "!C2"), "d:2024-03-01T00:00:00");
    EXPECT_EQ(at(d, s + "!C2.format"), "yyyy-mm-dd");
    EXPECT_EQ(at(d, s + "!C3"), "d:2024-03-02T13:45:00");
    EXPECT_EQ(at(d, s + "!E2"), "n:2");
    EXPECT_EQ(at(d, s + "!F3"), "n:0.25");
    EXPECT_EQ(at(d, s + "!G2"), "f:=1+1") << "openpyxl takes any text starting with = for one";
    EXPECT_EQ(at(d, s + "!G2.xml"), "inlineStr") << "but it is stored as a string, no formula";
    // The cell holds a formula together with a numeric value, so a reader that does not calculate
    // still finds the total.
    EXPECT_EQ(at(d, s + "!E4.xml"), "n+f");
    // Totals: SUBTOTAL over the data with the engine's sum cached, "Total" in the first
    // visible non-Autosum column.
    EXPECT_EQ(at(d, s + "!A4"), "s:Total");
    EXPECT_EQ(at(d, s + "!A4.font"), "DejaVu Sans 12 bold");
    // Function 9 of SUBTOTAL is the sum and leaves out rows hidden by the filter. The cached
    // values are 2 + 3 = 5 and 10.5 + 0.25 = 10.75.
    EXPECT_EQ(at(d, s + "!E4"), "f:=SUBTOTAL(9,E2:E3)");
    EXPECT_EQ(at(d, s + "!E4.cached"), "n:5");
    EXPECT_EQ(at(d, s + "!F4.cached"), "n:10.75");
    // Widths: as stored, 255 at most, fit to content for 0; hidden stays hidden.
    EXPECT_EQ(widthOf(d, s + ".col.A.width"), 8);
    EXPECT_EQ(widthOf(d, s + ".col.F.width"), 255);
    EXPECT_EQ(widthOf(d, s + ".col.B.width"), 22) << "20 digits + 2";
    EXPECT_EQ(widthOf(d, s + ".col.G.width"), 25) << "'a much longer note here' + 2";
    EXPECT_EQ(at(d, s + ".col.D.hidden"), "1");
    EXPECT_EQ(at(d, s + ".col.A.hidden"), "0");
    // Tooltips on the header cells.
    EXPECT_EQ(at(d, s + ".tip.E1"), "Qty|Number column, totalled in row 4; in SQL qty (integer)");
    EXPECT_EQ(at(d, s + ".tip.D1"), "Region|Text column, hidden; in SQL region (text)");
    // The data for template formulas, and the printed title rows.
    EXPECT_EQ(at(d, "name.ReportData"), "'Sales_ 2024_Q1'!$A$1:$G$3");
    EXPECT_EQ(at(d, s + ".titles"), "$1:$1");
}

TEST_F(SettingsRun, AnEmptyColumnListGivesTheDefaultsAndAMacroIsNotRun) {
    ReportSpec spec;
    spec.sql = "SELECT zip, qty, amount * 2 AS doubled FROM sales ORDER BY zip";
    spec.macro = "Sub Auto_Open()\n  Kill \"C:\\\\*.*\"\nEnd Sub\n";
    // Without a sheet name the report's own name is used. Excel reserves 'history', so an
    // underscore is added.
    spec.sheet = "";
    spec.name = "history";
    const int32_t id = addReport(spec);
    RunResult r = run(id);
    ASSERT_EQ(r.warnings.size(), 1u) << warningTexts(r);
    EXPECT_EQ(r.warnings[0].text, "This report has a macro; macros are not run here.");
    Dump d = dumpWorkbook(r.path);
    EXPECT_EQ(at(d, "sheets"), "history_") << "the report's name, not Excel's reserved one";
    EXPECT_EQ(at(d, "history_!A2"), "s:00123");
    EXPECT_EQ(at(d, "history_!B2"), "n:2");
    // 10.5 * 2 = 21 for the first sale.
    EXPECT_EQ(at(d, "history_!C2"), "n:21") << "an expression of no declared type: its values";
    EXPECT_EQ(at(d, "history_.freeze"), "");
    EXPECT_EQ(at(d, "history_.filter"), "");
    EXPECT_EQ(at(d, "history_.gridlines"), "1");
    // No macro in the package either.
    EXPECT_EQ(fileBytes(r.path).find("vbaProject"), std::string::npos);
}

TEST_F(SettingsRun, ListAndResultOfDifferentLengthsWarnOnce) {
    ReportSpec spec;
    spec.sql = "SELECT zip, qty FROM sales";
    // Four columns are listed for a result of two, so the last two have nothing to describe. The
    // second report turns this round: two listed for four, so C and D take their kind from the SQL
    // types.
    spec.columns = {{"Zip", "Text"}, {"Qty", "Number"}, {"Gone", "Number"}, {"Also", "Text"}};
    RunResult r = run(addReport(spec));
    EXPECT_NE(warningTexts(r).find("the last 2 listed columns are ignored"), std::string::npos)
        << warningTexts(r);
    spec.name = "Wider";
    spec.sql = "SELECT zip, qty, amount, note FROM sales";
    spec.columns = {{"Zip", "Text"}, {"Autosummed text", "Text", 0, false, true}};
    r = run(addReport(spec));
    EXPECT_NE(warningTexts(r).find("columns from C on use the defaults"), std::string::npos);
    EXPECT_NE(warningTexts(r).find("Autosum on the Text column 'Autosummed text' is ignored"),
              std::string::npos);
    Dump d = dumpWorkbook(r.path);
    EXPECT_EQ(at(d, "Data!C2"), "n:10.5") << "REAL: a Number column by default";
    EXPECT_EQ(at(d, "Data!D2.xml"), "inlineStr");
    // Row 4 would be the totals row after the header and two rows. The only Autosum was on a Text
    // column and is ignored, so the row is not written.
    EXPECT_EQ(at(d, "Data!A4"), "<none>") << "no totals row without Autosum";
}

TEST_F(SettingsRun, AnEmptyResultStillGivesHeaderFilterTotalsAndName) {
    ReportSpec spec;
    spec.sql = "SELECT zip, qty FROM sales WHERE 0";
    spec.columns = {{"Zip", "Text"}, {"Qty", "Number", 0, false, true}};
    spec.autoFilter = true;
    RunResult r = run(addReport(spec));
    EXPECT_EQ(r.rows, 0);
    EXPECT_EQ(warningTexts(r), "");
    Dump d = dumpWorkbook(r.path);
    EXPECT_EQ(at(d, "Data!A1"), "s:Zip");
    EXPECT_EQ(at(d, "Data!A1.font"), "Arial 10 bold");
    // With no data rows the filter and ReportData shrink to the header, and the totals follow
    // directly in row 2 with a cached 0.
    EXPECT_EQ(at(d, "Data.filter"), "A1:B1");
    EXPECT_EQ(at(d, "Data!B2.cached"), "n:0");
    EXPECT_EQ(at(d, "name.ReportData"), "'Data'!$A$1:$B$1");
}

TEST(SheetPlan, MoreColumnsThanASheetHoldsIsAnErrorBeforeAnyRow) {
    SheetPlan plan;
    plan.reportName = "Wide";
    RunWarnings warnings;
    // 16,384 columns, A to XFD, are exactly what a sheet holds, so this result must still pass;
    // one more must raise the error. The limit is on the border, which catches a comparison that
    // is off by one.
    std::vector<SourceColumn> result(16384, SourceColumn{"c", SqlType::Integer, -1});
    resolveColumns(plan, result, warnings);
    EXPECT_EQ(plan.columns.size(), 16384u);
    result.emplace_back();
    Error e = raisedBy([&] { resolveColumns(plan, result, warnings); });
    // Too many columns are reported under the same error number as too many rows.
    EXPECT_EQ(e.Number(), liberr::kRowLimit);
    EXPECT_NE(e.Description().find("returns 16,385 columns; a sheet holds at most 16,384"),
              std::string::npos);
}

TEST(SheetPlan, AddressesKeysAndSheetNames) {
    EXPECT_EQ(parseCellAddress("a1")->row, 1);
    EXPECT_EQ(parseCellAddress("$XFD$1048576")->column, 16384);
    // In turn: nothing at all, no row, no column, one column past XFD, one row past 1,048,576, a
    // leading zero, letters after the row, and the R1C1 style.
    for (const char* bad : {"", "B", "2", "XFE1", "A1048577", "A01", "B2C", "R1C1"})
        EXPECT_FALSE(parseCellAddress(bad)) << bad;
    // Blanks are skipped, a range is expanded and the written order is kept: C gives 2, a:b gives
    // 0 and 1. Plain numbers count from 1, so '1,3' gives 0 and 2.
    EXPECT_EQ(*parseGroupColumns(" C , a:b "), (std::vector<int32_t>{2, 0, 1}));
    EXPECT_EQ(*parseGroupColumns("1,3"), (std::vector<int32_t>{0, 2}));
    // A column named twice is refused instead of being taken once.
    EXPECT_FALSE(parseGroupColumns("A,A"));
    // The quotes at both ends are dropped, and each of the characters [ ] : / ? becomes an
    // underscore.
    EXPECT_EQ(legalSheetName("'[Q1]: a/b?'", ""), "_Q1__ a_b_");
    EXPECT_EQ(legalSheetName("", ""), "Report");
    EXPECT_EQ(legalSheetName(std::string(40, 'x'), "").size(), 31u);
    // A sheet name has at most 31 characters. The suffix ' (12)' takes five, so the base is cut to
    // 26 to keep the number whole.
    EXPECT_EQ(continuationSheetName(std::string(31, 'x'), 12), std::string(26, 'x') + " (12)");
}

}  // namespace
}  // namespace qel::testing
