// The Jobs window under the offscreen platform, on a catalogue of its own on the PostgreSQL
// server of the tests (skipped without QELDOCPROP_TEST_PG): the jobs as listed, and Cancel
// clicked on a queued job.
#include "host/jobs_window.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>

#include "common/runtime.h"
#include "library/application.h"
#include "library/postgres_store.h"
#include "toolkit/settings.h"
#include "toolkit/testing/scripted_desktop.h"

namespace qel::testing {
namespace {

// Gives the test a schema and a temporary folder of its own, with one saved report to queue jobs
// for.
class JobsWindowTest : public ::testing::Test {
  protected:
    // Skipping leaves this method early, yet gtest still runs TearDown(), which is why that checks
    // for an empty schema name and folder.
    void SetUp() override {
        const char* server = std::getenv("QELDOCPROP_TEST_PG");
        if (!server || !*server) GTEST_SKIP() << "QELDOCPROP_TEST_PG is not set";
        server_ = server;
        // The process id keeps test runs on the same server apart. A schema left behind under the
        // same name is dropped first.
        schema_ = "qel_jw" + std::to_string(::getpid());
        raw("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE; CREATE SCHEMA " + schema_);
        // Points connections made with this address at the schema. The %3D is an encoded equals
        // sign, so the option reads -csearch_path=qel_jw123 for process 123; it joins with & if
        // the address already has a query.
        address = server_ + (server_.find('?') == std::string::npos ? "?" : "&") +
                  "options=-csearch_path%3D" + schema_;
        rt.setApplication(std::make_shared<Application>(std::make_shared<PostgresStore>(address)));
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qeldocprop-XXXXXX").string();
        // mkdtemp() writes the final name into the pattern itself, so the string must be
        // modifiable.
        dir = mkdtemp(pattern.data());
        idReport = rt.app().CreateReport(kRootCategory, "Sales", 0);
        auto r = rt.app().GetReport(idReport, true);
        r->setFilePath((dir / "Sales.xlsx").string());
        ASSERT_TRUE(r->Save());
    }
    void TearDown() override {
        // The application is let go before the schema it works on is dropped.
        rt.setApplication(nullptr);
        if (!schema_.empty()) raw("DROP SCHEMA " + schema_ + " CASCADE");
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    // Uses a connection of its own to the plain server address, since the schema may not exist
    // yet. For several statements, PQexec() returns the result of the last one run.
    void raw(const std::string& sql) {
        PGconn* c = PQconnectdb(server_.c_str());
        PGresult* r = PQexec(c, ("SET client_min_messages = warning; " + sql).c_str());
        EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(c);
        PQclear(r);
        PQfinish(c);
    }

    ScriptedDesktop desktop;
    MemorySettingsStore settings;
    // Declared after the desktop and settings it is built from, as members are constructed in this
    // order.
    Runtime rt{desktop, settings};
    std::string server_, schema_, address;
    std::filesystem::path dir;
    int32_t idReport = 0;
};

TEST_F(JobsWindowTest, TheListShowsTheJobsAndCancelStopsTheSelectedOne) {
    host::TeamJobs jobs(rt, address);
    const int64_t first = *jobs.queue(idReport, "Sales");
    const int64_t second = *jobs.queue(idReport, "Sales");
    host::JobsWindow window(jobs);
    window.show();
    ASSERT_EQ(window.list->topLevelItemCount(), 2);
    QTreeWidgetItem* top = window.list->topLevelItem(0);
    // The job queued last is listed first, so the older one is in row 1.
    EXPECT_EQ(top->text(0).toStdString(), std::to_string(second));
    EXPECT_EQ(top->text(1).toStdString(), "queued");
    EXPECT_EQ(top->text(2).toStdString(), "Sales");
    EXPECT_EQ(window.list->headerItem()->text(5).toStdString(), "Progress or result");

    // The person picks the older job and cancels it.
    window.list->setCurrentItem(window.list->topLevelItem(1));
    ASSERT_TRUE(window.cancelButton->isEnabled());
    QTest::mouseClick(window.cancelButton, Qt::LeftButton);
    EXPECT_EQ(rt.app().GetJob(first).state, JobState::Cancelled);
    EXPECT_EQ(rt.app().GetJob(second).state, JobState::Queued);
    // Looked up afresh, as cancelling updates the list.
    EXPECT_EQ(window.list->currentItem()->text(0).toStdString(), std::to_string(first))
        << "the selection stays on its job";
    EXPECT_EQ(window.list->currentItem()->text(1).toStdString(), "cancelled");
    EXPECT_FALSE(window.cancelButton->isEnabled()) << "an ended job has nothing to cancel";
}

}  // namespace
}  // namespace qel::testing
