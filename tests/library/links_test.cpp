// Related and where-used links: the lists, the picker's list, replacing and deleting.
#include "tests/library/fixture.h"

namespace qel {
namespace {

using testing::CatalogueTest;
using testing::column;
using testing::errorOf;
using testing::ids;

// Main and Alpha lie in the root category, Beta in a category below it, and Binned in a category
// inside the recycle bin, so tests can tell whether nested bin contents are left out. Alpha alone
// has document type 1. Of the users, Ann has both names and the other only a last name.
class LinksTest : public CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        if (IsSkipped()) return;  // no PostgreSQL server given
        sub = app->CreateCategory(kRootCategory, "Sub");
        binSub = app->CreateCategory(kRecycleBin, "Old stuff");
        main = app->CreateReport(kRootCategory, "Main", 0);
        b = app->CreateReport(sub, "Beta", 0);
        a = app->CreateReport(kRootCategory, "Alpha", 1);
        binned = app->CreateReport(binSub, "Binned", 0);
        ann = app->CreateUser("Ann", "Lee");
        lee = app->CreateUser(std::nullopt, "Lee");
    }
    int32_t sub = 0, binSub = 0, main = 0, a = 0, b = 0, binned = 0, ann = 0, lee = 0;
};

QEL_STORE_TESTS(LinksTest);

TEST_P(LinksTest, LinkedListsCarryNamesModifiedAndCheckOutUser) {
    // Saved as Beta, Alpha but read back as Alpha, Beta: the list is sorted by name and does not
    // keep the order of saving.
    app->SaveRelatedDocuments(ids({b, a}), main);
    app->setIdCurrentUser(ann);
    ASSERT_TRUE(app->CheckOut(a));
    auto rs = app->GetRelatedDocuments(main, false);
    ASSERT_EQ(rs->FieldCount(), 5);
    // By name: Alpha (checked out by Ann Lee), then Beta (nobody).
    EXPECT_EQ(rs->Fields("IdReport"), Variant(a));
    EXPECT_EQ(rs->Fields("Name"), Variant("Alpha"));
    EXPECT_EQ(rs->Fields("Modified").type(), Variant::Type::Date);
    EXPECT_EQ(rs->Fields("UserFName"), Variant("Ann"));
    EXPECT_EQ(rs->Fields("UserLName"), Variant("Lee"));
    rs->MoveNext();
    EXPECT_EQ(rs->Fields("IdReport"), Variant(b));
    EXPECT_TRUE(rs->Fields("UserFName").isNull());
    EXPECT_TRUE(rs->Fields("UserLName").isNull());
    rs->MoveNext();
    EXPECT_TRUE(rs->Eof());

    // This user has no first name, so Beta's first name stays Null although it is now checked out.
    // Null there does not prove that a document is free.
    app->setIdCurrentUser(lee);
    ASSERT_TRUE(app->CheckOut(b));
    auto again = app->GetRelatedDocuments(main, false);
    EXPECT_EQ(column(*again, "UserFName"), (std::vector<std::string>{"Ann", "<null>"}));
    // Reading the links of an unknown document gives an empty list, while saving or deleting links
    // for one is refused.
    EXPECT_TRUE(app->GetRelatedDocuments(9999, false)->Eof());
}

// A zero, a date of 0 and an empty text are values; only a missing one reads as Null.
TEST_P(LinksTest, ZerosAndEmptyTextsAreValuesAndOnlyMissingOnesAreNull) {
    // Written straight into the tables, so the test decides exactly which zero and which empty
    // text are stored.
    execRaw("UPDATE documents SET modified = 0 WHERE id = " + std::to_string(a));
    execRaw("UPDATE users SET first_name = '' WHERE id = " + std::to_string(ann));
    app->setIdCurrentUser(ann);
    ASSERT_TRUE(app->CheckOut(a));
    app->setIdCurrentUser(lee);
    ASSERT_TRUE(app->CheckOut(b));
    // By name: Alpha (a stored document, checked out by Ann), Beta (Lee), Binned, Main.
    EXPECT_EQ(column(*app->GetDocuments(-1), "DocumentType"),
              (std::vector<std::string>{"1", "0", "0", "0"}));
    // column() shows Null as "<null>", which keeps Ann's empty first name in the first row apart
    // from the missing one in the second.
    EXPECT_EQ(column(*app->GetDocuments(-1), "UserFName"),
              (std::vector<std::string>{"", "<null>", "<null>", "<null>"}));
    EXPECT_EQ(column(*app->GetDocuments(-1), "UserLName"),
              (std::vector<std::string>{"Lee", "Lee", "<null>", "<null>"}));
    auto docs = app->GetDocuments(-1);
    // The stored 0 has to come back as a date with the value 0. The next row, Beta, was not
    // touched and shows an ordinary date.
    EXPECT_EQ(docs->Fields("Modified"), Variant::date(0));
    docs->MoveNext();
    EXPECT_FALSE(docs->isNull(docs->FieldIndex("Modified")));
    EXPECT_NE(docs->dateAt(docs->FieldIndex("Modified")), 0);
}

TEST_P(LinksTest, RelatedAndWhereUsedAreIndependentDirectedSets) {
    app->SaveRelatedDocuments(ids({a}), main);
    app->SaveWhereUsedDocuments(ids({b}), main);
    EXPECT_EQ(column(*app->GetRelatedDocuments(main, false), "Name"),
              std::vector<std::string>{"Alpha"});
    EXPECT_EQ(column(*app->GetWhereUsedDocuments(main, false), "Name"),
              std::vector<std::string>{"Beta"});
    // Links are read from their owner only: Alpha does not list main just because main lists
    // Alpha.
    EXPECT_TRUE(app->GetRelatedDocuments(a, false)->Eof());
    EXPECT_TRUE(app->GetWhereUsedDocuments(b, false)->Eof());
}

TEST_P(LinksTest, SaveReplacesTheWholeSetAndDeleteRemovesTheGivenIds) {
    app->SaveRelatedDocuments(ids({a, b}), main);
    // Saving only Beta drops Alpha: the call replaces the set and does not add to it.
    app->SaveRelatedDocuments(ids({b}), main);
    EXPECT_EQ(column(*app->GetRelatedDocuments(main, false), "Name"),
              std::vector<std::string>{"Beta"});
    app->SaveRelatedDocuments(ids({a, b}), main);
    app->DeleteRelatedDocuments(main, ids({a, binned}));  // binned is not linked: ignored
    EXPECT_EQ(column(*app->GetRelatedDocuments(main, false), "Name"),
              std::vector<std::string>{"Beta"});
    // An empty collection is a valid set and clears the links.
    app->SaveRelatedDocuments(Collection(), main);
    EXPECT_TRUE(app->GetRelatedDocuments(main, false)->Eof());
}

TEST_P(LinksTest, PickerListOffersEveryDocumentOutsideTheBinButItself) {
    app->SaveWhereUsedDocuments(ids({b}), main);
    app->setIdCurrentUser(ann);
    ASSERT_TRUE(app->CheckOut(b));
    auto rs = app->GetWhereUsedDocuments(main, true);
    ASSERT_EQ(rs->FieldCount(), 6);
    std::vector<std::string> seen;
    while (!rs->Eof()) {
        Variant linked = rs->Fields("IdDocRelated");
        // Each row becomes name/category/linked/first name, so one comparison covers the order,
        // the link mark and the user. Alpha gives "Alpha/1/-/": root category, not linked, nobody
        // has it checked out.
        seen.push_back(
            rs->Fields("Name").toString() + "/" + rs->Fields("IdCateg").toString() + "/" +
            (linked.isNull() ? "-" : "linked") + "/" +
            (rs->Fields("UserFName").isNull() ? "" : rs->Fields("UserFName").toString()));
        rs->MoveNext();
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Alpha/1/-/",
                                              "Beta/" + std::to_string(sub) + "/linked/Ann"}));
    // The related kind does not see the where-used link.
    EXPECT_EQ(column(*app->GetRelatedDocuments(main, true), "IdDocRelated"),
              (std::vector<std::string>{"<null>", "<null>"}));
}

TEST_P(LinksTest, BadLinksAreRefusedAndChangeNothing) {
    // A good link is stored first, so a refused call that had already cleared the old set would
    // show. In the first two cases Beta comes before the bad id, so a save that stored links one
    // by one would leave Beta behind.
    app->SaveRelatedDocuments(ids({a}), main);
    Collection text;
    text.Add(Variant("k12"));
    struct Case {
        const char* what;
        std::function<void()> call;
        int32_t number;
    };
    const Case cases[] = {
        {"self",
         [&] {
             app->SaveRelatedDocuments(ids({b, main}), main);
         },
         liberr::kInvalidValue},
        {"unknown linked",
         [&] {
             app->SaveRelatedDocuments(ids({b, 9999}), main);
         },
         liberr::kNotFound},
        {"unknown owner", [&] { app->SaveRelatedDocuments(ids({b}), 9999); }, liberr::kNotFound},
        {"not an id", [&] { app->SaveRelatedDocuments(text, main); }, liberr::kInvalidValue},
        {"delete unknown owner", [&] { app->DeleteRelatedDocuments(9999, ids({a})); },
         liberr::kNotFound},
    };
    // The list is checked after each case, which ties a lost or added link to the call that caused
    // it.
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf(c.call), c.number) << c.what;
        EXPECT_EQ(column(*app->GetRelatedDocuments(main, false), "Name"),
                  std::vector<std::string>{"Alpha"})
            << c.what;
    }
}

TEST_P(LinksTest, DeletingADocumentForGoodRemovesLinksFromAndToIt) {
    app->SaveRelatedDocuments(ids({a, b}), main);
    app->SaveWhereUsedDocuments(ids({main}), a);
    // The first delete only moves the document to the bin and the second removes it, so the
    // related list goes from 2 entries to 1 only after the second.
    ASSERT_TRUE(app->DeleteReport(a));  // to the recycle bin: links stay
    EXPECT_EQ(column(*app->GetRelatedDocuments(main, false), "Name").size(), 2u);
    ASSERT_TRUE(app->DeleteReport(a));  // for good
    EXPECT_EQ(column(*app->GetRelatedDocuments(main, false), "Name"),
              std::vector<std::string>{"Beta"});
    // The same two steps for the owner of the links: its list is empty afterwards, although Beta
    // itself still exists.
    ASSERT_TRUE(app->DeleteReport(main));
    ASSERT_TRUE(app->DeleteReport(main));
    EXPECT_TRUE(app->GetRelatedDocuments(main, false)->Eof());
}

}  // namespace
}  // namespace qel
