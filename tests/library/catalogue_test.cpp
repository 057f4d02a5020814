// The catalogue file: its schema and version, its settings, migration, the busy error, and two
// application objects sharing one file.
#include <sqlite3.h>

#include "tests/library/fixture.h"

namespace qel {
namespace {

using testing::CatalogueTest;
using testing::errorOf;

std::string pragma(const std::string& path, const std::string& name) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, ("PRAGMA " + name).c_str(), -1, &st, nullptr);
    std::string out;
    if (sqlite3_step(st) == SQLITE_ROW)
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

void execRaw(const std::string& path, const std::string& script) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* msg = nullptr;
    int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &msg);
    std::string text = msg ? msg : "";
    sqlite3_free(msg);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text;
}

TEST_F(CatalogueTest, NewCatalogueHasSchemaRootAndRecycleBinInWalMode) {
    EXPECT_EQ(pragma(path(), "user_version"), std::to_string(SqliteStore::kSchemaVersion));
    EXPECT_EQ(pragma(path(), "journal_mode"), "wal");
    auto root = app->GetCategory(kRootCategory, false);
    auto bin = app->GetCategory(kRecycleBin, false);
    ASSERT_TRUE(root && bin);
    EXPECT_EQ(root->IdParent(), 0);
    EXPECT_EQ(app->StorageMode(), 3);
}

TEST_F(CatalogueTest, OlderCatalogueIsMigratedKeepingItsRows) {
    std::string old = (dir() / "old.db").string();
    execRaw(old, SqliteStore::migrations()[0] +
                     "INSERT INTO macro_categories (id, name) VALUES (7, 'Kept');"
                     "PRAGMA user_version = 1;");
    SqliteStore store(old);
    EXPECT_EQ(store.schemaVersion(), SqliteStore::kSchemaVersion);
    EXPECT_EQ(pragma(old, "index_list(macros)").empty(), false);
    ASSERT_EQ(store.macroCategories().size(), 1u);
    EXPECT_EQ(store.macroCategories()[0].name, "Kept");
}

TEST_F(CatalogueTest, NewerCatalogueIsRefused) {
    app.reset();
    execRaw(path(), "PRAGMA user_version = 99;");
    EXPECT_EQ(errorOf([&] { SqliteStore s(path()); }), liberr::kSchemaTooNew);
}

TEST_F(CatalogueTest, AddressesOpenFileAndMemoryCataloguesAndRefuseOthers) {
    auto fromAddress = Application::open("sqlite:" + path(), launcher);
    int32_t id = fromAddress->CreateCategory(kRootCategory, "Via address");
    EXPECT_EQ(app->GetCategory(id, true)->Name(), "Via address");

    auto memory = Application::open("sqlite::memory:", launcher);
    EXPECT_TRUE(memory->GetCategory(kRecycleBin, false));
    EXPECT_FALSE(memory->GetCategory(id, false));

    for (const char* bad : {"postgres://x", "sqlite:", "catalogue.db"})
        EXPECT_EQ(errorOf([&] { Application::open(bad, launcher); }), liberr::kCatalogue) << bad;
}

TEST_F(CatalogueTest, PathWithBlanksAndQuotesInDataWork) {
    std::string spaced = (dir() / "my catalogue.db").string();
    Application a(std::make_shared<SqliteStore>(spaced), launcher);
    int32_t id = a.CreateCategory(kRootCategory, "x'); DROP TABLE categories; --");
    EXPECT_EQ(a.GetCategory(id, true)->Name(), "x'); DROP TABLE categories; --");
    EXPECT_TRUE(std::filesystem::exists(spaced));
}

TEST_F(CatalogueTest, TwoApplicationsSeeEachOthersCommittedWrites) {
    auto other = openApp();
    int32_t report = app->CreateReport(kRootCategory, "Shared", 0);
    auto r = other->GetReport(report, true);
    r->setDescription("written by the other");
    ASSERT_TRUE(r->Save());
    EXPECT_EQ(app->GetReport(report, true)->Description(), "written by the other");
    other->setStorageMode(2);
    EXPECT_EQ(app->StorageMode(), 2);
}

TEST_F(CatalogueTest, WriterHoldingTheCatalogueGivesBusyErrorAndNothingIsLost) {
    int32_t report = app->CreateReport(kRootCategory, "Before", 0);
    SqliteStore holder(path());
    auto impatient = std::make_shared<Application>(
        std::make_shared<SqliteStore>(path(), std::chrono::milliseconds(50)), launcher);
    auto r = impatient->GetReport(report, true);
    r->setName("After");
    holder.beginWrite();
    EXPECT_EQ(errorOf([&] { r->Save(); }), liberr::kCatalogueBusy);
    holder.rollback();
    // The object keeps the edit, so saving again once the catalogue is free succeeds.
    EXPECT_EQ(r->Name(), "After");
    EXPECT_TRUE(r->Save());
    EXPECT_EQ(app->GetReport(report, true)->Name(), "After");
}

TEST_F(CatalogueTest, ForeignKeysAreEnforced) {
    SqliteStore store(path());
    store.beginWrite();
    EXPECT_EQ(errorOf([&] { store.insertMacro(12345, "orphan"); }), liberr::kInvalidValue);
    store.rollback();
}

}  // namespace
}  // namespace qel
