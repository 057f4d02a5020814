// The history window as the person uses it from the host: the versions newest first with who
// saved them, the differences between two versions, and "Restore this version" through the
// version check.
#include <gtest/gtest.h>

#include "dialogs/history_window.h"
#include "host/host_session.h"
#include "tests/host/host_fixture.h"

namespace qel::testing {
namespace {

using host::HostSession;
using host::Item;

// Holds a session that already has a user and a read tree, plus the report the tests open. The
// report is kept as an Item instead of the node it came from, because node() returns a pointer
// into the session's tree.
class HistoryWindowTest : public SampleTest {
  protected:
    // The order matters: the tree is empty until refresh() has read it, so the lookup has to come
    // last. A missing report throws because gtest's ASSERT macros cannot be used in a constructor.
    HistoryWindowTest() : session(rt, panel()) {
        session.setUser(sample.idUser);
        session.refresh();
        const host::CatalogueNode* n = node(session.tree(), "Sales by region");
        if (!n) throw std::runtime_error("the sample has no showcase report");
        showcase = Item::of(*n);
    }

    // The person edits the shown report's description and saves it.
    void saveDescription(const std::string& text) {
        panel().TabStrip1.clickTab("General");
        panel().txtRepDescription.type(text);
        ASSERT_TRUE(session.save());
    }

    // Rows count from 1, with the newest version in row 1. Column 0 is the item's own text and
    // higher numbers are its subitems: 1 holds who saved the version, 3 what changed in it.
    std::string cell(frmHistory& h, int row, int sub) {
        ListItem& item = h.lstVersions.listItems().item(row);
        return sub == 0 ? item.text() : item.subItem(sub);
    }

    HostSession session;
    Item showcase;
};

// Follows one report through a save and a restore. Version numbers are relative to the save: if
// that wrote version 5, the test restores 4 and expects the result to be stored as 6, with 5 still
// in the history.
TEST_F(HistoryWindowTest, VersionsNewestFirstWithTheirDifferencesAndARestore) {
    ASSERT_TRUE(session.select(showcase));
    const std::string before = panel().txtRepDescription.text();
    saveDescription("Revenue per region, 2024");
    const int64_t saved = app().GetReport(showcase.id, true)->RowVersion();

    bool shown = false;
    // The handler has to be registered before showHistory(), since the window is driven and closed
    // from inside that call. The flag proves that the handler ran; without it, the expectations
    // inside could be skipped unnoticed.
    desktop.onModal("frmHistory", [&](Form& f) {
        auto& h = static_cast<frmHistory&>(f);
        shown = true;
        EXPECT_EQ(h.caption(), "History of report \"Sales by region\"");
        ASSERT_GE(h.lstVersions.listItems().count(), 2);
        EXPECT_EQ(cell(h, 1, 0), std::to_string(saved) + " (current)");
        EXPECT_EQ(cell(h, 1, 1), "Ana Popescu");
        EXPECT_EQ(cell(h, 1, 3), "Description");
        // Nothing has been clicked yet, so this also shows that the window opens with the current
        // version selected.
        EXPECT_FALSE(h.cmdRestore.enabled()) << "the current version is what is stored";
        // The newest against the one before it, from the start.
        EXPECT_NE(h.txtDiff.text().find("SQL: no change"), std::string::npos) << h.txtDiff.text();
        EXPECT_NE(h.txtDiff.text().find("Description: \"" + before +
                                        "\" -> \"Revenue per region, 2024\""),
                  std::string::npos)
            << h.txtDiff.text();

        // Any two versions: the oldest against the newest shows the whole SQL as added.
        const int n = h.lstVersions.listItems().count();
        // The last entry is the oldest version. The expected hunk header starts with -0,0 because
        // that version has no SQL lines on the old side.
        h.cmbFrom.pick(h.cmbFrom.comboItems().item(n).key());
        EXPECT_NE(h.txtDiff.text().find("SQL:\n@@ -0,0 +1,"), std::string::npos)
            << h.txtDiff.text();

        // Restore the version before the person's save.
        h.lstVersions.clickItem("v" + std::to_string(saved - 1));
        EXPECT_TRUE(h.cmdRestore.enabled());
        // The answer is queued before the click, because the question is asked while click() runs.
        desktop.answerMsgBox(mb::kYes);
        h.cmdRestore.click();
        // The window stays open after a restore and lists the versions again, so the new one is
        // now in row 1.
        EXPECT_EQ(cell(h, 1, 0), std::to_string(saved + 1) + " (current)");
        h.cmdClose.click();
    });
    // True here because a version was restored; the tests below get false when the restore is
    // refused or none is made.
    EXPECT_TRUE(session.showHistory());
    EXPECT_TRUE(shown);
    // The panel shows the report as stored now: the description before the person's save.
    EXPECT_EQ(panel().txtRepDescription.text(), before);
    EXPECT_EQ(app().GetReport(showcase.id, true)->Description(), before);
    EXPECT_EQ(app().GetReport(showcase.id, true)->RowVersion(), saved + 1);
    auto questions = desktop.messagesContaining("Restore version " + std::to_string(saved - 1));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].prompt,
              "Restore version " + std::to_string(saved - 1) +
                  " of \"Sales by region\"? It is saved as a new version; version " +
                  std::to_string(saved) + " stays in the history.");
}

TEST_F(HistoryWindowTest, ARestoreAfterSomeoneElseSavedIsRefusedWithTheirName) {
    ASSERT_TRUE(session.select(showcase));
    saveDescription("Mine");
    desktop.onModal("frmHistory", [&](Form& f) {
        auto& h = static_cast<frmHistory&>(f);
        // Someone else saves while the window is open.
        Application other(app().store());
        // The second Application shares the store but has its own current user, so this save is
        // recorded under the other person's name and goes past the open window.
        other.setIdCurrentUser(sample.idOtherUser);
        auto r = other.GetReport(showcase.id, true);
        r->setDescription("Theirs");
        ASSERT_TRUE(r->Save());

        h.lstVersions.clickItem(h.lstVersions.listItems().item(2).key());
        desktop.answerMsgBox(mb::kYes);
        h.cmdRestore.click();
        h.cmdClose.click();
    });
    EXPECT_FALSE(session.showHistory());
    EXPECT_EQ(app().GetReport(showcase.id, true)->Description(), "Theirs");
    EXPECT_EQ(desktop.messagesContaining("was changed by Mihai Ionescu").size(), 1u);
}

TEST_F(HistoryWindowTest, UnsavedChangesAreAskedAboutFirstAndFoldersHaveNoHistory) {
    ASSERT_TRUE(session.select(showcase));
    panel().TabStrip1.clickTab("General");
    panel().txtRepDescription.type("not saved yet");
    desktop.answerMsgBox(mb::kCancel);
    EXPECT_FALSE(session.showHistory());
    // Cancel has to stop the command before the window opens, and the typed text must survive it.
    EXPECT_TRUE(desktop.modalShows().empty());
    EXPECT_EQ(panel().txtRepDescription.text(), "not saved yet");

    // Answers the question that select() raises on leaving the edited report, so the edit is
    // dropped and the folder can be shown.
    desktop.answerMsgBox(mb::kNo);
    ASSERT_TRUE(session.select(Item::of(*node(session.tree(), "Sales"))));
    EXPECT_FALSE(session.showHistory());
    EXPECT_EQ(session.status(), "Select a report to see its history.");
}

TEST_F(HistoryWindowTest, AMacroTextsHistoryShowsItsLineDiff) {
    int32_t categ = app().SaveMacroCategory("Tools", 0);
    int32_t m = app().SaveMacro("Tidy", categ, 0);
    app().GetMacroText(m);
    ASSERT_TRUE(app().SaveMacroText(m, "Sub Tidy()\n  Trim\nEnd Sub\n"));
    ASSERT_TRUE(app().SaveMacroText(m, "Sub Tidy()\n  Trim\n  Sort\nEnd Sub\n"));
    desktop.onModal("frmHistory", [&](Form& f) {
        auto& h = static_cast<frmHistory&>(f);
        EXPECT_EQ(h.caption(), "History of macro \"Tidy\"");
        // Creating the macro counts as a version, so two saved texts make three rows.
        ASSERT_EQ(h.lstVersions.listItems().count(), 3);
        EXPECT_EQ(cell(h, 1, 3), "1 line changed");
        EXPECT_EQ(cell(h, 3, 3), "created");
        // The old text has three lines and the new one four, hence -1,3 +1,4. Unchanged lines
        // carry one leading space as their marker, so Trim shows three spaces: the marker and its
        // own two.
        EXPECT_EQ(h.txtDiff.text(),
                  "Macro text:\n@@ -1,3 +1,4 @@\n Sub Tidy()\n   Trim\n+  Sort\n End Sub\n");
        h.cmdClose.click();
    });
    EXPECT_FALSE(session.showMacroHistory(m, "Tidy"));
}

}  // namespace
}  // namespace qel::testing
