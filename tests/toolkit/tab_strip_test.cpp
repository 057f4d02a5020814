// The tab strip: tabs at 1-based positions, removal by position or key, and which tab is
// selected afterwards.
#include "toolkit/tab_strip.h"

#include <gtest/gtest.h>

#include <string>
#include "tests/toolkit/control_fixture.h"

namespace qel {
namespace {

using testing::errorOf;

std::string keys(const TabStrip& ts) { return testing::joinedKeys(ts.tabs()); }

// Kept apart from the fixture so that a test can also build a fresh strip for each of its cases.
struct SixTabs {
    SixTabs() {
        // Position 0 means at the end, so the tabs take positions 1 to 6 in this order.
        for (const char* k : {"General", "Database", "Excel", "Macro", "Related", "WhereUsed"})
            TabStrip1.tabs().add(0, k, std::string("  ") + k + " ");
    }
    TabStrip TabStrip1{nullptr, "TabStrip1"};
};

struct Strip : ::testing::Test, SixTabs {};

TEST_F(Strip, FirstTabIsSelectedAndTabsGoInAtTheirPosition) {
    EXPECT_EQ(TabStrip1.selectedItem()->key(), "General");
    EXPECT_EQ(TabStrip1.tabs().item(3).caption(), "  Excel ");
    TabStrip1.tabs().remove("Database");
    // Inserting at 2 pushes Excel, which had moved up to 2 after the removal, back to 3.
    TabStrip1.tabs().add(2, "Database", "Database");
    EXPECT_EQ(keys(TabStrip1), "General Database Excel Macro Related WhereUsed");
    EXPECT_EQ(TabStrip1.tabs().item("Database").index(), 2);
    EXPECT_EQ(errorOf([&] { TabStrip1.tabs().add(0, "Macro", "again"); }), err::kKeyNotUnique);
    // With six tabs, 8 lies beyond even the place right after the last one.
    EXPECT_EQ(errorOf([&] { TabStrip1.tabs().add(8, "X", "x"); }), err::kSubscript);
    EXPECT_EQ(TabStrip1.tabs().count(), 6);
}

TEST_F(Strip, RemovingTheSelectedTabSelectsTheOneNowAtItsPlaceOrTheLast) {
    struct Case {
        const char* selected;
        const char* removed;
        const char* after;
    };
    const Case cases[] = {
        {"Excel", "Excel", "Macro"},            // the next tab moves into its place
        {"WhereUsed", "WhereUsed", "Related"},  // the last goes: the new last
        {"General", "General", "Database"},
        {"Macro", "Database", "Macro"},  // another tab goes: the selection stays
    };
    for (const Case& c : cases) {
        // Each case changes both the selection and the tabs, so it needs a strip of its own.
        SixTabs fresh;
        TabStrip& ts = fresh.TabStrip1;
        ts.setSelectedItem(&ts.tabs().item(c.selected));
        ts.tabs().remove(c.removed);
        ASSERT_NE(ts.selectedItem(), nullptr) << c.removed;
        EXPECT_EQ(ts.selectedItem()->key(), c.after) << c.removed;
    }
    // Removing by position, down to none.
    int selectionNotes = 0;
    TabStrip1.subscribe([&](Control&, Prop p) { selectionNotes += p == Prop::Selection; });
    while (TabStrip1.tabs().count() > 0) TabStrip1.tabs().remove(1);
    EXPECT_EQ(TabStrip1.selectedItem(), nullptr);
    // The selected tab is first in line each time, so every removal moves the selection: five
    // times to the next tab and once to none.
    EXPECT_EQ(selectionNotes, 6);
    EXPECT_EQ(errorOf([&] { TabStrip1.tabs().remove(1); }), err::kSubscript);
}

TEST_F(Strip, ClickTabSelectsAndClicksCodeSelectionDoesNot) {
    std::vector<std::string> clicks;
    // The handler reads the selection, so clickTab must change it before calling onClick;
    // otherwise the first entry would be "Macro".
    TabStrip1.onClick = [&] { clicks.push_back(TabStrip1.selectedItem()->key()); };
    TabStrip1.tabs().item("Macro").setSelected();
    EXPECT_TRUE(clicks.empty());
    TabStrip1.clickTab("Related");
    // A click on the tab that is already selected still counts as a click.
    TabStrip1.clickTab("Related");
    EXPECT_EQ(clicks, (std::vector<std::string>{"Related", "Related"}));
    EXPECT_EQ(errorOf([&] { TabStrip1.clickTab("Nothing"); }), err::kElementNotFound);
    EXPECT_EQ(errorOf([&] { TabStrip1.setSelectedItem(nullptr); }), err::kObjectNotSet);
    TabStrip1.tabs().clear();
    EXPECT_EQ(TabStrip1.selectedItem(), nullptr);
    // After clear() the strip behaves like a new one: the first tab added becomes the selected
    // one.
    TabStrip1.tabs().add(0, "General", "General");
    EXPECT_EQ(TabStrip1.selectedItem()->key(), "General");
}

}  // namespace
}  // namespace qel
