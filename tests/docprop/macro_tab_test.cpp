// The Macro tab, driven as a person would: the report's macro text and its library references,
// the edit mode, Import and Export, and the references dialog.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "dialogs/macro_references.h"
#include "tests/support/macro_fixture.h"
#include "toolkit/textfile.h"

namespace qel {
namespace {

using testing::MacroTest;
using testing::names;
using testing::texts;

// A report with a macro text that references Zeta and Alpha of the macro library.
class MacroTabTest : public MacroTest {
  protected:
    void SetUp() override {
        // Zeta is saved and referenced before Alpha, so a list that shows Alpha first cannot
        // simply be repeating the order of creation or the order the references were given in.
        // Beta is saved but left out of the references, which gives the dialog tests a macro to
        // tick.
        report = app().CreateReport(kRootCategory, "Sales", 0);
        auto r = app().GetReport(report, true);
        r->ExcelSettings()->setMacroText("Sub Main()\r\nEnd Sub");
        r->Save();
        int32_t cat = app().SaveMacroCategory("Tools", 0);
        zeta = app().SaveMacro("Zeta", cat, 0);
        alpha = app().SaveMacro("Alpha", cat, 0);
        beta = app().SaveMacro("Beta", cat, 0);
        saveRefs(report, {zeta, alpha}, "r");
    }
    // Loads the report and brings the Macro tab to the front, as the person would.
    void load(int32_t id) {
        // Tests call this more than once on the same panel, so a second load also shows what the
        // panel carries over from the report before.
        panel().LoadMe(id, "", "");
        panel().TabStrip1.clickTab("Macro");
    }
    int32_t report = 0, zeta = 0, alpha = 0, beta = 0;
};

TEST_F(MacroTabTest, LoadShowsTheTextAndTheReferencedNamesInTheLibrarysOrder) {
    load(report);
    DocProp& p = panel();
    EXPECT_EQ(p.txtMacro.text(), "Sub Main()\r\nEnd Sub");
    EXPECT_EQ(texts(p.lstRefMacro), (std::vector<std::string>{"Alpha", "Zeta"}));
    for (const ListItem& item : p.lstRefMacro.listItems()) {
        // The rows carry neither key nor tag, so nothing in this list leads back to a macro id.
        // Tests can only compare the texts.
        EXPECT_EQ(item.key(), "");
        EXPECT_TRUE(item.tag().isEmpty());
    }
    // View mode: read-only and grey, Export out of reach.
    EXPECT_TRUE(p.txtMacro.locked());
    EXPECT_EQ(p.txtMacro.backColor(), color::kScrollBars);
    EXPECT_FALSE(p.cmdExportMacro.enabled());
    EXPECT_TRUE(p.cmdImportMacro.enabled());
    EXPECT_TRUE(p.cmdReferences.enabled());

    // The second report has neither macro text nor references. Loading it into the same panel
    // would expose a name or text left behind by the first one.
    int32_t bare = app().CreateReport(kRootCategory, "Bare", 0);
    load(bare);
    EXPECT_TRUE(p.lstRefMacro.listItems().empty());
    EXPECT_EQ(p.txtMacro.text(), "");
}

TEST_F(MacroTabTest, EditModeLastsAcrossLoadsAndALockedReportOnlyDisablesThreeButtons) {
    load(report);
    DocProp& p = panel();
    p.cmdEditMacro.click();
    EXPECT_FALSE(p.txtMacro.locked());
    EXPECT_EQ(p.txtMacro.backColor(), color::kWhite);
    EXPECT_TRUE(p.cmdExportMacro.enabled());

    // The report must be checked out while Olga is the current user, since CheckOut is given only
    // the report. Mia becomes the current user before the load, so the panel finds the report held
    // by someone else.
    int32_t owner = app().CreateUser("Olga", "Owner");
    int32_t me = app().CreateUser("Mia", "Me");
    app().setIdCurrentUser(owner);
    app().CheckOut(report);
    app().setIdCurrentUser(me);
    load(report);
    EXPECT_FALSE(p.cmdEditMacro.enabled());
    EXPECT_FALSE(p.cmdImportMacro.enabled());
    EXPECT_FALSE(p.cmdReferences.enabled());
    // Edit mode was switched on before the lock and outlasts the second load, so the text can
    // still be typed over and exported. The lock shows only in the three disabled buttons.
    EXPECT_TRUE(p.cmdExportMacro.enabled());
    EXPECT_FALSE(p.txtMacro.locked());
    p.txtMacro.type("Sub Changed()");
    EXPECT_EQ(p.txtMacro.text(), "Sub Changed()");
}

TEST_F(MacroTabTest, SaveWritesTheTextEvenWhenNeverEditedAndLeavesReferencesAlone) {
    load(report);
    // No edit mode here: the text box is still locked, and saving must write back the text as
    // loaded instead of skipping or emptying it.
    panel().Save();
    EXPECT_TRUE(panel().WasSave());
    EXPECT_EQ(app().GetReport(report, true)->ExcelSettings()->MacroText(), "Sub Main()\r\nEnd Sub");
    panel().cmdEditMacro.click();
    panel().txtMacro.type("Sub Other()");
    panel().Save();
    EXPECT_EQ(app().GetReport(report, true)->ExcelSettings()->MacroText(), "Sub Other()");
    EXPECT_EQ(names(app().GetMacroReferences(report, "r")),
              (std::vector<std::string>{"Alpha", "Zeta"}));
}

TEST_F(MacroTabTest, ReferencesDialogStoresTheTicksForTheReportAndReloadsTheList) {
    load(report);
    // The handler has to be in place before the click, because it plays the person while the modal
    // dialog is open. What was stored is checked once the click has returned.
    desktop.onModal("frmReferences", [&](Form& f) {
        auto& dialog = dynamic_cast<frmReferences&>(f);
        EXPECT_TRUE(dialog.cmdEdit.visible());
        EXPECT_TRUE(dialog.lstMacro.listItems().item(itemKey(zeta)).checked());
        EXPECT_TRUE(dialog.lstMacro.listItems().item(itemKey(alpha)).checked());
        // A check on a ticked row takes the tick away. Zeta starts ticked and ends clear, Beta
        // starts clear and ends ticked, Alpha is not touched, so Alpha and Beta are stored.
        dialog.lstMacro.check(itemKey(zeta));
        dialog.lstMacro.check(itemKey(beta));
        dialog.cmdOK.click();
    });
    panel().cmdReferences.click();
    EXPECT_EQ(names(app().GetMacroReferences(report, "r")),
              (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(texts(panel().lstRefMacro), (std::vector<std::string>{"Alpha", "Beta"}));
    // The dialog was unloaded: its placement is remembered.
    EXPECT_TRUE(settings.has("QELDocProp", "Settings", "frmReferencesWidth"));

    // Nothing ticked stores an empty set.
    desktop.onModal("frmReferences", [&](Form& f) {
        auto& dialog = dynamic_cast<frmReferences&>(f);
        // Alpha and Beta are ticked from the round before, so one check on each leaves no tick at
        // all.
        dialog.lstMacro.check(itemKey(alpha));
        dialog.lstMacro.check(itemKey(beta));
        dialog.cmdOK.click();
    });
    panel().cmdReferences.click();
    EXPECT_EQ(app().GetMacroReferences(report, "r").Count(), 0);
    EXPECT_TRUE(panel().lstRefMacro.listItems().empty());
}

TEST_F(MacroTabTest, CancelStoresNothingAndDoesNotReloadTheList) {
    load(report);
    saveRefs(report, {beta}, "r");  // changed behind the panel's back
    desktop.onModal("frmReferences", [&](Form& f) {
        auto& dialog = dynamic_cast<frmReferences&>(f);
        dialog.lstMacro.check(itemKey(alpha));
        dialog.cmbCateg.pick("k0");  // folds the tick into RefMacros all the same
        dialog.cmdCancel.click();
    });
    panel().cmdReferences.click();
    EXPECT_EQ(names(app().GetMacroReferences(report, "r")), (std::vector<std::string>{"Beta"}));
    // The library now holds Beta alone. The names from the load are still shown, which proves that
    // Cancel skipped the reload: a reload would have shown Beta.
    EXPECT_EQ(texts(panel().lstRefMacro), (std::vector<std::string>{"Alpha", "Zeta"}));
    EXPECT_TRUE(settings.has("QELDocProp", "Settings", "frmReferencesLeft"));
    EXPECT_TRUE(desktop.messages().empty());
}

TEST_F(MacroTabTest, AFailingLibraryIsReportedUnderTheReferencesHandler) {
    load(report);
    // OK is clicked with the ticks unchanged, so the failure comes from writing the references and
    // not from what was chosen.
    store->failOn("replaceMacroReferences");
    desktop.onModal("frmReferences",
                    [&](Form& f) { dynamic_cast<frmReferences&>(f).cmdOK.click(); });
    panel().cmdReferences.click();
    const auto& m = desktop.lastMessage();
    // The message names the panel's click handler as its origin although the error arises while
    // the dialog is open.
    EXPECT_NE(m.prompt.find("Origin : cmdReferences_Click()"), std::string::npos) << m.prompt;
    EXPECT_EQ(m.title, "Quelora");
    // The failed replacement leaves the old set whole, neither emptied nor half written.
    EXPECT_EQ(names(app().GetMacroReferences(report, "r")),
              (std::vector<std::string>{"Alpha", "Zeta"}));
}

TEST_F(MacroTabTest, ImportReplacesTheTextEvenReadOnlyAndEndsSilentlyOnAnyFailure) {
    load(report);
    DocProp& p = panel();
    p.cmmDialog.setDialogTitle("Open SQL");  // left behind by another tab
    p.cmmDialog.setFilter("SQL|*.sql");
    std::string file = makeFile("m.bas", "caf\xE9\r\n");
    std::string empty = makeFile("empty.bas");
    desktop.answerFile(file);
    p.cmdImportMacro.click();  // still in view mode
    // The file holds the single byte E9 and the text box holds the UTF-8 form of U+00E9, so import
    // converts from a one-byte code page instead of copying the bytes.
    EXPECT_EQ(p.txtMacro.text(), "caf\u00e9\r\n");
    EXPECT_TRUE(p.txtMacro.locked());
    // A cancelled dialog and then a path that does not exist: both must keep the text already
    // there and show no message.
    desktop.answerFile(std::nullopt);
    p.cmdImportMacro.click();
    desktop.answerFile(tempDir().string() + "/gone.bas");
    p.cmdImportMacro.click();
    EXPECT_EQ(p.txtMacro.text(), "caf\u00e9\r\n");
    // An empty file is a successful import, unlike the two attempts before, so it does clear the
    // text.
    desktop.answerFile(empty);
    p.cmdImportMacro.click();
    EXPECT_EQ(p.txtMacro.text(), "");

    auto d = desktop.fileDialogs();
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0].request.kind, FileDialogRequest::Kind::Open);
    EXPECT_EQ(d[0].request.flags, 0x81802);
    // Title and filter were filled in above as another tab would leave them. Finding them empty
    // shows that import resets the shared dialog itself.
    EXPECT_EQ(d[0].request.title, "");
    EXPECT_EQ(d[0].request.filter, "");
    EXPECT_TRUE(desktop.messages().empty());
}

TEST_F(MacroTabTest, ExportWritesExactlyTheTextOverAnExistingFile) {
    load(report);
    DocProp& p = panel();
    p.cmdEditMacro.click();
    p.txtMacro.type("Sub \u00c9t\u00e9()\r\nEnd Sub");
    // The old content is 46 bytes and the new text only 18, so a write that did not cut the file
    // first would leave a visible tail.
    std::string file = makeFile("out.bas", "an older, longer content that must go entirely");
    desktop.answerFile(file);
    p.cmdExportMacro.click();
    // Each accented letter goes out as one byte, the reverse of the conversion on import, and the
    // line break stays CR LF.
    EXPECT_EQ(readFileBytes(file), "Sub \xC9t\xE9()\r\nEnd Sub");
    EXPECT_EQ(desktop.doEventsCount(), 1);

    std::string fresh = tempDir().string() + "/new.bas";
    desktop.answerFile(fresh);
    p.cmdExportMacro.click();
    EXPECT_EQ(readFileBytes(fresh), "Sub \xC9t\xE9()\r\nEnd Sub");
    // A cancelled dialog and a folder that does not exist both end without a message. The count of
    // four below shows that the dialog did open each time.
    desktop.answerFile(std::nullopt);
    p.cmdExportMacro.click();
    desktop.answerFile(tempDir().string() + "/no/such/folder.bas");
    p.cmdExportMacro.click();

    auto d = desktop.fileDialogs();
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0].request.kind, FileDialogRequest::Kind::Save);
    EXPECT_EQ(d[0].request.flags, 0x80802);
    EXPECT_EQ(d[0].request.title, "Export file");
    EXPECT_TRUE(desktop.messages().empty());
}

// As on the Database tab: a file marked read-only is not replaced.
TEST_F(MacroTabTest, ExportLeavesAReadOnlyFileAsItWas) {
    load(report);
    DocProp& p = panel();
    p.cmdEditMacro.click();
    std::string file = makeFile("ro.bas", "protected");
    // The mode takes write permission from everyone, the owner included. Without it the test would
    // prove nothing, hence the assertion that stops here.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    desktop.answerFile(file);
    p.cmdExportMacro.click();
    EXPECT_EQ(readFileBytes(file), "protected");
    // One dialog was shown, so the button really ran and the file was not spared merely because
    // nothing happened.
    EXPECT_EQ(desktop.fileDialogs().size(), 1u);
    EXPECT_TRUE(desktop.messages().empty());
}

}  // namespace
}  // namespace qel
