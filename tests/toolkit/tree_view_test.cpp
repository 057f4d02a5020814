// The tree view: keyed nodes placed by relationship, removal with the whole subtree, nodes by
// position through the cached cursor, images checked against the image list, selection.
#include "toolkit/tree_view.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>
#include "tests/toolkit/control_fixture.h"

namespace qel {
namespace {

using testing::errorOf;

// The tests compare this with keys in position order, separated by spaces, as in "c1 c3 c4".
// Position order and sibling order differ as soon as a node is placed before an earlier one, so
// the tests look at both, here and through childKeys.
std::string keysByPosition(const TreeNodes& nodes) { return testing::joinedKeys(nodes); }

// The children of a node (or the top level), in sibling order.
std::string childKeys(const TreeNodes& nodes, const Node* parent) {
    std::string out;
    // A null parent is valid and starts the walk at the first top node. The walk then follows
    // next() alone, so it lists one level and not what lies deeper; a level without nodes gives an
    // empty text.
    for (const Node* c = parent ? parent->child() : nodes.firstTop(); c; c = c->next())
        out += (out.empty() ? "" : " ") + c->key();
    return out;
}

// The order of the members matters: the image list and the view take the form's address, and nodes
// refers into the view. Each must be built after what it uses, and is destroyed before it.
struct TreeFixture : ::testing::Test {
    TreeFixture() {
        // Fourteen images make 1 to 14 the valid numbers, so 15 is the first one past the list.
        // The refusal tests rely on that edge.
        for (int i = 0; i < 14; ++i) ImageList1.add("image " + std::to_string(i + 1));
        twRep.setImageList(&ImageList1);
    }
    Frame form{nullptr, "frmReports"};
    ImageList ImageList1{&form, "ImageList1"};
    TreeView twRep{&form, "twRep"};
    TreeNodes& nodes = twRep.nodes();
};

TEST_F(TreeFixture, PlacesNodesByRelationshipAndKeepsPositionsInOrderOfAdding) {
    // The siblings under c1 grow step by step: c3 c4, then c5 goes to the front, c6 behind c3, c7
    // ahead of c4 and c8 to the end, which gives c5 c3 c6 c7 c4 c8. Each placement names a
    // relative that an earlier line has added, so the lines can't be reordered freely.
    nodes.add("c1", "Reports", 8, 9);
    nodes.add("c1", Relationship::Child, "c3", "Sales", 1, 2);
    nodes.add("c1", Relationship::Child, "c4", "Stock");
    nodes.add("c3", Relationship::First, "c5", "first sibling of c3");
    nodes.add("c3", Relationship::Next, "c6", "after c3");
    nodes.add("c4", Relationship::Previous, "c7", "before c4");
    nodes.add("c4", Relationship::Last, "c8", "last sibling of c4");
    nodes.add("", Relationship::First, "c0", "new first top node");
    nodes.add("c9", "second top node");

    EXPECT_EQ(childKeys(nodes, nullptr), "c0 c1 c9");
    EXPECT_EQ(childKeys(nodes, &nodes.item("c1")), "c5 c3 c6 c7 c4 c8");
    EXPECT_EQ(nodes.item("c1").children(), 6);
    EXPECT_EQ(nodes.item("c6").parent(), &nodes.item("c1"));
    EXPECT_EQ(nodes.item("c9").parent(), nullptr);
    // Positions follow the order of adding alone. c0 comes first among the top nodes but is the
    // eighth node added, so it is eighth here.
    EXPECT_EQ(keysByPosition(nodes), "c1 c3 c4 c5 c6 c7 c8 c0 c9");
    // Positions count from 1: c1 is 1 and c3, the second node added, is 2.
    EXPECT_EQ(nodes.item(2).key(), "c3");
    EXPECT_EQ(nodes.item("c3").image(), 1);
    EXPECT_EQ(nodes.item("c3").selectedImage(), 2);
}

TEST_F(TreeFixture, RefusesAbsentRelativesRepeatedKeysAndImagesOutsideTheList) {
    nodes.add("c1", "Reports");
    struct Case {
        const char* what;
        std::function<void()> call;
        int number;
    };
    // The cases share one tree, which works because a refused call must leave it as it was. If a
    // failed add kept its c5, the later cases that expect c5 to be absent would fail too.
    const Case cases[] = {
        {"absent relative", [&] { nodes.add("c99", Relationship::Child, "c5", "x"); },
         err::kElementNotFound},
        {"repeated key", [&] { nodes.add("c1", Relationship::Child, "c1", "x"); },
         err::kKeyNotUnique},
        {"image past the list", [&] { nodes.add("c1", Relationship::Child, "c5", "x", 15); },
         err::kIndexOutOfBounds},
        {"negative selected image", [&] { nodes.add("c1", Relationship::Child, "c5", "x", 1, -1); },
         err::kIndexOutOfBounds},
        {"set image past the list", [&] { nodes.item("c1").setImage(15); }, err::kIndexOutOfBounds},
        {"absent key", [&] { nodes.item("c5"); }, err::kElementNotFound},
        {"position past the end", [&] { nodes.item(2); }, err::kSubscript},
        {"remove absent key", [&] { nodes.remove("c5"); }, err::kElementNotFound},
    };
    // Besides the error number, each round checks that c1 is still alone and childless, so a node
    // linked in before its images were checked would show up here.
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf(c.call), c.number) << c.what;
        EXPECT_EQ(nodes.count(), 1) << c.what;
        EXPECT_EQ(nodes.item("c1").children(), 0) << c.what;
    }
    // The refused setImage(15) must not have stored its number: c1 was added without an image and
    // still reads 0.
    EXPECT_EQ(nodes.item("c1").image(), 0);

    // Without an image list, an image number is refused with an error of its own and not as out of
    // range, and the node is not kept.
    TreeView bare(nullptr, "bare");
    EXPECT_EQ(errorOf([&] { bare.nodes().add("r1", "x", 12, 12); }), err::kNoImageList);
    EXPECT_EQ(bare.nodes().count(), 0);
}

TEST_F(TreeFixture, AddsUnderARelativeAlreadyHeldAsUnderItsKey) {
    // The returned references are used as relatives after further adds, so a node must keep its
    // address while others are added.
    Node& c1 = nodes.add("c1", "Reports");
    Node& c3 = nodes.add(c1, Relationship::Child, "c3", "Sales", 1, 2);
    // Previous puts c2 ahead of c3 among the siblings, while by position it comes third, after c1
    // and c3.
    nodes.add(c3, Relationship::Previous, "c2", "before Sales");
    nodes.add(c1, Relationship::Child, "r9", "last child");
    EXPECT_EQ(childKeys(nodes, &c1), "c2 c3 r9");
    EXPECT_EQ(nodes.item("c3").parent(), &c1);
    EXPECT_EQ(keysByPosition(nodes), "c1 c3 c2 r9");

    // The same refusals as by key, and a node of another tree is no relative.
    TreeView other(&form, "other");
    other.setImageList(&ImageList1);
    // This node belongs to another view's nodes. Taking it as a relative would link two trees
    // together, so the add below must fail and leave both counts as they are.
    Node& foreign = other.nodes().add("x1", "elsewhere");
    EXPECT_EQ(errorOf([&] { nodes.add(c1, Relationship::Child, "c3", "again"); }),
              err::kKeyNotUnique);
    EXPECT_EQ(errorOf([&] { nodes.add(c1, Relationship::Child, "c5", "x", 15); }),
              err::kIndexOutOfBounds);
    EXPECT_EQ(errorOf([&] { nodes.add(foreign, Relationship::Child, "c5", "x"); }),
              err::kInvalidCall);
    EXPECT_EQ(nodes.count(), 4);
    EXPECT_EQ(other.nodes().count(), 1);
}

TEST_F(TreeFixture, NodesRemovedAndAddedManyTimesKeepTheirTextsAndKeys) {
    // Removed nodes' room is taken again by later ones; none may show another's text.
    for (int round = 0; round < 3; ++round) {
        Node& top = nodes.add("t" + std::to_string(round), "top");
        // The same top reference serves for 1200 adds, so it must stay valid however much room the
        // nodes take meanwhile.
        for (int i = 0; i < 1200; ++i)
            nodes.add(top, Relationship::Child,
                      "n" + std::to_string(round) + "_" + std::to_string(i),
                      "text of " + std::to_string(i) + " in round " + std::to_string(round));
        // Rounds 0 and 1 are removed whole and round 2 stays: one top node and its 1200 children
        // make the 1201 counted below.
        if (round < 2) nodes.remove(top);
    }
    EXPECT_EQ(nodes.count(), 1201);
    EXPECT_EQ(nodes.item("n2_1199").text(), "text of 1199 in round 2");
    EXPECT_FALSE(nodes.exists("n1_5"));
    nodes.clear();
    // After clear() positions start again at 1, and the new node shows its own text and not one
    // left from before.
    nodes.add("a", "after clearing");
    EXPECT_EQ(nodes.item(1).text(), "after clearing");
}

TEST_F(TreeFixture, ABatchAnnouncesItsValueChangesOnceAndMovesAtOnce) {
    Node& top = nodes.add("c1", "Reports");
    for (int i = 1; i <= 3; ++i) nodes.add(top, Relationship::Child, "r" + std::to_string(i), "x");
    // Each note is kept as the kind's number and the node's key, with "-" where the change names
    // no node, as at the end of a batch.
    std::vector<std::string> heard;
    nodes.subscribe(
        [&](const NodeChange& c) {
            heard.push_back(std::to_string(static_cast<int>(c.kind)) + ":" +
                            (c.node ? c.node->key() : "-"));
        },
        false);
    int items = 0;
    // The comparison adds 1 for an Items note and 0 for other properties, so the view's own
    // announcements are counted beside those of the nodes.
    twRep.subscribe([&](Control&, Prop p) { items += p == Prop::Items; });
    const std::string changed = std::to_string(static_cast<int>(ItemChange::Kind::Changed));
    {
        TreeNodes::Batch batch(nodes);
        {
            TreeNodes::Batch inner(nodes);
            // Three nodes change inside the inner batch. Its end must stay silent, because the
            // outer batch is still open and gathers the changes.
            for (int i = 1; i <= 3; ++i) nodes.item("r" + std::to_string(i)).setImages(12, 12);
        }
        EXPECT_TRUE(heard.empty());  // the inner batch's end is not the last
        top.setExpanded(true);       // rows move: heard at once
        EXPECT_EQ(heard, (std::vector<std::string>{changed + ":c1"}));
        nodes.item("r2").setText("renamed");
        // Image 1 is valid and 99 is not. Both must be checked before either is stored, so r3
        // keeps 12 and 12 and does not end up with a new image beside its old selected one.
        EXPECT_EQ(errorOf([&] { nodes.item("r3").setImages(1, 99); }), err::kIndexOutOfBounds);
    }
    // Two notes in all: the expansion, heard at once with its node, and one at the end of the
    // outer batch for the three image changes and the rename together. The view's Items count of 2
    // matches them.
    EXPECT_EQ(heard, (std::vector<std::string>{changed + ":c1", changed + ":-"}));
    EXPECT_EQ(items, 2);
    EXPECT_EQ(nodes.item("r3").image(), 12);
    EXPECT_EQ(nodes.item("r3").selectedImage(), 12);
    EXPECT_EQ(nodes.item("r2").text(), "renamed");

    // A batch that changed nothing says nothing; outside one each change is heard.
    heard.clear();
    { TreeNodes::Batch idle(nodes); }
    EXPECT_TRUE(heard.empty());
    nodes.item("r1").setImages(13, 13);
    EXPECT_EQ(heard, (std::vector<std::string>{changed + ":r1"}));
}

// The end of a batch tells which kinds of values its changes concerned, so that a view can
// repaint only what they show; a change that left a value as it was counts for nothing.
TEST_F(TreeFixture, ABatchTellsWhichKindsOfValuesItChanged) {
    nodes.add("r1", "one", 12, 12);
    nodes.add("r2", "two", 12, 12);
    std::vector<unsigned> heard;
    nodes.subscribe([&](const NodeChange& c) { heard.push_back(c.values); }, false);
    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<unsigned> expected;
    };
    // The cases run in order on the same two nodes, and each starts from the values the former
    // left. "ticks" leaves r2's selected image at 12, so the next case can change it to 13; "same
    // values" repeats the 12, 12 and "uno" set before it. Reordering the cases would change what
    // they expect.
    const Case cases[] = {
        {"ticks",
         [&] {
             nodes.item("r1").setImages(13, 13);
             nodes.item("r2").setImage(13);
         },
         {NodeChange::Images}},
        {"selected image", [&] { nodes.item("r2").setSelectedImage(13); }, {NodeChange::Images}},
        {"rename", [&] { nodes.item("r1").setText("uno"); }, {NodeChange::Text}},
        {"tag", [&] { nodes.item("r2").setTag(Variant(int32_t{7})); }, {NodeChange::Tag}},
        {"rename and tick",
         [&] {
             nodes.item("r2").setText("dos");
             nodes.item("r1").setImages(12, 12);
         },
         {NodeChange::Text | NodeChange::Images}},
        {"same values",
         [&] {
             nodes.item("r1").setImages(12, 12);
             nodes.item("r1").setText("uno");
         },
         {}},
    };
    for (const Case& c : cases) {
        heard.clear();
        {
            // The block closes before the expectation, because the batch speaks when it is
            // destroyed. An empty expected list means that no note comes at all, not one with no
            // kinds.
            TreeNodes::Batch batch(nodes);
            c.change();
        }
        EXPECT_EQ(heard, c.expected) << c.what;
    }
    // Outside a batch a node's change may concern anything.
    heard.clear();
    // r1 was left at 12, so 13 is a real change. The note then carries all kinds, though only the
    // images differ.
    nodes.item("r1").setImages(13, 13);
    EXPECT_EQ(heard, std::vector<unsigned>{NodeChange::AllValues});
}

TEST_F(TreeFixture, RemovesANodeWithItsWholeSubtreeAndFreesTheirKeys) {
    nodes.add("c1", "Reports");
    nodes.add("c1", Relationship::Child, "c2", "Hidden");
    nodes.add("c2", Relationship::Child, "c20", "under c2");
    nodes.add("c20", Relationship::Child, "r7", "deep report");
    nodes.add("c2", Relationship::Child, "r8", "report in c2");
    nodes.add("c1", Relationship::Child, "c3", "Sales");
    nodes.add("c3", Relationship::Child, "r9", "report in c3");
    nodes.add("c4", "second top");

    // r7 lies two levels below c2, so removing c2 must clear a selection that is neither the
    // removed node nor one of its direct children.
    twRep.setSelectedItem(&nodes.item("r7"));
    int selectionNotes = 0;
    twRep.subscribe([&](Control&, Prop p) { selectionNotes += p == Prop::Selection; });

    nodes.remove("c2");
    // Eight nodes less c2, c20, r7 and r8 leave four, and the positions close up without changing
    // their order.
    EXPECT_EQ(keysByPosition(nodes), "c1 c3 r9 c4");
    EXPECT_EQ(nodes.count(), 4);
    EXPECT_EQ(childKeys(nodes, &nodes.item("c1")), "c3");
    EXPECT_EQ(nodes.item("c1").children(), 1);
    for (const char* k : {"c2", "c20", "r7", "r8"}) EXPECT_FALSE(nodes.exists(k)) << k;
    EXPECT_EQ(twRep.selectedItem(), nullptr);
    // Four nodes go, but the view speaks of its selection once.
    EXPECT_EQ(selectionNotes, 1);

    // The freed keys can be used again, and positions go on in order of adding.
    nodes.add("c3", Relationship::Child, "c2", "back again");
    EXPECT_EQ(keysByPosition(nodes), "c1 c3 r9 c4 c2");
    // By now c2 is under c3, so it goes with c1, c3 and r9, and c4 alone is left.
    nodes.remove(1);  // c1 and everything under it
    EXPECT_EQ(keysByPosition(nodes), "c4");
    EXPECT_EQ(childKeys(nodes, nullptr), "c4");
    nodes.remove("c4");
    EXPECT_EQ(nodes.count(), 0);
    EXPECT_EQ(nodes.firstTop(), nullptr);
    EXPECT_EQ(nodes.topCount(), 0);
}

TEST_F(TreeFixture, PositionsStayRightAcrossRemovalsAndRandomAccess) {
    // 20 parents with 5 children each, added parent by parent.
    std::vector<std::string> expected;
    // Each parent takes six places, itself and five children. Parent p is therefore at index 6p of
    // expected and at position 6p + 1 in the tree.
    for (int p = 0; p < 20; ++p) {
        std::string pk = "c" + std::to_string(p);
        nodes.add(pk, "parent");
        expected.push_back(pk);
        for (int c = 0; c < 5; ++c) {
            std::string ck = "r" + std::to_string(p * 5 + c);
            nodes.add(pk, Relationship::Child, ck, "child");
            expected.push_back(ck);
        }
    }
    // A failed ASSERT leaves only this lambda, so the test goes on with its later steps. The text
    // in when tells which check failed.
    auto check = [&](const char* when) {
        ASSERT_EQ(nodes.count(), static_cast<int>(expected.size())) << when;
        // Jumping (first near where the cursor was left), forward and backward walks all go
        // through the cursor.
        for (int i : {50, 52, 7, 3, nodes.count(), 1, nodes.count() / 2})
            ASSERT_EQ(nodes.item(i).key(), expected[i - 1]) << when << " jump " << i;
        for (int i = 1; i <= nodes.count(); ++i)
            ASSERT_EQ(nodes.item(i).key(), expected[i - 1]) << when << " forward " << i;
        for (int i = nodes.count(); i >= 1; --i)
            ASSERT_EQ(nodes.item(i).key(), expected[i - 1]) << when << " backward " << i;
    };
    check("filled");
    // Position 50 lies behind c6's block, at positions 37 to 42. Once that is gone, what the
    // cursor remembers is six too high, and the check would meet wrong keys if it were not
    // corrected.
    nodes.item(50);  // leave the cursor on a node behind what goes next
    nodes.remove("c6");
    // c6 is at index 36 and its five children at 37 to 41, so the end of the erased range is 42.
    expected.erase(expected.begin() + 36, expected.begin() + 42);
    check("after removing c6");
    nodes.item(52);
    nodes.remove(nodes.count());  // the last child of the last parent
    expected.pop_back();
    check("after removing the last");
}

TEST_F(TreeFixture, NotifiesRowsAmongSiblingsAroundAddAndRemove) {
    nodes.add("c1", "Reports");
    nodes.add("c1", Relationship::Child, "c3", "Sales");
    std::vector<std::string> seen;
    nodes.subscribe([&](const NodeChange& c) {
        // The kind's number picks the name, so this list must keep the order of the kinds in
        // NodeChange.
        const char* names[] = {"ins", "removing", "removed", "changed", "reset"};
        seen.push_back(std::string(names[static_cast<int>(c.kind)]) + " " +
                       (c.node ? c.node->key() : "-") + " under " +
                       (c.parent ? c.parent->key() : "top") + " row " + std::to_string(c.row));
    });
    nodes.add("c1", Relationship::Child, "c4", "Stock");
    // c5 goes in at row 2 and pushes c4 to row 3, which is the row c4's later change reports. Rows
    // count from 1 among the siblings.
    nodes.add("c4", Relationship::Previous, "c5", "between");
    nodes.item("c4").setImage(12);
    // A removal is heard twice: before, while the node can still be read, and after, when only its
    // parent and its former row can be told.
    nodes.remove("c5");
    nodes.clear();
    EXPECT_EQ(seen,
              (std::vector<std::string>{"ins c4 under c1 row 2", "ins c5 under c1 row 2",
                                        "changed c4 under c1 row 3", "removing c5 under c1 row 2",
                                        "removed - under c1 row 2", "reset - under top row 0"}));
}

TEST_F(TreeFixture, SelectionEnsureVisibleAndDoubleClick) {
    nodes.add("c1", "Reports");
    nodes.add("c1", Relationship::Child, "c3", "Sales");
    nodes.add("c3", Relationship::Child, "r5", "Report", 13, 13);
    int dbl = 0;
    bool expandedInHandler = false;
    twRep.onDblClick = [&] {
        ++dbl;
        // The handler notes the state while it runs, which shows that the node has already been
        // collapsed when the program's own code is called.
        expandedInHandler = nodes.item("c3").expanded();
    };
    // r5 is hidden until both of its ancestors are open, so c1 and c3 are expanded; the double
    // click below then finds c3 open.
    twRep.ensureVisible(nodes.item("r5"));
    EXPECT_TRUE(nodes.item("c1").expanded());
    EXPECT_TRUE(nodes.item("c3").expanded());
    EXPECT_EQ(twRep.scrolledTo(), &nodes.item("r5"));

    std::string clicked;
    twRep.onNodeClick = [&](Node& n) { clicked = n.key(); };
    twRep.clickNode("c3");
    EXPECT_EQ(clicked, "c3");
    EXPECT_TRUE(nodes.item("c3").selected());
    twRep.dblClick();  // a node with children collapses
    EXPECT_EQ(dbl, 1);
    EXPECT_FALSE(expandedInHandler);
    // c3 is collapsed at this point, and yet r5 can be clicked by its key: clickNode does not need
    // the row to be showing.
    twRep.clickNode("r5");
    twRep.dblClick();  // a leaf stays as it is
    EXPECT_FALSE(nodes.item("r5").expanded());
    EXPECT_EQ(dbl, 2);

    nodes.clear();
    // The selected node and the scrolled-to node are kept as pointers. Both must become null when
    // the nodes go, or they would point at nodes that no longer exist.
    EXPECT_EQ(twRep.selectedItem(), nullptr);
    EXPECT_EQ(twRep.scrolledTo(), nullptr);
    EXPECT_EQ(errorOf([&] { twRep.clickNode("r5"); }), err::kElementNotFound);
}

}  // namespace
}  // namespace qel
