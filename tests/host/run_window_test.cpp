// The progress window of a run under the offscreen platform: it shows the rows as they come, at
// most four times a second, and its Cancel reaches the engine.
#include "host/run_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "host/sample_catalogue.h"
#include "library/application.h"
#include "library/data_settings.h"
#include "library/report.h"

namespace qel::testing {
namespace {

class RunWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qeldocprop-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        address = "sqlite:" + (dir / "catalogue.db").string();
        app = Application::open(address);
        sample = host::seedSample(*app, dir.string(), "test");
    }
    void TearDown() override {
        app.reset();
        std::filesystem::remove_all(dir);
    }
    // Lets the window's events run for `ms`, or until `done` says so.
    static void spin(int ms, const std::function<bool()>& done = nullptr) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms && !(done && done()))
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    std::filesystem::path dir;
    std::string address;
    std::shared_ptr<Application> app;
    host::SampleCatalogue sample;
};

TEST_F(RunWindowTest, TheWindowFollowsTheRunAndItsCancelStopsTheEngine) {
    auto report = app->GetReport(sample.idShowcase, true);
    report->DataSettings()->Query()->setSQLString(
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 1000000000)"
        " SELECT i, i, i, i FROM c");
    ASSERT_TRUE(report->Save());

    host::RunJob::Start start;
    start.idReport = sample.idShowcase;
    start.reportName = "Sales by region";
    start.catalogueAddress = address;
    start.idUser = sample.idUser;
    bool endArrived = false;
    host::RunWindow* window = nullptr;
    auto job = std::make_shared<host::RunJob>(
        start, nullptr,
        [](std::function<void()> f) {
            QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection);
        },
        [&] { endArrived = true; });
    window = new host::RunWindow(job, nullptr);
    window->show();
    EXPECT_EQ(window->windowTitle().toStdString(), "Running 'Sales by region'");
    EXPECT_FALSE(window->isModal());

    std::set<QString> rowsSeen;
    QElapsedTimer t;
    t.start();
    const int before = window->refreshes();
    while (t.elapsed() < 1500) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        rowsSeen.insert(window->rowsLabel->text());
    }
    const int refreshes = window->refreshes() - before;
    EXPECT_GE(rowsSeen.size(), 3u) << "the rows go up as they come";
    EXPECT_LE(refreshes, 1500 / host::RunWindow::kRefreshMs + 1) << "at most four a second";
    EXPECT_GE(refreshes, 3);
    EXPECT_TRUE(QRegularExpression("^[0-9,]+ rows \\(sheet [0-9]+\\)$")
                    .match(window->rowsLabel->text())
                    .hasMatch())
        << window->rowsLabel->text().toStdString();
    EXPECT_TRUE(window->speedLabel->text().endsWith("rows/s"))
        << window->speedLabel->text().toStdString();
    EXPECT_EQ(window->phaseLabel->text().toStdString(), "Writing rows...");
    EXPECT_TRUE(window->clockLabel->text().startsWith("0:0") &&
                window->clockLabel->text() != "0:00")
        << "the clock goes: " << window->clockLabel->text().toStdString();

    QTest::mouseClick(window->cancelButton, Qt::LeftButton);
    EXPECT_EQ(window->phaseLabel->text().toStdString(), "Cancelling...");
    spin(10000, [&] { return endArrived; });
    ASSERT_TRUE(endArrived);
    const host::RunView v = job->view();
    ASSERT_EQ(v.outcome, host::RunOutcome::Cancelled);
    window->showEnd(v);
    EXPECT_TRUE(window->phaseLabel->text().startsWith("Cancelled after "))
        << window->phaseLabel->text().toStdString();
    EXPECT_TRUE(window->cancelButton->isHidden());
    EXPECT_FALSE(window->closeButton->isHidden());
    EXPECT_EQ(app->GetRunHistory(sample.idShowcase).at(0).state, RunState::Cancelled)
        << "the engine stopped the run and recorded it";
    QTest::mouseClick(window->closeButton, Qt::LeftButton);
    spin(50);
}

}  // namespace
}  // namespace qel::testing
