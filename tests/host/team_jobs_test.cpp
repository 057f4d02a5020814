// The team's jobs as the window shows them, headless: a report queued for the workers (its
// workbook checked first), the list's texts, Cancel, the workbook of a job queued here opened
// when it is done, and the message on an SQLite catalogue. The PostgreSQL ones run on a
// catalogue of their own on QELDOCPROP_TEST_PG (skipped without it); the worker is played by
// the library.
#include "host/team_jobs.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "library/application.h"
#include "library/postgres_store.h"
#include "tests/support/panel_fixture.h"

namespace qel::testing {
namespace {

TEST(TeamJobsTexts, AJobReadsAsAPersonWantsIt) {
    JobRecord j;
    j.state = JobState::Running;
    j.progressRows = 12345;
    EXPECT_EQ(host::jobResultText(j), "12,345 rows so far");
    j.cancelRequested = true;
    EXPECT_EQ(host::jobResultText(j), "12,345 rows so far, cancel asked");
    j.state = JobState::Done;
    j.rows = 1;
    j.sheets = 1;
    j.seconds = 0.5;
    j.warnings = 2;
    j.target = "/shared/Sales.xlsx";
    EXPECT_EQ(host::jobResultText(j), "1 row on 1 sheet in 0.5 s, 2 warnings: /shared/Sales.xlsx");
    j.state = JobState::Queued;
    j.attempt = 1;
    EXPECT_EQ(host::jobResultText(j), "waiting, tried 1 time(s)");
    j.state = JobState::Failed;
    j.errorText = "The query of 'Sales' failed: no such table: x";
    EXPECT_EQ(host::jobResultText(j), j.errorText);
    EXPECT_EQ(host::jobStateText(JobState::Cancelled), "cancelled");
}

class TeamJobsOnSQLite : public PanelTest {};

TEST_F(TeamJobsOnSQLite, QueueingSaysASharedCatalogueIsNeeded) {
    const int32_t id = app().CreateReport(kRootCategory, "Sales", 0);
    host::TeamJobs jobs(rt, "sqlite::memory:");
    EXPECT_FALSE(jobs.available());
    EXPECT_FALSE(jobs.queue(id, "Sales"));
    ASSERT_EQ(desktop.messagesContaining("needs a shared catalogue on PostgreSQL").size(), 1u);
}

class PostgresTeamJobs : public PanelTest {
  protected:
    void SetUp() override {
        const char* server = std::getenv("QELDOCPROP_TEST_PG");
        if (!server || !*server) GTEST_SKIP() << "QELDOCPROP_TEST_PG is not set";
        server_ = server;
        schema_ =
            "qel_tj" + std::to_string(::getpid()) + "_" +
            std::to_string(std::hash<std::string>{}(
                               ::testing::UnitTest::GetInstance()->current_test_info()->name()) %
                           1000000);
        raw("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE; CREATE SCHEMA " + schema_);
        address = server_ + (server_.find('?') == std::string::npos ? "?" : "&") +
                  "options=-csearch_path%3D" + schema_;
        rt.setApplication(
            std::make_shared<Application>(std::make_shared<PostgresStore>(address), launcher));
        idUser = app().CreateUser("Ana", "Pop");
        app().setIdCurrentUser(idUser);
        idReport = addReport("Sales", (tempDir() / "Sales.xlsx").string());
        jobs = std::make_unique<host::TeamJobs>(rt, address);
    }
    void TearDown() override {
        jobs.reset();
        rt.setApplication(nullptr);
        if (!schema_.empty()) raw("DROP SCHEMA " + schema_ + " CASCADE");
    }
    void raw(const std::string& sql) {
        PGconn* c = PQconnectdb(server_.c_str());
        PGresult* r = PQexec(c, ("SET client_min_messages = warning; " + sql).c_str());
        EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(c);
        PQclear(r);
        PQfinish(c);
    }
    int32_t addReport(const std::string& name, const std::string& file) {
        const int32_t id = app().CreateReport(kRootCategory, name, 0);
        auto r = app().GetReport(id, true);
        r->setFilePath(file);
        EXPECT_TRUE(r->Save());
        return id;
    }
    // The worker, played by the library: takes the next job and ends it as `state`.
    JobRecord work(JobState state) {
        auto w = Application::open(address);
        JobRecord j = *w->ClaimJob("host-b:7").job;
        j.state = state;
        j.rows = 50;
        j.sheets = 1;
        j.seconds = 0.5;
        if (state == JobState::Failed) j.errorText = "The query of 'Sales' failed: boom";
        EXPECT_TRUE(w->FinishJob(j));
        return j;
    }

    std::string server_, schema_, address;
    int32_t idUser = 0, idReport = 0;
    std::unique_ptr<host::TeamJobs> jobs;
};

TEST_F(PostgresTeamJobs, AQueuedJobIsListedAndItsWorkbookOpensWhenDone) {
    ASSERT_TRUE(jobs->available());
    const std::optional<int64_t> id = jobs->queue(idReport, "Sales");
    ASSERT_TRUE(id);
    jobs->reload();
    ASSERT_EQ(jobs->rows().size(), 1u);
    const std::vector<std::string>& cells = jobs->rows()[0].cells;
    ASSERT_EQ(cells.size(), host::jobColumns().size());
    EXPECT_EQ(cells[0], std::to_string(*id));
    EXPECT_EQ(cells[1], "queued");
    EXPECT_EQ(cells[2], "Sales");
    EXPECT_EQ(cells[4], "");
    EXPECT_EQ(cells[5], "waiting");
    EXPECT_TRUE(jobs->takeEnded().empty());

    // The worker does it; the news reaches the window's listener, and the workbook opens.
    EXPECT_FALSE(jobs->newsCame()) << "the listener starts now";
    std::ofstream((tempDir() / "Sales.xlsx").string()) << "workbook";
    work(JobState::Done);
    bool heard = false;
    for (int i = 0; i < 100 && !heard; ++i) {
        heard = jobs->newsCame();
        if (!heard) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(heard);
    jobs->reload();
    EXPECT_EQ(jobs->rows()[0].cells[1], "done");
    EXPECT_EQ(jobs->rows()[0].cells[4], "host-b:7");
    EXPECT_EQ(jobs->rows()[0].cells[5],
              "50 rows on 1 sheet in 0.5 s, 0 warnings: " + (tempDir() / "Sales.xlsx").string());
    std::vector<JobRecord> ended = jobs->takeEnded();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(launcher->opened, std::vector<std::string>{(tempDir() / "Sales.xlsx").string()});
    EXPECT_TRUE(jobs->takeEnded().empty()) << "opened once";
}

TEST_F(PostgresTeamJobs, CancelAndTheEndsThatOpenNothing) {
    const int64_t first = *jobs->queue(idReport, "Sales");
    const int64_t second = *jobs->queue(idReport, "Sales");
    jobs->reload();
    ASSERT_EQ(jobs->rows()[0].job.id, second) << "newest first";
    EXPECT_TRUE(jobs->cancel(0));
    work(JobState::Failed);  // the first
    jobs->reload();
    EXPECT_EQ(jobs->rows()[0].cells[1], "cancelled");
    EXPECT_EQ(jobs->rows()[0].cells[5], "cancelled before it ran");
    EXPECT_EQ(jobs->rows()[1].cells[1], "failed");
    EXPECT_EQ(jobs->rows()[1].job.id, first);
    EXPECT_EQ(jobs->takeEnded().size(), 2u);
    EXPECT_TRUE(launcher->opened.empty()) << "nothing to open";
    EXPECT_FALSE(jobs->cancel(0));
    EXPECT_EQ(desktop.messagesContaining("has ended already").size(), 1u);

    // Done, but the workbook cannot be seen from here: said so, nothing opened.
    jobs->queue(idReport, "Sales");
    work(JobState::Done);
    jobs->reload();
    EXPECT_EQ(jobs->takeEnded().size(), 1u);
    EXPECT_TRUE(launcher->opened.empty());
    EXPECT_EQ(desktop.messagesContaining("cannot be seen from this desktop").size(), 1u);
}

TEST_F(PostgresTeamJobs, AWorkbookTheRunCouldNotWriteIsNotQueued) {
    const int32_t nowhere = addReport("Nowhere", (tempDir() / "none" / "x.xlsx").string());
    EXPECT_FALSE(jobs->queue(nowhere, "Nowhere"));
    EXPECT_EQ(desktop.messagesContaining("does not exist").size(), 1u);
    jobs->reload();
    EXPECT_TRUE(jobs->rows().empty());
}

}  // namespace
}  // namespace qel::testing
