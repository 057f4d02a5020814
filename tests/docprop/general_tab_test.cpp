// The General tab: its two picture buttons, open the workbook and choose or create one, driven
// as a person would.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/docprop/panel_views.h"
#include "tests/support/panel_fixture.h"
#include "toolkit/textfile.h"

namespace qel {
namespace {

using testing::PanelTest;

// Binary mode keeps the bytes as they are on disk, with no newline translation. A file that cannot
// be opened gives an empty string instead of an exception, so a missing file shows up as a failed
// comparison.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts every test with one saved report whose path names a real file. Tests compare three places
// that can differ: the text in the panel's field, the path stored in the library and the file on
// disk.
class GeneralTabTest : public PanelTest {
  protected:
    GeneralTabTest() {
        folder = app().CreateCategory(1, "Sales");
        report = app().CreateReport(folder, "Turnover", 0);
        workbook = makeFile("Turnover.xls", "old workbook");
        auto r = app().GetReport(report, true);
        r->setFilePath(workbook);
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function with a
        // value expression, which a constructor does not allow. A failed save is recorded and the
        // test body still runs.
        EXPECT_TRUE(r->Save());
    }
    // Asks the library for the report again, so the result is the saved path and not the text now
    // in the panel.
    std::string storedPath() { return app().GetReport(report, true)->FilePath(); }

    int32_t folder = 0, report = 0;
    std::string workbook;
};

// ---------------------------------------------------------------- cmdBrowse

TEST_F(GeneralTabTest, BrowseOpensTheWorkbookInTheField) {
    DocProp& p = panel();
    p.LoadMe(report, "", "");
    // Accented letters and spaces in the name check that the path reaches the launcher unchanged.
    const std::string other = makeFile("Ünïcode name with spaces.xls", "x");
    p.txtRepFilePath.type(other);
    p.cmdBrowse.click();
    EXPECT_EQ(launcher->opened, std::vector<std::string>{other});
    EXPECT_TRUE(desktop.messages().empty());
    EXPECT_EQ(storedPath(), workbook) << "the field is stored by Save only";
}

TEST_F(GeneralTabTest, BrowseReportsWhatTheLibraryCannotOpen) {
    // One way for opening to fail: the path to type, the error number expected in the box, and
    // whether the launcher is told to refuse.
    struct Case {
        std::string path;
        int32_t number;
        bool refuse;
    };
    DocProp& p = panel();
    p.LoadMe(report, "", "");
    // An empty field gives kNothingToOpen and a missing file gives kFileNotFound. The third path
    // exists, so it gets past those two checks and fails with kFileAccess because the launcher
    // refuses it.
    for (const Case& c : {Case{"", liberr::kNothingToOpen, false},
                          Case{(tempDir() / "gone.xls").string(), err::kFileNotFound, false},
                          Case{workbook, err::kFileAccess, true}}) {
        // Without this the message count below would include the boxes of earlier rounds.
        desktop.clearCalls();
        // Set in every round, so that no case inherits the refusal of another.
        launcher->refuse(c.refuse);
        p.txtRepFilePath.type(c.path);
        p.cmdBrowse.click();
        ASSERT_EQ(desktop.messages().size(), 1u) << c.path;
        testing::expectErrorBox(desktop.lastMessage(), c.number, "cmdBrowse_Click()");
        EXPECT_EQ(p.txtRepFilePath.text(), c.path);
    }
    // Checked once after the three rounds: a refused file does not count as opened either.
    EXPECT_TRUE(launcher->opened.empty());
}

// ---------------------------------------------------------------- cmdNewTemplate

struct SuggestionCase {
    // Becomes the last part of the test's name, where googletest accepts letters, digits and
    // underscores but no spaces or punctuation.
    const char* name;
    std::string path;
    // The name and folder expected in the dialog after the path has been split.
    std::string fileName;
    std::string initDir;
};

class NewTemplateSuggestionTest : public GeneralTabTest,
                                  public ::testing::WithParamInterface<SuggestionCase> {};

TEST_P(NewTemplateSuggestionTest, DialogSuggestsNameAndFolderOfThePath) {
    DocProp& p = panel();
    p.LoadMe(report, "", "");
    p.txtRepFilePath.type(GetParam().path);
    // An empty answer stands for Cancel. It has to be queued before the click, because the dialog
    // is shown and answered inside the click.
    desktop.answerFile(std::nullopt);
    p.cmdNewTemplate.click();

    ASSERT_EQ(desktop.fileDialogs().size(), 1u);
    const FileDialogRequest r = desktop.fileDialogs()[0].request;
    EXPECT_EQ(r.kind, FileDialogRequest::Kind::Save);
    EXPECT_EQ(r.title, "Save file");
    // Label and pattern alternate between the bars, so the first choice offered is *.xlsx, in line
    // with the default extension checked next.
    EXPECT_EQ(r.filter, "Excel workbooks (*.xlsx)|*.xlsx|Microsoft Excel Files (*.xls)|*.xls");
    EXPECT_EQ(r.defaultExt, "xlsx");
    EXPECT_EQ(r.flags, ofn::kExplorer | ofn::kPathMustExist | ofn::kOverwritePrompt);
    // The split is at the last separator, whether slash or backslash:
    // "C:\Reports/Monthly\Sales.xls" gives "Sales.xls" and "C:\Reports/Monthly". A path ending in
    // a separator has an empty name, and one without a separator has an empty folder.
    EXPECT_EQ(r.fileName, GetParam().fileName);
    EXPECT_EQ(r.initDir, GetParam().initDir);
    // Cancelled: nothing shown, nothing changed.
    EXPECT_TRUE(desktop.messages().empty());
    EXPECT_EQ(p.txtRepFilePath.text(), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NewTemplateSuggestionTest,
    ::testing::Values(SuggestionCase{"WindowsPath", "C:\\Reports\\Sales.xls", "Sales.xls",
                                     "C:\\Reports"},
                      SuggestionCase{"PosixPath", "/srv/reports/Sales 2024.xls", "Sales 2024.xls",
                                     "/srv/reports"},
                      SuggestionCase{"MixedSeparators", "C:\\Reports/Monthly\\Sales.xls",
                                     "Sales.xls", "C:\\Reports/Monthly"},
                      SuggestionCase{"NameOnly", "Sales.xls", "Sales.xls", ""},
                      SuggestionCase{"TrailingSeparator", "/srv/reports/", "", "/srv/reports"},
                      SuggestionCase{"Empty", "", "", ""}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(GeneralTabTest, NewNameCreatesTheWorkbookBeforeTheSave) {
    DocProp& p = panel();
    p.LoadMe(report, "", "");
    const std::string chosen = (tempDir() / "Nouveau modèle – 2024.xls").string();
    desktop.answerFile(chosen);
    p.cmdNewTemplate.click();
    EXPECT_TRUE(desktop.messages().empty());
    EXPECT_EQ(p.txtRepFilePath.text(), chosen);
    ASSERT_TRUE(fileExists(chosen));
    // "PK" opens every ordinary zip archive, the container of an xlsx workbook. The content is
    // therefore a real workbook in that format even though the chosen name ends in .xls.
    EXPECT_EQ(contents(chosen).substr(0, 2), "PK") << "a workbook, not an empty file";

    // Leaving without saving keeps the workbook on disk and the report's old path.
    p.LoadMe(report, "", "");
    EXPECT_TRUE(fileExists(chosen));
    EXPECT_EQ(storedPath(), workbook);
    EXPECT_EQ(p.txtRepFilePath.text(), workbook);
}

TEST_F(GeneralTabTest, NewTemplatePathIsStoredByTheNextSave) {
    DocProp& p = panel();
    p.LoadMe(report, "", "");
    const std::string chosen = (tempDir() / "Fresh.xls").string();
    desktop.answerFile(chosen);
    p.cmdNewTemplate.click();
    // The click alone changes the field but not the report; this call carries the new path into
    // the library.
    p.Save();
    EXPECT_TRUE(desktop.messages().empty()) << desktop.log();
    EXPECT_EQ(storedPath(), chosen);
}

TEST_F(GeneralTabTest, ExistingWorkbookIsTakenOverUntouched) {
    DocProp& p = panel();
    p.LoadMe(report, "", "");
    const std::string existing = makeFile("Existing book.xls", "keep me");
    desktop.answerFile(existing);
    p.cmdNewTemplate.click();
    EXPECT_EQ(p.txtRepFilePath.text(), existing);
    // The dialog's overwrite prompt does not mean the file is replaced: a name that already exists
    // is put in the field and its content stays.
    EXPECT_EQ(contents(existing), "keep me");
    EXPECT_TRUE(desktop.messages().empty());
}

TEST_F(GeneralTabTest, WorkbookThatCannotBeWrittenEndsTheHandlerSilently) {
    DocProp& p = panel();
    p.LoadMe(report, "", "");
    // The parent folder does not exist, so creating the workbook must fail.
    const std::string unwritable = (tempDir() / "no such folder" / "Book.xls").string();
    desktop.answerFile(unwritable);
    p.cmdNewTemplate.click();
    EXPECT_TRUE(desktop.messages().empty());
    EXPECT_FALSE(std::filesystem::exists(unwritable));
    // The path was taken over before the library was asked; the handler stops there.
    EXPECT_EQ(p.txtRepFilePath.text(), unwritable);
    // The failure leaves no pending error behind for the next handler to find.
    EXPECT_EQ(rt.Err().Number, 0);
    EXPECT_EQ(storedPath(), workbook);
}

TEST_F(GeneralTabTest, LockedReportStillLetsThePersonEditPathAndDescription) {
    const int32_t ann = app().CreateUser("Ann", "Lee");
    // The check-out is made in the name of the current user, so Ann has to be current first. Going
    // back to user 0 afterwards makes the report locked by somebody else.
    app().setIdCurrentUser(ann);
    ASSERT_TRUE(app().CheckOut(report));
    app().setIdCurrentUser(0);

    DocProp& p = panel();
    p.LoadMe(report, "", "Ann Lee");
    // Proves that the panel noticed the lock; otherwise the checks below would pass on an unlocked
    // report and show nothing.
    ASSERT_FALSE(p.cmdAdd.enabled());
    p.txtRepDescription.type("Edited while locked");
    EXPECT_EQ(p.txtRepDescription.text(), "Edited while locked");
    p.cmdBrowse.click();
    EXPECT_EQ(launcher->opened, std::vector<std::string>{workbook});
    // Cancelling is enough here: the dialog count shows that the button still responds.
    desktop.answerFile(std::nullopt);
    p.cmdNewTemplate.click();
    EXPECT_EQ(desktop.fileDialogs().size(), 1u);
    p.txtRepFilePath.type("");
    EXPECT_EQ(p.txtRepFilePath.text(), "");
    EXPECT_TRUE(desktop.messages().empty());
}

TEST_F(GeneralTabTest, NameCategoryVersionAndCheckOutCannotBeTypedInto) {
    DocProp& p = panel();
    p.LoadMe(report, "", "Ann Lee");
    for (TextBox* t : {&p.txtRepName, &p.txtRepCategory, &p.txtRepVersion, &p.txtCheckOut}) {
        const std::string before = t->text();
        // Accepts an exception of any type; what matters is that typing is refused and the text
        // stays as it was.
        EXPECT_ANY_THROW(t->type("typed")) << t->name();
        EXPECT_EQ(t->text(), before) << t->name();
    }
}

}  // namespace
}  // namespace qel
