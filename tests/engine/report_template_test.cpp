// Reports into templates that have content: templates built by openpyxl (tests/engine/
// make_template.py), filled by a run with either DeleteExistingSheets, read back by openpyxl.
#include <gtest/gtest.h>

#include "tests/engine/run_fixture.h"

#ifndef QEL_MAKE_TEMPLATE
#error "QEL_MAKE_TEMPLATE must name tests/engine/make_template.py"
#endif

namespace qel::testing {
namespace {

// Fills workbooks that already have sheets, styles, names or macros and checks what survives the
// run. A Python script builds the template, report() stores a report that writes to that file, and
// a run uses the file as template and, unless another path is given, as target. Most tests dump
// the file before and after. The expect helpers share the common checks: the report's own sheet,
// the template's styles, and parts that must stay byte for byte.
class TemplateRun : public RunTest {
  protected:
    void SetUp() override {
        RunTest::SetUp();
        data(
            "CREATE TABLE t (region TEXT, amount INTEGER, day TEXT);"
            "INSERT INTO t VALUES ('North', 10, '2024-03-01'), ('South', 20, '2024-03-02'),"
            " ('East', 30, '1999-12-31');");
    }

    void makeTemplate(const std::string& kind, const std::filesystem::path& path) {
        const std::string command = std::string("/usr/bin/python3 ") + QEL_MAKE_TEMPLATE + " " +
                                    kind + " '" + path.string() + "'";
        // system() returns 0 only when the script ended well, so a template that could not be
        // built fails here and not later as a puzzling refusal.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    int32_t report(const std::filesystem::path& file, int32_t deleteExisting,
                   const std::string& title = "") {
        ReportSpec spec;
        spec.sql = "SELECT region, amount, day FROM t ORDER BY amount";
        spec.columns = {{"Region", "Text"}, {"Amount", "Number"}, {"Day", "Number"}};
        spec.sheet = "Data";
        spec.title = title;
        // Each report here carries macro text, so the tests can check that a run does not put it
        // into the workbook.
        spec.macro = "Sub Auto_Open()\nEnd Sub";
        spec.filePath = file.string();
        int32_t id = addReport(spec);
        auto r = app->GetReport(id, true);
        // With 0 the template's other sheets stay, with 1 only the report's sheets remain. This is
        // set after addReport() and therefore needs a second save.
        r->setDeleteExistingSheets(deleteExisting);
        EXPECT_TRUE(r->Save());
        return id;
    }

    // The template's parts that the output keeps byte for byte.
    static void expectSameParts(const Dump& before, const Dump& after,
                                const std::vector<std::string>& parts) {
        for (const std::string& part : parts) {
            EXPECT_NE(at(before, "part." + part), "<none>") << part;
            EXPECT_EQ(at(after, "part." + part), at(before, "part." + part)) << part;
        }
    }

    // Expects the three rows in the order of amount: North 10, South 20, East 30 in rows 2 to 4.
    // It fits only a run that puts all of them on one sheet.
    void expectReportData(const Dump& d) {
        EXPECT_EQ(at(d, "Data!A1"), "s:Region");
        EXPECT_EQ(at(d, "Data!A1.font"), "Arial 10 bold");
        EXPECT_EQ(at(d, "Data!A2"), "s:North");
        EXPECT_EQ(at(d, "Data!A2.format"), "@");
        EXPECT_EQ(at(d, "Data!B4"), "n:30");
        EXPECT_EQ(at(d, "Data!B4.font"), "Arial 10");
        EXPECT_EQ(at(d, "Data!C2"), "d:2024-03-01T00:00:00");
        EXPECT_EQ(at(d, "Data!C2.format"), "yyyy-mm-dd");
        EXPECT_EQ(at(d, "Data!C4"), "d:1999-12-31T00:00:00");
        // The header and three rows and nothing more, so no row of the sheet that was replaced is
        // left below the data.
        EXPECT_EQ(at(d, "Data.rows"), "4");
        EXPECT_EQ(at(d, "name.ReportData"), "'Data'!$A$1:$C$4");
        // The values cached in the template's formulas belong to the old data, so the workbook
        // asks for a full calculation when it is opened.
        EXPECT_EQ(at(d, "calc.fullCalcOnLoad"), "1");
        EXPECT_EQ(at(d, "parts").find("calcChain"), std::string::npos)
            << "a stale calculation chain goes";
    }

    void expectTemplateStyles(const Dump& d) {
        EXPECT_EQ(at(d, "Cover!A1.font"), "Courier New 14 bold");
        EXPECT_EQ(at(d, "Cover!B4.format"), "0.0%");
        // rfind from position 0 tests for a beginning: only the font's name counts, not its size
        // or style.
        EXPECT_EQ(at(d, "Cover!A5.font").rfind("Georgia", 0), 0u) << at(d, "Cover!A5.font");
    }
};

TEST_F(TemplateRun, KeepsTheTemplatesSheetsAndReplacesTheReportsSheetInPlace) {
    const auto file = folder.path() / "Sales.xlsx";
    makeTemplate("cover", file);
    const Dump before = dumpWorkbook(file);
    const std::string templateBytes = fileBytes(file);
    const int32_t id = report(file, 0);
    const auto other = folder.path() / "copy.xlsx";
    RunOptions o = options();
    o.targetPath = other.string();
    RunResult r = run(id, o);
    EXPECT_EQ(r.path, other.string());
    // Must be checked before the second pass, which writes into this file.
    EXPECT_EQ(fileBytes(file), templateBytes)
        << "running to another file leaves the template as it was";

    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "into a copy" : "refreshing the same file twice");
        // The second run takes as its template a workbook that a run has already filled, so
        // anything added once per run would appear twice.
        if (pass == 1) {
            run(id);
            run(id);
        }
        const Dump d = dumpWorkbook(pass == 0 ? other : file);
        EXPECT_EQ(at(d, "sheets"), "Cover|Data|Scratch")
            << "in place; the old continuation sheet goes";
        expectReportData(d);
        expectTemplateStyles(d);
        // The formulas on the cover stay as they are; they follow the data because ReportData is
        // pointed at the new range.
        EXPECT_EQ(at(d, "Cover!B2"), "f:=ROWS(ReportData)-1");
        EXPECT_EQ(at(d, "Cover!B3"), "f:=SUM(INDEX(ReportData,0,2))");
        EXPECT_EQ(at(d, "Scratch!A1"), "n:42");
        EXPECT_EQ(at(d, "name.Rate"), "Cover!$B$4");
        EXPECT_EQ(at(d, "name.ScratchCell"), "Scratch!$A$1");
        EXPECT_EQ(at(d, "name.VatRate"), "0.2");
        EXPECT_EQ(at(d, "Cover.name.CoverLocal"), "Cover!$A$1");
        EXPECT_EQ(at(d, "Data.titles"), "<none>") << "the old sheet's print titles went with it";
        EXPECT_EQ(at(d, "named.styles").find("Highlight") != std::string::npos, true)
            << at(d, "named.styles");
        EXPECT_EQ(at(d, "activeTab"), "0") << "the template's active sheet stays so";
        EXPECT_EQ(at(before, "Cover.selected"), "1");
        EXPECT_EQ(at(d, "Cover.selected"), "1");
        EXPECT_EQ(at(d, "Data.selected"), "0") << "one selected tab, not a group";
        // The pivot table holds a copy of the old data and has to fetch the new rows on opening.
        EXPECT_EQ(at(d, "pivot.xl/pivotCache/pivotCacheDefinition1.xml.refreshOnLoad"), "1");
        // The kept sheets refer to cell formats by position. As their bytes do not change, the
        // template's formats must keep their places and the report's own ones can only follow
        // after them.
        expectSameParts(before, d,
                        {"xl/charts/chart1.xml", "xl/drawings/drawing1.xml", "xl/theme/theme1.xml",
                         "xl/worksheets/sheet1.xml", "xl/worksheets/sheet4.xml",
                         "xl/worksheets/_rels/sheet1.xml.rels"});
        // Nothing twice: one ReportData, one sheet per name.
        const std::string names = at(d, "names");
        // The first and the last match are the same, so the name occurs once. For CoverLocal the
        // bare name must also match where the one scoped to sheet 0 stands, which rules out a
        // second one of another scope.
        EXPECT_EQ(names.find("ReportData"), names.rfind("ReportData")) << names;
        EXPECT_EQ(names.find("CoverLocal@0"), names.rfind("CoverLocal")) << names;
    }
    // libxlsxwriter writing every row keeps the template's format numbers free as well.
    RunOptions plain = options();
    // Reads the same template through the other writer, into a third file, so the file refreshed
    // twice stays available for the comparison below.
    plain.plainWriter = true;
    plain.targetPath = (folder.path() / "plain.xlsx").string();
    const Dump p = dumpWorkbook(run(id, plain).path);
    expectReportData(p);
    expectTemplateStyles(p);
    const Dump again = dumpWorkbook(file);
    // The copy was filled once and the file twice; equal entries show that the second run found
    // its formats there and used them again.
    EXPECT_EQ(at(again, "styles.cellXfs"), at(dumpWorkbook(other), "styles.cellXfs"))
        << "refreshing the same workbook again adds no cell formats";
}

TEST_F(TemplateRun,
       DeleteExistingSheetsKeepsOnlyTheReportsSheetsWithTheTemplatesStylesAndProperties) {
    const auto file = folder.path() / "Sales.xlsx";
    makeTemplate("cover", file);
    const Dump before = dumpWorkbook(file);
    // The 1 drops the template's other sheets. The title is given to show that it replaces the one
    // in the properties while the styles stay.
    run(report(file, 1, "Sales by region"));
    const Dump d = dumpWorkbook(file);
    EXPECT_EQ(at(d, "sheets"), "Data");
    expectReportData(d);
    EXPECT_EQ(at(d, "title"), "Sales by region");
    EXPECT_EQ(at(d, "name.VatRate"), "0.2") << "a name that points into no sheet stays";
    EXPECT_EQ(at(d, "name.Rate"), "<none>") << "names into dropped sheets go";
    EXPECT_EQ(at(d, "name.ScratchCell"), "<none>");
    EXPECT_EQ(at(d, "Cover.name.CoverLocal"), "<none>");
    EXPECT_NE(at(d, "named.styles").find("Highlight"), std::string::npos) << at(d, "named.styles");
    EXPECT_EQ(at(d, "activeTab"), "0") << "the template's active sheet went: the report's is";
    EXPECT_EQ(at(d, "Data.selected"), "1");
    // The theme belongs to the workbook and not to a sheet, so it outlives the sheets that are
    // dropped.
    expectSameParts(before, d, {"xl/theme/theme1.xml"});
    for (const char* gone : {"xl/charts/chart1.xml", "xl/drawings/drawing1.xml",
                             "xl/worksheets/_rels/sheet1.xml.rels"})
        EXPECT_EQ(at(d, "parts").find(gone), std::string::npos) << gone << " went with its sheet";
    EXPECT_EQ(at(d, "pivot.xl/pivotCache/pivotCacheDefinition1.xml.refreshOnLoad"), "1")
        << "the workbook's pivot cache stays, refreshed on load";
}

TEST_F(TemplateRun, ContinuationSheetsTakeTheOldOnesPlace) {
    const auto file = folder.path() / "Sales.xlsx";
    makeTemplate("cover", file);
    const int32_t id = report(file, 0);
    auto r = app->GetReport(id, true);
    r->ExcelSettings()->setAutoFilter(true);
    ASSERT_TRUE(r->Save());
    RunOptions o = options();
    // The limit counts the header, which is repeated on each sheet: North and South go to 'Data',
    // East to 'Data (2)'.
    o.rowsPerSheet = 3;  // the header and two rows
    run(id, o);
    const Dump d = dumpWorkbook(file);
    EXPECT_EQ(at(d, "sheets"), "Cover|Data|Data (2)|Scratch");
    EXPECT_EQ(at(d, "Data!A3"), "s:South");
    EXPECT_EQ(at(d, "Data (2)!A2"), "s:East");
    // The name covers the first sheet only, even though the data goes on in the second.
    EXPECT_EQ(at(d, "name.ReportData"), "'Data'!$A$1:$C$3");
    EXPECT_EQ(at(d, "Data.filter"), "A1:C3");
    EXPECT_EQ(at(d, "Data (2).filter"), "A1:C2");
    // Each sheet's own filter name, numbered as the sheets are now.
    for (const char* name : {"|_xlnm._FilterDatabase@1|", "|_xlnm._FilterDatabase@2|"})
        EXPECT_NE(at(d, "names").find(name), std::string::npos) << at(d, "names");
}

TEST_F(TemplateRun, AMacroTemplateGivesAMacroWorkbookWithItsProjectUnchanged) {
    struct Case {
        std::string file, expected;
    } cases[] = {
        {"Book.xlsm", "Book.xlsm"},
        {"Named.xlsx", "Named.xlsm"},  // named as a plain workbook, but holding macros
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto file = folder.path() / c.file;
        makeTemplate("macro", file);
        const Dump before = dumpWorkbook(file);
        RunResult r = run(report(file, 0));
        // The ending follows the content: a workbook with a macro project gets .xlsm even if the
        // report names an .xlsx. Callers therefore have to take the path from the result, as the
        // dump below does.
        EXPECT_EQ(r.path, (folder.path() / c.expected).string());
        const Dump d = dumpWorkbook(r.path);
        EXPECT_EQ(at(d, "sheets"), "Macros|Data");
        EXPECT_EQ(at(d, "type.workbook"), "application/vnd.ms-excel.sheet.macroEnabled.main+xml");
        expectSameParts(before, d, {"xl/vbaProject.bin"});
        EXPECT_EQ(at(d, "Macros!A1"), "s:Press the button");
        EXPECT_EQ(at(d, "Data!A2"), "s:North");
        // The report's own macro text is in no part.
        const std::string bytes = fileBytes(r.path);
        EXPECT_EQ(bytes.find("Auto_Open"), std::string::npos);
    }
}

TEST_F(TemplateRun, DatesFollowATemplateThatCountsFrom1904) {
    const auto file = folder.path() / "Mac.xlsx";
    makeTemplate("cover1904", file);
    // Day numbers in such a workbook are 1,462 lower than in one that counts from 1900: 2024-03-01
    // is 43890 instead of 45352. Writing the usual number would show a date about four years too
    // late.
    run(report(file, 0));
    const Dump d = dumpWorkbook(file);
    EXPECT_EQ(at(d, "Data!C2"), "d:2024-03-01T00:00:00");
    EXPECT_EQ(at(d, "Data!C4"), "d:1999-12-31T00:00:00");
}

TEST_F(TemplateRun, BadTemplatesAreRefusedNamingTheFileAndLeftAsTheyWere) {
    struct Case {
        std::string kind, expected;
    } cases[] = {
        {"text", "it is no workbook"},
        {"xls", "old binary workbook (.xls)"},
        {"encrypted", "it is an encrypted workbook"},
        {"bomb", "(a zip bomb?)"},
        {"dotdot", "leaves its folder"},
        {"absolute", "names an absolute path"},
        {"foreign", "is no part of a workbook"},
        {"badxml", "is not well-formed XML"},
        {"doctype", "has a document type declaration"},
        {"locked", "is open in another program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto dir = folder.path() / c.kind;
        // Each case has its own folder, so the list of files further down shows only what this run
        // left.
        std::filesystem::create_directories(dir);
        const auto file = dir / "Sales.xlsx";
        makeTemplate(c.kind == "locked" ? "cover" : c.kind, file);
        // This is the lock file an office program puts beside a workbook it has open. The template
        // itself is a good one, so only writing over it is refused.
        if (c.kind == "locked") std::ofstream(dir / ".~lock.Sales.xlsx#") << "someone";
        const std::string bytes = fileBytes(file);
        const int32_t id = report(file, 0);
        // Refreshing it: refused before anything is written, naming the file.
        const int32_t number = c.kind == "locked" ? liberr::kWorkbookWrite : liberr::kTemplate;
        const std::string named =
            (c.kind == "locked" ? "The workbook " : "The template ") + file.string();
        Error e = raisedBy([&] { run(id); });
        EXPECT_EQ(e.Number(), number) << e.Description();
        EXPECT_NE(e.Description().find(named), std::string::npos) << e.Description();
        EXPECT_NE(e.Description().find(c.expected), std::string::npos) << e.Description();
        EXPECT_EQ(fileBytes(file), bytes);
        for (const std::string& name : filesIn(dir))
            EXPECT_TRUE(name == "Sales.xlsx" || name.rfind(".~lock", 0) == 0)
                << name << " was left";
        // The host learns it before a run, as a reason to offer a new file.
        TargetCheck check = ReportRunner(app).CheckTarget(id, "");
        // CheckTarget returns the problem as a value and does not raise it, so a host can ask
        // before it starts a run.
        EXPECT_EQ(check.problem,
                  c.kind == "locked" ? TargetProblem::OpenElsewhere : TargetProblem::HasContent);
        EXPECT_NE(check.text.find(c.expected), std::string::npos) << check.text;
        // A run to a new file, the way out, only reads the template: one that cannot be used is
        // left out with a warning that names it; one open elsewhere serves as it is.
        RunOptions o = options();
        o.targetPath = (dir / "out.xlsx").string();
        RunResult r = run(id, o);
        const Dump d = dumpWorkbook(r.path);
        EXPECT_EQ(at(d, "Data!A2"), "s:North");
        if (c.kind == "locked") {
            // The locked template is still read in full, so its other sheets are in the new file.
            // An unusable one adds nothing, and the new workbook holds the report's sheet alone.
            EXPECT_EQ(at(d, "sheets"), "Cover|Data|Scratch");
        } else {
            EXPECT_EQ(at(d, "sheets"), "Data");
            EXPECT_NE(warningTexts(r).find("The template " + file.string() + " cannot be used: "),
                      std::string::npos)
                << warningTexts(r);
            EXPECT_NE(warningTexts(r).find(c.expected), std::string::npos) << warningTexts(r);
        }
        // Checked a second time, because the run to the new file has opened the template again.
        EXPECT_EQ(fileBytes(file), bytes);
    }
}

}  // namespace
}  // namespace qel::testing
