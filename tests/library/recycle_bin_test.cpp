// The recycle bin (restore, empty), what links to a document or a macro before it goes, and the
// users of a catalogue (rename, remove), on both stores.
#include "tests/library/fixture.h"

namespace qel {
namespace {

using testing::CatalogueTest;
using testing::errorOf;
using testing::ids;

// Checks the way into and out of the recycle bin, the lists of what points at a document or macro,
// and the renaming and removal of users. Where a document lies is read from the store through
// folderOf(), so a test does not rest on a call's return value alone. A check-out belongs to
// whoever is current at the time, so the order of setIdCurrentUser() and CheckOut() decides who
// holds a document. errorFrom() returns the whole error where its text matters, and names()
// reduces rows to names for comparing order.
std::vector<std::string> names(const std::vector<IdName>& rows) {
    std::vector<std::string> out;
    for (const IdName& r : rows) out.push_back(r.name);
    return out;
}

// Runs body and returns the Error it throws. When nothing is thrown the result has number 0, so
// the caller's comparison with a real error number fails. Exceptions of other types pass through.
Error errorFrom(const std::function<void()>& body) {
    try {
        body();
    } catch (const Error& e) {
        return e;
    }
    return Error(0, "no error", "");
}

// The report must exist, in the bin or elsewhere, because the store's answer is used directly.
int32_t folderOf(Application& app, int32_t idReport) {
    return app.store()->report(idReport)->idCateg;
}

TEST_P(CatalogueTest, ARestoredDocumentGoesBackToItsFolderOrToTheRootWhenThatIsGone) {
    const int32_t sales = app->CreateCategory(kRootCategory, "Sales");
    const int32_t north = app->CreateCategory(sales, "North");
    const int32_t kept = app->CreateReport(north, "Kept folder", 0);
    const int32_t orphan = app->CreateReport(north, "Gone folder", 0);
    const int32_t moved = app->CreateReport(sales, "Moved in", 1);

    ASSERT_TRUE(app->DeleteReport(kept));
    EXPECT_EQ(folderOf(*app, kept), kRecycleBin);
    // RestoreReport() returns the folder the document went to, which is checked against the store
    // on the next line.
    EXPECT_EQ(app->RestoreReport(kept), north);
    EXPECT_EQ(folderOf(*app, kept), north);

    // A move into the bin remembers the folder as a delete does.
    app->MoveReport(moved, kRecycleBin);
    EXPECT_EQ(app->RestoreReport(moved), sales);

    // The folder it came from is deleted while it waits in the bin: it goes to the root.
    ASSERT_TRUE(app->DeleteReport(orphan));
    ASSERT_TRUE(app->DeleteReport(kept));
    ASSERT_TRUE(app->DeleteCategory(north)) << "the bin's memory of a folder does not keep it";
    // North's parent, Sales, still exists, but the document goes to the root and not to the
    // nearest folder left.
    EXPECT_EQ(app->RestoreReport(orphan), kRootCategory);
    EXPECT_EQ(folderOf(*app, orphan), kRootCategory);

    // Only what is in the bin can be restored; another user's check-out keeps it there.
    EXPECT_EQ(errorOf([&] { app->RestoreReport(orphan); }), liberr::kInvalidValue);
    EXPECT_EQ(errorOf([&] { app->RestoreReport(9999); }), liberr::kNotFound);
    const int32_t ann = app->CreateUser("Ann", "Lee");
    const int32_t bob = app->CreateUser("Bob", "Ray");
    // Bob has to be current when he checks the document out, and Ann when she tries to restore it.
    // Her attempt returns 0 and moves nothing; it is not raised as an error.
    app->setIdCurrentUser(bob);
    ASSERT_TRUE(app->CheckOut(kept));
    app->setIdCurrentUser(ann);
    EXPECT_EQ(app->RestoreReport(kept), 0);
    EXPECT_EQ(folderOf(*app, kept), kRecycleBin);

    app->setIdCurrentUser(bob);
    // The holder himself may restore. The root is the right answer here because North was deleted
    // above.
    EXPECT_EQ(app->RestoreReport(kept), kRootCategory);

    // Every delete remembers anew.
    ASSERT_TRUE(app->DeleteReport(moved));
    EXPECT_EQ(app->RestoreReport(moved), sales);
}

TEST_P(CatalogueTest, EmptyingTheBinDeletesForGoodAllButAnotherUsersCheckOuts) {
    const int32_t folder = app->CreateCategory(kRootCategory, "Old");
    // A and B will reach the bin by deletion, while Inner and Held folder are created inside it,
    // so both loose documents and nested folders are covered.
    const int32_t a = app->CreateReport(folder, "A", 0);
    const int32_t b = app->CreateReport(folder, "B", 1);
    const int32_t held = app->CreateReport(folder, "Held", 0);
    const int32_t alive = app->CreateReport(kRootCategory, "Alive", 0);
    // Alive points at A and B. It lies outside the bin and must survive, while its links to the
    // two must not.
    app->SaveRelatedDocuments(ids({a, b}), alive);
    const int32_t inner = app->CreateCategory(kRecycleBin, "Inner");
    const int32_t innerDoc = app->CreateReport(inner, "Inner doc", 0);
    const int32_t heldFolder = app->CreateCategory(kRecycleBin, "Held folder");
    app->MoveReport(held, heldFolder);
    for (int32_t id : {a, b}) ASSERT_TRUE(app->DeleteReport(id));
    const int32_t ann = app->CreateUser("Ann", "Lee");
    const int32_t bob = app->CreateUser("Bob", "Ray");
    // Bob takes Held while it already lies in a folder within the bin, and Ann then does the
    // emptying, so the check-out is another user's.
    app->setIdCurrentUser(bob);
    ASSERT_TRUE(app->CheckOut(held));
    app->setIdCurrentUser(ann);

    const Application::EmptiedBin emptied = app->EmptyRecycleBin();
    EXPECT_EQ(emptied.deleted, 4);  // A, B, Inner doc and Inner
    // Held and the folder around it both stay, yet the figure is one and not two.
    EXPECT_EQ(emptied.kept, 1);
    for (int32_t id : {a, b, innerDoc}) EXPECT_FALSE(app->GetReport(id, false)) << id;
    EXPECT_FALSE(app->GetCategory(inner, false));
    EXPECT_TRUE(app->GetCategory(heldFolder, false)) << "holds a document that stays";
    EXPECT_EQ(folderOf(*app, held), heldFolder);
    // The bin is a category itself and must outlast its own emptying.
    EXPECT_TRUE(app->GetCategory(kRecycleBin, false));
    EXPECT_EQ(app->GetRelatedDocuments(alive, false)->RecordCount(), 0) << "their links went";
    EXPECT_EQ(folderOf(*app, alive), kRootCategory);

    // Empty again: nothing more goes.
    const Application::EmptiedBin again = app->EmptyRecycleBin();
    // The second run meets just what the first had to keep, so it deletes nothing and reports the
    // same one as kept.
    EXPECT_EQ(again.deleted, 0);
    EXPECT_EQ(again.kept, 1);
}

TEST_P(CatalogueTest, WhatLinksToADocumentAndWhatReferencesAMacro) {
    const int32_t x = app->CreateReport(kRootCategory, "X", 0);
    const int32_t zed = app->CreateReport(kRootCategory, "Zed", 0);
    const int32_t amy = app->CreateReport(kRootCategory, "Amy", 1);
    const int32_t out = app->CreateReport(kRootCategory, "Out", 0);
    // The first argument lists the targets and the second is the document that owns the links, so
    // Zed and Amy each point at X. Zed is created and linked first, yet Amy is expected first: the
    // result is ordered by name.
    app->SaveRelatedDocuments(ids({x}), zed);
    app->SaveRelatedDocuments(ids({x}), amy);
    // Out reaches X through the other kind of link, so it must appear under whereUsed and not
    // under related.
    app->SaveWhereUsedDocuments(ids({x}), out);
    app->SaveRelatedDocuments(ids({out}), x);  // X's own links do not link to X

    Application::LinksTo links = app->GetLinksTo(x);
    EXPECT_EQ(names(links.related), (std::vector<std::string>{"Amy", "Zed"}));
    EXPECT_EQ(names(links.whereUsed), (std::vector<std::string>{"Out"}));
    EXPECT_EQ(links.related[0].id, amy);
    // Zed has a link going out but none coming in.
    EXPECT_TRUE(app->GetLinksTo(zed).related.empty());
    EXPECT_EQ(errorOf([&] { app->GetLinksTo(9999); }), liberr::kNotFound);

    const int32_t cat = app->SaveMacroCategory("Tools", 0);
    const int32_t m = app->SaveMacro("Format", cat, 0);
    const int32_t user = app->SaveMacro("Uses format", cat, 0);
    const int32_t other = app->SaveMacro("Other", cat, 0);
    app->SaveMacroReferences(zed, ids({m}), "r");
    // X also refers to Other, which must not disturb the answer for Format.
    app->SaveMacroReferences(x, ids({m, other}), "r");
    app->SaveMacroReferences(user, ids({m}), "m");
    // Looks the references up backwards, from the macro to its owners, and splits them by kind:
    // "r" owners become reports, "m" owners become macros.
    Application::MacroUsers users = app->GetMacroUsers(m);
    EXPECT_EQ(names(users.reports), (std::vector<std::string>{"X", "Zed"}));
    EXPECT_EQ(names(users.macros), (std::vector<std::string>{"Uses format"}));
    EXPECT_TRUE(app->GetMacroUsers(user).reports.empty());
    EXPECT_EQ(errorOf([&] { app->GetMacroUsers(9999); }), liberr::kNotFound);
}

TEST_P(CatalogueTest, UsersAreRenamedAndRemovedWithoutLosingWhoDidWhat) {
    const int32_t ann = app->CreateUser("Ann", "Lee");
    // A first name alone is enough. The two kRequired cases below have an empty string for one
    // name and none for the other, so an empty name counts as no name.
    const int32_t bob = app->CreateUser("Bob", std::nullopt);
    app->RenameUser(bob, "Bob", "Ray");
    EXPECT_EQ(app->store()->user(bob)->lastName, "Ray");
    EXPECT_EQ(errorOf([&] { app->RenameUser(bob, "", std::nullopt); }), liberr::kRequired);
    EXPECT_EQ(errorOf([&] { app->CreateUser(std::nullopt, ""); }), liberr::kRequired);
    EXPECT_EQ(errorOf([&] { app->RenameUser(9999, "X", std::nullopt); }), liberr::kNotFound);

    // Bob changes a report and checks another out: he cannot be removed while he holds it.
    const int32_t report = app->CreateReport(kRootCategory, "Sales", 0);
    const int32_t heldDoc = app->CreateReport(kRootCategory, "Held", 0);
    // Read before Bob saves, so this copy is older than the stored report from then on. The last
    // check of the test depends on that order.
    std::shared_ptr<Report> annsCopy = app->GetReport(report, true);
    app->setIdCurrentUser(bob);
    std::shared_ptr<Report> bobsCopy = app->GetReport(report, true);
    bobsCopy->setDescription("Bob's");
    bobsCopy->Save();
    ASSERT_TRUE(app->CheckOut(heldDoc));
    // Bob is current and also holds a document. The number expected is the one for the current
    // user, so that check comes before the one for check-outs.
    Error e = errorFrom([&] { app->RemoveUser(bob); });
    EXPECT_EQ(e.Number(), liberr::kInvalidValue) << "the user working now";
    app->setIdCurrentUser(ann);
    e = errorFrom([&] { app->RemoveUser(bob); });
    EXPECT_EQ(e.Number(), liberr::kLocked);
    // The message gives the full name after the rename, the number of documents and their titles,
    // so the person knows what to check in.
    EXPECT_EQ(e.Description(),
              "Bob Ray still has 1 document checked out (\"Held\"); they must be checked in "
              "before the user is removed.");

    // Bob becomes current to check his document in, then Ann does, because the current user cannot
    // be removed.
    app->setIdCurrentUser(bob);
    ASSERT_TRUE(app->CheckIn(heldDoc));
    app->setIdCurrentUser(ann);
    app->RemoveUser(bob);
    std::vector<int32_t> listed;
    for (RecordSetPtr rs = app->GetUsers(); !rs->Eof(); rs->MoveNext())
        listed.push_back(rs->Fields("IdUser").toLong());
    EXPECT_EQ(listed, std::vector<int32_t>{ann});
    // For these three calls a removed user counts as unknown, the same as an id that never
    // existed.
    EXPECT_EQ(errorOf([&] { app->setIdCurrentUser(bob); }), liberr::kNotFound);
    EXPECT_EQ(errorOf([&] { app->RemoveUser(bob); }), liberr::kNotFound);
    EXPECT_EQ(errorOf([&] { app->RenameUser(bob, "B", std::nullopt); }), liberr::kNotFound);

    // Ann's stale copy is still refused, naming the removed user who changed it.
    annsCopy->setDescription("Ann's");
    e = errorFrom([&] { annsCopy->Save(); });
    EXPECT_EQ(e.Number(), liberr::kChanged);
    // Bob is no longer listed, yet his name has to be found here, so removing a user must not lose
    // the name behind earlier changes.
    EXPECT_NE(e.Description().find("changed by Bob Ray"), std::string::npos) << e.Description();
}

}  // namespace
}  // namespace qel
