// A report on a PostgreSQL data source (label "postgres": scripts/test starts a server).
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "tests/engine/run_fixture.h"

namespace qel::testing {
namespace {

// Runs reports against a live PostgreSQL server and checks typed cells and refusals. SetUp reads
// the server's address from the environment, splits it into the parts that connection() puts into
// a report's connection string, and fills a schema of its own through a separate libpq connection.
// Without an address the tests are skipped. TearDown drops the schema and closes that connection.
class RunPostgres : public RunTest {
  protected:
    void SetUp() override {
        RunTest::SetUp();
        const char* address = std::getenv("QELDOCPROP_TEST_PG");
        if (!address || !*address) GTEST_SKIP() << "QELDOCPROP_TEST_PG is not set";
        char* error = nullptr;
        PQconninfoOption* options = PQconninfoParse(address, &error);
        ASSERT_NE(options, nullptr) << (error ? error : "");
        for (PQconninfoOption* o = options; o->keyword; ++o) {
            // Options the address does not give have a null value here, so the defaults of the
            // host and port members stay.
            if (!o->val) continue;
            std::string k = o->keyword;
            if (k == "host" || k == "hostaddr") host = o->val;
            if (k == "port") port = o->val;
            if (k == "user") user = o->val;
            if (k == "dbname") database = o->val;
        }
        PQconninfoFree(options);
        // libpq returns an object even when connecting fails; it is kept in `raw` so that TearDown
        // releases it in that case too.
        raw = PQconnectdb(address);
        ASSERT_EQ(PQstatus(raw), CONNECTION_OK) << PQerrorMessage(raw);
        // The process number keeps test processes running at the same time apart. The drop that
        // follows clears a schema left by an earlier process with the same number.
        schema = "qel_run_" + std::to_string(::getpid());
        exec("SET client_min_messages = warning; DROP SCHEMA IF EXISTS " + schema +
             " CASCADE;"
             "CREATE SCHEMA " +
             schema + "; CREATE TABLE " + schema +
             ".sales (zip text, amount numeric(10,2), day date, at timestamp, paid bool);"
             "INSERT INTO " +
             schema +
             ".sales VALUES ('00123', 12.5, '2024-03-01',"
             " '2024-03-01 13:45:00', true), ('04711', 0.25, '2024-12-31', NULL, false)");
    }
    void TearDown() override {
        // TearDown runs after a skipped or failed SetUp as well, when there may be no connection.
        if (raw) {
            exec("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
            PQfinish(raw);
        }
    }
    void exec(const std::string& sql) {
        PGresult* r = PQexec(raw, sql.c_str());
        ExecStatusType st = PQresultStatus(r);
        // The message belongs to the result, so it is copied before PQclear frees it.
        std::string message = PQresultErrorMessage(r);
        PQclear(r);
        ASSERT_TRUE(st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) << message;
    }
    // A password in the test address is not carried over; a caller that needs one passes it in
    // `extra`.
    std::string connection(const std::string& extra = "") const {
        return "Driver={PostgreSQL Unicode};Server=" + host + ";Port=" + port +
               ";Database=" + database + ";Uid=" + user + (extra.empty() ? "" : ";" + extra);
    }
    std::string host = "localhost", port = "5432", user, database, schema;
    PGconn* raw = nullptr;
};

TEST_F(RunPostgres, TypedColumnsBecomeNumbersDatesAndExactText) {
    ReportSpec spec;
    // The order by zip fixes the rows: '00123' is row 2 and '04711' row 3.
    spec.sql = "SELECT zip, amount, day, at, paid FROM " + schema + ".sales ORDER BY zip";
    spec.columns = {{"Zip", "Text"},
                    {"Amount", "Number", 0, false, true},
                    {"Day", "Number"},
                    {"At", "Number"},
                    {"Paid", "Number"}};
    spec.connection = connection();
    RunResult r = run(addReport(spec));
    EXPECT_EQ(r.rows, 2);
    // The second sale has a NULL timestamp in a Number column, which must not count as a value
    // that is no number.
    EXPECT_EQ(warningTexts(r), "");
    Dump d = dumpWorkbook(r.path);
    EXPECT_EQ(at(d, "Data!A2"), "s:00123");
    EXPECT_EQ(at(d, "Data!B2"), "n:12.5");
    EXPECT_EQ(at(d, "Data!B2.format"), "0.00") << "numeric(10,2) keeps its two decimals";
    EXPECT_EQ(at(d, "Data!C3"), "d:2024-12-31T00:00:00");
    EXPECT_EQ(at(d, "Data!D2"), "d:2024-03-01T13:45:00");
    EXPECT_EQ(at(d, "Data!D2.format"), "yyyy-mm-dd hh:mm:ss");
    EXPECT_EQ(at(d, "Data!E2"), "b:TRUE");
    // The total stands in row 4, below the header and two rows: 12.5 + 0.25 = 12.75.
    EXPECT_EQ(at(d, "Data!B4.cached"), "n:12.75");
}

TEST_F(RunPostgres, AWrongPasswordAndAWriteAreRefusedWithoutThePassword) {
    const std::string canary = "pg;Ca}na%ry7";
    ReportSpec spec;
    spec.sql = "SELECT 1";
    spec.connection = connection("Pwd=" + ConnectionString::QuoteValue(canary));
    Error e = raisedBy([&] { run(addReport(spec)); });
    // This needs a server that checks the password of this user; one that lets the user in without
    // it would run the query.
    EXPECT_EQ(e.Number(), liberr::kConnect) << e.Description();
    EXPECT_NE(e.Description().find("'Sales'"), std::string::npos);
    EXPECT_EQ(e.Description().find(canary), std::string::npos) << e.Description();
    spec.name = "Writer";
    spec.sql = "DELETE FROM " + schema + ".sales";
    spec.connection = connection();
    e = raisedBy([&] { run(addReport(spec)); });
    EXPECT_EQ(e.Number(), liberr::kQuery) << e.Description();
    EXPECT_NE(e.Description().find("The query of 'Writer' failed"), std::string::npos);
    // The word shows that the server refused the write itself, not that the statement was faulty.
    EXPECT_NE(e.Description().find("read-only"), std::string::npos) << e.Description();
}

}  // namespace
}  // namespace qel::testing
