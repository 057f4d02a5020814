/*
 * Loads a report into the properties panel, edits it as a person would and checks which controls
 * the tracker reports as changed. The tracker compares the panel with the values it held at the
 * last reset, so each load has to be followed by a reset before edits are counted. Before the
 * first reset, and again after clear, it reports no change whatever the panel holds.
 */
#include "host/change_tracker.h"

#include <gtest/gtest.h>

#include "tests/host/host_fixture.h"

namespace qel::testing {
namespace {

using host::ChangeTracker;

class ChangeTrackerTest : public SampleTest {
  protected:
    // The reset must follow the load; in the other order the loaded values themselves would count
    // as changes.
    void loadShowcase() {
        panel().LoadMe(sample.idShowcase, "Sales by region", "", false);
        tracker.reset();
    }
    ChangeTracker tracker{panel()};
};

TEST_F(ChangeTrackerTest, LoadingCountsAsNoChange) {
    EXPECT_FALSE(tracker.changed()) << "nothing is tracked before the first reset";
    loadShowcase();
    EXPECT_FALSE(tracker.changed());
    // Loading another item after the reset changes the values: the host resets after each load.
    panel().LoadMe(sample.idCheckedOut, "", "Mihai Ionescu", false);
    EXPECT_TRUE(tracker.changed());
    tracker.reset();
    EXPECT_FALSE(tracker.changed());
}

TEST_F(ChangeTrackerTest, EachKindOfEditableControlCounts) {
    struct Case {
        const char* tab;
        const char* control;
        std::function<void(DocProp&)> edit;
    };
    const Case cases[] = {
        {"General", "txtRepDescription", [](DocProp& p) { p.txtRepDescription.type("Other"); }},
        {"Excel", "txtRepTitle", [](DocProp& p) { p.txtRepTitle.type("Another title"); }},
        {"Excel", "chkGridLines", [](DocProp& p) { p.chkGridLines.toggle(); }},
        {"Excel", "txtFontSize", [](DocProp& p) { p.txtFontSize.type("12"); }},
        {"Excel", "grdCols", [](DocProp& p) { p.grdCols.typeCell(1, 1, "Area"); }},
        {"Macro", "txtMacro",
         [](DocProp& p) {
             p.cmdEditMacro.click();
             p.txtMacro.type("Sub Other()\nEnd Sub\n");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        // Loading afresh takes a new snapshot, so the edit of the previous case does not show up
        // in this one.
        loadShowcase();
        panel().TabStrip1.clickTab(c.tab);
        c.edit(panel());
        // The whole list is compared: the edit must be reported, and neither the tab click nor the
        // click on cmdEditMacro may add a control.
        EXPECT_EQ(tracker.changedControls(), std::vector<std::string>{c.control});
    }
}

TEST_F(ChangeTrackerTest, TypingTheOldTextBackIsNoChange) {
    loadShowcase();
    const std::string text = panel().txtRepDescription.text();
    panel().txtRepDescription.type("Something else");
    ASSERT_TRUE(tracker.changed());
    panel().txtRepDescription.type(text);
    EXPECT_FALSE(tracker.changed());
}

TEST_F(ChangeTrackerTest, ChoosingAnotherDataSourceCounts) {
    loadShowcase();
    auto other = app().NewDataSource();
    other->setName("Other");
    other->setConnectionString("Driver=SQLite3;Database=/tmp/other.db");
    ASSERT_TRUE(other->Save());
    panel().LoadMe(sample.idShowcase, "", "", false);  // the combo lists the new entry
    tracker.reset();
    panel().TabStrip1.clickTab("Database");
    // Combo entries are keyed by "k" and the data source's id, so id 3 would be picked as "k3".
    panel().cmbDataSource.pick("k" + std::to_string(other->IdDataSource()));
    auto changed = tracker.changedControls();
    // Only membership is checked, so other controls may change along with the combo.
    EXPECT_NE(std::find(changed.begin(), changed.end(), "cmbDataSource"), changed.end());
}

TEST_F(ChangeTrackerTest, ClearForgetsTheSnapshot) {
    loadShowcase();
    panel().txtRepDescription.type("Renamed");
    tracker.clear();
    EXPECT_FALSE(tracker.changed());
}

}  // namespace
}  // namespace qel::testing
