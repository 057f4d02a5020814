// The list view in report view, and what a person can and cannot do with the item controls.
#include "toolkit/list_view.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/toolkit/control_fixture.h"
#include "toolkit/grid.h"
#include "toolkit/image_combo.h"
#include "toolkit/tab_strip.h"
#include "toolkit/tree_view.h"

namespace qel {
namespace {

using testing::errorOf;

// A list with check boxes, four columns and two rows, k12 and k14, each tagged with its number.
// The handlers write a line to the log for each event, so a test can compare the exact events and
// their order, and an empty log proves that none ran.
struct RelatedList : ::testing::Test {
    RelatedList() {
        lstRelated.setCheckboxes(true);
        for (const char* h : {"Document", "Modified", "Path", "Check Out"})
            lstRelated.columnHeaders().add(0, "", h, 1500);
        for (int id : {12, 14}) {
            ListItem& it = lstRelated.listItems().add(0, "k" + std::to_string(id), "Doc");
            // A single blank is not the same as an empty text. Subitem 1 is left unset, so the
            // tests can tell the two apart.
            it.setSubItem(2, " ");
            it.setTag(Variant(int32_t{id}));
        }
        lstRelated.onItemClick = [&](ListItem& it) { log.push_back("click " + it.key()); };
        lstRelated.onItemCheck = [&](ListItem& it) {
            log.push_back("check " + it.key() + (it.checked() ? " on" : " off"));
        };
        lstRelated.onDblClick = [&] { log.push_back("dbl"); };
        lstRelated.onKeyDown = [&](int& code, int shift) {
            log.push_back("key " + std::to_string(code) + " " + std::to_string(shift));
        };
    }
    Frame fraRelated{nullptr, "fraRelated"};
    ListView lstRelated{&fraRelated, "lstRelated"};
    std::vector<std::string> log;
};

TEST_F(RelatedList, SubItemsFollowTheColumns) {
    ListItem& it = lstRelated.listItems().item("k12");
    // A subitem that was never set reads as an empty text. Four columns give subitems 1 to 3, so
    // writing 4 and reading 0 are refused.
    EXPECT_EQ(it.subItem(1), "");
    EXPECT_EQ(it.subItem(2), " ");
    it.setSubItem(3, "Ann Lee");
    EXPECT_EQ(it.subItem(3), "Ann Lee");
    EXPECT_EQ(errorOf([&] { it.setSubItem(4, "x"); }), err::kInvalidProperty);
    EXPECT_EQ(errorOf([&] { it.subItem(0); }), err::kInvalidProperty);
    // Column headers count from 1 and include the first column, so header 4 stands above subitem
    // 3.
    EXPECT_EQ(lstRelated.columnHeaders().item(4).text(), "Check Out");
    EXPECT_EQ(errorOf([&] { lstRelated.columnHeaders().item(1).setWidth(-1); }),
              err::kInvalidProperty);
}

// Rows added whole keep each cell exactly, short or long, and a later change of one cell keeps
// the others.
TEST_F(RelatedList, WholeRowsKeepEveryCellAtAnyLength) {
    const std::string longText(70, 'x');
    // The length must be given: built from the literal alone, the string would end at the zero
    // character and hold just "a".
    const std::string withNul("a\0b", 3);
    const std::vector<std::vector<std::string>> rows = {
        {},
        {"only the first"},
        {"", "", ""},
        {"3/5/2024 2:07:09 PM", " ", "Ann Lee"},
        {"12/31/9999 11:59:59 PM", " ", "Bartholomew Fitzgerald-Smythe"},
        {longText, withNul, longText + "y"},
    };
    // The numbering starts at 101 with the first row, clear of the fixture's k12 and k14, as a
    // repeated key would be refused.
    int id = 100;
    for (const auto& cells : rows) {
        SCOPED_TRACE(cells.empty() ? "no cells" : cells[0]);
        // The views point into the strings of the current row and do not own them. Those strings
        // live in the table above, which outlasts the loop.
        const std::vector<std::string_view> views(cells.begin(), cells.end());
        ++id;
        ListItem& it = lstRelated.listItems().add(0, "k" + std::to_string(id), "Doc",
                                                  std::span<const std::string_view>(views),
                                                  Variant(int32_t{id}));
        for (int i = 1; i <= 3; ++i) {
            // A row may bring fewer cells than there are subitems, and the rest read as empty. The
            // row with one cell is expected to give that text and then two empty ones.
            const std::string expected = i <= static_cast<int>(cells.size()) ? cells[i - 1] : "";
            EXPECT_EQ(it.subItem(i), expected);
            EXPECT_EQ(it.subItemView(i), expected);
        }
        // One cell changes in the row's room, grows far beyond it and shrinks again; the others
        // stay.
        std::vector<std::string> now = cells;
        // Fills the expected row up to three cells, so that cell 2 can be replaced even where the
        // row was added with one cell or none.
        now.resize(3);
        // The middle cell takes lengths of 3, 140, 1 and 0 in turn. Its neighbours are compared
        // after each step, because a wrong shift of the following text would show in cell 3.
        for (const std::string& v :
             {std::string("mid"), longText + longText, std::string("s"), std::string()}) {
            it.setSubItem(2, v);
            now[1] = v;
            for (int i = 1; i <= 3; ++i) EXPECT_EQ(it.subItem(i), now[i - 1]);
        }
        EXPECT_EQ(it.tag().toLong(), id);
    }
}

// A text of the block itself, given back to it, is copied before the block moves.
TEST(SubItemTexts, ATextOfItsOwnBlockIsKeptWhenSetAgain) {
    // After the first set the texts are "abc" and "abc". The second set passes a view that begins
    // inside the block, one character into the second text, and so stores "bc" in the first. With
    // 4 as the last argument, the two texts grow to four and the new ones are empty.
    const std::vector<std::string_view> start = {"abc", "de"};
    SubItemTexts texts{std::span<const std::string_view>(start)};
    texts.set(1, texts[0], 4);
    texts.set(0, texts[1].substr(1), 4);
    ASSERT_EQ(texts.size(), 4U);
    EXPECT_EQ(texts[0], "bc");
    EXPECT_EQ(texts[1], "abc");
    EXPECT_EQ(texts[2], "");
    EXPECT_EQ(texts[3], "");
}

TEST_F(RelatedList, ARowWithMoreCellsThanColumnsIsRefusedWhole) {
    // Four cells meet three subitems. The refusal has to come before anything is stored, so the
    // count, the key and the generation are compared with their state before the call.
    const std::vector<std::string_view> cells = {"a", "b", "c", "d"};
    const uint64_t before = lstRelated.listItems().generation();
    EXPECT_EQ(errorOf([&] {
                  lstRelated.listItems().add(0, "k99", "Doc",
                                             std::span<const std::string_view>(cells), Variant());
              }),
              err::kInvalidProperty);
    EXPECT_EQ(lstRelated.listItems().count(), 2);
    EXPECT_FALSE(lstRelated.listItems().exists("k99"));
    EXPECT_EQ(lstRelated.listItems().generation(), before);
}

TEST_F(RelatedList, APersonClicksTicksDoubleClicksAndPressesKeys) {
    lstRelated.clickItem("k14");
    // Each check call flips the mark, so two calls on k12 log "on" and then "off". They raise the
    // check event without a click event.
    lstRelated.check("k12");
    lstRelated.check("k12");
    lstRelated.check("k14");
    lstRelated.dblClick();
    // Without a second argument the shift state is 0, which gives "key 46 0". The next call passes
    // 1 and is logged as "key 13 1".
    lstRelated.keyDown(key::kDelete);
    lstRelated.keyDown(key::kReturn, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"click k14", "check k12 on", "check k12 off",
                                             "check k14 on", "dbl", "key 46 0", "key 13 1"}));
    EXPECT_EQ(lstRelated.selectedItem()->key(), "k14");
    EXPECT_TRUE(lstRelated.hasFocus());
    EXPECT_EQ(errorOf([&] { lstRelated.clickItem("k99"); }), err::kElementNotFound);
    EXPECT_EQ(errorOf([&] { lstRelated.check("k99"); }), err::kElementNotFound);
}

TEST_F(RelatedList, CodeSelectsAndTicksWithoutEventsAndClearForgetsTheSelection) {
    ListItem& it = lstRelated.listItems().item("k12");
    // The same changes a person could make are made by code here, and the log must stay empty.
    it.setSelected(true);
    it.setChecked(true);
    it.ensureVisible();
    EXPECT_EQ(lstRelated.selectedItem(), &it);
    EXPECT_EQ(lstRelated.scrolledTo(), &it);
    EXPECT_TRUE(log.empty());
    // Both the selection and the scroll target refer to this item. Removing it has to reset the
    // two, or they would point to an item no longer in the list.
    lstRelated.listItems().remove("k12");
    EXPECT_EQ(lstRelated.selectedItem(), nullptr);
    EXPECT_EQ(lstRelated.scrolledTo(), nullptr);
    lstRelated.listItems().item("k14").setSelected(true);
    // Clearing the list drops the rows and the selection but keeps the four column headers.
    lstRelated.clear();
    EXPECT_EQ(lstRelated.selectedItem(), nullptr);
    EXPECT_EQ(lstRelated.listItems().count(), 0);
    EXPECT_EQ(lstRelated.columnHeaders().count(), 4);
}

TEST_F(RelatedList, NoTickingWithoutCheckBoxes) {
    lstRelated.setCheckboxes(false);
    // Without check boxes a tick is refused as an invalid call. The item stays unticked and the
    // check event does not run.
    EXPECT_EQ(errorOf([&] { lstRelated.check("k12"); }), err::kInvalidCall);
    EXPECT_FALSE(lstRelated.listItems().item("k12").checked());
    EXPECT_TRUE(log.empty());
}

// Every person-side call of the item controls is refused while the control, or a container
// above it, is disabled or invisible; nothing changes and no event runs.
TEST(PersonSide, RefusedOnUnreachableControls) {
    Frame fra(nullptr, "fra");
    ImageCombo cmb(&fra, "cmb");
    cmb.comboItems().add(0, "k1", "one");
    ListView lst(&fra, "lst");
    lst.setCheckboxes(true);
    lst.listItems().add(0, "k1", "one");
    TreeView tw(&fra, "tw");
    tw.nodes().add("c1", "one");
    TabStrip ts(&fra, "ts");
    ts.tabs().add(0, "General", "General");
    ts.tabs().add(0, "Macro", "Macro");
    Grid grd(&fra, "grd");
    // Column 1 gets a text editor so that typing is a valid edit, and the refusals below come from
    // the blocked control alone.
    grd.colEditor(1, {.kind = Grid::Editor::Text, .required = 2});

    int events = 0;
    cmb.onClick = [&] { ++events; };
    // Both events take the same handler. It captures the counter by reference, so clicks and ticks
    // add to one total.
    lst.onItemClick = lst.onItemCheck = [&](ListItem&) { ++events; };
    lst.onDblClick = [&] { ++events; };
    lst.onKeyDown = [&](int&, int) { ++events; };
    tw.onNodeClick = [&](Node&) { ++events; };
    tw.onDblClick = [&] { ++events; };
    ts.onClick = [&] { ++events; };
    grd.onCellChange = [&](int, int) { ++events; };

    // Keeps the control next to the call made on it, so the loop can block exactly the control
    // that the call addresses.
    struct Call {
        const char* what;
        Control& control;
        std::function<void()> act;
    };
    const Call calls[] = {
        {"combo pick", cmb, [&] { cmb.pick("k1"); }},
        {"list click", lst, [&] { lst.clickItem("k1"); }},
        {"list double-click", lst, [&] { lst.dblClick(); }},
        {"list key", lst, [&] { lst.keyDown(key::kReturn); }},
        {"list tick", lst, [&] { lst.check("k1"); }},
        {"tree click", tw, [&] { tw.clickNode("c1"); }},
        {"tree double-click", tw, [&] { tw.dblClick(); }},
        {"tab click", ts, [&] { ts.clickTab("Macro"); }},
        {"grid typing", grd, [&] { grd.typeCell(1, 1, "Name"); }},
    };
    enum class Block { DisabledSelf, InvisibleSelf, DisabledContainer, InvisibleContainer };
    // Four kinds of block times nine calls make 36 attempts, each expected to end in kInvalidCall.
    for (Block b : {Block::DisabledSelf, Block::InvisibleSelf, Block::DisabledContainer,
                    Block::InvisibleContainer}) {
        for (const Call& c : calls) {
            if (b == Block::DisabledSelf) c.control.setEnabled(false);
            if (b == Block::InvisibleSelf) c.control.setVisible(false);
            if (b == Block::DisabledContainer) fra.setEnabled(false);
            if (b == Block::InvisibleContainer) fra.setVisible(false);
            EXPECT_EQ(errorOf(c.act), err::kInvalidCall) << c.what << " block " << int(b);
            // All four switches are reset after each call. Otherwise a block left over from one
            // case would refuse the next one and hide a missing check.
            c.control.setEnabled(true);
            c.control.setVisible(true);
            fra.setEnabled(true);
            fra.setVisible(true);
        }
    }
    EXPECT_EQ(events, 0);
    EXPECT_EQ(cmb.selectedItem(), nullptr);
    EXPECT_EQ(lst.selectedItem(), nullptr);
    EXPECT_FALSE(lst.listItems().item("k1").checked());
    EXPECT_EQ(tw.selectedItem(), nullptr);
    // General is the selected tab from the start, so the refused click on Macro must leave it
    // selected.
    EXPECT_EQ(ts.selectedItem()->key(), "General");
    EXPECT_EQ(grd.rows(), 2);
    EXPECT_EQ(grd.cellText(1, 1), "");

    // Reachable again, every call goes through.
    for (const Call& c : calls) EXPECT_EQ(errorOf(c.act), 0) << c.what;
    // Each of the nine calls raises exactly one event, so the total also shows that none of them
    // ran its handler twice.
    EXPECT_EQ(events, static_cast<int>(std::size(calls)));
}

}  // namespace
}  // namespace qel
