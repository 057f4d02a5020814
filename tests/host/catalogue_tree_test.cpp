/*
 * Reads the catalogue into a tree of nodes and checks what the host would show: order, parents,
 * kinds, the bin and check-out names. Tests take a snapshot with read, then reach nodes by name
 * through the fixture or by id through the tree's lookups. Tests that add folders or check a
 * document out read the tree again before they look at the result. Joining a person's names is
 * tested apart, without a catalogue.
 */
#include "host/catalogue_tree.h"

#include <gtest/gtest.h>

#include "tests/host/host_fixture.h"

namespace qel::testing {
namespace {

using host::CatalogueNode;
using host::CatalogueTree;

// Lists direct children only, in tree order, so one comparison checks both content and order.
std::vector<std::string> names(const CatalogueNode& n) {
    std::vector<std::string> out;
    for (const auto& c : n.children) out.push_back(c->name);
    return out;
}

TEST_F(SampleTest, TreeHoldsFoldersFirstThenDocumentsByName) {
    CatalogueTree tree = CatalogueTree::read(app());
    ASSERT_EQ(tree.roots().size(), 1u);
    const CatalogueNode& root = *tree.roots().front();
    EXPECT_EQ(root.id, kRootCategory);
    EXPECT_EQ(names(root), (std::vector<std::string>{"Customers", "Products", "Sales"}));
    const CatalogueNode* sales = node(tree, "Sales");
    ASSERT_NE(sales, nullptr);
    // Reports and stored documents share one name order after the folder: "Sales by region" is a
    // report and "Sales handbook" a stored document.
    EXPECT_EQ(names(*sales), (std::vector<std::string>{"Monthly", "Order lines, simulated",
                                                       "Sales by region", "Sales handbook"}));
    // The row is the zero-based place among all siblings, folders and documents counted together:
    // Monthly has 0, Sales handbook 3.
    for (size_t i = 0; i < sales->children.size(); ++i) {
        EXPECT_EQ(sales->children[i]->row, static_cast<int>(i));
        EXPECT_EQ(sales->children[i]->parent, sales);
    }
    EXPECT_EQ(node(tree, "Sales handbook")->kind, CatalogueNode::Kind::StoredDocument);
    EXPECT_EQ(node(tree, "Sales by region")->kind, CatalogueNode::Kind::Report);
    EXPECT_EQ(node(tree, "Monthly sales")->parent->name, "Monthly");
}

TEST_F(SampleTest, RecycleBinIsKeptApartWithItsContent) {
    CatalogueTree tree = CatalogueTree::read(app());
    ASSERT_NE(tree.recycleBin(), nullptr);
    EXPECT_EQ(tree.recycleBin()->id, kRecycleBin);
    EXPECT_EQ(names(*tree.recycleBin()), (std::vector<std::string>{"Sales summary 2023"}));
    for (const auto& r : tree.roots()) EXPECT_NE(r->id, kRecycleBin);
    EXPECT_TRUE(CatalogueTree::inRecycleBin(node(tree, "Sales summary 2023")));
    EXPECT_FALSE(CatalogueTree::inRecycleBin(node(tree, "Sales by region")));
    // A folder moved into the bin takes what it holds with it.
    int32_t folder = app().CreateCategory(kRecycleBin, "Old");
    // Draft lies two levels down, in Old and not directly in the bin, so inRecycleBin has to look
    // past the direct parent.
    int32_t doc = app().CreateReport(folder, "Draft", 0);
    tree = CatalogueTree::read(app());
    EXPECT_TRUE(CatalogueTree::inRecycleBin(tree.findDocument(doc)));
    EXPECT_EQ(tree.findDocument(doc)->folder()->id, folder);
}

TEST_F(SampleTest, CheckOutTextNamesTheUserWhoHasTheDocument) {
    CatalogueTree tree = CatalogueTree::read(app());
    EXPECT_EQ(tree.findDocument(sample.idCheckedOut)->checkOut, "Mihai Ionescu");
    EXPECT_EQ(tree.findDocument(sample.idShowcase)->checkOut, "");
    // A user with only one name shows that name alone.
    int32_t solo = app().CreateUser(std::nullopt, std::string("Vlad"));
    // The check-out is made in the current user's name, so the switch must come before CheckOut.
    app().setIdCurrentUser(solo);
    ASSERT_TRUE(app().CheckOut(sample.idShowcase));
    tree = CatalogueTree::read(app());
    EXPECT_EQ(tree.findDocument(sample.idShowcase)->checkOut, "Vlad");
}

TEST_F(SampleTest, LookupsFindFoldersAndDocumentsByIdOnly) {
    CatalogueTree tree = CatalogueTree::read(app());
    const CatalogueNode* byRegion = tree.findDocument(sample.idShowcase);
    ASSERT_NE(byRegion, nullptr);
    EXPECT_EQ(byRegion->name, "Sales by region");
    // The bin is not among the roots, yet the lookup by id reaches it and gives the very same
    // node.
    EXPECT_EQ(tree.findFolder(kRecycleBin), tree.recycleBin());
    EXPECT_EQ(tree.findFolder(999), nullptr);
    EXPECT_EQ(tree.findDocument(999), nullptr);
}

TEST_F(PanelTest, AnEmptyCatalogueShowsTheRootAndAnEmptyBin) {
    CatalogueTree tree = CatalogueTree::read(app());
    ASSERT_EQ(tree.roots().size(), 1u);
    EXPECT_TRUE(tree.roots().front()->children.empty());
    ASSERT_NE(tree.recycleBin(), nullptr);
    EXPECT_TRUE(tree.recycleBin()->children.empty());
}

TEST(FullName, JoinsWhatIsThere) {
    EXPECT_EQ(host::fullName("Ana", "Popescu"), "Ana Popescu");
    EXPECT_EQ(host::fullName("", "Popescu"), "Popescu");
    EXPECT_EQ(host::fullName("Ana", ""), "Ana");
    EXPECT_EQ(host::fullName("", ""), "");
}

}  // namespace
}  // namespace qel::testing
