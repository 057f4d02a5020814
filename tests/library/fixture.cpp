/*
 * Gives each test a catalogue of its own, as a SQLite file or a PostgreSQL schema, and raw access
 * to it that bypasses the library. SetUp makes the folder and schema before it opens the
 * application, and TearDown lets the application go before it removes them. The helpers branch on
 * the store kind where the two differ, so one test body can serve both.
 */
#include "tests/library/fixture.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "library/postgres_store.h"
#include "library/sqlite_store.h"

namespace qel::testing {

std::string testServer() {
    const char* v = std::getenv("QELDOCPROP_TEST_PG");
    return v ? v : "";
}

RawPostgres::RawPostgres(const std::string& address) : conn_(PQconnectdb(address.c_str())) {
    auto* c = static_cast<PGconn*>(conn_);
    if (PQstatus(c) != CONNECTION_OK)
        throw std::runtime_error(std::string("raw connection failed: ") + PQerrorMessage(c));
    PQclear(PQexec(c, "SET client_min_messages = warning"));
}

RawPostgres::~RawPostgres() { PQfinish(static_cast<PGconn*>(conn_)); }

std::string RawPostgres::exec(const std::string& sql) {
    auto* c = static_cast<PGconn*>(conn_);
    PGresult* r = PQexec(c, sql.c_str());
    ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        // The message belongs to the result, so it is copied before PQclear frees it.
        std::string message = PQresultErrorMessage(r);
        PQclear(r);
        throw std::runtime_error("raw SQL failed: " + message);
    }
    // A command without rows gives an empty string, and so does an SQL null. The value is copied
    // here because it points into the result cleared next.
    std::string out = PQntuples(r) > 0 && PQnfields(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return out;
}

namespace {

std::string withSearchPath(const std::string& server, const std::string& schema) {
    return server + (server.find('?') == std::string::npos ? "?" : "&") +
           "options=-csearch_path%3D" + schema;
}

void sqliteExec(const std::string& path, const std::string& script) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* msg = nullptr;
    int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &msg);
    // Copied so that the message can be freed and the database closed before the assertion, which
    // returns at once on failure.
    std::string text = msg ? msg : "";
    sqlite3_free(msg);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text;
}

}  // namespace

void CatalogueTest::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The suite name includes the SQLite or PostgreSQL prefix, so the same test gets a different
    // tag on each store. The process id keeps test programs running side by side apart.
    std::string full = std::string(info->test_suite_name()) + "." + info->name();
    char tag[32];
    std::snprintf(tag, sizeof tag, "%d_%zx", static_cast<int>(::getpid()),
                  std::hash<std::string>{}(full));
    dir_ = std::filesystem::temp_directory_path() / (std::string("qel_library_") + tag);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    if (isPostgres()) {
        // A skip returns from SetUp with schema_ empty and app null. TearDown still runs, and its
        // check of schema_ keeps it from connecting to a server that was not given.
        if (testServer().empty())
            GTEST_SKIP() << "QELDOCPROP_TEST_PG is not set, so the PostgreSQL store is not "
                            "tested here. Set it to postgresql://user@host:port/dbname (password "
                            "in PGPASSWORD or ~/.pgpass), or run scripts/test, which starts a "
                            "server of its own.";
        schema_ = std::string("qel_t") + tag;
        RawPostgres(testServer())
            .exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE; CREATE SCHEMA " + schema_);
    }
    app = openApp();
}

void CatalogueTest::TearDown() {
    // Released first, so that the application's connection does not hold on to the schema or file
    // about to be removed.
    app.reset();
    if (!schema_.empty()) RawPostgres(testServer()).exec("DROP SCHEMA " + schema_ + " CASCADE");
    std::filesystem::remove_all(dir_);
}

std::string CatalogueTest::address() const {
    return isPostgres() ? withSearchPath(testServer(), schema_) : "sqlite:" + path();
}

std::shared_ptr<Store> CatalogueTest::openStore(std::chrono::milliseconds busyTimeout) {
    if (isPostgres()) return std::make_shared<PostgresStore>(address(), busyTimeout);
    return std::make_shared<SqliteStore>(path(), busyTimeout);
}

std::shared_ptr<Application> CatalogueTest::openApp() {
    return std::make_shared<Application>(openStore(), launcher);
}

void CatalogueTest::execRaw(const std::string& sql) {
    if (isPostgres())
        RawPostgres(address()).exec(sql);
    else
        sqliteExec(path(), sql);
}

void CatalogueTest::wipe() {
    app.reset();
    if (isPostgres()) {
        RawPostgres(testServer())
            .exec("DROP SCHEMA " + schema_ + " CASCADE; CREATE SCHEMA " + schema_);
    } else {
        // SQLite may keep a write-ahead log and its index beside the database, and a log left
        // behind would not belong to the next file. Removing a file that does not exist is no
        // error.
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path() + suffix);
    }
}

const std::vector<std::string>& CatalogueTest::storeMigrations() const {
    return isPostgres() ? PostgresStore::migrations() : SqliteStore::migrations();
}

// PostgreSQL keeps the version as a table row, so old rows are deleted before the new one goes in,
// and the table is created if a wiped catalogue lacks it. SQLite keeps the number in the database
// file's header.
void CatalogueTest::setRawSchemaVersion(int32_t version) {
    if (isPostgres())
        execRaw(
            "CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL);"
            "DELETE FROM schema_version; INSERT INTO schema_version VALUES (" +
            std::to_string(version) + ")");
    else
        execRaw("PRAGMA user_version = " + std::to_string(version));
}

int32_t CatalogueTest::storeSchemaVersion(Store& store) const {
    // The cast to a reference throws std::bad_cast when the store is not of the kind under test.
    if (isPostgres()) return dynamic_cast<PostgresStore&>(store).schemaVersion();
    return dynamic_cast<SqliteStore&>(store).schemaVersion();
}

// GoogleTest joins tests and instantiations at program start, so this line also serves tests of
// CatalogueTest defined in other source files.
QEL_STORE_TESTS(CatalogueTest);

}  // namespace qel::testing
