#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdlib.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "engine/row_source.h"
#include "library/library_error.h"
#include "tests/engine/postgres_source_server.h"
#include "tests/engine/source_test_support.h"

namespace qel {
namespace {

using testing::raisedBy;
using testing::Rows;

constexpr const char* kOdbcFolder = "/usr/lib/x86_64-linux-gnu/odbc/";

// The drivers of the tests, registered under names that have no native client here, in an
// odbcinst.ini of the tests' own, with a DSN beside it. unixODBC reads ODBCSYSINI once per
// process, so this is set before the first test of the program.
class OdbcDrivers : public ::testing::Environment {
  public:
    static std::filesystem::path folder() {
        return std::filesystem::temp_directory_path() /
               ("qel_engine_odbc_" + std::to_string(::getpid()));
    }
    static std::string dsnFile() { return (folder() / "dsn.db").string(); }

    void SetUp() override {
        std::filesystem::create_directories(folder());
        std::ofstream(folder() / "odbcinst.ini")
            << "[SQLite3 ODBC Test]\nDriver=" << kOdbcFolder << "libsqlite3odbc.so\n\n"
            << "[PostgreSQL ODBC Test]\nDriver=" << kOdbcFolder << "psqlodbcw.so\n";
        std::ofstream(folder() / "odbc.ini")
            << "[QelTestDsn]\nDriver=SQLite3 ODBC Test\nDatabase=" << dsnFile() << "\n";
        ::setenv("ODBCSYSINI", folder().c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(folder(), ec);
    }
};

[[maybe_unused]] ::testing::Environment* const kDrivers =
    ::testing::AddGlobalTestEnvironment(new OdbcDrivers);

class OdbcSource : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(std::string(kOdbcFolder) + "libsqlite3odbc.so"))
            GTEST_SKIP() << "libsqliteodbc is not installed";
        file_ = (folder_.path() / "data.db").string();
        run("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);"
            "INSERT INTO t VALUES (1, 'one'), (2, 'two');");
    }

    void run(const std::string& script) { run(file_, script); }
    static void run(const std::string& file, const std::string& script) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        char* msg = nullptr;
        int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &msg);
        std::string text = msg ? msg : "";
        sqlite3_free(msg);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << text;
    }

    std::string connection() const { return "Driver={SQLite3 ODBC Test};Database=" + file_; }

    std::unique_ptr<RowSource> open(const std::string& sql, SourceOptions options = {}) {
        return openRowSource("Ledger", connection(), sql, options);
    }

    std::string bytesOfFile() const {
        std::ifstream in(file_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    testing::TempFolder folder_;
    std::string file_;
};

TEST_F(OdbcSource, ValuesComeTypedThroughTheDriver) {
    run("CREATE TABLE v (code TEXT, big BIGINT, amount NUMERIC(10,2), price DOUBLE, day DATE,"
        " at TIMESTAMP, note VARCHAR(20), data BLOB);"
        "INSERT INTO v VALUES ('00123', 1234567890123456789, 12.5, 0.25, '2024-03-01',"
        " '2024-03-01 13:45:00', 'Zürich – 東京 𝄞', x'00ff10');"
        "INSERT INTO v (code) VALUES (NULL);");
    auto source =
        open("SELECT code, big, amount, price, day, at, note, data FROM v ORDER BY code DESC");
    std::vector<SqlType> types;
    for (const SourceColumn& c : source->columns()) types.push_back(c.type);
    // sqliteodbc reports NUMERIC columns as floating point.
    EXPECT_EQ(types, (std::vector<SqlType>{SqlType::Text, SqlType::Integer, SqlType::Float,
                                           SqlType::Float, SqlType::Date, SqlType::DateTime,
                                           SqlType::Text, SqlType::Binary}));
    EXPECT_EQ(source->columns()[1].label, "big");
    Rows rows = testing::readAll(*source);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"text 00123", "int 1234567890123456789",
                                                 "double 12.5", "double 0.25", "date 2024-03-01",
                                                 "datetime 2024-03-01 13:45:00",
                                                 "text Zürich – 東京 𝄞", "binary 00ff10"}));
    EXPECT_EQ(rows[1], std::vector<std::string>(8, "null"));
    EXPECT_EQ(source->serverVersion().rfind("SQLite 3.", 0), 0u) << source->serverVersion();
}

TEST_F(OdbcSource, LongTextsAndManyRows) {
    auto source = open(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2500)"
        " SELECT x, printf('%.*c', x * 20, 'é') FROM c");
    std::vector<size_t> sizes;
    Rows rows = testing::readAll(*source, RowBatch::kDefaultCapacity, &sizes);
    EXPECT_EQ(sizes, (std::vector<size_t>{1024, 1024, 452}));
    ASSERT_EQ(rows.size(), 2500u);
    // sqliteodbc calls a column without a declared type text.
    EXPECT_EQ(rows[2499][0], "text 2500");
    // 50,000 characters of two bytes each, read in pieces.
    std::string want = "text ";
    for (int i = 0; i < 50000; ++i) want += "é";
    EXPECT_EQ(rows[2499][1], want);
}

TEST_F(OdbcSource, ADataSourceNameWorksAsWell) {
    std::filesystem::remove(OdbcDrivers::dsnFile());
    run(OdbcDrivers::dsnFile(),
        "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);"
        "INSERT INTO t VALUES (1, 'one'), (2, 'two');");
#ifdef __SANITIZE_ADDRESS__
    // sqliteodbc keeps the attributes it reads from odbc.ini (1.5 KB) when it is unloaded.
    __lsan::ScopedDisabler driverLeaks;
#endif
    auto source = openRowSource("Ledger", "DSN=QelTestDsn", "SELECT name FROM t ORDER BY id", {});
    EXPECT_EQ(testing::readAll(*source), (Rows{{"text one"}, {"text two"}}));
}

TEST_F(OdbcSource, AMissingFileIsNeverCreatedWhateverTheStringSays) {
    const std::string missing = (folder_.path() / "missing.db").string();
    for (const std::string& extra :
         {std::string(), std::string(";NoCreat=0"), std::string(";nocreat = 0;StepAPI=0")}) {
        Error e = raisedBy([&] {
            openRowSource("Ledger",
                          "NoCreat=0;Driver={SQLite3 ODBC Test};Database=" + missing + extra,
                          "SELECT 1", {});
        });
        EXPECT_EQ(e.Number(), liberr::kConnect) << e.Description();
        EXPECT_EQ(e.Description().rfind("'Ledger' could not be reached: ", 0), 0u)
            << e.Description();
        EXPECT_FALSE(std::filesystem::exists(missing)) << extra;
    }
}

TEST_F(OdbcSource, WritesAreRefusedOrUndone) {
    const std::string before = bytesOfFile();
    for (const char* sql : {"DELETE FROM t", "INSERT INTO t VALUES (3, 'three')", "DROP TABLE t",
                            "CREATE TABLE u (x)"}) {
        Error e = raisedBy([&] { testing::readAll(*open(sql)); });
        EXPECT_EQ(e.Number(), liberr::kQuery) << sql;
    }
    EXPECT_EQ(bytesOfFile(), before);
}

TEST_F(OdbcSource, BadSqlNamesTheDriversReasonWithoutTheSecret) {
    const std::string text = connection() + ";PWD={od;b}}c%canary}";
    Error e = raisedBy([&] {
        testing::readAll(*openRowSource("Ledger", text, "SELECT * FROM \"od;b}c%canary\"", {}));
    });
    EXPECT_EQ(e.Number(), liberr::kQuery);
    EXPECT_EQ(e.Description().rfind("The query failed: ", 0), 0u) << e.Description();
    EXPECT_NE(e.Description().find("no such table: *****"), std::string::npos) << e.Description();
    EXPECT_EQ(e.Description().find("canary"), std::string::npos) << e.Description();
}

TEST_F(OdbcSource, OnlyRegisteredDriversAreLoaded) {
    Error e = raisedBy([&] {
        openRowSource("Ledger", "Driver={SQLite3 ODBC Missing};Database=" + file_, "SELECT 1", {});
    });
    EXPECT_EQ(e.Number(), liberr::kDriverRefused);
    EXPECT_NE(e.Description().find("'SQLite3 ODBC Missing'"), std::string::npos) << e.Description();
    // The test file registers the drivers under names of its own: the system's are not there.
    e = raisedBy(
        [&] { openRowSource("Ledger", "Driver={SQLite ODBC};Database=" + file_, "SELECT 1", {}); });
    EXPECT_EQ(e.Number(), liberr::kDriverRefused);
    EXPECT_NO_THROW(
        openRowSource("Ledger", "driver={sqlite3 odbc test};Database=" + file_, "SELECT 1", {}));
}

TEST_F(OdbcSource, InterruptFromAnotherThreadStopsTheStatement) {
    SourceOptions options;
    options.noProgressTimeout = std::chrono::seconds(0);
    auto source = open(
        "SELECT x FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c)"
        " SELECT x FROM c)",
        options);
    RowBatch batch;
    ASSERT_TRUE(source->next(batch));
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        source->interrupt();
    });
    Error e = raisedBy([&] {
        while (source->next(batch)) {
        }
    });
    canceller.join();
    EXPECT_EQ(e.Number(), liberr::kCancelled) << e.Description();
}

TEST_F(OdbcSource, TheReadersTimeBetweenBatchesIsNoSilence) {
    SourceOptions options;
    options.noProgressTimeout = std::chrono::seconds(1);
    auto source = open(
        "SELECT x FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c"
        " WHERE x < 3000) SELECT x FROM c)",
        options);
    RowBatch batch;
    size_t rows = 0;
    while (source->next(batch)) {
        rows += batch.rows();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a slow writer
    }
    EXPECT_EQ(rows, 3000u);
}

// psqlodbc, registered under a name of the tests' own, against the test server: the block fetch
// of sized columns, and SQLCancel from the watchdog.
class OdbcPostgres : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(std::string(kOdbcFolder) + "psqlodbcw.so"))
            GTEST_SKIP() << "odbc-postgresql is not installed";
        if (!server_.start("odbc"))
            GTEST_SKIP() << "QELDOCPROP_TEST_PG is not set, so psqlodbc is not tested here.";
    }

    // The password comes from PGPASSWORD, as libpq (under psqlodbc) reads it, unless given.
    std::string connection(const std::string& extra = "") const {
        return "Driver={PostgreSQL ODBC Test};Server=" + server_.host + ";Port=" + server_.port +
               ";Database=" + server_.database + ";Uid=" + server_.user + extra;
    }

    std::unique_ptr<RowSource> open(const std::string& sql, SourceOptions options = {}) {
        return openRowSource("Warehouse", connection(), sql, options);
    }

    testing::PostgresServer server_;
};

TEST_F(OdbcPostgres, SizedColumnsComeInBlocks) {
    const std::string v = server_.schema + ".v";
    server_.exec("CREATE TABLE " + v +
                 " (id int8, code varchar(8), amount numeric(10,2), price float8, day date,"
                 " at timestamp, flag bool, note varchar(20));"
                 "INSERT INTO " +
                 v +
                 " SELECT x, lpad(x::text, 5, '0'), x / 4.0, x / 8.0,"
                 " date '2024-03-01' + x, timestamp '2024-03-01 13:45:00' + x * interval '1 s',"
                 " x % 2 = 0, 'Zürich 東京 ' || x FROM generate_series(1, 2500) AS x;"
                 "INSERT INTO " +
                 v + " (id) VALUES (1234567890123456789)");
    auto source = open("SELECT * FROM " + v + " ORDER BY id");
    std::vector<SqlType> types;
    for (const SourceColumn& c : source->columns()) types.push_back(c.type);
    EXPECT_EQ(types[0], SqlType::Integer);
    EXPECT_EQ(types[1], SqlType::Text);
    EXPECT_EQ(types[2], SqlType::Decimal);
    EXPECT_EQ(source->columns()[2].scale, 2);
    EXPECT_EQ(types[3], SqlType::Float);
    EXPECT_EQ(types[4], SqlType::Date);
    EXPECT_EQ(types[5], SqlType::DateTime);
    std::vector<size_t> sizes;
    Rows rows = testing::readAll(*source, RowBatch::kDefaultCapacity, &sizes);
    EXPECT_EQ(sizes, (std::vector<size_t>{1024, 1024, 453}));
    ASSERT_EQ(rows.size(), 2501u);
    EXPECT_EQ(rows[6][0], "int 7");
    EXPECT_EQ(rows[6][1], "text 00007");
    EXPECT_EQ(rows[6][2], "decimal 1.75");
    EXPECT_EQ(rows[6][3], "double 0.875");
    EXPECT_EQ(rows[6][4], "date 2024-03-08");
    EXPECT_EQ(rows[6][5], "datetime 2024-03-01 13:45:07");
    EXPECT_EQ(rows[6][7], "text Zürich 東京 7");
    EXPECT_EQ(rows[2500][0], "int 1234567890123456789");
    EXPECT_EQ(rows[2500][1], "null");
}

TEST_F(OdbcPostgres, AServerAskingAPasswordThatWasNotGivenSaysSoApartFromAWrongOne) {
    testing::NoPasswordFromEnvironment none;
    Error e = raisedBy([&] { open("SELECT 1"); });
    EXPECT_EQ(e.Number(), liberr::kNoPassword) << e.Description();
    EXPECT_NE(e.Description().find("No password for data source 'Warehouse'"), std::string::npos)
        << e.Description();
    e = raisedBy([&] { openRowSource("Warehouse", connection(";Pwd=wrong"), "SELECT 1", {}); });
    EXPECT_EQ(e.Number(), liberr::kConnect) << e.Description();
}

TEST_F(OdbcPostgres, NoMessageHoldsThePassword) {
    const std::string secret = ";PWD={od;b}}c%canary}";
    for (const std::string& text :
         {connection(secret), "Driver={PostgreSQL ODBC Test};Server=" + server_.host +
                                  ";Port=1;Database=x;Uid=" + server_.user + secret}) {
        Error e = raisedBy([&] { openRowSource("Warehouse", text, "SELECT 1", {}); });
        EXPECT_EQ(e.Number(), liberr::kConnect) << e.Description();
        EXPECT_EQ(e.Description().rfind("'Warehouse' could not be reached: ", 0), 0u)
            << e.Description();
        EXPECT_EQ(e.Description().find("canary"), std::string::npos) << e.Description();
    }
}

TEST_F(OdbcPostgres, WritesAreRefused) {
    const std::string t = server_.schema + ".t";
    server_.exec("CREATE TABLE " + t + " (id int); INSERT INTO " + t + " VALUES (1)");
    for (const std::string& sql :
         {"DELETE FROM " + t, "INSERT INTO " + t + " VALUES (2)", "SELECT 1; DELETE FROM " + t}) {
        Error e = raisedBy([&] { testing::readAll(*open(sql)); });
        EXPECT_EQ(e.Number(), liberr::kQuery) << sql;
    }
    EXPECT_EQ(server_.exec("SELECT count(*) FROM " + t), "1");
}

TEST_F(OdbcPostgres, InterruptWhileRowsStream) {
    SourceOptions options;
    options.noProgressTimeout = std::chrono::seconds(0);
    auto source = open(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c", options);
    RowBatch batch;
    ASSERT_TRUE(source->next(batch));
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        source->interrupt();
    });
    Error e = raisedBy([&] {
        while (source->next(batch)) {
        }
    });
    canceller.join();
    EXPECT_EQ(e.Number(), liberr::kCancelled) << e.Description();
}

TEST_F(OdbcPostgres, TheWatchdogStopsASilentStatement) {
    SourceOptions options;
    options.noProgressTimeout = std::chrono::seconds(1);
    Error e = raisedBy([&] { testing::readAll(*open("SELECT pg_sleep(60)", options)); });
    EXPECT_EQ(e.Number(), liberr::kQuery) << e.Description();
    EXPECT_EQ(e.Description(), "The query failed: no row for 1 s");

    std::atomic<bool> cancelled{false};
    options.noProgressTimeout = std::chrono::seconds(0);
    options.cancelled = &cancelled;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancelled = true;
    });
    e = raisedBy([&] { testing::readAll(*open("SELECT pg_sleep(60)", options)); });
    canceller.join();
    EXPECT_EQ(e.Number(), liberr::kCancelled) << e.Description();
}

}  // namespace
}  // namespace qel
