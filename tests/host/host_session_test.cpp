/*
 * Drives a HostSession over the sample catalogue the way a person would, and checks what the
 * session returns against the panel, the tree, the status text and the library. Answers to message
 * boxes and name prompts are queued on the scripted desktop before the call that asks for them,
 * and the recorded boxes are read back afterwards. Most tests select an item first, because the
 * session's commands act on its current item. Stored values are read through the library, so a
 * panel that merely looks right does not pass. Changes made directly in the library reach the
 * session's tree after a refresh.
 */
#include "host/host_session.h"

#include <gtest/gtest.h>

#include "tests/host/host_fixture.h"

namespace qel::testing {
namespace {

using host::HostSession;
using host::Item;

class SessionTest : public SampleTest {
  protected:
    // The user is set before the first read, so the tests start as the sample's main user with a
    // filled tree and nothing selected.
    SessionTest() : session(rt, panel()) {
        session.setUser(sample.idUser);
        session.refresh();
    }
    // Looks the name up in the session's present tree at the time of the call, so it also finds an
    // item that has since moved to the recycle bin or back. A wrong name throws, which ends the
    // test at once instead of passing a null node on.
    Item item(const std::string& name) {
        const host::CatalogueNode* n = node(session.tree(), name);
        if (!n) throw std::runtime_error("no sample item " + name);
        return Item::of(*n);
    }
    // The person edits the shown report's description.
    void editDescription(const std::string& text) {
        panel().TabStrip1.clickTab("General");
        panel().txtRepDescription.type(text);
    }
    // Picks the message boxes out of everything the desktop recorded, in the order they were
    // shown. Plain notices and error boxes count too, not just yes/no questions; name prompts do
    // not. The list grows over a whole test, which is why later checks look at back().
    std::vector<MsgBoxCall> questions() {
        std::vector<MsgBoxCall> out;
        for (const Call& c : desktop.calls())
            if (auto* m = std::get_if<MsgBoxCall>(&c)) out.push_back(*m);
        return out;
    }
    // Reads the description from the library, not from the panel, to tell a saved edit from one
    // that is merely typed.
    std::string storedDescription(int32_t id) { return app().GetReport(id, true)->Description(); }

    HostSession session;
};

// One call to setUser() has to reach two places: the author that the runtime and panel use, and
// the library's current user. Were they to differ, the panel could show a document as editable
// that the library refuses to save.
TEST_F(SessionTest, TheUserIsThePanelsAuthorAndTheLibrarysCurrentUser) {
    EXPECT_EQ(panel().IdAuthor(), sample.idUser);
    EXPECT_EQ(app().IdCurrentUser(), sample.idUser);
    session.setUser(sample.idOtherUser);
    EXPECT_EQ(rt.IdAuthor(), sample.idOtherUser);
    EXPECT_EQ(app().IdCurrentUser(), sample.idOtherUser);
}

// Loads a report locked by another user and then a folder, to show that the panel changes its kind
// of view both in its fields and in its tabs.
TEST_F(SessionTest, SelectingLoadsTheItemWithItsCheckOutText) {
    ASSERT_TRUE(session.select(item("Units by product and month")));
    EXPECT_EQ(panel().IdReport(), sample.idCheckedOut);
    EXPECT_FALSE(panel().isFolderView());
    EXPECT_EQ(panel().txtRepName.text(), "Units by product and month");
    EXPECT_EQ(panel().txtCheckOut.text(), "Mihai Ionescu");
    EXPECT_FALSE(panel().cmdEditSQL.enabled()) << "checked out by another user: locked";

    ASSERT_TRUE(session.select(item("Sales")));
    EXPECT_TRUE(panel().isFolderView());
    EXPECT_EQ(panel().txtRepName.text(), "Sales");
    EXPECT_EQ(panel().TabStrip1.tabs().count(), 1);
    // Nothing was edited, so moving from one item to the next must not ask anything.
    EXPECT_TRUE(questions().empty());
}

// Goes through the three answers in turn on the same report. The description stored at the start
// is kept to show that No leaves it as it was.
TEST_F(SessionTest, UnsavedChangesAreAskedAboutBeforeAnotherItemIsShown) {
    ASSERT_TRUE(session.select(item("Sales by region")));
    const std::string before = storedDescription(sample.idShowcase);

    // Cancel: the panel stays on the edited report, with the edit.
    editDescription("Edited once");
    desktop.answerMsgBox(mb::kCancel);
    EXPECT_FALSE(session.select(item("Top customers")));
    // A fatal check, because the lines below index into the list.
    ASSERT_EQ(questions().size(), 1u);
    EXPECT_EQ(questions()[0].prompt, "Save the changes to \"Sales by region\"?");
    EXPECT_EQ(questions()[0].buttons(), mb::kYesNoCancel);
    EXPECT_EQ(questions()[0].title, "QELDocProp");
    // The session's current item must stay in step with the panel: after Cancel both are still the
    // edited report.
    EXPECT_EQ(session.current()->id, sample.idShowcase);
    EXPECT_EQ(panel().txtRepDescription.text(), "Edited once");
    EXPECT_TRUE(session.hasUnsavedChanges());

    // No: discarded, nothing stored, the other report shown.
    desktop.answerMsgBox(mb::kNo);
    EXPECT_TRUE(session.select(item("Top customers")));
    EXPECT_EQ(panel().txtRepName.text(), "Top customers");
    EXPECT_EQ(storedDescription(sample.idShowcase), before);

    // Yes: stored, then the other item shown.
    ASSERT_TRUE(session.select(item("Sales by region")));
    editDescription("Edited twice");
    desktop.answerMsgBox(mb::kYes);
    EXPECT_TRUE(session.select(item("Sales")));
    EXPECT_EQ(storedDescription(sample.idShowcase), "Edited twice");
    EXPECT_TRUE(panel().isFolderView());
}

// Answers Yes to the save question but makes the save fail. select() must then return false and
// leave the edit on screen, because moving on would lose it.
TEST_F(SessionTest, AFailedSaveKeepsThePersonOnTheEditedItem) {
    ASSERT_TRUE(session.select(item("Sales by region")));
    editDescription("Not to be lost");
    // The report is checked out by someone else meanwhile: the library refuses the save.
    app().setIdCurrentUser(sample.idOtherUser);
    // The check-out is made as the other user straight in the library, and the user is then set
    // back. The session is not told, so the panel stays unlocked and the conflict shows up at the
    // save.
    ASSERT_TRUE(app().CheckOut(sample.idShowcase));
    app().setIdCurrentUser(sample.idUser);

    desktop.answerMsgBox(mb::kYes);
    EXPECT_FALSE(session.select(item("Top customers")));
    EXPECT_EQ(session.current()->id, sample.idShowcase);
    EXPECT_EQ(panel().txtRepDescription.text(), "Not to be lost");
    EXPECT_EQ(session.status(), "\"Sales by region\" was not saved.");
    // The library's refusal was shown to the person, after the question.
    ASSERT_EQ(questions().size(), 2u);
    EXPECT_EQ(questions()[1].icon(), mb::kCritical);
}

// Checks the return value of save() in three states: nothing selected, a save that works, and a
// save that fails after one that worked.
TEST_F(SessionTest, SaveReportsWhetherThePanelSavedThisTime) {
    EXPECT_FALSE(session.save());
    EXPECT_EQ(session.status(), "Nothing is selected, so nothing was saved.");

    ASSERT_TRUE(session.select(item("Sales by region")));
    editDescription("First");
    EXPECT_TRUE(session.save());
    EXPECT_EQ(session.status(), "Saved \"Sales by region\".");
    EXPECT_FALSE(session.hasUnsavedChanges());

    // A second save that fails must not show as saved because the first one did.
    panel().TabStrip1.clickTab("General");
    // A workbook path that does not exist makes the panel refuse the save. The edit then still
    // counts as unsaved, as the last check shows.
    panel().txtRepFilePath.type("/no/such/workbook.xlsx");
    EXPECT_FALSE(session.save());
    EXPECT_EQ(session.status(), "\"Sales by region\" was not saved.");
    EXPECT_TRUE(session.hasUnsavedChanges());
}

// A new name has to arrive in four places: the tree, the session's current item, the panel and the
// library. The test does this for a folder, then for a report that has an unsaved edit.
TEST_F(SessionTest, RenameGivesFoldersAndDocumentsNewNamesShownEverywhere) {
    ASSERT_TRUE(session.select(item("Customers")));
    desktop.answerInput("Clients");
    EXPECT_TRUE(session.rename());
    // The prompt starts from the old name, so the person can correct it instead of typing it anew.
    EXPECT_EQ(desktop.inputs().back().defaultText, "Customers");
    EXPECT_EQ(desktop.inputs().back().title, "Rename");
    EXPECT_EQ(session.tree().findFolder(session.current()->id)->name, "Clients");
    EXPECT_EQ(session.current()->name, "Clients");
    EXPECT_EQ(panel().txtRepName.text(), "Clients");
    EXPECT_EQ(app().GetCategory(session.current()->id, true)->Name(), "Clients");

    ASSERT_TRUE(session.select(item("Sales by region")));
    editDescription("Kept with the new name");
    desktop.answerMsgBox(mb::kYes);  // the unsaved description is saved first
    // The message box and the name prompt are answered separately. The save comes before the
    // rename, so the description typed under the old name is found under the new one.
    desktop.answerInput("Revenue by region");
    EXPECT_TRUE(session.rename());
    auto report = app().GetReport(session.current()->id, true);
    EXPECT_EQ(report->Name(), "Revenue by region");
    EXPECT_EQ(report->Description(), "Kept with the new name");
    EXPECT_EQ(panel().txtRepName.text(), "Revenue by region");

    // Cancel renames nothing; another user's document is refused with the library's reason.
    desktop.answerInput("");
    // An empty answer stands for Cancel in the scripted prompt.
    EXPECT_FALSE(session.rename());
    EXPECT_EQ(app().GetReport(session.current()->id, true)->Name(), "Revenue by region");
    ASSERT_TRUE(session.select(item("Units by product and month")));
    desktop.answerInput("Mine now");
    EXPECT_FALSE(session.rename());
    // The refusal comes from the library's own Rename, whose text is passed on to the person; the
    // stored name stays as it was.
    EXPECT_NE(desktop.lastMessage().prompt.find("Origin : Rename()"), std::string::npos);
    EXPECT_EQ(app().GetReport(sample.idCheckedOut, true)->Name(), "Units by product and month");
}

// Each new item becomes the current one, so the next goes inside or beside it. Starting from a
// report in Sales, the folder Quarterly lands in Sales, and the report and the stored document
// both land in Quarterly.
TEST_F(SessionTest, NewItemsGoIntoTheSelectedFolderAndAreShown) {
    ASSERT_TRUE(session.select(item("Sales by region")));  // a document: its folder is used
    const int32_t sales = node(session.tree(), "Sales")->id;

    desktop.answerInput("Quarterly");
    auto folder = session.newFolder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(app().GetCategory(*folder, true)->IdParent(), sales);
    EXPECT_TRUE(session.current()->folder);
    // The new folder is selected without a further step, and the two documents below rely on that
    // for their place.
    EXPECT_EQ(session.current()->id, *folder);

    desktop.answerInput("Q1 revenue");
    auto report = session.newReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(app().GetReport(*report, true)->IdCateg(), *folder);
    // The document type tells the two kinds apart: 0 for a report, 1 for a stored document.
    EXPECT_EQ(app().GetDocumentType(*report), 0);
    EXPECT_EQ(panel().IdReport(), *report);

    desktop.answerInput("Q1 notes");
    auto doc = session.newStoredDocument();
    ASSERT_TRUE(doc);
    EXPECT_EQ(app().GetDocumentType(*doc), 1);
    EXPECT_EQ(app().GetReport(*doc, true)->IdCateg(), *folder);
    // The parent is checked in the session's tree as well as in the library, so the tree must have
    // been read again after the document was created.
    EXPECT_EQ(session.tree().findDocument(*doc)->parent->id, *folder);
}

// An empty name has to stop the command before anything is written, for documents and folders
// alike.
TEST_F(SessionTest, CancellingTheNameCreatesNothing) {
    ASSERT_TRUE(session.select(item("Sales")));
    const auto before = app().GetDocuments(-1)->RecordCount();
    desktop.answerInput("");
    EXPECT_FALSE(session.newReport());
    desktop.answerInput("");
    EXPECT_FALSE(session.newFolder());
    EXPECT_EQ(app().GetDocuments(-1)->RecordCount(), before);
    // The number of folders comes from the sample catalogue, so it changes if a folder is added
    // there.
    EXPECT_EQ(app().GetCategories(-1, 0, 0)->RecordCount(), 6);
    EXPECT_EQ(session.current()->name, "Sales");
}

// With a deleted document selected, the folder it is in would be the recycle bin. The new report
// goes to the root folder instead.
TEST_F(SessionTest, NothingIsCreatedInTheRecycleBin) {
    ASSERT_TRUE(session.select(item("Sales summary 2023")));
    desktop.answerInput("Fresh");
    auto report = session.newReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(app().GetReport(*report, true)->IdCateg(), kRootCategory);
}

// The same command has two stages: from a folder it moves the document to the bin, and from the
// bin it deletes it. The question says which one is meant and what happens to the links, which
// stay in the first case and go in the second.
TEST_F(SessionTest, DeleteMovesToTheBinThenDeletesForGood) {
    ASSERT_TRUE(session.select(item("Top customers")));
    const int32_t id = session.current()->id;
    // The folder's id is noted now, because after the move the document's own place is the bin.
    const int32_t customers = node(session.tree(), "Customers")->id;

    desktop.answerMsgBox(mb::kNo);
    EXPECT_FALSE(session.deleteCurrent());
    // After No the document must still be in its folder.
    EXPECT_EQ(app().GetReport(id, true)->IdCateg(), customers);

    desktop.answerMsgBox(mb::kYes);
    EXPECT_TRUE(session.deleteCurrent());
    // The question names what links to it.
    EXPECT_EQ(questions().back().prompt,
              "Move \"Top customers\" to the recycle bin?\n\n"
              "1 document links to it:\n\"Sales by region\" (related)\n\n"
              "The links stay until it is deleted for good.");
    EXPECT_EQ(app().GetReport(id, true)->IdCateg(), kRecycleBin);
    EXPECT_TRUE(host::CatalogueTree::inRecycleBin(session.tree().findDocument(id)));
    EXPECT_EQ(session.current()->id, customers) << "the folder it was in is shown";

    // Selected again because the first delete left its folder as the current item, and a second
    // delete would otherwise act on that folder.
    ASSERT_TRUE(session.select(item("Top customers")));
    desktop.answerMsgBox(mb::kYes);
    EXPECT_TRUE(session.deleteCurrent());
    EXPECT_EQ(questions().back().prompt,
              "Delete \"Top customers\" for good? This cannot be undone.\n\n"
              "1 document links to it:\n\"Sales by region\" (related)\n\n"
              "These links go with it.");
    // With false as the second argument, a report that is gone comes back as null.
    EXPECT_EQ(app().GetReport(id, false), nullptr);
    EXPECT_EQ(session.tree().findDocument(id), nullptr);
}

// Restoring returns a document to the folder it was deleted from, without asking where. The
// refused cases are a document that is not in the bin and one that another user has checked out.
TEST_F(SessionTest, ARestoredDocumentIsShownBackInTheFolderItCameFrom) {
    // The sample's old summary was deleted from Sales.
    const int32_t sales = node(session.tree(), "Sales")->id;
    ASSERT_TRUE(session.select(item("Top customers")));
    EXPECT_FALSE(session.canRestore()) << "not in the recycle bin";
    EXPECT_FALSE(session.restoreCurrent());

    ASSERT_TRUE(session.select(item("Sales summary 2023")));
    ASSERT_TRUE(session.canRestore());
    EXPECT_TRUE(session.restoreCurrent());
    const int32_t id = session.current()->id;
    EXPECT_EQ(app().GetReport(id, true)->IdCateg(), sales);
    EXPECT_EQ(session.tree().findDocument(id)->parent->id, sales);
    EXPECT_FALSE(host::CatalogueTree::inRecycleBin(session.tree().findDocument(id)));
    EXPECT_EQ(panel().IdReport(), id) << "still shown, now in its folder";
    EXPECT_EQ(session.status(), "Restored \"Sales summary 2023\" to the folder \"Sales\".");
    EXPECT_TRUE(questions().empty());

    // Another user's check-out keeps a document in the bin, and the person is told why.
    app().MoveReport(sample.idCheckedOut, kRecycleBin);
    // The move was made straight in the library, so the tree must be read again before the
    // document can be found in the bin.
    session.refresh();
    ASSERT_TRUE(session.select(item("Units by product and month")));
    EXPECT_FALSE(session.restoreCurrent());
    EXPECT_EQ(questions().back().prompt,
              "\"Units by product and month\" is checked out by another user, who must check it "
              "in first.");
    EXPECT_EQ(app().GetReport(sample.idCheckedOut, true)->IdCateg(), kRecycleBin);
}

// Three items are in the bin: the sample's old summary, the report deleted here and the one
// checked out by the other user. Two can go and one has to stay, and the count in the question
// covers all three.
TEST_F(SessionTest, EmptyingTheBinAsksWithTheCountAndSaysWhatStays) {
    ASSERT_TRUE(session.select(item("Top customers")));
    desktop.answerMsgBox(mb::kYes);
    ASSERT_TRUE(session.deleteCurrent());
    app().MoveReport(sample.idCheckedOut, kRecycleBin);  // checked out by the other user
    session.refresh();

    desktop.answerMsgBox(mb::kNo);
    EXPECT_FALSE(session.emptyRecycleBin());
    EXPECT_EQ(questions().back().prompt,
              "Empty the recycle bin? 3 items go for good. This cannot be undone.");
    EXPECT_EQ(questions().back().buttons(), mb::kYesNo);
    EXPECT_EQ(session.tree().recycleBin()->children.size(), 3u);

    // Selects an item that is about to be deleted, to see what is shown once it is gone: the bin
    // itself.
    ASSERT_TRUE(session.select(item("Top customers")));
    desktop.answerMsgBox(mb::kYes);
    // True although one document stays, since something was deleted. The last box is then the
    // notice about the one that stayed, not the question.
    EXPECT_TRUE(session.emptyRecycleBin());
    EXPECT_EQ(questions().back().prompt,
              "1 document is checked out by another user and stays in the recycle bin.");
    EXPECT_EQ(session.status(), "Deleted 2 items for good.");
    ASSERT_EQ(session.tree().recycleBin()->children.size(), 1u);
    EXPECT_EQ(session.tree().recycleBin()->children[0]->id, sample.idCheckedOut);
    EXPECT_EQ(session.current()->id, kRecycleBin) << "the deleted item is no longer shown";

    // With only what stays, a second empty still asks; an empty bin asks nothing.
    app().setIdCurrentUser(sample.idOtherUser);
    // The check-in is made as the user who holds the document, after which the bin can be emptied
    // completely.
    app().CheckIn(sample.idCheckedOut);
    app().setIdCurrentUser(sample.idUser);
    desktop.answerMsgBox(mb::kYes);
    EXPECT_TRUE(session.emptyRecycleBin());
    // The number of boxes is noted first, so that the empty bin can be shown to add none.
    const size_t asked = questions().size();
    EXPECT_FALSE(session.emptyRecycleBin());
    EXPECT_EQ(questions().size(), asked);
    EXPECT_EQ(session.status(), "The recycle bin is empty.");
}

// User 0 is nobody. Such a user can look at documents but cannot check one out, because a
// check-out records who has it.
TEST_F(SessionTest, CheckOutAsNobodyIsRefusedWithTheReasonAndWorkAsChangesWhoWorks) {
    session.setUser(0);
    ASSERT_TRUE(session.select(item("Top customers")));
    const int32_t id = session.current()->id;
    EXPECT_FALSE(session.checkOut());
    EXPECT_EQ(questions().back().prompt,
              "You are working as nobody, and a check-out says who has the document: choose or "
              "add yourself under Tools > Users... and work as that user.");
    // 0 here means that no one has the document, so the refused check-out left no trace.
    EXPECT_EQ(app().CheckedOutBy(id), 0);

    // Working as the other user, their report is no longer locked in the panel.
    ASSERT_TRUE(session.select(item("Units by product and month")));
    EXPECT_FALSE(panel().cmdEditSQL.enabled());
    // workAs() also loads the shown item again: the edit button becomes enabled without a new
    // selection.
    EXPECT_TRUE(session.workAs(sample.idOtherUser));
    EXPECT_EQ(app().IdCurrentUser(), sample.idOtherUser);
    EXPECT_EQ(panel().IdAuthor(), sample.idOtherUser);
    EXPECT_TRUE(panel().cmdEditSQL.enabled());
    EXPECT_EQ(session.status(), "Working as Mihai Ionescu.");
    // The check-in succeeds because the session now works as the user who holds the document.
    EXPECT_TRUE(session.checkIn());
}

// Two refusals with different reasons: a folder that still holds something, which could be deleted
// once emptied, and one that cannot be deleted at all.
TEST_F(SessionTest, AFolderThatHoldsSomethingIsNotDeleted) {
    ASSERT_TRUE(session.select(item("Customers")));
    desktop.answerMsgBox(mb::kYes);
    EXPECT_FALSE(session.deleteCurrent());
    EXPECT_EQ(questions().back().prompt,
              "The folder \"Customers\" is not empty: delete or move what it holds first.");
    // The folder is still in the tree and still current after the refusal.
    EXPECT_NE(session.tree().findFolder(session.current()->id), nullptr);

    ASSERT_TRUE(session.select(item("Reports")));
    EXPECT_FALSE(session.deleteCurrent());
    EXPECT_EQ(questions().back().prompt, "The folder \"Reports\" cannot be deleted.");
}

// Checks the lock in the library and the name in the panel together after each step, so the panel
// must follow without being selected again.
TEST_F(SessionTest, CheckOutAndInChangeTheLockAndTheCheckOutText) {
    ASSERT_TRUE(session.select(item("Monthly sales")));
    EXPECT_TRUE(session.checkOut());
    EXPECT_EQ(app().CheckedOutBy(session.current()->id), sample.idUser);
    EXPECT_EQ(panel().txtCheckOut.text(), "Ana Popescu");
    EXPECT_TRUE(session.checkIn());
    EXPECT_EQ(app().CheckedOutBy(session.current()->id), 0);
    EXPECT_EQ(panel().txtCheckOut.text(), "");

    // Somebody else's document stays theirs.
    ASSERT_TRUE(session.select(item("Units by product and month")));
    // Neither check-out nor check-in may take a document from the user who holds it; the last line
    // confirms that the holder is unchanged.
    EXPECT_FALSE(session.checkOut());
    EXPECT_EQ(questions().back().prompt,
              "\"Units by product and month\" is checked out by Mihai Ionescu.");
    EXPECT_FALSE(session.checkIn());
    EXPECT_EQ(app().CheckedOutBy(sample.idCheckedOut), sample.idOtherUser);
}

// The unsaved edit is offered for saving as part of the check-in, and Yes must store it before the
// command reports success.
TEST_F(SessionTest, CheckingInAsksAboutUnsavedChangesFirst) {
    ASSERT_TRUE(session.select(item("Monthly sales")));
    ASSERT_TRUE(session.checkOut());
    editDescription("Before check-in");
    desktop.answerMsgBox(mb::kYes);
    EXPECT_TRUE(session.checkIn());
    EXPECT_EQ(storedDescription(session.current()->id), "Before check-in");
}

}  // namespace
}  // namespace qel::testing

namespace qel::testing {
namespace {

// Switches the session to another catalogue while a report of the first one is on screen, so that
// anything left over from it would show.
TEST_F(SessionTest, AnotherCatalogueReplacesTreePanelAndUser) {
    session.select(item("Sales by region"));
    // A second catalogue with one folder and one user of its own.
    auto other = std::make_shared<Application>(openStore("sqlite::memory:"), launcher);
    const int32_t folder = other->CreateCategory(kRootCategory, "Elsewhere");
    const int32_t user = other->CreateUser(std::string("Ion"), std::string("Vasile"));

    session.switchCatalogue(other, user);
    // Compares addresses: the runtime must hold the very Application that was passed in.
    EXPECT_EQ(&app(), other.get());
    EXPECT_EQ(session.user(), user);
    EXPECT_EQ(rt.IdAuthor(), user);
    EXPECT_EQ(session.tree().findFolder(folder)->name, "Elsewhere");
    // Looks for the old report by its id in the new tree, where it must not be found.
    EXPECT_EQ(session.tree().findDocument(sample.idShowcase), nullptr);
    // The panel shows the new catalogue's first folder, nothing of the old report.
    ASSERT_TRUE(session.current().has_value());
    EXPECT_TRUE(session.current()->folder);
    EXPECT_EQ(session.current()->id, session.tree().roots().front()->id);
    // The Database tab belongs to the report view, so its absence shows that the panel has moved
    // on to a folder.
    EXPECT_FALSE(panel().TabStrip1.tabs().exists("Database"));
    EXPECT_FALSE(session.hasUnsavedChanges());

    // Without a user the new catalogue is worked on as nobody.
    session.switchCatalogue(std::make_shared<Application>(openStore("sqlite::memory:"), launcher),
                            std::nullopt);
    // Passing no user gives user 0, the same nobody as in the check-out test, and does not carry
    // over the user of the catalogue before.
    EXPECT_EQ(session.user(), 0);
    EXPECT_EQ(rt.IdAuthor(), 0);
}

}  // namespace
}  // namespace qel::testing
