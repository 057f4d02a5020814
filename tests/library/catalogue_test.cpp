// The catalogue: its schema and version, its settings, migration, the busy error, two application
// objects sharing one catalogue, and the addresses that open one.
#include <sqlite3.h>

#include "library/postgres_store.h"
#include "library/sqlite_store.h"
#include "tests/library/fixture.h"

namespace qel {
namespace {

using testing::CatalogueTest;
using testing::errorOf;
using testing::errorText;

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

TEST_P(CatalogueTest, NewCatalogueHasSchemaRootAndRecycleBin) {
    EXPECT_EQ(storeSchemaVersion(*app->store()), SqliteStore::kSchemaVersion);
    EXPECT_EQ(PostgresStore::kSchemaVersion, SqliteStore::kSchemaVersion);
    if (!isPostgres()) {
        EXPECT_EQ(pragma(path(), "journal_mode"), "wal");
    }
    auto root = app->GetCategory(kRootCategory, false);
    auto bin = app->GetCategory(kRecycleBin, false);
    ASSERT_TRUE(root && bin);
    EXPECT_EQ(root->Name(), "Reports");
    EXPECT_EQ(bin->Name(), "Recycle Bin");
    EXPECT_EQ(root->IdParent(), 0);
    EXPECT_EQ(app->StorageMode(), 3);
    // New folders never take the ids of the two fixed ones.
    EXPECT_GT(app->CreateCategory(kRootCategory, "First"), kRecycleBin);
}

TEST_P(CatalogueTest, OlderCatalogueIsMigratedKeepingItsRows) {
    wipe();
    execRaw(storeMigrations()[0]);
    execRaw(
        "INSERT INTO macro_categories (id, name) VALUES (7, 'Kept');"
        "INSERT INTO macros (id, category_id, name, macro_text) VALUES (9, 7, 'M', 'Sub M()');");
    setRawSchemaVersion(1);
    app = openApp();
    EXPECT_EQ(storeSchemaVersion(*app->store()), SqliteStore::kSchemaVersion);
    auto cats = app->GetMacroCategories();
    ASSERT_EQ(cats.Count(), 1);
    EXPECT_EQ(cats.Item(1).toString(), "7#$#Kept");
    // Rows from before the row versions start at version 1 and save as usual.
    EXPECT_EQ(app->GetMacroText(9), "Sub M()");
    EXPECT_TRUE(app->SaveMacroText(9, "Sub M2()"));
    EXPECT_EQ(app->store()->rowStamp(RowKind::Macro, 9)->version, 2);
}

TEST_P(CatalogueTest, NewerCatalogueIsRefused) {
    app.reset();
    setRawSchemaVersion(99);
    EXPECT_EQ(errorOf([&] { openStore(); }), liberr::kSchemaTooNew);
}

TEST_P(CatalogueTest, AddressesOpenTheCatalogueAndRefuseOthers) {
    auto fromAddress = Application::open(address(), launcher);
    int32_t id = fromAddress->CreateCategory(kRootCategory, "Via address");
    EXPECT_EQ(app->GetCategory(id, true)->Name(), "Via address");

    auto memory = Application::open("sqlite::memory:", launcher);
    EXPECT_TRUE(memory->GetCategory(kRecycleBin, false));
    EXPECT_FALSE(memory->GetCategory(id, false));

    for (const char* bad : {"postgres://x", "sqlite:", "catalogue.db"})
        EXPECT_EQ(errorOf([&] { Application::open(bad, launcher); }), liberr::kCatalogue) << bad;
}

TEST_P(CatalogueTest, QuotesInDataAndBlanksInPathsWork) {
    if (!isPostgres()) {
        std::string spaced = (dir() / "my catalogue.db").string();
        Application a(std::make_shared<SqliteStore>(spaced), launcher);
        EXPECT_GT(a.CreateCategory(kRootCategory, "x"), 0);
        EXPECT_TRUE(std::filesystem::exists(spaced));
    }
    int32_t id = app->CreateCategory(kRootCategory, "x'); DROP TABLE categories; --");
    EXPECT_EQ(app->GetCategory(id, true)->Name(), "x'); DROP TABLE categories; --");
}

TEST_P(CatalogueTest, TwoApplicationsSeeEachOthersCommittedWrites) {
    auto other = openApp();
    int32_t report = app->CreateReport(kRootCategory, "Shared", 0);
    auto r = other->GetReport(report, true);
    r->setDescription("written by the other");
    ASSERT_TRUE(r->Save());
    EXPECT_EQ(app->GetReport(report, true)->Description(), "written by the other");
    other->setStorageMode(2);
    EXPECT_EQ(app->StorageMode(), 2);
}

TEST_P(CatalogueTest, WriterHoldingTheDocumentGivesBusyErrorAndNothingIsLost) {
    int32_t report = app->CreateReport(kRootCategory, "Before", 0);
    auto holder = openStore();
    auto impatient =
        std::make_shared<Application>(openStore(std::chrono::milliseconds(50)), launcher);
    auto r = impatient->GetReport(report, true);
    r->setName("After");
    holder->beginWrite();
    ASSERT_TRUE(holder->lockRow(RowKind::Document, report));
    EXPECT_EQ(errorOf([&] { r->Save(); }), liberr::kCatalogueBusy);
    holder->rollback();
    // The object keeps the edit, so saving again once the catalogue is free succeeds.
    EXPECT_EQ(r->Name(), "After");
    EXPECT_TRUE(r->Save());
    EXPECT_EQ(app->GetReport(report, true)->Name(), "After");
}

TEST_P(CatalogueTest, ForeignKeysAreEnforced) {
    auto store = openStore();
    store->beginWrite();
    EXPECT_EQ(errorOf([&] { store->insertMacro(12345, "orphan"); }), liberr::kInvalidValue);
    store->rollback();
    EXPECT_TRUE(app->GetMacros(0).Count() == 0);
}

// What needs no server: the address's password is refused and never shown, and a server that
// cannot be reached gives the catalogue error.
TEST(PostgresAddress, PasswordInTheAddressIsRefusedAndNeverShown) {
    for (const char* address : {"postgresql://ann:s3cr%21t@127.0.0.1:1/team",
                                "postgresql://ann@127.0.0.1:1/team"
                                "?sslmode=disable&password=s3cr!t"}) {
        std::string text = errorText([&] { Application::open(address); });
        EXPECT_NE(text.find("PGPASSWORD"), std::string::npos) << text;
        EXPECT_EQ(text.find("s3cr"), std::string::npos) << text;
        EXPECT_NE(text.find("ann"), std::string::npos) << text;
        EXPECT_EQ(errorOf([&] { Application::open(address); }), liberr::kCatalogue);
    }
    EXPECT_EQ(PostgresStore::shownAddress("postgresql://ann:pw@db.example:5432/team"),
              "postgresql://ann:***@db.example:5432/team");
}

TEST(PostgresAddress, UnreachableServerGivesTheCatalogueError) {
    std::string text;
    int32_t number = 0;
    try {
        Application::open("postgresql://ann@127.0.0.1:1/team?connect_timeout=2");
    } catch (const Error& e) {
        number = e.Number();
        text = e.Description();
    }
    EXPECT_EQ(number, liberr::kCatalogue);
    EXPECT_NE(text.find("cannot be reached"), std::string::npos) << text;
    EXPECT_NE(text.find("postgresql://ann@127.0.0.1:1/team"), std::string::npos) << text;
}

}  // namespace
}  // namespace qel
