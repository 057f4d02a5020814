// The Related Items and Where Used tabs, driven as a person would against a real catalogue. Both
// tabs run every test: they must behave alike on their own list, buttons and library links.
#include <optional>
#include <string>
#include <vector>

#include "dialogs/report_picker.h"
#include "tests/support/link_fixture.h"

namespace qel {
namespace {

using testing::field;
using testing::idsOf;
using testing::LinkTest;
using testing::put;

// One row of a hand-made record set. An empty optional becomes a Null in that column.
struct LinkedRow {
    int32_t id;
    std::string name;
    std::optional<double> modified;
    std::optional<std::string> first, last;
};

// A record set of linked documents as the library gives it, built by hand.
RecordSet linkedRows(const std::vector<LinkedRow>& rows) {
    using T = RecordSet::FieldType;
    auto id = field("IdReport", T::Long), name = field("Name", T::String),
         modified = field("Modified", T::Date), first = field("UserFName", T::String),
         last = field("UserLName", T::String);
    // Every row puts a value into all five columns, Nulls included, so that the columns stay
    // equally long and position i belongs to the same document in each.
    for (const LinkedRow& r : rows) {
        put(id, r.id);
        put(name, r.name);
        put(modified, r.modified);
        put(first, r.first);
        put(last, r.last);
    }
    return RecordSet({id, name, modified, first, last});
}

// One of the twin tabs: its controls and the library's view of its links.
struct Tab {
    // The key selects the tab in the strip, names the test instance and is printed when a test
    // fails.
    const char* key;
    // Pointers to members rather than to controls, because the table is built before any panel
    // exists. Each test applies them to its own panel.
    ListView DocProp::*list;
    CommandButton DocProp::*add;
    CommandButton DocProp::*del;
    CommandButton DocProp::*open;
    const char* confirmation;
    // The mode the report picker must have when this tab opens it: 2 for Related, 3 for Where
    // Used.
    int32_t pickerMode;
    // The handler names expected as the origin in the error boxes of adding and deleting.
    const char* addOrigin;
    const char* deleteOrigin;
    // Chooses between the two sets of library calls in link() and linkedNames(), and tells which
    // list is the twin.
    bool related;
};

const Tab kRelated{"Related",
                   &DocProp::lstRelated,
                   &DocProp::cmdAddRelated,
                   &DocProp::cmdDelRelated,
                   &DocProp::cmdOpenRelated,
                   "Are you sure you want to delete related documents?",
                   2,
                   "cmdAddRelated_Click()",
                   "cmdDelRelated_Click()",
                   true};
// The buttons of this tab carry the plain names cmdAdd, cmdDelete and cmdOpen, while those of the
// other tab end in Related.
const Tab kWhereUsed{"WhereUsed",
                     &DocProp::lstWhereUsed,
                     &DocProp::cmdAdd,
                     &DocProp::cmdDelete,
                     &DocProp::cmdOpen,
                     "Are you sure you want to delete 'Where used' documents?",
                     3,
                     "cmdAdd_Click()",
                     "cmdDelete_Click()",
                     false};

// googletest finds this overload by its argument's namespace and uses it in failure output;
// without it the struct would be printed as raw bytes.
void PrintTo(const Tab& tab, std::ostream* os) { *os << tab.key; }

// Each test links documents to Main with link(), loads the panel with show() and then works the
// controls. texts() and ticks() read what the list displays, linkedNames() what the library
// stores, so a test can tell a changed link from a reloaded list.
class LinkListsTest : public LinkTest, public ::testing::WithParamInterface<Tab> {
  protected:
    LinkListsTest() {
        // Beta and Gamma go into the sub folder and the others into category 1, so the linked
        // documents come from more than one folder.
        sub = app().CreateCategory(1, "Sub folder");
        main = app().CreateReport(1, "Main", 0);
        alpha = app().CreateReport(1, "Alpha [v2] (draft)", 0);
        beta = app().CreateReport(sub, "Beta", 1);
        gamma = app().CreateReport(sub, "Gamma", 0);
        delta = app().CreateReport(1, "Delta", 0);
        const int32_t ann = app().CreateUser("Ann", "Lee");
        // Users lacking a first or last name provide the edge cases of the Check Out column.
        const int32_t lee = app().CreateUser(std::nullopt, "Lee");
        const int32_t cher = app().CreateUser("Cher", std::nullopt);
        // Before the check-outs: a checked-out document is locked to everybody else.
        for (int32_t id : {alpha, beta, gamma, delta})
            setModified(id, dateSerial(2024, 3, 5, 14, 7, 9));
        // Gamma stays free, which gives an empty Check Out cell and leaves one document that a
        // test can still modify.
        checkOut(alpha, ann);
        checkOut(beta, lee);
        checkOut(delta, cher);
        // Tests then act as user 0, who holds none of these check-outs.
        app().setIdCurrentUser(0);
    }
    void setModified(int32_t id, double when) {
        auto r = app().GetReport(id, true);
        r->setModified(when);
        // A fatal failure here leaves this helper only; the constructor or test that called it
        // goes on.
        ASSERT_TRUE(r->Save());
    }
    const Tab& tab() const { return GetParam(); }
    ListView& list() { return panel().*tab().list; }
    CommandButton& addButton() { return panel().*tab().add; }
    CommandButton& deleteButton() { return panel().*tab().del; }
    // Saves the links straight through the library, without the panel, so a list already on screen
    // does not change until it is reloaded.
    void link(std::initializer_list<int32_t> ids) {
        if (tab().related)
            app().SaveRelatedDocuments(idsOf(ids), main);
        else
            app().SaveWhereUsedDocuments(idsOf(ids), main);
    }
    // Reads the links from the library in its own order, whatever the list control shows at that
    // moment.
    std::vector<std::string> linkedNames(int32_t owner) {
        RecordSetPtr rs = tab().related ? app().GetRelatedDocuments(owner, false)
                                        : app().GetWhereUsedDocuments(owner, false);
        std::vector<std::string> names;
        for (; !rs->Eof(); rs->MoveNext()) names.push_back(rs->Fields("Name").toString());
        return names;
    }
    // Loads Main into the panel and brings the tab under test to the front.
    void show() {
        // Loading fills both link lists, not just the one under test; the click then shows the
        // right tab.
        panel().LoadMe(main, "Main", "");
        panel().TabStrip1.clickTab(tab().key);
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (ListItem& item : list().listItems()) out.push_back(item.text());
        return out;
    }
    // Positions match those of texts(): element 0 is the tick of the first document shown.
    std::vector<bool> ticks() {
        std::vector<bool> out;
        for (ListItem& item : list().listItems()) out.push_back(item.checked());
        return out;
    }
    // The key of a list item, such as "k7" for document 7. Keys must be unique within a list,
    // which is why a document that occurs twice breaks the load.
    static std::string key(int32_t id) { return "k" + std::to_string(id); }

    int32_t sub = 0, main = 0, alpha = 0, beta = 0, gamma = 0, delta = 0;
};

// The ShowError text of a caught error, by its number and origin.
void expectError(const testing::MsgBoxCall& m, int32_t number, const std::string& origin) {
    // rfind with position 0 tests for a prefix. The "\r" after the number keeps 94 from matching a
    // longer number such as 945.
    EXPECT_EQ(m.prompt.rfind("Number : " + std::to_string(number) + "\r", 0), 0u) << m.prompt;
    EXPECT_TRUE(m.prompt.ends_with("\rOrigin : " + origin)) << m.prompt;
    EXPECT_EQ(m.icon(), mb::kCritical);
    EXPECT_EQ(m.buttons(), mb::kOKOnly);
    // Error boxes have this title, while the questions and hints of the tabs are titled
    // "QELDocProp".
    EXPECT_EQ(m.title, "Quelora");
}

TEST_P(LinkListsTest, ListShowsEachLinkedDocumentInFourColumns) {
    // Linked out of name order, so the sorted result cannot be mere insertion order.
    link({gamma, beta, alpha, delta});
    show();
    ASSERT_EQ(list().columnHeaders().count(), 4);
    EXPECT_EQ(list().columnHeaders().item(1).text(), "Document");
    EXPECT_EQ(list().columnHeaders().item(2).text(), "Modified");
    EXPECT_EQ(list().columnHeaders().item(3).text(), "Path");
    EXPECT_EQ(list().columnHeaders().item(4).text(), "Check Out");

    struct Row {
        int32_t id;
        std::string text, checkOut;
    };
    // The library's order (by name); the check-out cell as first name, blank, last name.
    const std::vector<Row> expected{{alpha, "Alpha [v2] (draft)", "Ann Lee"},
                                    {beta, "Beta", " Lee"},
                                    {delta, "Delta", "Cher"},
                                    {gamma, "Gamma", ""}};
    ASSERT_EQ(list().listItems().count(), 4);
    for (size_t i = 0; i < expected.size(); ++i) {
        // List items count from 1, the vector from 0.
        const ListItem& item = list().listItems().item(static_cast<int>(i) + 1);
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(item.key(), key(expected[i].id));
        EXPECT_EQ(item.text(), expected[i].text);
        // 14:07:09 appears in the twelve-hour form of the default regional settings.
        EXPECT_EQ(item.subItem(1), "3/5/2024 2:07:09 PM");
        // None of these documents has been given a file path; the cell then holds one blank, not
        // an empty text.
        EXPECT_EQ(item.subItem(2), " ");
        // A missing first name leaves the separating blank in front, as in " Lee", but a missing
        // last name leaves no blank behind "Cher".
        EXPECT_EQ(item.subItem(3), expected[i].checkOut);
        EXPECT_EQ(item.tag(), Variant(expected[i].id));
        EXPECT_FALSE(item.checked());
    }
    // The twin list holds the other kind of link only.
    ListView& other = tab().related ? panel().lstWhereUsed : panel().lstRelated;
    EXPECT_EQ(other.listItems().count(), 0);
}

TEST_P(LinkListsTest, ModifiedFollowsTheRegionalGeneralDateForm) {
    // Has to be set before show(), because the dates become text while the list is filled.
    rt.regional() = RegionalSettings::german();
    // A date without a time is midnight, and the general date form then leaves the time out, as
    // the last check shows. Gamma is used because the other three are checked out.
    setModified(gamma, dateSerial(2023, 11, 28));
    link({alpha, gamma});
    show();
    EXPECT_EQ(list().listItems().item(key(alpha)).subItem(1), "05.03.2024 14:07:09");
    EXPECT_EQ(list().listItems().item(key(gamma)).subItem(1), "28.11.2023");
}

TEST_P(LinkListsTest, DeleteWithNothingTickedAsksForASelection) {
    // The same hint is due for an empty list and for a list whose single link is not ticked.
    for (bool withLinks : {false, true}) {
        SCOPED_TRACE(withLinks ? "with links" : "without links");
        if (withLinks) link({alpha});
        show();
        desktop.clearCalls();
        deleteButton().click();
        ASSERT_EQ(desktop.messages().size(), 1u);
        const auto& m = desktop.lastMessage();
        EXPECT_EQ(m.prompt, "Select documents to delete!");
        EXPECT_EQ(m.icon(), mb::kExclamation);
        EXPECT_EQ(m.buttons(), mb::kOKOnly);
        EXPECT_EQ(m.title, "QELDocProp");
        // No delete call reached the library; the hint comes before any question or deletion.
        EXPECT_TRUE(links->deleted.empty());
        EXPECT_EQ(list().listItems().count(), withLinks ? 1 : 0);
    }
}

TEST_P(LinkListsTest, DeleteAnsweredNoChangesNothingAndKeepsTheTicks) {
    link({alpha, beta, gamma});
    show();
    list().check(key(gamma));
    list().check(key(alpha));
    // Queued before the click, since the question is asked and answered while the handler runs.
    desktop.answerMsgBox(mb::kNo);
    deleteButton().click();
    const auto& m = desktop.lastMessage();
    EXPECT_EQ(m.prompt, tab().confirmation);
    EXPECT_EQ(m.icon(), mb::kQuestion);
    EXPECT_EQ(m.buttons(), mb::kYesNo);
    EXPECT_EQ(m.defaultButton(), mb::kDefaultButton1);
    EXPECT_EQ(m.title, "QELDocProp");
    EXPECT_TRUE(links->deleted.empty());
    EXPECT_EQ(linkedNames(main), (std::vector<std::string>{"Alpha [v2] (draft)", "Beta", "Gamma"}));
    // The list order is Alpha, Beta, Gamma, so ticking Gamma and Alpha gives true, false, true.
    EXPECT_EQ(ticks(), (std::vector<bool>{true, false, true}));
}

TEST_P(LinkListsTest, DeleteAnsweredYesRemovesTheTickedLinksInListOrderAndReloads) {
    link({alpha, beta, gamma, delta});
    show();
    list().check(key(gamma));  // ticked out of list order on purpose
    list().check(key(alpha));
    desktop.answerMsgBox(mb::kYes);
    deleteButton().click();
    // Both links go in a single call to the library, not one call per document.
    ASSERT_EQ(links->deleted.size(), 1u);
    EXPECT_EQ(links->deleted[0], (std::vector<int32_t>{alpha, gamma}));
    EXPECT_EQ(linkedNames(main), (std::vector<std::string>{"Beta", "Delta"}));
    EXPECT_EQ(texts(), (std::vector<std::string>{"Beta", "Delta"}));
    EXPECT_EQ(ticks(), (std::vector<bool>{false, false}));
    // That one message is the confirmation; a successful deletion is not announced.
    EXPECT_EQ(desktop.messages().size(), 1u);
}

TEST_P(LinkListsTest, FailingDeleteKeepsTheItemsAndTicks) {
    link({alpha, beta});
    show();
    list().check(key(beta));
    // Set after show(), so the load works and the failure hits the deletion itself.
    store->failOn("deleteLinks");
    desktop.answerMsgBox(mb::kYes);
    deleteButton().click();
    // The confirmation came first, so the last message is the error box.
    expectError(desktop.lastMessage(), liberr::kCatalogue, tab().deleteOrigin);
    EXPECT_NE(desktop.lastMessage().prompt.find("\rDescription : Injected failure\r"),
              std::string::npos);
    EXPECT_EQ(linkedNames(main), (std::vector<std::string>{"Alpha [v2] (draft)", "Beta"}));
    // The list is not reloaded after a failure, so the person can try again with the same ticks.
    EXPECT_EQ(ticks(), (std::vector<bool>{false, true}));
    EXPECT_EQ(rt.Err().Number, 0);
}

TEST_P(LinkListsTest, AddWithSaveInThePickerReloadsTheList) {
    link({alpha});
    show();
    list().check(key(alpha));
    int32_t modeSeen = 0;
    // The callback runs while the picker is open, inside the click on Add. It captures local
    // variables by reference, so they have to live until that click returns.
    desktop.onModal("frmReports", [&](Form& f) {
        auto& picker = dynamic_cast<frmReports&>(f);
        modeSeen = picker.Mode;
        // Nodes of documents in the picker's tree have the key "r" and the id. The double click
        // picks Gamma, and Save then stores the link.
        picker.twRep.clickNode("r" + std::to_string(gamma));
        picker.twRep.dblClick();
        picker.cmdSave.click();
    });
    addButton().click();
    EXPECT_EQ(desktop.modalShows(), std::vector<std::string>{"frmReports"});
    EXPECT_EQ(modeSeen, tab().pickerMode);
    // A picker closed through Save leaves this false, and the list is then reloaded.
    EXPECT_FALSE(panel().reportPicker().isCancel);
    EXPECT_EQ(linkedNames(main), (std::vector<std::string>{"Alpha [v2] (draft)", "Gamma"}));
    EXPECT_EQ(texts(), (std::vector<std::string>{"Alpha [v2] (draft)", "Gamma"}));
    // Reloaded, so the earlier tick is gone.
    EXPECT_EQ(ticks(), (std::vector<bool>{false, false}));
}

TEST_P(LinkListsTest, SaveWithoutChangesStillReloads) {
    link({alpha, beta});
    show();
    // The rows are the same before and after, so the lost tick is the one visible sign of the
    // reload.
    list().check(key(beta));
    desktop.onModal("frmReports", [&](Form& f) { dynamic_cast<frmReports&>(f).cmdSave.click(); });
    addButton().click();
    EXPECT_EQ(texts(), (std::vector<std::string>{"Alpha [v2] (draft)", "Beta"}));
    EXPECT_EQ(ticks(), (std::vector<bool>{false, false}));
}

TEST_P(LinkListsTest, AddWithCloseInThePickerLeavesTheListAlone) {
    link({alpha});
    show();
    list().check(key(alpha));
    desktop.onModal("frmReports", [&](Form& f) {
        // Someone else changes the links meanwhile: a list that reloaded would show it.
        link({beta});
        dynamic_cast<frmReports&>(f).cmdClose.click();
    });
    addButton().click();
    EXPECT_TRUE(panel().reportPicker().isCancel);
    // The picker is still loaded after closing, so the caller can read isCancel from the same
    // form.
    EXPECT_TRUE(panel().reportPicker().loaded());
    EXPECT_EQ(texts(), std::vector<std::string>{"Alpha [v2] (draft)"});
    // Both the missing Beta and the surviving tick show that no reload took place.
    EXPECT_EQ(ticks(), std::vector<bool>{true});
}

TEST_P(LinkListsTest, ABrokenReloadIsReportedByTheHandlerAndKeepsTheRowsBeforeIt) {
    link({alpha});
    show();
    // A record set that breaks off while the list is being filled, with the number of the error it
    // raises.
    struct Case {
        const char* what;
        std::vector<LinkedRow> rows;
        int32_t error;
    };
    const double when = dateSerial(2024, 1, 2, 3, 4, 5);
    const std::vector<Case> cases{
        {"repeated document",
         {{7, "One", when, {}, {}}, {8, "Two", when, {}, {}}, {7, "One", when, {}, {}}},
         35602},
        {"Null change time", {{7, "One", when, {}, {}}, {8, "Two", std::nullopt, {}, {}}}, 94}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces what the library would return for the links, so the reload after Save gets
        // these rows instead of the catalogue's.
        links->linkedRows = linkedRows(c.rows);
        desktop.onModal("frmReports",
                        [&](Form& f) { dynamic_cast<frmReports&>(f).cmdSave.click(); });
        addButton().click();
        expectError(desktop.lastMessage(), c.error, tab().addOrigin);
        // Alpha is gone, so the list is emptied before filling. In the first case the third row
        // repeats key "k7" and is not added. In the second, "Two" is already in the list when its
        // Null date fails with error 94, so it stays.
        EXPECT_EQ(texts(), (std::vector<std::string>{"One", "Two"}));
        links->linkedRows.reset();
    }
}

TEST_P(LinkListsTest, ABrokenListEndsTheTabLoadQuietly) {
    // Both tabs get these rows, so the outcome is the same whichever tab is the test's parameter.
    links->linkedRows = linkedRows(
        {{7, "One", dateSerial(2024, 1, 2), {}, {}}, {7, "One", dateSerial(2024, 1, 2), {}, {}}});
    panel().LoadMe(main, "Main", "");
    // Related loads first and fails on the repeat; the load ends there, without a message.
    EXPECT_EQ(panel().lstRelated.listItems().count(), 1);
    // Still empty because the load never got as far as this list, not because it had no rows.
    EXPECT_EQ(panel().lstWhereUsed.listItems().count(), 0);
    EXPECT_TRUE(desktop.messages().empty());
}

TEST_P(LinkListsTest, ALinkToADocumentInTheRecycleBinIsListed) {
    link({alpha, gamma});
    // The link itself survives the deletion, and the document is listed under its name as before.
    ASSERT_TRUE(app().DeleteReport(gamma));  // to the recycle bin
    show();
    EXPECT_EQ(texts(), (std::vector<std::string>{"Alpha [v2] (draft)", "Gamma"}));
}

TEST_P(LinkListsTest, DoubleClickOpensTheSelectedDocumentAndNothingWithoutASelection) {
    {
        // Gamma needs a file that exists, or opening it would end in an error box. The path is
        // saved before the panel loads the list.
        auto r = app().GetReport(gamma, true);
        r->setFilePath(makeFile("gamma.xlsx", "x"));
        ASSERT_TRUE(r->Save());
    }
    link({alpha, gamma});
    show();
    desktop.clearCalls();
    // A freshly filled list has no selected item, so the double click must do nothing, not even
    // show a message.
    list().dblClick();
    EXPECT_TRUE(desktop.calls().empty()) << desktop.log();
    EXPECT_TRUE(launcher->opened.empty());

    list().clickItem(key(gamma));
    list().dblClick();
    EXPECT_EQ(launcher->opened, std::vector<std::string>{(tempDir() / "gamma.xlsx").string()});
    EXPECT_TRUE(desktop.messages().empty()) << desktop.log();
}

TEST_P(LinkListsTest, ALockedDocumentDisablesAddAndDeleteButKeepsTheListAndOpen) {
    link({alpha, beta});
    const int32_t other = app().CreateUser("Olga", "Other");
    checkOut(main, other);
    // User 0 is not the holder of the check-out, so Main is locked when show() loads it.
    app().setIdCurrentUser(0);
    show();
    EXPECT_FALSE(addButton().enabled());
    EXPECT_FALSE(deleteButton().enabled());
    EXPECT_TRUE((panel().*tab().open).enabled());
    // A disabled button does not ignore a click but throws, so the deletion handler cannot be
    // reached.
    EXPECT_THROW(deleteButton().click(), Error);
    list().check(key(alpha));
    list().clickItem(key(beta));
    EXPECT_TRUE(list().listItems().item(key(alpha)).checked());
    // Compares addresses: the selected item has to be the very item in the list, not one with
    // equal text.
    EXPECT_EQ(list().selectedItem(), &list().listItems().item(key(beta)));
    EXPECT_TRUE(desktop.messages().empty());
}

// Every TEST_P above runs twice, once for each tab, with the tab's key at the end of the test
// name.
INSTANTIATE_TEST_SUITE_P(BothTabs, LinkListsTest, ::testing::Values(kRelated, kWhereUsed),
                         [](const ::testing::TestParamInfo<Tab>& param) {
                             return std::string(param.param.key);
                         });

}  // namespace
}  // namespace qel
