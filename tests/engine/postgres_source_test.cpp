/*
 * Runs openRowSource() against PostgreSQL and checks what comes out: column types, batches of
 * rows, or an Error with its number and text. Tests on a real server read through the source under
 * test, but set up tables and check the effects over the fixture's separate raw connection, so the
 * source cannot vouch for itself. Each test gets a schema created in SetUp and dropped when the
 * fixture is destroyed. The tests of waiting use a second thread that interrupts the source or
 * sets a shared flag. The last two tests need no database: a local socket that never replies
 * stands in for the server.
 */
#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "engine/row_source.h"
#include "library/connection_string.h"
#include "library/library_error.h"
#include "tests/engine/postgres_source_server.h"
#include "tests/engine/source_test_support.h"

namespace qel {
namespace {

using testing::raisedBy;
using testing::Rows;

// A password with every mark the connection string grammar treats specially.
const std::string kCanary = "pg;Ca}na%ry7";

// Without a server named in the environment each test here is skipped. Sources opened in a test
// body are locals, so they are gone before server_ is destroyed and drops the schema.
class PostgresSource : public ::testing::Test {
  protected:
    // GTEST_SKIP returns from SetUp and the test body does not run. The server's destructor then
    // finds no raw connection and does nothing.
    void SetUp() override {
        if (!server_.start("native"))
            GTEST_SKIP() << "QELDOCPROP_TEST_PG is not set, so the PostgreSQL row source is not "
                            "tested here (scripts/test starts a server of its own).";
        // PQconninfoParse gives no value for parts the address leaves out, so host falls back to
        // localhost and port to 5432, while user and database stay empty.
        host_ = server_.host;
        port_ = server_.port;
        user_ = server_.user;
        database_ = server_.database;
        schema_ = server_.schema;
        // These two rows are the state that the write and multi-statement tests compare against
        // afterwards.
        exec("CREATE TABLE " + schema_ + ".t (id int PRIMARY KEY, name text);" + "INSERT INTO " +
             schema_ + ".t VALUES (1, 'one'), (2, 'two')");
    }

    // Goes over the raw connection and not through a row source, so it may write, and it sees what
    // the server really holds.
    std::string exec(const std::string& sql) { return server_.exec(sql); }

    // The string a data source stores; the password comes from PGPASSWORD unless one is given.
    std::string connection(const std::string& extra = "", const std::string& port = "") const {
        // `extra` is appended as it stands, so a caller must brace and escape special marks in it.
        // An empty `port` means the server's own.
        return "Driver={PostgreSQL Unicode};Server=" + host_ +
               ";Port=" + (port.empty() ? port_ : port) + ";Database=" + database_ +
               ";Uid=" + user_ + (extra.empty() ? "" : ";" + extra);
    }

    // Opening already sends the query, so bad SQL raises its error here, before any next(). The
    // name "Warehouse" is what connection errors quote.
    std::unique_ptr<RowSource> open(const std::string& sql, SourceOptions options = {}) {
        return openRowSource("Warehouse", connection(), sql, options);
    }

    testing::PostgresServer server_;
    std::string host_, port_, user_, database_, schema_;
};

TEST_F(PostgresSource, CellsAndColumnsAreTypedByTheResultsTypes) {
    // The first row fills every column, with integers at the edge of their type. The second holds
    // the odd cases: empty text and bytes, NaN and an infinite date. The third is all NULL.
    exec("CREATE TABLE " + schema_ +
         ".v (code text, small int2, normal int4, big int8, o oid, f4 float4, f8 float8,"
         " amount numeric(10,2), free numeric, day date, at timestamp, atz timestamptz,"
         " t time, flag bool, data bytea, note varchar(20), span interval);"
         "INSERT INTO " +
         schema_ +
         ".v VALUES ('00123', -32768, 2147483647, 1234567890123456789, 4000000000, 1.5,"
         " 0.1, 12.5, 0.000001, '2024-03-01', '2024-03-01 13:45:00.25',"
         " '2024-03-01 13:45:00+00', '07:08:09', true, '\\x00ff10', 'Zürich – 東京',"
         " '1 day 02:00:00');"
         "INSERT INTO " +
         schema_ +
         ".v (code, amount, free, flag, data, day) VALUES"
         " ('', 'NaN', -12.345, false, '', 'infinity');"
         "INSERT INTO " +
         schema_ + ".v (code) VALUES (NULL)");
    // The empty code sorts before '00123' and the NULL comes last, so the filled row is rows[1]
    // and its timestamptz is rows[1][11].
    auto source = open("SELECT * FROM " + schema_ + ".v ORDER BY code NULLS LAST");
    // Pairs of type and scale, in column order. Only numeric(10,2) declares a scale, 2; a bare
    // numeric has -1 like the other types. An interval has no type of its own and is read as Text.
    const std::vector<std::pair<SqlType, int32_t>> expected = {
        {SqlType::Text, -1},    {SqlType::Integer, -1},  {SqlType::Integer, -1},
        {SqlType::Integer, -1}, {SqlType::Integer, -1},  {SqlType::Float, -1},
        {SqlType::Float, -1},   {SqlType::Decimal, 2},   {SqlType::Decimal, -1},
        {SqlType::Date, -1},    {SqlType::DateTime, -1}, {SqlType::DateTime, -1},
        {SqlType::Time, -1},    {SqlType::Boolean, -1},  {SqlType::Binary, -1},
        {SqlType::Text, -1},    {SqlType::Text, -1}};
    // An ASSERT, because the loop below indexes both lists by the same i.
    ASSERT_EQ(source->columns().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(source->columns()[i].type, expected[i].first) << source->columns()[i].label;
        EXPECT_EQ(source->columns()[i].scale, expected[i].second) << source->columns()[i].label;
    }
    EXPECT_EQ(source->columns()[3].label, "big");
    Rows rows = testing::readAll(*source);
    ASSERT_EQ(rows.size(), 3u);
    // The time zone of the session decides the wall-clock text; the offset is not part of it.
    EXPECT_TRUE(
        std::regex_match(rows[1][11], std::regex("datetime 2024-0[23]-0[12] \\d\\d:\\d\\d:00")))
        << rows[1][11];
    // The value has passed the pattern above; a fixed text in its place lets the whole row be
    // compared below.
    rows[1][11] = "datetime (local)";
    // A value may differ from its column's type: NaN in a Decimal column arrives as a double, and
    // an infinite date as text. The declared scale shows too: 12.5 in numeric(10,2) reads 12.50,
    // while the bare numeric keeps 0.000001.
    Rows want = {
        {"text ", "null", "null", "null", "null", "null", "null", "double nan", "decimal -12.345",
         "text infinity", "null", "null", "null", "bool 0", "binary ", "null", "null"},
        {"text 00123", "int -32768", "int 2147483647", "int 1234567890123456789", "int 4000000000",
         "double 1.5", "double 0.10000000000000001", "decimal 12.50", "decimal 0.000001",
         "date 2024-03-01", "datetime 2024-03-01 13:45:00.25", "datetime (local)", "time 07:08:09",
         "bool 1", "binary 00ff10", "text Zürich – 東京", "text 1 day 02:00:00"},
        {"null", "null", "null", "null", "null", "null", "null", "null", "null", "null", "null",
         "null", "null", "null", "null", "null", "null"}};
    EXPECT_EQ(rows, want);
    // Takes the first two characters of the server's version as its major number: "16.3" gives the
    // prefix "PostgreSQL 16.". rfind(prefix, 0) == 0 tests that the text starts with it.
    EXPECT_EQ(source->serverVersion().rfind(
                  "PostgreSQL " + exec("SHOW server_version").substr(0, 2) + ".", 0),
              0u)
        << source->serverVersion();
}

TEST_F(PostgresSource, RowsComeInFullBatches) {
    auto source = open("SELECT x, 'row ' || x FROM generate_series(1, 2500) AS x");
    std::vector<size_t> sizes;
    Rows rows = testing::readAll(*source, RowBatch::kDefaultCapacity, &sizes);
    // 2500 rows fill two batches of 1024 and leave 2500 - 2048 = 452 for the last.
    EXPECT_EQ(sizes, (std::vector<size_t>{1024, 1024, 452}));
    ASSERT_EQ(rows.size(), 2500u);
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i][0], "int " + std::to_string(i + 1));
        ASSERT_EQ(rows[i][1], "text row " + std::to_string(i + 1));
    }
    // A result without rows still describes its columns.
    auto empty = open("SELECT name FROM " + schema_ + ".t WHERE false");
    ASSERT_EQ(empty->columns().size(), 1u);
    EXPECT_TRUE(testing::readAll(*empty).empty());
}

TEST_F(PostgresSource, WritesAreRefusedAndTheTableStaysAsItWas) {
    const std::string t = schema_ + ".t";
    exec("CREATE SEQUENCE " + schema_ + ".s");
    // Two of these look like reads: a SELECT over a deleting WITH clause, and nextval(), which
    // changes its sequence. Judging a statement by its first word would let both through.
    for (const std::string& sql : std::vector<std::string>{
             "DELETE FROM " + t, "INSERT INTO " + t + " VALUES (3, 'three')",
             "UPDATE " + t + " SET name = 'x'", "CREATE TABLE " + schema_ + ".u (x int)",
             "WITH d AS (DELETE FROM " + t + " RETURNING id) SELECT * FROM d", "DROP TABLE " + t,
             "SELECT nextval('" + schema_ + ".s')"}) {
        // Opening and reading are both inside the lambda, so the refusal may come from either.
        Error e = raisedBy([&] { testing::readAll(*open(sql)); });
        EXPECT_EQ(e.Number(), liberr::kQuery) << sql;
        EXPECT_EQ(e.Description().rfind("The query failed: ", 0), 0u) << e.Description();
    }
    EXPECT_EQ(exec("SELECT string_agg(id || name, ',' ORDER BY id) FROM " + t), "1one,2two");
    // One table left means that u was not created and t was not dropped.
    EXPECT_EQ(exec("SELECT count(*) FROM pg_tables WHERE schemaname = '" + schema_ + "'"), "1");
    // A rollback does not undo nextval(), so a first value of 1 shows that the refused call never
    // advanced the sequence.
    EXPECT_EQ(exec("SELECT nextval('" + schema_ + ".s')"), "1");
}

TEST_F(PostgresSource, ExactlyOneStatementAndBadSql) {
    for (const std::string& sql :
         {std::string("SELECT 1; SELECT 2"), "SELECT 1; DELETE FROM " + schema_ + ".t"}) {
        Error e = raisedBy([&] { open(sql); });
        EXPECT_EQ(e.Number(), liberr::kQuery);
        EXPECT_EQ(e.Description(),
                  "The SQL text holds more than one statement; a report runs one query");
    }
    // Both rows are still there, so the DELETE after the semicolon did not run.
    EXPECT_EQ(exec("SELECT count(*) FROM " + schema_ + ".t"), "2");
    Error e;
    // PostgreSQL takes FORM as an alias for name, so the error falls on the t after it.
    e = raisedBy([&] { open("SELECT name FORM t"); });
    EXPECT_EQ(e.Number(), liberr::kQuery);
    EXPECT_EQ(e.Description(), "The query failed: syntax error at or near \"t\" (42601)");
    // A closing semicolon does not make a second statement.
    EXPECT_EQ(testing::readAll(*open("SELECT 1;")), (Rows{{"int 1"}}));
    // A failure after the first rows comes out of next().
    e = raisedBy([&] {
        // The divisor is zero at x = 2000, after 1999 good rows.
        testing::readAll(*open("SELECT 1 / (2000 - x) FROM generate_series(1, 3000) AS x"));
    });
    EXPECT_EQ(e.Number(), liberr::kQuery);
    EXPECT_EQ(e.Description(), "The query failed: division by zero (22012)");
}

TEST_F(PostgresSource, ADatabaseNameIsNeverReadAsAConnectionString) {
    // Were the name expanded, the source would try port 1 and report a refused connection.
    const std::string text = "Driver={PostgreSQL ANSI};Server=" + host_ + ";Port=" + port_ +
                             ";Uid=" + user_ + ";Database={postgresql://" + host_ + ":1/x}";
    Error e = raisedBy([&] { openRowSource("Warehouse", text, "SELECT 1", {}); });
    EXPECT_EQ(e.Number(), liberr::kConnect);
    // The server's own message quotes the whole text as a database name, which shows that it
    // arrived unexpanded.
    EXPECT_NE(e.Description().find("database \"postgresql://" + host_ + ":1/x\" does not exist"),
              std::string::npos)
        << e.Description();
}

TEST_F(PostgresSource, AServerAskingAPasswordThatWasNotGivenSaysSoApartFromAWrongOne) {
    // Stays in scope to the end of the body, so it covers both opens. The server must ask for a
    // password: one that lets the user in without it would raise no error here.
    testing::NoPasswordFromEnvironment none;
    Error e = raisedBy([&] { open("SELECT 1"); });
    EXPECT_EQ(e.Number(), liberr::kNoPassword) << e.Description();
    EXPECT_NE(e.Description().find("No password for data source 'Warehouse' on this computer"),
              std::string::npos)
        << e.Description();
    // A password was given this time, so the refusal is an ordinary connection error and not
    // kNoPassword.
    e = raisedBy([&] { openRowSource("Warehouse", connection("Pwd=wrong"), "SELECT 1", {}); });
    EXPECT_EQ(e.Number(), liberr::kConnect) << e.Description();
}

TEST_F(PostgresSource, NoMessageHoldsThePassword) {
    // Inside braces a closing brace is written twice, so `}}` stands for the single `}` of
    // kCanary.
    const std::string secret = "Pwd={" + std::string("pg;Ca}}na%ry7") + "}";
    // Guards the test itself: if the string parsed to another password, the searches for kCanary
    // below would find nothing and prove nothing.
    ASSERT_EQ(ConnectionString::Parse(connection(secret)).Get("Pwd"), kCanary);
    struct Case {
        std::string connection, sql, says;
        int32_t number;
    };
    // The canary as the password on a refused port, as a wrong password, and inside bad SQL
    // against a good connection (with the password from the environment).
    const std::vector<Case> cases = {
        {connection(secret, "1"), "SELECT 1", "port 1 failed: Connection refused",
         liberr::kConnect},
        {connection(secret), "SELECT 1", "password authentication failed", liberr::kConnect},
        {connection("Password={}"), "SELECT * FROM \"" + kCanary + "\"", "does not exist",
         liberr::kQuery}};
    for (const Case& c : cases) {
        std::string text = c.connection;
        // The query case uses the canary as a table name, which the server's "does not exist"
        // error would quote. Carrying it under Token as well makes it a value of the connection
        // string that the message must not show.
        if (c.number == liberr::kQuery) text += ";Token={" + std::string("pg;Ca}}na%ry7") + "}";
        Error e = raisedBy([&] { testing::readAll(*openRowSource("Warehouse", text, c.sql, {})); });
        EXPECT_EQ(e.Number(), c.number) << e.Description();
        EXPECT_NE(e.Description().find(c.says), std::string::npos) << e.Description();
        EXPECT_EQ(e.Description().find(kCanary), std::string::npos) << e.Description();
        // Catches a remnant too, such as the tail left when the password is cut at its semicolon
        // or brace.
        EXPECT_EQ(e.Description().find("na%ry"), std::string::npos) << e.Description();
        if (c.number == liberr::kConnect) {
            EXPECT_EQ(e.Description().rfind("'Warehouse' could not be reached: ", 0), 0u);
        }
    }
}

TEST_F(PostgresSource, InterruptFromAnotherThreadStopsTheStatement) {
    // Once while rows stream, once while the server is silent after the first rows.
    for (const std::string sql :
         {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c",
          "SELECT x, CASE WHEN x > 1500 THEN pg_sleep(60) END FROM generate_series(1, 2000) x"}) {
        SourceOptions options;
        // Keeps the no-progress limit from ending the silent query before interrupt() does.
        options.noProgressTimeout = std::chrono::seconds(0);
        auto source = open(sql, options);
        RowBatch batch;
        // In the second query rows 1 to 1500 come without a sleep, more than the 1024 of a default
        // batch, so the first next() can return before the server stalls.
        ASSERT_TRUE(source->next(batch));
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            source->interrupt();
        });
        // The first query never ends by itself, so this loop is left only through an error.
        Error e = raisedBy([&] {
            while (source->next(batch)) {
            }
        });
        // The thread uses `source`, so it must finish before `source` goes out of scope;
        // destroying a std::thread that was not joined ends the program.
        canceller.join();
        EXPECT_EQ(e.Number(), liberr::kCancelled) << sql << ": " << e.Description();
    }
}

TEST_F(PostgresSource, TheRunsCancelFlagStopsAQueryThatHasNotAnsweredYet) {
    // Atomic because the canceller thread writes it while the source reads it.
    std::atomic<bool> cancelled{false};
    SourceOptions options;
    options.cancelled = &cancelled;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancelled = true;
    });
    // open() has not returned yet, so there is no source to call interrupt() on; the flag is the
    // only way to reach the wait.
    Error e = raisedBy([&] { open("SELECT pg_sleep(60)", options); });
    canceller.join();
    EXPECT_EQ(e.Number(), liberr::kCancelled) << e.Description();
}

TEST_F(PostgresSource, AQueryWithoutRowsForTooLongIsStopped) {
    SourceOptions options;
    options.noProgressTimeout = std::chrono::seconds(1);
    // The schema name holds the process id, which makes the statement's text unique in
    // pg_stat_activity, a view shared with other sessions. The counting query below contains this
    // text but is not equal to it, so it does not count itself.
    const std::string sql = "SELECT pg_sleep(60) AS stalled_" + schema_;
    Error e = raisedBy([&] { testing::readAll(*open(sql, options)); });
    EXPECT_EQ(e.Number(), liberr::kQuery);
    EXPECT_EQ(e.Description(), "The query failed: no row for 1 s");
    // The server stopped it too. The source returns once the server has answered the cancel, but
    // the backend reports itself idle only after it has sent that answer, so pg_stat_activity
    // may list the statement a moment longer. pg_sleep does not notice a closed connection:
    // without the cancel the statement would stay active for its full minute.
    const std::string active =
        "SELECT count(*) FROM pg_stat_activity WHERE query = '" + sql + "' AND state = 'active'";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string count = exec(active);
    while (count != "0" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        count = exec(active);
    }
    EXPECT_EQ(count, "0") << "the statement still runs on the server 10 s after the stop";
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// A server that takes the connection and never answers: the connect limit and the run's cancel
// flag end the wait. Needs no database, so it runs with the unit tests.
class SilentServer : public ::testing::Test {
  protected:
    // The port is left at zero, so the system picks a free one and getsockname() reads it back.
    void SetUp() override {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The system completes connections to a listening socket by itself. accept() is never
        // called, so a client connects and then waits for a reply that does not come.
        ASSERT_EQ(::listen(listener_, 4), 0);
        socklen_t length = sizeof address;
        ASSERT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = std::to_string(ntohs(address.sin_port));
    }
    void TearDown() override {
        // TearDown also runs when an ASSERT in SetUp failed, possibly before there was a socket.
        if (listener_ >= 0) ::close(listener_);
    }

    std::string connection() const {
        // The numeric address matches the IPv4 socket bound above; a host name might resolve to
        // IPv6 first.
        return "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + port_ +
               ";Database=x;Uid=nobody;Pwd={si;le}}nt%pw}";
    }

    int listener_ = -1;
    std::string port_;
};

TEST_F(SilentServer, TheConnectLimitEndsTheWait) {
    SourceOptions options;
    options.connectTimeout = std::chrono::seconds(1);
    Error e = raisedBy([&] { openRowSource("Warehouse", connection(), "SELECT 1", options); });
    EXPECT_EQ(e.Number(), liberr::kConnect);
    // The seconds in the message are the limit set above.
    EXPECT_EQ(e.Description(), "'Warehouse' could not be reached: timeout expired after 1 s");
}

TEST_F(SilentServer, TheRunsCancelFlagEndsTheWait) {
    std::atomic<bool> cancelled{false};
    SourceOptions options;
    options.connectTimeout = std::chrono::seconds(0);  // no limit: only the flag ends it
    options.cancelled = &cancelled;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancelled = true;
    });
    // With no connect limit, a source that ignored the flag would hang here.
    Error e = raisedBy([&] { openRowSource("Warehouse", connection(), "SELECT 1", options); });
    canceller.join();
    EXPECT_EQ(e.Number(), liberr::kCancelled) << e.Description();
}

}  // namespace
}  // namespace qel
