// The keyed collections behind the combo, the list view and the tab strip: keys, positions,
// errors, stable items and the change notifications a renderer follows.
#include "toolkit/keyed_items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/toolkit/control_fixture.h"
#include "toolkit/image_combo.h"
#include "toolkit/list_view.h"

namespace qel {
namespace {

using testing::errorOf;

// Writes each item as its key and its own index, such as "k0@1". One comparison then covers both
// the order of iteration and the numbers the items report about themselves.
std::vector<std::string> keysOf(const KeyedItems<ListItem>& items) {
    std::vector<std::string> out;
    for (const ListItem& it : items) out.push_back(it.key() + "@" + std::to_string(it.index()));
    return out;
}

// The reference to the items is taken from the list view, and the list view needs the frame, so
// the three must stay in this order.
struct ListFixture : ::testing::Test {
    Frame frame{nullptr, "fra"};
    ListView lst{&frame, "lst"};
    KeyedItems<ListItem>& items = lst.listItems();
};

// Index 0 adds at the end, and a positive index inserts before the item now at that position. With
// k0, k1 and k2 present, inserting at 3 puts k15 before k2, which moves to 4.
TEST_F(ListFixture, KeepsOrderOfAddingAndInsertsAtAOneBasedIndex) {
    items.add(0, "k1", "one");
    items.add(0, "k2", "two");
    items.add(1, "k0", "zero");       // before the first
    items.add(3, "k15", "one half");  // between k1 and k2
    items.add(5, "k3", "three");      // count + 1 = at the end
    EXPECT_EQ(keysOf(items), (std::vector<std::string>{"k0@1", "k1@2", "k15@3", "k2@4", "k3@5"}));
    EXPECT_EQ(items.item(3).text(), "one half");
    EXPECT_EQ(items.item("k2").index(), 4);
}

TEST_F(ListFixture, RefusesRepeatedKeysAndAbsentKeysOrIndexesChangingNothing) {
    items.add(0, "k1", "one");
    items.add(0, "", "no key");
    items.add(0, "", "no key again");  // the empty key is no key and may repeat
    struct Case {
        const char* what;
        std::function<void()> call;
        int number;
    };
    // Three items are present. Inserting may go as far as 4, one past the last, so 5 is refused,
    // while reading and removing already stop at 3. The empty key finds nothing even though two
    // items were added with it.
    const Case cases[] = {
        {"repeated key", [&] { items.add(0, "k1", "again"); }, err::kKeyNotUnique},
        {"insert past the end", [&] { items.add(5, "k9", "x"); }, err::kSubscript},
        {"negative insert index", [&] { items.add(-1, "k9", "x"); }, err::kSubscript},
        {"read absent key", [&] { items.item("k9"); }, err::kElementNotFound},
        {"read empty key", [&] { items.item(""); }, err::kElementNotFound},
        {"read index 0", [&] { items.item(0); }, err::kSubscript},
        {"read past the end", [&] { items.item(4); }, err::kSubscript},
        {"remove absent key", [&] { items.remove("k9"); }, err::kElementNotFound},
        {"remove past the end", [&] { items.remove(4); }, err::kSubscript},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf(c.call), c.number) << c.what;
        // Checked after each case, so a refused call that still added or removed something is
        // reported under its own name.
        EXPECT_EQ(items.count(), 3) << c.what;
    }
    EXPECT_EQ(items.item("k1").text(), "one");
    EXPECT_EQ(items.find("k9"), nullptr);
}

TEST_F(ListFixture, RemovingRenumbersAndFreesTheKeyWhileOtherItemsStayTheSameObjects) {
    // The references are held across the removal of the item between them. Their addresses must
    // not change, while the index of c drops from 3 to 2.
    ListItem& a = items.add(0, "ka", "a");
    items.add(0, "kb", "b");
    ListItem& c = items.add(0, "kc", "c");
    items.remove("kb");
    EXPECT_EQ(&items.item(1), &a);
    EXPECT_EQ(&items.item(2), &c);
    EXPECT_EQ(c.index(), 2);
    EXPECT_FALSE(items.exists("kb"));
    items.add(0, "kb", "b again");  // the key is free again
    // The order at this point is ka, kc, kb, since the key added again went to the end. Removing
    // position 1 leaves kc first.
    items.remove(1);
    EXPECT_EQ(keysOf(items), (std::vector<std::string>{"kc@1", "kb@2"}));
}

TEST_F(ListFixture, NotifiesPositionsBeforeAndAfterEachChange) {
    std::vector<std::string> seen;
    // The count is read inside the notification to pin its timing: an insertion is already
    // counted, an item being removed is still counted, and after the removal it no longer is.
    items.subscribe([&](const ItemChange& c) {
        // The enum value picks the name, so this array must follow the order of the kinds in
        // ItemChange.
        const char* names[] = {"ins", "removing", "removed", "changed", "reset"};
        std::string line = names[static_cast<int>(c.kind)] + std::string(" ") +
                           std::to_string(c.first) + " count " + std::to_string(items.count());
        // While Removing, the item is still there to be read.
        if (c.kind == ItemChange::Kind::Removing) line += " " + items.item(c.first).key();
        seen.push_back(line);
    });
    int props = 0;
    // The control raises Prop::Items once for each of the four calls below, although a removal
    // sends two item notifications. The generation also grows by one per call.
    lst.subscribe([&](Control&, Prop p) { props += p == Prop::Items; });
    uint64_t g0 = items.generation();
    items.add(0, "k1", "one");
    items.add(1, "k0", "zero");
    items.remove("k0");
    items.clear();
    EXPECT_EQ(seen,
              (std::vector<std::string>{"ins 1 count 1", "ins 1 count 2", "removing 1 count 2 k0",
                                        "removed 1 count 1", "reset 0 count 0"}));
    EXPECT_EQ(props, 4);
    EXPECT_EQ(items.generation(), g0 + 4);
}

TEST_F(ListFixture, ItemValuesNotifyTheirPosition) {
    // Two columns are needed because subitem 1 belongs to the second one; a subitem without a
    // column is refused.
    lst.columnHeaders().add(0, "", "Document", 2000);
    lst.columnHeaders().add(0, "", "Modified", 1000);
    items.add(0, "k1", "one");
    items.add(0, "k2", "two");
    std::vector<int> changed;
    items.subscribe([&](const ItemChange& c) {
        if (c.kind == ItemChange::Kind::Changed) changed.push_back(c.first);
    });
    // Text, subitem, tag and check mark each report the position of the item they changed, hence
    // 2, 1, 2, 1.
    items.item("k2").setText("TWO");
    items.item("k1").setSubItem(1, "today");
    items.item("k2").setTag(Variant(int32_t{2}));
    items.item("k1").setChecked(true);
    EXPECT_EQ(changed, (std::vector<int>{2, 1, 2, 1}));
}

TEST(KeyedItemsScale, HundredThousandKeysAddAndLookUp) {
    // Guards the hash lookup against a regression to a scan: with a scan this takes minutes.
    ImageCombo cmb(nullptr, "cmb");
    auto& items = cmb.comboItems();
    // Items go to the end, so the item made from i has index i + 1; k997, for example, is at 998.
    // The loop after this samples every 997th key.
    for (int i = 0; i < 100000; ++i) items.add(0, "k" + std::to_string(i), "item");
    for (int i = 0; i < 100000; i += 997)
        ASSERT_EQ(items.item("k" + std::to_string(i)).index(), i + 1);
}

// ---- ImageCombo ----

TEST(ImageCombo, CodeSelectionShowsTheTextWithoutClickAndRemovalClearsIt) {
    ImageCombo cmb(nullptr, "cmbDataSource");
    int clicks = 0;
    // Selecting by code must not raise a click, so the counter is expected to stay at zero.
    cmb.onClick = [&] { ++clicks; };
    auto& a = cmb.comboItems().add(0, "k12", "Sales");
    a.setTag(Variant("12#$#X#$#Y"));
    // The last argument is the indentation. It is read back below at position 1, where this item
    // moves once k12 has been removed.
    cmb.comboItems().add(0, "k13", "Stock", 0, 0, 1);
    EXPECT_EQ(cmb.selectedItem(), nullptr);
    cmb.setSelectedItem(&a);
    EXPECT_TRUE(a.selected());
    EXPECT_EQ(cmb.text(), "Sales");
    EXPECT_EQ(clicks, 0);
    cmb.comboItems().remove("k12");
    EXPECT_EQ(cmb.selectedItem(), nullptr);
    EXPECT_EQ(cmb.comboItems().item(1).indentation(), 1);
    // Selecting through the item sets the combo's selection too, and clearing the whole collection
    // must drop it just as a single removal does.
    cmb.comboItems().item("k13").setSelected(true);
    cmb.comboItems().clear();
    EXPECT_EQ(cmb.selectedItem(), nullptr);
}

TEST(ImageCombo, PickSelectsFocusesAndClicks) {
    Frame f(nullptr, "fra");
    ImageCombo cmb(&f, "cmbCateg");
    TextBox other(&f, "txt");
    // The focus starts on another control, so the later hasFocus check can hold only if pick moved
    // it.
    other.setFocus();
    cmb.comboItems().add(0, "k0", "< All macros >");
    cmb.comboItems().add(0, "k4", "Finance");
    std::string seenInClick;
    // The handler reads the selection itself, which requires pick to set the selected item before
    // it raises the click.
    cmb.onClick = [&] { seenInClick = cmb.selectedItem()->key(); };
    cmb.pick("k4");
    EXPECT_EQ(seenInClick, "k4");
    EXPECT_EQ(cmb.text(), "Finance");
    EXPECT_TRUE(cmb.hasFocus());
    // An unknown key is refused before the selection is touched, so k4 stays selected.
    EXPECT_EQ(errorOf([&] { cmb.pick("k9"); }), err::kElementNotFound);
    EXPECT_EQ(cmb.selectedItem()->key(), "k4");
}

}  // namespace
}  // namespace qel
