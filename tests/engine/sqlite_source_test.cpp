#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "engine/row_source.h"
#include "library/library_error.h"
#include "tests/engine/source_test_support.h"

namespace qel {
namespace {

using testing::raisedBy;
using testing::Rows;

// An endless stream of rows, and an endless statement that returns none.
constexpr const char* kEndlessRows =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c";
constexpr const char* kEndlessSilence =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

class SqliteSource : public ::testing::Test {
  protected:
    void SetUp() override {
        file_ = (folder_.path() / "data.db").string();
        run("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);"
            "INSERT INTO t VALUES (1, 'one'), (2, 'two');");
    }

    void run(const std::string& script) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file_.c_str(), &db), SQLITE_OK);
        char* msg = nullptr;
        int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &msg);
        std::string text = msg ? msg : "";
        sqlite3_free(msg);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << text;
    }

    std::string connection() const { return "Driver=SQLite3;Database=" + file_; }

    std::unique_ptr<RowSource> open(const std::string& sql, SourceOptions options = {}) {
        return openRowSource("Sales", connection(), sql, options);
    }

    std::string bytesOfFile() const {
        std::ifstream in(file_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    testing::TempFolder folder_;
    std::string file_;
};

TEST_F(SqliteSource, CellsAreTypedByStorageAndColumnsByDeclaredType) {
    run("CREATE TABLE v (code TEXT, big INTEGER, amount NUMERIC(10,2), price REAL, day DATE,"
        " at DATETIME, flag BOOLEAN, data BLOB, note VARCHAR(20), plain);"
        "INSERT INTO v VALUES ('00123', 1234567890123456789, 12.5, 0.1, '2024-03-01',"
        " '2024-03-01 13:45:00', 1, x'00ff10', 'Zürich – 東京', NULL);"
        "INSERT INTO v VALUES (NULL, -9007199254740993, '12.50', NULL, NULL, NULL, 0, x'', '',"
        " 7);");
    auto source = open("SELECT * FROM v");
    const std::vector<std::pair<SqlType, int32_t>> expected = {
        {SqlType::Text, -1}, {SqlType::Integer, -1},  {SqlType::Decimal, 2},  {SqlType::Float, -1},
        {SqlType::Date, -1}, {SqlType::DateTime, -1}, {SqlType::Boolean, -1}, {SqlType::Binary, -1},
        {SqlType::Text, -1}, {SqlType::Unknown, -1}};
    ASSERT_EQ(source->columns().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(source->columns()[i].type, expected[i].first) << source->columns()[i].label;
        EXPECT_EQ(source->columns()[i].scale, expected[i].second) << source->columns()[i].label;
    }
    EXPECT_EQ(source->columns()[0].label, "code");
    EXPECT_EQ(source->columns()[9].label, "plain");
    Rows rows = testing::readAll(*source);
    Rows want = {{"text 00123", "int 1234567890123456789", "double 12.5",
                  "double 0.10000000000000001", "text 2024-03-01", "text 2024-03-01 13:45:00",
                  "int 1", "binary 00ff10", "text Zürich – 東京", "null"},
                 // An empty blob stays a value; '12.50' in a NUMERIC column is stored as the
                 // number it reads as.
                 {"null", "int -9007199254740993", "double 12.5", "null", "null", "null", "int 0",
                  "binary ", "text ", "int 7"}};
    EXPECT_EQ(rows, want);
    EXPECT_EQ(source->serverVersion(), std::string("SQLite ") + sqlite3_libversion());
}

TEST_F(SqliteSource, DeclaredTypesOfExpressionsAndDecimals) {
    run("CREATE TABLE d (a DECIMAL(18), b numeric( 9, 4 ), c TIMESTAMP, d TIME, e BIGINT,"
        " f DOUBLE PRECISION, g CHAR(3), h CLOB);");
    auto source = open("SELECT a, b, c, d, e, f, g, h, 1 + 1 AS sum FROM d");
    std::vector<std::tuple<std::string, SqlType, int32_t>> got;
    for (const SourceColumn& c : source->columns()) got.emplace_back(c.label, c.type, c.scale);
    std::vector<std::tuple<std::string, SqlType, int32_t>> want = {
        {"a", SqlType::Decimal, 0}, {"b", SqlType::Decimal, 4},  {"c", SqlType::DateTime, -1},
        {"d", SqlType::Time, -1},   {"e", SqlType::Integer, -1}, {"f", SqlType::Float, -1},
        {"g", SqlType::Text, -1},   {"h", SqlType::Text, -1},    {"sum", SqlType::Unknown, -1}};
    EXPECT_EQ(got, want);
    EXPECT_TRUE(testing::readAll(*source).empty());
}

TEST_F(SqliteSource, RowsComeInFullBatchesAndTextsStayValidThroughABatch) {
    auto source = open(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2500)"
        " SELECT x, 'row ' || x FROM c");
    std::vector<size_t> sizes;
    Rows rows = testing::readAll(*source, RowBatch::kDefaultCapacity, &sizes);
    EXPECT_EQ(sizes, (std::vector<size_t>{1024, 1024, 452}));
    ASSERT_EQ(rows.size(), 2500u);
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i][0], "int " + std::to_string(i + 1));
        ASSERT_EQ(rows[i][1], "text row " + std::to_string(i + 1));
    }
    RowBatch after;
    EXPECT_FALSE(source->next(after)) << "a finished source stays finished";
}

TEST_F(SqliteSource, AMissingFileIsNeverCreated) {
    const std::string missing = (folder_.path() / "missing.db").string();
    const std::string uri = "file:" + (folder_.path() / "uri.db").string() + "?mode=rwc";
    for (const std::string& database : {missing, uri}) {
        Error e = raisedBy([&] {
            openRowSource("Sales", "Driver={SQLite3};Database=" + database, "SELECT 1", {});
        });
        EXPECT_EQ(e.Number(), liberr::kConnect) << database;
        EXPECT_EQ(e.Description(), "The database file '" + database + "' does not exist");
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path()),
                            std::filesystem::directory_iterator()),
              1)
        << "only data.db is there";
}

TEST_F(SqliteSource, AFileThatIsNoDatabaseCannotBeReached) {
    std::ofstream(file_, std::ios::trunc) << "this is not a database, just some text to read";
    Error e = raisedBy([&] { open("SELECT 1"); });
    EXPECT_EQ(e.Number(), liberr::kConnect);
    EXPECT_EQ(e.Description().rfind("'Sales' could not be reached: file is not a database", 0), 0u)
        << e.Description();
}

TEST_F(SqliteSource, DriverNamesAreReadWithoutRegardToCaseAndBraces) {
    for (const char* driver : {"SQLite3", "{sqlite3}", "SQLITE", " {SQLite} "}) {
        auto source = openRowSource("Sales", std::string("Driver=") + driver + ";Database=" + file_,
                                    "SELECT name FROM t ORDER BY id", {});
        EXPECT_EQ(testing::readAll(*source), (Rows{{"text one"}, {"text two"}})) << driver;
    }
}

TEST_F(SqliteSource, WritesOfEveryKindAreRefusedAndTheFileStaysAsItWas) {
    const std::string before = bytesOfFile();
    const std::string other = (folder_.path() / "other.db").string();
    for (const std::string& sql : std::vector<std::string>{
             "DELETE FROM t", "INSERT INTO t VALUES (3, 'three')", "UPDATE t SET name = 'x'",
             "WITH a AS (SELECT 1) DELETE FROM t", "INSERT INTO t SELECT 9, 'nine' RETURNING id",
             "ATTACH DATABASE '" + other + "' AS other", "DETACH DATABASE main",
             "CREATE TABLE u (x)", "CREATE TEMP TABLE u (x)", "DROP TABLE t", "BEGIN",
             "PRAGMA query_only = 0", "PRAGMA journal_mode = DELETE", "VACUUM",
             "SELECT load_extension('/tmp/nothing.so')"}) {
        Error e = raisedBy([&] { testing::readAll(*open(sql)); });
        EXPECT_EQ(e.Number(), liberr::kQuery) << sql;
        EXPECT_EQ(e.Description().rfind("The query failed: ", 0), 0u) << e.Description();
    }
    EXPECT_EQ(bytesOfFile(), before);
    EXPECT_FALSE(std::filesystem::exists(other));
    auto source = open("PRAGMA table_info(t)");
    EXPECT_EQ(testing::readAll(*source).size(), 2u) << "pragmas that only read still work";
}

TEST_F(SqliteSource, ExactlyOneStatement) {
    for (const char* sql : {"SELECT 1; SELECT 2", "SELECT 1; DELETE FROM t", "SELECT 1; nonsense",
                            "SELECT 1;;\n/* c */ SELECT 2"}) {
        Error e = raisedBy([&] { open(sql); });
        EXPECT_EQ(e.Number(), liberr::kQuery) << sql;
        EXPECT_EQ(e.Description(),
                  "The SQL text holds more than one statement; a report runs one query");
    }
    for (const char* sql : {"SELECT 1;", "SELECT 1; -- done", "SELECT 1 /* x */ ;  \n ; "}) {
        auto source = open(sql);
        EXPECT_EQ(testing::readAll(*source), (Rows{{"int 1"}})) << sql;
    }
    Error e = raisedBy([&] { open(std::string("SELECT 1\0; DELETE FROM t", 24)); });
    EXPECT_EQ(e.Number(), liberr::kQuery);
    EXPECT_EQ(e.Description(), "The query failed: the SQL text holds a NUL character");
    for (const char* sql : {"", "  -- nothing\n"}) {
        e = raisedBy([&] { open(sql); });
        EXPECT_EQ(e.Number(), liberr::kQuery);
        EXPECT_EQ(e.Description(), "The query failed: the SQL text holds no statement");
    }
}

TEST_F(SqliteSource, BadSqlAndRuntimeFailuresAreQueryErrors) {
    Error e = raisedBy([&] { open("SELECT name FORM t"); });
    EXPECT_EQ(e.Number(), liberr::kQuery);
    EXPECT_EQ(e.Description(), "The query failed: near \"t\": syntax error (SQLite 1)");
    e = raisedBy([&] { open("SELECT nope FROM t"); });
    EXPECT_EQ(e.Description(), "The query failed: no such column: nope (SQLite 1)");
    // A failure after the first rows comes out of next().
    e = raisedBy([&] {
        testing::readAll(
            *open("SELECT CASE WHEN x < 1500 THEN x ELSE abs(-9223372036854775807"
                  " - 1) END FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL"
                  " SELECT x + 1 FROM c WHERE x < 2000) SELECT x FROM c)"));
    });
    EXPECT_EQ(e.Number(), liberr::kQuery);
    EXPECT_EQ(e.Description(), "The query failed: integer overflow (SQLite 1)");
}

TEST_F(SqliteSource, InterruptFromAnotherThreadStopsTheStatement) {
    // Once while rows stream, once inside a statement that returns none.
    for (const char* sql : {kEndlessRows, kEndlessSilence}) {
        SourceOptions options;
        options.noProgressTimeout = std::chrono::seconds(0);
        auto source = open(sql, options);
        RowBatch batch;
        if (sql == kEndlessRows) {
            ASSERT_TRUE(source->next(batch));
        }
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            source->interrupt();
        });
        Error e = raisedBy([&] {
            while (source->next(batch)) {
            }
        });
        canceller.join();
        EXPECT_EQ(e.Number(), liberr::kCancelled) << sql;
    }
}

TEST_F(SqliteSource, TheRunsCancelFlagStopsTheStatementAndTheOpen) {
    std::atomic<bool> cancelled{false};
    SourceOptions options;
    options.cancelled = &cancelled;
    auto source = open(kEndlessSilence, options);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancelled = true;
    });
    Error e = raisedBy([&] { testing::readAll(*source); });
    canceller.join();
    EXPECT_EQ(e.Number(), liberr::kCancelled);
    EXPECT_EQ(raisedBy([&] { open("SELECT 1", options); }).Number(), liberr::kCancelled);
}

TEST_F(SqliteSource, AStatementWithoutRowsForTooLongIsStopped) {
    SourceOptions options;
    options.noProgressTimeout = std::chrono::seconds(1);
    auto source = open(kEndlessSilence, options);
    Error e = raisedBy([&] { testing::readAll(*source); });
    EXPECT_EQ(e.Number(), liberr::kQuery);
    EXPECT_EQ(e.Description(), "The query failed: no row for 1 s");
}

TEST_F(SqliteSource, TheReadersTimeBetweenBatchesIsNoSilence) {
    SourceOptions options;
    options.noProgressTimeout = std::chrono::seconds(1);
    auto source = open(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000)"
        " SELECT x FROM c",
        options);
    RowBatch batch;
    size_t rows = 0;
    while (source->next(batch)) {
        rows += batch.rows();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a slow writer
    }
    EXPECT_EQ(rows, 3000u);
}

TEST_F(SqliteSource, SecretsOfTheStringReachNoMessage) {
    const std::string canary = "c4n;a}ry%9";
    const std::string text = connection() + ";Pwd={c4n;a}}ry%9}";
    Error e =
        raisedBy([&] { openRowSource("Sales", text, "SELECT * FROM \"" + canary + "\"", {}); });
    EXPECT_EQ(e.Number(), liberr::kQuery);
    EXPECT_EQ(e.Description().find(canary), std::string::npos) << e.Description();
    EXPECT_NE(e.Description().find("no such table: *****"), std::string::npos) << e.Description();
}

// Refused before any driver or file is touched, with the key named.
struct Refusal {
    std::string connection;
    std::string named;
};

class SqliteRefusal : public SqliteSource, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SqliteRefusal, IsRefusedBeforeAnythingIsLoaded) {
    const std::string missing = (folder_.path() / "never.db").string();
    std::string text = GetParam().connection;
    for (size_t at; (at = text.find("$DB")) != std::string::npos;) text.replace(at, 3, missing);
    Error e = raisedBy([&] { openRowSource("Sales", text, "SELECT 1", {}); });
    EXPECT_EQ(e.Number(), liberr::kDriverRefused) << text;
    EXPECT_EQ(e.Description().rfind("The connection string of 'Sales' ", 0), 0u) << e.Description();
    EXPECT_NE(e.Description().find(GetParam().named), std::string::npos) << e.Description();
    EXPECT_FALSE(std::filesystem::exists(missing));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SqliteRefusal,
    ::testing::Values(
        Refusal{"Driver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so;Database=$DB", "Driver="},
        Refusal{"Driver={C:\\odbc\\sqlite3odbc.dll};Database=$DB", "Driver="},
        Refusal{"Driver={No Such Driver 9};Database=$DB", "No Such Driver 9"},
        Refusal{"Driver=SQLite3;Database=$DB;LoadExt=/tmp/evil.so", "LoadExt"},
        Refusal{"Driver=SQLite3;Database=$DB;loadext=x", "loadext"},
        Refusal{"FILEDSN=/tmp/x.dsn;Driver=SQLite3;Database=$DB", "FILEDSN"},
        Refusal{"Driver=SQLite3;Database=$DB;SaveFile=/tmp/x.dsn", "SaveFile"},
        Refusal{"Database=$DB", "Driver= or DSN="}));

}  // namespace
}  // namespace qel
