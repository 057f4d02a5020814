// The panel's public interface and its load/save cycle, driven as the host and a person would,
// against a real catalogue in memory.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/docprop/panel_views.h"
#include "tests/support/panel_fixture.h"

namespace qel {
namespace {

using testing::FailingStore;
using testing::PanelTest;
using testing::tabCaptions;
using testing::tabKeys;
using testing::visibleFrames;

// Left to right order of the tabs, compared as a whole vector, so both a missing tab and a wrong
// position fail. Positions count from one: "Excel" is the third, which is why RemuveTab(3) further
// down takes it away.
const std::vector<std::string> kAllKeys{"General", "Database", "Excel",
                                        "Macro",   "Related",  "WhereUsed"};
// The spaces are part of the text and are compared. They also tell a tab that was there from the
// start from one put back by a later load, which has a plain caption such as "Database" instead of
// "  Database  ".
const std::vector<std::string> kDesignedCaptions{"  General   ",      "  Database  ",
                                                 " Excel Sheet    ",  "    Macro    ",
                                                 "    Related Items", "    Where Used"};

// The store seen through the library, able to hand out a report record changed by the test.
class EditingStore : public FailingStore {
  public:
    using FailingStore::FailingStore;
    // The wrapped lookup runs first, so an injected failure is still thrown and an unknown id
    // still comes back empty. The edit changes only the record being returned, so what the store
    // holds stays as it was.
    std::optional<ReportRecord> report(int32_t id) override {
        auto rec = FailingStore::report(id);
        if (rec && edit) edit(*rec);
        return rec;
    }
    // Empty by default, which leaves records as they are. Once set it runs on each later report
    // read, so an edit meant for one report has to test the id itself.
    std::function<void(ReportRecord&)> edit;
};

// Gives each test one folder holding three reports: turnover with its fields filled in, costs with
// little more than a description, and contract of the other document type. Tests inject failures
// and read the call log through the inherited store, while the library works through the wrapper
// around it.
class LoadSaveTest : public PanelTest {
  protected:
    LoadSaveTest() : editing(std::make_shared<EditingStore>(store)) {
        // The application is replaced before any item is created, so that the items below are made
        // and read through the wrapper.
        rt.setApplication(std::make_shared<Application>(editing, launcher));
        sales = app().CreateCategory(1, "Sales", "Monthly sales figures");
        turnover = app().CreateReport(sales, "Turnover", 0);
        costs = app().CreateReport(sales, "Costs", 0);
        // The last argument is the document type, and the loads below show its effect: 0 gives a
        // report all six tabs, 1 leaves only General, Related and WhereUsed.
        contract = app().CreateReport(sales, "Contract", 1);
        workbook = makeFile("Turnover book.xls", "workbook");
        auto r = app().GetReport(turnover, true);
        r->setFilePath(workbook);
        r->setVersion("Excel report");
        r->setDescription("Turnover by month");
        // 1 differs from the 0 that a blank report shows, so the tests can tell a loaded, a
        // blanked and a kept check box apart.
        r->setDeleteExistingSheets(1);
        r->ExcelSettings()->setMacroText("Sub Turnover()\r\nEnd Sub");
        // EXPECT rather than ASSERT, because the fatal macros return from the function and cannot
        // be used in a constructor.
        EXPECT_TRUE(r->Save());
        auto c = app().GetReport(costs, true);
        c->setDescription("Costs by month");
        EXPECT_TRUE(c->Save());
        other = app().CreateUser("Ann", "Lee");
    }

    // The report as the library now holds it.
    std::shared_ptr<Report> stored(int32_t id) { return app().GetReport(id, true); }
    // Somebody else checks the report out, so that it is locked to this panel.
    void lockedByAnother(int32_t id) {
        // The check-out is made under the other user's id, and the current user then goes back to
        // 0, so the panel acts as somebody who does not hold the lock. Call this before LoadMe,
        // which asks about the lock while loading.
        app().setIdCurrentUser(other);
        ASSERT_TRUE(app().CheckOut(id));
        app().setIdCurrentUser(0);
    }
    std::vector<std::string> writes() const {
        std::vector<std::string> w;
        for (const std::string& c : store->calls())
            if (c == "beginWrite" || c.starts_with("update") || c.starts_with("replace") ||
                c.starts_with("insert") || c == "commit")
                w.push_back(c);
        return w;
    }
    // These are the buttons that a load switches off for a report locked to another user and on
    // again for an unlocked one. The pointers lead into the fixture's own panel, so they say
    // nothing about a second DocProp made inside a test.
    std::vector<CommandButton*> editingButtons() {
        DocProp& p = panel();
        return {&p.cmdEditMacro,   &p.cmdEditSQL,    &p.cmdImport,
                &p.cmdImportMacro, &p.cmdReferences, &p.cmdDelete,
                &p.cmdDelRelated,  &p.cmdAdd,        &p.cmdAddRelated};
    }

    // Kept under its own type so that a test can set edit after the application has been built on
    // it.
    std::shared_ptr<EditingStore> editing;
    int32_t sales = 0, turnover = 0, costs = 0, contract = 0, other = 0;
    std::string workbook;
};

// ---------------------------------------------------------------- designed state

TEST_F(LoadSaveTest, NewPanelShowsTheDesignedStateAndAsksTheLibraryNothing) {
    // The fixture's constructor has already made library calls. Clearing them before the panel is
    // first asked for means that a call made while it is being set up would show.
    store->clearCalls();
    DocProp& p = panel();
    EXPECT_TRUE(store->calls().empty());
    EXPECT_EQ(tabKeys(p), kAllKeys);
    EXPECT_EQ(tabCaptions(p), kDesignedCaptions);
    EXPECT_EQ(p.TabStrip1.selectedItem()->key(), "General");
    EXPECT_EQ(visibleFrames(p), std::vector<std::string>{"fraGeneral"});
    // The caption as designed. Each load that finds its item replaces it with a key text, so
    // "Label2" is also the sign that nothing has been loaded yet.
    EXPECT_EQ(p.labReportKey.caption(), "Label2");
    for (TextBox* t : {&p.txtCheckOut, &p.txtRepVersion, &p.txtRepCategory, &p.txtRepName,
                       &p.txtRepFilePath, &p.txtRepDescription, &p.txtSQLString, &p.txtMacro})
        EXPECT_EQ(t->text(), "") << t->name();
    EXPECT_EQ(p.txtFontName.text(), "Arial");
    EXPECT_EQ(p.IdReport(), 0);
    EXPECT_EQ(p.IdFolder(), 0);
    EXPECT_FALSE(p.isFolderView());
    EXPECT_FALSE(p.WasSave());
    EXPECT_EQ(p.IdAuthor(), 0);
}

// Ties three properties together for each box: a locked box is not a tab stop, an unlocked one is,
// and the background colour is checked one by one because the locked boxes do not share a colour.
TEST_F(LoadSaveTest, GeneralFieldsHaveTheirDesignedLooksAndTabOrder) {
    DocProp& p = panel();
    struct Look {
        TextBox* box;
        bool locked;
        Color back;
    };
    for (const Look& l : {Look{&p.txtCheckOut, true, color::kCaptionText},
                          Look{&p.txtRepVersion, true, color::kButtonFace},
                          Look{&p.txtRepCategory, true, color::kMenu},
                          Look{&p.txtRepName, true, color::kButtonFace},
                          Look{&p.txtRepFilePath, false, color::kWindow},
                          Look{&p.txtRepDescription, false, color::kWindow}}) {
        EXPECT_EQ(l.box->locked(), l.locked) << l.box->name();
        EXPECT_EQ(l.box->tabStop(), !l.locked) << l.box->name();
        EXPECT_EQ(l.box->backColor(), l.back) << l.box->name();
    }
    EXPECT_TRUE(p.txtRepDescription.multiLine());
    EXPECT_EQ(p.txtRepDescription.font().name, "Courier New");
    EXPECT_EQ(p.txtRepDescription.font().size, 8.25);
    EXPECT_EQ(p.cmdNewTemplate.toolTipText(), "Select report");
    EXPECT_EQ(p.cmdBrowse.toolTipText(), "Open report");
    EXPECT_EQ(p.Picture2.backColor(), color::kWhite);
    EXPECT_EQ(p.labReportKey.parent(), &p.Picture2);

    // The Tab key walks the General frame from top to bottom, past the read-only fields.
    std::vector<Control*> stops;
    // Labels and picture boxes are left out by their kind, whatever their tabStop says. Wrapping
    // the literal in std::string makes this a comparison of text even if kind() returns a plain
    // character pointer.
    for (Control* c : p.fraGeneral.children())
        if (c->tabStop() && c->kind() != std::string("Label") &&
            c->kind() != std::string("PictureBox"))
            stops.push_back(c);
    // The order of children() is not taken to be the tab order, so the stops are sorted by
    // tabIndex before their names are compared.
    std::sort(stops.begin(), stops.end(),
              [](Control* a, Control* b) { return a->tabIndex() < b->tabIndex(); });
    std::vector<std::string> names;
    for (Control* c : stops) names.push_back(c->name());
    EXPECT_EQ(names, (std::vector<std::string>{"txtRepFilePath", "cmdNewTemplate", "cmdBrowse",
                                               "txtRepDescription"}));
}

// The value is written through one panel and read through the other, in both directions, which a
// copy taken at construction would not pass. The -3 shows that a negative id is kept as given.
TEST_F(LoadSaveTest, IdAuthorIsOneValueForEveryPanel) {
    DocProp second(rt);
    panel().setIdAuthor(17);
    EXPECT_EQ(second.IdAuthor(), 17);
    second.setIdAuthor(-3);
    EXPECT_EQ(panel().IdAuthor(), -3);
}

TEST_F(LoadSaveTest, StoredMembersChangeNothingElse) {
    store->clearCalls();
    DocProp& p = panel();
    // A real report id, so a setter that loaded the item would be caught by a changed caption, a
    // filled name or a library call.
    p.setIdReport(costs);
    p.setIdFolder(sales);
    p.setIsFolderView(true);
    p.setWasSave(true);
    EXPECT_EQ(p.IdReport(), costs);
    EXPECT_EQ(p.IdFolder(), sales);
    EXPECT_TRUE(p.isFolderView());
    EXPECT_TRUE(p.WasSave());
    EXPECT_EQ(p.labReportKey.caption(), "Label2");
    EXPECT_EQ(p.txtRepName.text(), "");
    EXPECT_TRUE(store->calls().empty());
}

// ---------------------------------------------------------------- LoadMe

TEST_F(LoadSaveTest, LoadingAReportShowsItOnTheGeneralTab) {
    DocProp& p = panel();
    // The name shown comes from the library and not from the second argument. The third argument
    // is put into the check-out box as it stands.
    p.LoadMe(turnover, "A name that is not used", "Ann Lee");
    EXPECT_EQ(p.labReportKey.caption(), "Report key : " + std::to_string(turnover));
    EXPECT_EQ(p.txtRepName.text(), "Turnover");
    EXPECT_EQ(p.txtRepFilePath.text(), workbook);
    EXPECT_EQ(p.txtRepDescription.text(), "Turnover by month");
    EXPECT_EQ(p.txtRepVersion.text(), "Excel report");
    EXPECT_EQ(p.txtRepCategory.text(), "Sales");
    EXPECT_EQ(p.txtCheckOut.text(), "Ann Lee");
    EXPECT_EQ(p.chkDelExSheet.value(), 1);
    // The macro text is filled in by the load itself, without the Macro tab ever being opened.
    EXPECT_EQ(p.txtMacro.text(), "Sub Turnover()\r\nEnd Sub");
    EXPECT_EQ(p.IdReport(), turnover);
    EXPECT_FALSE(p.isFolderView());
    EXPECT_EQ(p.qelReport()->IdReport(), turnover);
    EXPECT_EQ(tabCaptions(p), kDesignedCaptions);
    EXPECT_EQ(visibleFrames(p), std::vector<std::string>{"fraGeneral"});
    EXPECT_TRUE(desktop.messages().empty());
}

TEST_F(LoadSaveTest, LoadingAFolderShowsGeneralOnlyAndKeepsTheReport) {
    DocProp& p = panel();
    p.LoadMe(turnover, "", "Ann Lee");
    // Held so that the object can be compared by identity after the folder load. An equal but
    // newly read report would fail that check.
    const std::shared_ptr<Report> shown = p.qelReport();
    // The folder load removes the tab selected here, so it also has to bring the General frame
    // back to the front.
    p.TabStrip1.clickTab("Macro");
    p.LoadMe(sales, "", "ignored", true);
    EXPECT_EQ(tabKeys(p), std::vector<std::string>{"General"});
    EXPECT_EQ(visibleFrames(p), std::vector<std::string>{"fraGeneral"});
    EXPECT_EQ(p.labReportKey.caption(), "Folder Key : " + std::to_string(sales));
    EXPECT_EQ(p.txtRepName.text(), "Sales");
    EXPECT_EQ(p.txtRepDescription.text(), "Monthly sales figures");
    // A folder has no file, version, category or check-out text, so these boxes are emptied
    // instead of keeping Turnover's values. The third argument, "ignored", is not shown either.
    for (TextBox* t : {&p.txtRepFilePath, &p.txtRepVersion, &p.txtRepCategory, &p.txtCheckOut})
        EXPECT_EQ(t->text(), "") << t->name();
    EXPECT_TRUE(p.isFolderView());
    EXPECT_EQ(p.IdFolder(), sales);
    // The panel now holds a folder id and a report id at once. Only isFolderView tells which of
    // the two items is on show.
    EXPECT_EQ(p.IdReport(), turnover);
    EXPECT_EQ(p.qelReport(), shown);
    EXPECT_TRUE(desktop.messages().empty());
}

// Which tabs a load leaves, from a given start: the captions tell designed tabs from re-created.
struct TabSetCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and made of
    // letters and digits.
    const char* name;
    // Performed in this order on one panel. A word other than these three would load nothing.
    std::vector<std::string> loads;  // "folder", "report", "stored"
    std::vector<std::string> keys;
    std::vector<std::string> captions;
};

class TabSetTest : public LoadSaveTest, public ::testing::WithParamInterface<TabSetCase> {};

// The loads share one panel, so each starts from the tabs the one before it left. The keys show
// which tabs are present, the captions which of them had been removed and added again.
TEST_P(TabSetTest, DocumentTypeDecidesTheTabs) {
    DocProp& p = panel();
    for (const std::string& load : GetParam().loads) {
        if (load == "folder") p.LoadMe(sales, "", "", true);
        if (load == "report") p.LoadMe(turnover, "", "");
        if (load == "stored") p.LoadMe(contract, "", "");
    }
    EXPECT_EQ(tabKeys(p), GetParam().keys);
    EXPECT_EQ(tabCaptions(p), GetParam().captions);
    EXPECT_EQ(visibleFrames(p), std::vector<std::string>{"fraGeneral"});
    EXPECT_TRUE(desktop.messages().empty());
}

// A load removes tabs that do not fit and adds only those that are missing. After "stored" then
// "report", Database, Excel and Macro come back with plain captions, while Related and WhereUsed
// were never removed and keep their padded ones. The spelling "Execel Sheet" is the text the panel
// really uses for a re-created tab.
INSTANTIATE_TEST_SUITE_P(
    Loads, TabSetTest,
    ::testing::Values(
        TabSetCase{"ReportIntoNewPanel", {"report"}, kAllKeys, kDesignedCaptions},
        TabSetCase{"StoredIntoNewPanel",
                   {"stored"},
                   {"General", "Related", "WhereUsed"},
                   {"  General   ", "    Related Items", "    Where Used"}},
        TabSetCase{"ReportAfterFolder",
                   {"folder", "report"},
                   kAllKeys,
                   {"  General   ", "Database", "Execel Sheet", "Macro", "Related", "Where Used"}},
        TabSetCase{"StoredAfterFolder",
                   {"folder", "stored"},
                   {"General", "Related", "WhereUsed"},
                   {"  General   ", "Related", "Where Used"}},
        TabSetCase{"ReportAfterStored",
                   {"stored", "report"},
                   kAllKeys,
                   {"  General   ", "Database", "Execel Sheet", "Macro", "    Related Items",
                    "    Where Used"}},
        TabSetCase{"FolderAfterStored", {"stored", "folder"}, {"General"}, {"  General   "}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The tab set and the folder id change before the folder is known to exist, but the fields are
// written only when it is found. The panel thus shows General alone, still filled with Turnover,
// while IdFolder is already 9999.
TEST_F(LoadSaveTest, UnknownFolderLeavesTheFieldsOfThePreviousItem) {
    DocProp& p = panel();
    p.LoadMe(turnover, "", "Ann Lee");
    p.LoadMe(9999, "", "", true);
    EXPECT_EQ(tabKeys(p), std::vector<std::string>{"General"});
    EXPECT_EQ(p.labReportKey.caption(), "Report key : " + std::to_string(turnover));
    EXPECT_EQ(p.txtRepName.text(), "Turnover");
    EXPECT_EQ(p.txtRepFilePath.text(), workbook);
    EXPECT_EQ(p.txtCheckOut.text(), "Ann Lee");
    EXPECT_EQ(p.IdFolder(), 9999);
    EXPECT_TRUE(desktop.messages().empty());
}

TEST_F(LoadSaveTest, UnknownOrNegativeReportShowsABlankReportUnderTheAskedId) {
    for (int32_t id : {9999, -5}) {
        // A new panel for each id, first filled with Turnover, so that the blank boxes are the
        // work of the second load and not left from the pass before.
        DocProp p(rt);
        p.LoadMe(turnover, "", "Ann Lee");
        p.LoadMe(id, "", "Bob");
        EXPECT_EQ(p.labReportKey.caption(), "Report key : " + std::to_string(id));
        EXPECT_EQ(p.IdReport(), id);
        // Two ids differ here on purpose: the panel keeps the id it was asked for, while the blank
        // report object behind it has 0.
        EXPECT_EQ(p.qelReport()->IdReport(), 0) << "a new blank report";
        for (TextBox* t : {&p.txtRepName, &p.txtRepFilePath, &p.txtRepDescription, &p.txtRepVersion,
                           &p.txtRepCategory, &p.txtMacro})
            EXPECT_EQ(t->text(), "") << t->name() << " for id " << id;
        EXPECT_EQ(p.chkDelExSheet.value(), 0);
        EXPECT_EQ(p.txtCheckOut.text(), "Bob");
        // The library knows no document type for it: the tab set stays.
        EXPECT_EQ(tabKeys(p), kAllKeys);
    }
    EXPECT_TRUE(desktop.messages().empty());
}

// The lock touches only the buttons that change something. Opening, browsing and adding a data
// source stay available, so both groups are checked.
TEST_F(LoadSaveTest, LockedReportDisablesTheNineEditingButtonsOnly) {
    lockedByAnother(costs);
    DocProp& p = panel();
    p.LoadMe(costs, "", "Ann Lee");
    for (CommandButton* b : editingButtons()) EXPECT_FALSE(b->enabled()) << b->name();
    for (CommandButton* b :
         {&p.cmdBrowse, &p.cmdNewTemplate, &p.cmdOpen, &p.cmdOpenRelated, &p.cmdAddDSN})
        EXPECT_TRUE(b->enabled()) << b->name();

    // A folder changes none of them; the next unlocked report enables all nine again.
    p.LoadMe(sales, "", "", true);
    // A folder load never reaches the step that sets these buttons, so they keep the state of the
    // last report.
    for (CommandButton* b : editingButtons()) EXPECT_FALSE(b->enabled()) << b->name();
    p.LoadMe(turnover, "", "");
    for (CommandButton* b : editingButtons()) EXPECT_TRUE(b->enabled()) << b->name();
}

// A failing library call of the first part of a report load is skipped without a word.
TEST_F(LoadSaveTest, FailingReadShowsABlankReportNotThePreviousOne) {
    DocProp& p = panel();
    p.LoadMe(turnover, "", "");
    // An injected failure is used up by the call that meets it, so the stored() and the second
    // load further down read normally again.
    store->failOn("report");
    p.LoadMe(costs, "", "");
    EXPECT_TRUE(desktop.messages().empty());
    EXPECT_EQ(p.labReportKey.caption(), "Report key : " + std::to_string(costs));
    EXPECT_EQ(p.txtRepName.text(), "");
    EXPECT_EQ(p.txtRepDescription.text(), "");
    EXPECT_EQ(p.txtRepFilePath.text(), "");
    EXPECT_EQ(p.txtMacro.text(), "");
    EXPECT_EQ(p.qelReport()->IdReport(), 0);

    // Nothing of Turnover can be saved under Costs: the blank name stops the save.
    p.Save();
    ASSERT_EQ(desktop.messages().size(), 1u);
    EXPECT_EQ(desktop.lastMessage().prompt, "The report requires a name!");
    // Read from the library and not from the panel, whose description box is blank at this point.
    EXPECT_EQ(stored(costs)->Description(), "Costs by month");

    p.LoadMe(costs, "", "");
    EXPECT_EQ(p.txtRepName.text(), "Costs");
}

TEST_F(LoadSaveTest, FailingDocumentTypeKeepsTheTabSet) {
    DocProp& p = panel();
    // Starting with only General on show makes a kept tab set visible. From a new panel all six
    // tabs would be there whether or not the type had been read.
    p.LoadMe(sales, "", "", true);
    store->failOn("documentType");
    p.LoadMe(turnover, "", "Ann Lee");
    EXPECT_TRUE(desktop.messages().empty());
    EXPECT_EQ(tabKeys(p), std::vector<std::string>{"General"});
    EXPECT_EQ(p.txtRepName.text(), "Turnover");
    EXPECT_EQ(p.txtCheckOut.text(), "Ann Lee");
    p.LoadMe(turnover, "", "");
    EXPECT_EQ(tabKeys(p), kAllKeys);
}

TEST_F(LoadSaveTest, FailingTabLoaderEndsTheLoadersAfterIt) {
    DocProp& p = panel();
    p.LoadMe(turnover, "", "");
    // A value the check box cannot take makes the General tab's last step fail.
    editing->edit = [&](ReportRecord& r) {
        // Limited to costs, so Turnover's value of 1 stays in the check box and serves as the mark
        // that the failing step wrote nothing.
        if (r.id == costs) r.deleteExistingSheets = 7;
    };
    p.LoadMe(costs, "", "Ann Lee");
    EXPECT_TRUE(desktop.messages().empty());
    EXPECT_EQ(p.txtRepName.text(), "Costs");
    EXPECT_EQ(p.txtRepDescription.text(), "Costs by month");
    EXPECT_EQ(p.chkDelExSheet.value(), 1) << "the failing field keeps what it showed";
    // The text still belongs to Turnover, loaded before. Name and description are already those of
    // Costs, so the panel shows a mixture after this failure.
    EXPECT_EQ(p.txtMacro.text(), "Sub Turnover()\r\nEnd Sub") << "later tabs are not loaded";
    // The load goes on after the tab loaders.
    EXPECT_EQ(p.txtCheckOut.text(), "Ann Lee");
    EXPECT_EQ(tabKeys(p), kAllKeys);
}

TEST_F(LoadSaveTest, FailingLockQuestionIsReportedAndEndsTheLoad) {
    DocProp& p = panel();
    // Folder, report and locked report are loaded in turn so that the failing load starts from
    // disabled buttons, an empty check-out text and an opened Macro tab. Each of these would
    // change if the load went on.
    p.LoadMe(sales, "", "", true);
    p.LoadMe(turnover, "", "Ann Lee");
    lockedByAnother(costs);
    p.LoadMe(costs, "", "");  // the nine buttons are now disabled
    p.TabStrip1.clickTab("Macro");
    desktop.clearCalls();

    // The lock question comes after the tab loaders and before the check-out text. A failure up to
    // the loaders is silent, but this one is shown in a message box that names LoadMe().
    store->failOn("checkedOutBy");
    p.LoadMe(turnover, "", "Bob");
    ASSERT_EQ(desktop.messages().size(), 1u);
    testing::expectErrorBox(desktop.lastMessage(), liberr::kCatalogue, "Injected failure",
                            kLibrarySource, "LoadMe()");
    EXPECT_EQ(p.txtRepName.text(), "Turnover") << "the tabs were loaded before";
    EXPECT_EQ(p.txtCheckOut.text(), "") << "the check-out text comes after the lock question";
    // Turnover is not locked, yet the buttons stay off: they are set from the answer, and there
    // was none.
    for (CommandButton* b : editingButtons()) EXPECT_FALSE(b->enabled()) << b->name();
    EXPECT_EQ(visibleFrames(p), std::vector<std::string>{"fraMacro"});

    // The panel stays usable.
    p.LoadMe(turnover, "", "Bob");
    EXPECT_EQ(desktop.messages().size(), 1u);
    EXPECT_EQ(p.txtCheckOut.text(), "Bob");
    for (CommandButton* b : editingButtons()) EXPECT_TRUE(b->enabled()) << b->name();
    // The handled error must not linger in the runtime's error object once the load has succeeded.
    EXPECT_EQ(rt.Err().Number, 0);
}

// The outcome equals that of an unknown folder: the tabs are cut down to General and the fields
// keep the previous report until a later load can read the folder.
TEST_F(LoadSaveTest, FailingFolderReadIsIgnored) {
    DocProp& p = panel();
    p.LoadMe(turnover, "", "");
    store->failOn("category");
    p.LoadMe(sales, "", "", true);
    EXPECT_TRUE(desktop.messages().empty());
    EXPECT_EQ(tabKeys(p), std::vector<std::string>{"General"});
    EXPECT_EQ(p.txtRepName.text(), "Turnover");
    p.LoadMe(sales, "", "", true);
    EXPECT_EQ(p.txtRepName.text(), "Sales");
}

TEST_F(LoadSaveTest, RemuveTabRemovesByPositionAndPassesItsErrorOn) {
    DocProp& p = panel();
    // Positions start at one, so 3 is "Excel" and not "Macro".
    p.RemuveTab(3);
    EXPECT_EQ(tabKeys(p),
              (std::vector<std::string>{"General", "Database", "Macro", "Related", "WhereUsed"}));
    try {
        p.RemuveTab(9);
        // Without this line the test would also pass if no error were thrown.
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), 9);
    }
    EXPECT_EQ(p.TabStrip1.tabs().count(), 5);
    // The error goes to the caller only. Unlike Save, this method shows no message box of its own.
    EXPECT_TRUE(desktop.messages().empty());
}

// ---------------------------------------------------------------- Save

TEST_F(LoadSaveTest, SaveWritesTheGeneralFieldsIntoTheReport) {
    DocProp& p = panel();
    p.LoadMe(turnover, "", "");
    // The accented letter and the long dash check that a path outside plain ASCII survives both
    // the file check and the storing. The file is really created, because Save refuses a path that
    // leads to no file.
    const std::string moved = makeFile("Année 2024 – ventes.xls", "x");
    p.txtRepFilePath.type(moved);
    p.txtRepDescription.type("Turnover by month\r\nand by region");
    p.TabStrip1.clickTab("Excel");
    // Goes from the loaded 1 to 0, so the stored value proves that the box was read and not the
    // old report written back.
    p.chkDelExSheet.toggle();
    p.txtSQLString.setLocked(false);  // as in the SQL edit mode
    p.txtSQLString.setBackColor(color::kWhite);
    const std::shared_ptr<Report> before = p.qelReport();
    const double start = nowSerial();
    store->clearCalls();

    p.Save();
    EXPECT_TRUE(desktop.messages().empty()) << desktop.log();
    EXPECT_TRUE(p.WasSave());
    // The hourglass is shown only once the checks have passed. A save refused for its name or path
    // leaves just the Default entry in this history.
    EXPECT_EQ(desktop.pointerHistory(),
              (std::vector<MousePointer>{MousePointer::Hourglass, MousePointer::Default}));
    EXPECT_TRUE(p.txtSQLString.locked());
    EXPECT_EQ(p.txtSQLString.backColor(), color::kScrollBars);

    auto r = stored(turnover);
    EXPECT_EQ(r->Name(), "Turnover");
    EXPECT_EQ(r->FilePath(), moved);
    EXPECT_EQ(r->Version(), "Excel report");
    EXPECT_EQ(r->Description(), "Turnover by month\r\nand by region");
    EXPECT_EQ(r->DeleteExistingSheets(), 0);
    EXPECT_EQ(r->ExcelSettings()->MacroText(), "Sub Turnover()\r\nEnd Sub");
    // Times are counted in days, so 1.0 / 86400 is one second. This margin on both sides allows
    // for rounding of the stored time.
    EXPECT_GE(r->Modified(), start - 1.0 / 86400);
    EXPECT_LE(r->Modified(), nowSerial() + 1.0 / 86400);
    // The saved object is now the one on show; what identifies the item stays.
    EXPECT_NE(p.qelReport(), before);
    EXPECT_EQ(p.qelReport()->Description(), "Turnover by month\r\nand by region");
    EXPECT_EQ(p.IdReport(), turnover);
    EXPECT_FALSE(p.isFolderView());
    // One commit means that all parts of the report are written in a single transaction, which is
    // what lets a failure leave nothing half stored.
    EXPECT_EQ(std::count(store->calls().begin(), store->calls().end(), "commit"), 1);
}

TEST_F(LoadSaveTest, SaveWithAnEmptyPathPassesTheFileCheck) {
    DocProp& p = panel();
    p.LoadMe(turnover, "", "");
    // An empty path means a report without a file. It skips the check for existence and is stored
    // as empty.
    p.txtRepFilePath.type("");
    p.Save();
    EXPECT_TRUE(desktop.messages().empty()) << desktop.log();
    EXPECT_TRUE(p.WasSave());
    EXPECT_EQ(stored(turnover)->FilePath(), "");
}

TEST_F(LoadSaveTest, SaveWithoutANameShowsOneMessageAndWritesNothing) {
    DocProp& p = panel();
    // An id the library does not know gives a blank name, and the name box is locked, so this is
    // how a panel comes to have no name to save.
    p.LoadMe(4242, "", "");
    store->clearCalls();
    p.Save();
    ASSERT_EQ(desktop.messages().size(), 1u);
    const auto& m = desktop.lastMessage();
    EXPECT_EQ(m.prompt, "The report requires a name!");
    EXPECT_EQ(m.icon(), mb::kCritical);
    EXPECT_EQ(m.buttons(), mb::kOKOnly);
    EXPECT_EQ(m.title, "Error");
    EXPECT_EQ(desktop.pointerHistory(), std::vector<MousePointer>{MousePointer::Default});
    // The name is checked before the library is asked for anything, so a refusal costs not even a
    // read.
    EXPECT_TRUE(store->calls().empty());
    EXPECT_FALSE(p.WasSave());
}

TEST_F(LoadSaveTest, SaveWithAPathToNoFileShowsTheMessageAndFocusesThePath) {
    DocProp& p = panel();
    p.LoadMe(turnover, "", "");
    p.txtRepDescription.setFocus();
    // A missing file in a folder that exists, a folder given in place of a file, and a path with a
    // drive letter. The folder exists and is still refused, so the check is for a file and not
    // just for an entry on disk.
    for (const std::string& path :
         {(tempDir() / "missing.xls").string(), tempDir().string(), std::string("C:\\x.xls")}) {
        desktop.clearCalls();
        store->clearCalls();
        p.txtRepFilePath.type(path);
        // The focus is moved away again after the path has been entered, so that finding it on the
        // path box afterwards is the work of Save.
        p.txtRepDescription.setFocus();
        p.Save();
        ASSERT_EQ(desktop.messages().size(), 1u) << path;
        const auto& m = desktop.lastMessage();
        EXPECT_EQ(m.prompt, "Nu exista nici un fisier la adresa specificata!");
        EXPECT_EQ(m.icon(), mb::kCritical);
        EXPECT_EQ(m.buttons(), mb::kOKOnly);
        EXPECT_EQ(m.title, "Error");
        EXPECT_EQ(desktop.pointerHistory(), std::vector<MousePointer>{MousePointer::Default});
        EXPECT_TRUE(p.txtRepFilePath.hasFocus()) << path;
        EXPECT_TRUE(store->calls().empty()) << path;
    }
    EXPECT_FALSE(p.WasSave());
    EXPECT_EQ(stored(turnover)->FilePath(), workbook);
}

TEST_F(LoadSaveTest, FolderSaveWritesTheDescriptionAndTheName) {
    DocProp& p = panel();
    p.LoadMe(sales, "", "", true);
    p.txtRepDescription.type("Sales, by region");
    // The fixture has already saved reports, so the count is compared with its value before the
    // save and not with zero.
    const int reportWrites = store->callCount("updateDocument");
    p.Save();
    EXPECT_TRUE(desktop.messages().empty()) << desktop.log();
    EXPECT_TRUE(p.WasSave());
    EXPECT_EQ(desktop.pointerHistory(),
              (std::vector<MousePointer>{MousePointer::Hourglass, MousePointer::Default}));
    auto c = app().GetCategory(sales, true);
    EXPECT_EQ(c->Name(), "Sales");
    EXPECT_EQ(c->Description(), "Sales, by region");
    // As with a report, the panel holds the saved folder afterwards, with the new description.
    EXPECT_EQ(p.qelCateg()->IdCateg(), sales);
    EXPECT_EQ(p.qelCateg()->Description(), "Sales, by region");
    // No report was written.
    EXPECT_EQ(store->callCount("updateDocument"), reportWrites);
}

TEST_F(LoadSaveTest, FailingFolderSaveIsReportedAndStoresNothing) {
    // The three names are the read, the write and the closing step of a folder save. A failure at
    // the last of them shows that a write without its commit is not kept.
    for (const char* op : {"category", "updateCategory", "commit"}) {
        DocProp p(rt);
        p.LoadMe(sales, "", "", true);
        p.txtRepDescription.type("Changed");
        desktop.clearCalls();
        // Set only after the load, which reads the category as well and would otherwise use up the
        // failure in silence. That "category" still fails here shows that Save reads the folder
        // anew.
        store->failOn(op);
        p.Save();
        ASSERT_EQ(desktop.messages().size(), 1u) << op;
        testing::expectErrorBox(desktop.lastMessage(), liberr::kCatalogue, "Injected failure",
                                kLibrarySource, "frmRepProp.cmdApply_Click()");
        EXPECT_EQ(desktop.pointerHistory(),
                  (std::vector<MousePointer>{MousePointer::Hourglass, MousePointer::Default}))
            << op;
        EXPECT_FALSE(p.WasSave()) << op;
        EXPECT_EQ(app().GetCategory(sales, true)->Description(), "Monthly sales figures") << op;
    }
}

// Every library call of a report save can fail: one message, the pointer back, nothing stored,
// WasSave and the report on show as they were, and the panel still saves afterwards.
class FailingSaveTest : public LoadSaveTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FailingSaveTest, IsReportedAndStoresNothing) {
    DocProp& p = panel();
    p.LoadMe(turnover, "", "");
    // Runs with both values, since a failed save must leave WasSave alone. Starting from false
    // only, a panel that reset it to false would pass unnoticed.
    for (bool savedBefore : {false, true}) {
        p.setWasSave(savedBefore);
        p.txtRepDescription.type("Changed description");
        const std::shared_ptr<Report> shown = p.qelReport();
        desktop.clearCalls();
        store->failOn(GetParam());
        p.Save();
        ASSERT_EQ(desktop.messages().size(), 1u) << desktop.log();
        testing::expectErrorBox(desktop.lastMessage(), liberr::kCatalogue, "Injected failure",
                                kLibrarySource, "frmRepProp.cmdApply_Click()");
        EXPECT_EQ(desktop.pointerHistory(),
                  (std::vector<MousePointer>{MousePointer::Hourglass, MousePointer::Default}));
        EXPECT_EQ(p.WasSave(), savedBefore);
        EXPECT_EQ(p.qelReport(), shown);
        EXPECT_EQ(rt.Err().Number, 0);
        // The injected failure is spent by now, so this read reaches the store and shows the
        // description from the fixture.
        EXPECT_EQ(stored(turnover)->Description(), "Turnover by month");
    }
    desktop.clearCalls();
    // The last pass left it true. Setting it to false makes the true expected below come from this
    // save.
    p.setWasSave(false);
    // Nothing is typed again: the changed description is still in the box after two failed saves,
    // and this one stores it.
    p.Save();
    EXPECT_TRUE(desktop.messages().empty()) << desktop.log();
    EXPECT_TRUE(p.WasSave());
    EXPECT_EQ(stored(turnover)->Description(), "Changed description");
}

// Each name must be a call that a report save really makes. One that is never called would raise
// no failure, and the test would miss its message. A new library call in Save belongs in this
// list.
INSTANTIATE_TEST_SUITE_P(LibraryCalls, FailingSaveTest,
                         ::testing::Values("report", "beginWrite", "lockRow", "updateDocument",
                                           "replaceColumns", "replaceDataSettings", "commit"));

TEST_F(LoadSaveTest, SaveOfAReportLockedToAnotherUserIsRefusedWithItsReason) {
    lockedByAnother(costs);
    DocProp& p = panel();
    p.LoadMe(costs, "", "Ann Lee");
    p.txtRepDescription.type("Mine now");
    // Loading a locked report does not stop Save from being called or the description from being
    // edited. The refusal comes from the library, with its own error number, and Save reports it.
    p.Save();
    ASSERT_EQ(desktop.messages().size(), 1u);
    testing::expectErrorBox(desktop.lastMessage(), liberr::kLocked, "frmRepProp.cmdApply_Click()");
    EXPECT_FALSE(p.WasSave());
    EXPECT_EQ(stored(costs)->Description(), "Costs by month");
}

TEST_F(LoadSaveTest, SuccessfulSaveThenFailingSaveLeavesWasSaveTrue) {
    DocProp& p = panel();
    p.LoadMe(costs, "", "");
    p.Save();
    ASSERT_TRUE(p.WasSave());
    // This save stops at the file check, before anything is written. WasSave therefore means that
    // some save of this panel has succeeded, not that the latest one did.
    p.txtRepFilePath.type((tempDir() / "none.xls").string());
    p.Save();
    EXPECT_EQ(desktop.messages().size(), 1u);
    EXPECT_TRUE(p.WasSave());
}

}  // namespace
}  // namespace qel
