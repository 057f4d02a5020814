// Administration for the host: folders, documents, check-out, users, storage mode.
#include "tests/library/fixture.h"

namespace qel {
namespace {

using testing::CatalogueTest;
using testing::column;
using testing::errorOf;

TEST_P(CatalogueTest, CategoriesComeParentFirstAfterMovesAndRenames) {
    int32_t late = app->CreateCategory(kRootCategory, "Late");
    int32_t child = app->CreateCategory(late, "Child");
    int32_t top = app->CreateCategory(kRootCategory, "Aardvark");
    // Move the older folder below a newer one: ids no longer give the order.
    app->MoveCategory(late, top);
    app->RenameCategory(child, "A child");
    auto rs = app->GetCategories(-1, 0, 0);
    std::vector<std::string> order;
    std::map<int32_t, bool> seen;
    while (!rs->Eof()) {
        int32_t id = rs->Fields("IdCateg").toLong();
        Variant parent = rs->Fields("IdParent");
        if (!parent.isNull()) {
            EXPECT_TRUE(seen[parent.toLong()]) << "parent after child " << id;
        }
        seen[id] = true;
        order.push_back(rs->Fields("Name").toString());
        rs->MoveNext();
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"Recycle Bin", "Reports", "Aardvark", "Late", "A child"}));
    EXPECT_EQ(column(*app->GetCategories(top, 0, 0), "Name"),
              (std::vector<std::string>{"Aardvark", "Late", "A child"}));
    EXPECT_EQ(column(*app->GetCategories(-1, 1, 0), "Name"),
              (std::vector<std::string>{"Recycle Bin", "Reports"}));
    EXPECT_EQ(errorOf([&] { app->GetCategories(-1, 0, 1); }), liberr::kInvalidValue);
}

TEST_P(CatalogueTest, FolderChangesThatWouldBreakTheTreeAreRefused) {
    int32_t a = app->CreateCategory(kRootCategory, "A");
    int32_t b = app->CreateCategory(a, "B");
    EXPECT_EQ(errorOf([&] { app->MoveCategory(a, b); }), liberr::kInvalidValue);
    EXPECT_EQ(errorOf([&] { app->MoveCategory(a, a); }), liberr::kInvalidValue);
    EXPECT_EQ(errorOf([&] { app->MoveCategory(kRecycleBin, a); }), liberr::kInvalidValue);
    EXPECT_EQ(errorOf([&] { app->MoveCategory(a, 9999); }), liberr::kNotFound);
    EXPECT_EQ(errorOf([&] { app->CreateCategory(9999, "X"); }), liberr::kNotFound);
    EXPECT_EQ(errorOf([&] { app->DeleteCategory(kRootCategory); }), liberr::kInvalidValue);
    EXPECT_EQ(errorOf([&] { app->RenameCategory(a, "x#$#"); }), liberr::kInvalidText);

    EXPECT_FALSE(app->DeleteCategory(a));  // holds B
    int32_t r = app->CreateReport(b, "R", 0);
    EXPECT_FALSE(app->DeleteCategory(b));  // holds a report
    app->MoveReport(r, kRootCategory);
    EXPECT_TRUE(app->DeleteCategory(b));
    EXPECT_TRUE(app->DeleteCategory(a));
    EXPECT_FALSE(app->GetCategory(a, false));
}

TEST_P(CatalogueTest, DocumentTypesAndDeletionThroughTheRecycleBin) {
    int32_t doc = app->CreateReport(kRootCategory, "Manual", 1);
    EXPECT_EQ(app->GetDocumentType(doc), 1);
    app->SetDocumentType(doc, 0);
    EXPECT_EQ(app->GetDocumentType(doc), 0);
    EXPECT_EQ(errorOf([&] { app->SetDocumentType(doc, 2); }), liberr::kInvalidValue);
    EXPECT_EQ(errorOf([&] { app->CreateReport(kRootCategory, "X", 5); }), liberr::kInvalidValue);
    EXPECT_EQ(errorOf([&] { app->GetDocumentType(9999); }), liberr::kNotFound);

    ASSERT_TRUE(app->DeleteReport(doc));
    EXPECT_EQ(app->GetReport(doc, true)->IdCateg(), kRecycleBin);
    EXPECT_EQ(column(*app->GetDocuments(kRecycleBin), "Name"), std::vector<std::string>{"Manual"});
    ASSERT_TRUE(app->DeleteReport(doc));
    EXPECT_FALSE(app->GetReport(doc, false));
    EXPECT_EQ(errorOf([&] { app->DeleteReport(doc); }), liberr::kNotFound);
}

TEST_P(CatalogueTest, CheckOutLocksForEveryoneElseIncludingNobody) {
    int32_t r = app->CreateReport(kRootCategory, "R", 0);
    int32_t ann = app->CreateUser("Ann", "Lee");
    int32_t bob = app->CreateUser("Bob", "Ray");
    EXPECT_EQ(app->IdCurrentUser(), 0);
    EXPECT_EQ(errorOf([&] { app->CheckOut(r); }), liberr::kRequired);
    EXPECT_EQ(errorOf([&] { app->setIdCurrentUser(9999); }), liberr::kNotFound);
    EXPECT_FALSE(app->IsReportLocked(r));
    EXPECT_FALSE(app->IsReportLocked(9999));

    app->setIdCurrentUser(ann);
    ASSERT_TRUE(app->CheckOut(r));
    EXPECT_EQ(app->CheckedOutBy(r), ann);
    EXPECT_FALSE(app->IsReportLocked(r));
    app->setIdCurrentUser(bob);
    EXPECT_TRUE(app->IsReportLocked(r));
    EXPECT_FALSE(app->CheckOut(r));
    EXPECT_FALSE(app->CheckIn(r));
    EXPECT_FALSE(app->DeleteReport(r));
    app->setIdCurrentUser(0);
    EXPECT_TRUE(app->IsReportLocked(r));

    app->setIdCurrentUser(ann);
    ASSERT_TRUE(app->CheckIn(r));
    EXPECT_EQ(app->CheckedOutBy(r), 0);
    app->setIdCurrentUser(bob);
    EXPECT_FALSE(app->IsReportLocked(r));
}

TEST_P(CatalogueTest, UsersAndStorageModePersist) {
    int32_t lastOnly = app->CreateUser(std::nullopt, "Zed");
    app->CreateUser("Amy", "Adams");
    EXPECT_EQ(errorOf([&] { app->CreateUser("a#$#", std::nullopt); }), liberr::kInvalidText);
    app->setStorageMode(2);
    app = openApp();
    EXPECT_EQ(app->StorageMode(), 2);
    auto users = app->GetUsers();
    EXPECT_EQ(column(*users, "UserLName"), (std::vector<std::string>{"Adams", "Zed"}));
    auto again = app->GetUsers();
    again->MoveNext();
    EXPECT_EQ(again->Fields("IdUser"), Variant(lastOnly));
    EXPECT_TRUE(again->Fields("UserFName").isNull());
}

}  // namespace
}  // namespace qel
