// qeldocprop --queue, --jobs, --cancel-job and --job-limit: the options, the refusal on an
// SQLite catalogue, and the commands on a catalogue of their own on the PostgreSQL server of the
// tests (QELDOCPROP_TEST_PG; skipped without it), with a worker played by the library.
#include "host/queue_command.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "engine/report_runner.h"
#include "library/application.h"
#include "tests/engine/source_test_support.h"

namespace qel::testing {
namespace {

TEST(QueueOptions, TheJobCommandsTakeTheirOptionsAndRefuseStrayOnes) {
    host::Options o = host::parseOptions({"postgresql://u@h/db", "--queue", "7", "--output",
                                          "out.xlsx", "--priority", "-3", "--wait"});
    EXPECT_EQ(o.queueReport, 7);
    EXPECT_EQ(o.output, "out.xlsx");
    EXPECT_EQ(o.priority, -3);
    EXPECT_TRUE(o.wait);
    EXPECT_TRUE(o.asksQueue());
    EXPECT_TRUE(host::parseOptions({"--jobs"}).listJobs);
    EXPECT_EQ(host::parseOptions({"--cancel-job", "12"}).cancelJob, 12);
    EXPECT_EQ(host::parseOptions({"--job-limit", "3=0"}).jobLimit,
              (std::pair<int32_t, int32_t>{3, 0}));
    for (std::vector<std::string> bad : {std::vector<std::string>{"--queue", "1", "--run", "2"},
                                         {"--queue", "1", "--jobs"},
                                         {"--priority", "2"},
                                         {"--wait"},
                                         {"--queue", "1", "--priority", "high"},
                                         {"--queue", "1", "--priority", "5000"},
                                         {"--queue", "1", "--strict"},
                                         {"--cancel-job", "x"},
                                         {"--job-limit", "3"},
                                         {"--job-limit", "3=-1"},
                                         {"--jobs", "--screenshot", "/tmp"}})
        EXPECT_THROW(host::parseOptions(bad), std::invalid_argument) << bad[0] << " " << bad[1];
}

// Runs a command; gives the exit code, stdout and stderr.
int command(host::Options o, std::string& out, std::string& err,
            const CancelToken& cancel = CancelToken()) {
    FILE* fo = std::tmpfile();
    FILE* fe = std::tmpfile();
    int code = host::queueCommand(o, fo, fe, cancel);
    auto read = [](FILE* f) {
        std::string s;
        std::rewind(f);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
        return s;
    };
    out = read(fo);
    err = read(fe);
    return code;
}

TEST(QueueCommand, AnSQLiteCatalogueSaysASharedOneIsNeeded) {
    TempFolder folder;
    ::setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
    const std::string file = (folder.path() / "c.db").string();
    for (host::Options o :
         {host::parseOptions({"--queue", "1"}), host::parseOptions({"--jobs"}),
          host::parseOptions({"--cancel-job", "1"}), host::parseOptions({"--job-limit", "1=2"})}) {
        o.address = "sqlite:" + file;
        std::string out, err;
        EXPECT_EQ(command(o, out, err), 1);
        EXPECT_EQ(out, "");
        EXPECT_NE(err.find("needs a shared catalogue on PostgreSQL"), std::string::npos) << err;
    }
    EXPECT_FALSE(std::filesystem::exists(file)) << "no catalogue is made for it";
}

class PostgresQueueCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* server = std::getenv("QELDOCPROP_TEST_PG");
        if (!server || !*server) GTEST_SKIP() << "QELDOCPROP_TEST_PG is not set";
        server_ = server;
        ::setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
        schema_ =
            "qel_q" + std::to_string(::getpid()) + "_" +
            std::to_string(std::hash<std::string>{}(
                               ::testing::UnitTest::GetInstance()->current_test_info()->name()) %
                           1000000);
        raw("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE; CREATE SCHEMA " + schema_);
        address = server_ + (server_.find('?') == std::string::npos ? "?" : "&") +
                  "options=-csearch_path%3D" + schema_;
        app = Application::open(address);
        idUser = app->CreateUser("Ana", "Pop");
        idReport = app->CreateReport(kRootCategory, "Sales", 0);
        auto r = app->GetReport(idReport, true);
        r->setFilePath((folder.path() / "Sales.xlsx").string());
        auto settings = app->NewDataSettings();
        auto query = app->NewQuery();
        query->setSQLString("SELECT 1");
        settings->setQuery(query);
        auto ds = app->NewDataSource();
        ds->setName("Warehouse");
        ds->setConnectionString("Driver=SQLite3;Database=/nonexistent.db");
        ASSERT_TRUE(ds->Save());
        idSource = ds->IdDataSource();
        settings->setDataSource(app->GetDataSource(idSource));
        r->setDataSettings(settings);
        ASSERT_TRUE(r->Save());
    }
    void TearDown() override {
        app.reset();
        if (!schema_.empty()) raw("DROP SCHEMA " + schema_ + " CASCADE");
    }
    void raw(const std::string& sql) {
        PGconn* c = PQconnectdb(server_.c_str());
        PGresult* r = PQexec(c, ("SET client_min_messages = warning; " + sql).c_str());
        EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(c);
        PQclear(r);
        PQfinish(c);
    }
    host::Options options(std::vector<std::string> args) {
        args.insert(args.begin(), {address, "--user", std::to_string(idUser)});
        return host::parseOptions(args);
    }

    TempFolder folder;
    std::string server_, schema_, address;
    std::shared_ptr<Application> app;
    int32_t idUser = 0, idReport = 0, idSource = 0;
};

TEST_F(PostgresQueueCommand, QueueListAndCancelAJob) {
    std::string out, err;
    ASSERT_EQ(command(options({"--queue", std::to_string(idReport)}), out, err), 0) << err;
    const int64_t first = std::stoll(out);
    JobRecord j = app->GetJob(first);
    EXPECT_EQ(j.target, (folder.path() / "Sales.xlsx").string()) << "the report's workbook";
    EXPECT_EQ(j.requestedBy, idUser);

    // A relative --output is made whole on this desktop.
    const std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(folder.path());
    const int code = command(
        options({"--queue", std::to_string(idReport), "--output", "b.xlsx", "--priority", "2"}),
        out, err);
    std::filesystem::current_path(cwd);
    ASSERT_EQ(code, 0) << err;
    const int64_t second = std::stoll(out);
    EXPECT_EQ(app->GetJob(second).target, (folder.path() / "b.xlsx").string());
    EXPECT_EQ(app->GetJob(second).priority, 2);

    // A workbook the run could not write is refused before anything is queued.
    EXPECT_EQ(command(options({"--queue", std::to_string(idReport), "--output",
                               (folder.path() / "none" / "x.xlsx").string()}),
                      out, err),
              1);
    EXPECT_NE(err.find("does not exist"), std::string::npos) << err;
    EXPECT_EQ(app->GetJobs().size(), 2u);

    ASSERT_EQ(command(options({"--cancel-job", std::to_string(first)}), out, err), 0) << err;
    EXPECT_EQ(out, "Job " + std::to_string(first) + " cancelled\n");
    EXPECT_EQ(command(options({"--cancel-job", std::to_string(first)}), out, err), 1);
    EXPECT_NE(err.find("has ended already"), std::string::npos) << err;

    ASSERT_EQ(command(options({"--jobs"}), out, err), 0) << err;
    EXPECT_EQ(out.rfind("JOB\tSTATE\tREPORT\tASKED\tWORKER\tRESULT\n", 0), 0u) << out;
    EXPECT_NE(
        out.find(std::to_string(second) + "\tqueued\t'Sales' (" + std::to_string(idReport) + ")\t"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find(std::to_string(first) + "\tcancelled\t"), std::string::npos) << out;
    EXPECT_LT(out.find(std::to_string(second) + "\t"), out.find(std::to_string(first) + "\t"))
        << "newest first";

    ASSERT_EQ(command(options({"--job-limit", std::to_string(idSource) + "=2"}), out, err), 0);
    EXPECT_EQ(out, "Data source " + std::to_string(idSource) + ": at most 2 running job(s)\n");
    EXPECT_EQ(app->GetSourceJobLimit(idSource), 2);
    EXPECT_EQ(command(options({"--job-limit", "9999=2"}), out, err), 1);
    EXPECT_NE(err.find("Data source 9999 does not exist"), std::string::npos) << err;
}

TEST_F(PostgresQueueCommand, WaitPrintsTheResultWhenTheJobEnds) {
    // A worker played by the library: takes the job and ends it a little later.
    std::thread worker([&] {
        auto w = Application::open(address);
        std::optional<JobRecord> j;
        for (int i = 0; i < 400 && !j; ++i) {
            j = w->ClaimJob("test-worker").job;
            if (!j) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_TRUE(j);
        w->BeatJob(*j, 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        j->state = JobState::Done;
        j->rows = 5;
        j->sheets = 1;
        j->seconds = 0.5;
        EXPECT_TRUE(w->FinishJob(*j));
    });
    std::string out, err;
    const int code = command(options({"--queue", std::to_string(idReport), "--wait"}), out, err);
    worker.join();
    EXPECT_EQ(code, 0) << err;
    const std::string id = out.substr(0, out.find('\n'));
    EXPECT_EQ(out, id + "\nJob " + id + " done: 5 rows on 1 sheet in 0.5 s, 0 warnings: " +
                       (folder.path() / "Sales.xlsx").string() + "\n");
}

}  // namespace
}  // namespace qel::testing
