// Running reports from the window, headless: Run with and without unsaved edits, each refusal
// of the workbook and its way to a new file, cancel, a failing run, two runs at once, and the
// run history each leaves.
#include "host/report_runs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <deque>
#include <mutex>
#include <regex>
#include <thread>

#include "dialogs/password_prompt.h"
#include "host/host_session.h"
#include "host/run_history_list.h"
#include "host/sample_catalogue.h"
#include "host/startup.h"
#include "libpq-fe.h"
#include "library/credential_store.h"
#include "library/data_settings.h"
#include "library/report.h"
#include "tests/engine/postgres_source_server.h"
#include "tests/engine/run_fixture.h"
#include "tests/engine/source_test_support.h"
#include "tests/support/panel_fixture.h"

namespace qel::testing {
namespace {

using host::HostSession;
using host::Item;
using host::ReportRuns;
using host::RunJob;
using host::RunOutcome;

// Rows for as long as a test needs them: the run ends only when it is cancelled.
constexpr const char* kEndlessSql =
    "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 1000000000)"
    " SELECT i AS Region, i AS Orders, i AS Units, i AS Revenue FROM c";

class RunsTest : public PanelTest {
  protected:
    // The catalogue the window works on; empty: the test is skipped.
    virtual std::string catalogueAddress() {
        return "sqlite:" + (tempDir() / "catalogue.db").string();
    }
    void SetUp() override {
        ::setenv("XDG_CACHE_HOME", (tempDir() / "cache").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (tempDir() / "config").c_str(), 1);
        address = catalogueAddress();
        if (address.empty()) GTEST_SKIP() << "QELDOCPROP_TEST_PG is not set";
        rt.setApplication(std::make_shared<Application>(openStore(address), launcher));
        sample = host::seedSample(app(), tempDir().string(), "test");
        session = std::make_unique<HostSession>(rt, panel());
        session->setUser(sample.idUser);
        session->refresh();
        runs = std::make_unique<ReportRuns>(rt, *session, [this](std::function<void()> f) {
            std::lock_guard lock(postedMutex);
            posted.push_back(std::move(f));
        });
        runs->setCatalogueAddress(address);
        runs->setDocumentsDir((tempDir() / "Documents").string());
        runs->onStarted = [this](const std::shared_ptr<RunJob>& job) { started.push_back(job); };
        runs->onBringForward = [this](const std::shared_ptr<RunJob>& job) {
            broughtForward.push_back(job);
        };
        runs->onEnded = [this](const std::shared_ptr<RunJob>&, const host::RunView& v) {
            endedViews.push_back(v);
        };
    }
    void TearDown() override {
        runs.reset();  // the runs stop before the catalogue and the panel go
        session.reset();
    }

    // What the window's event loop does with the runs' ends.
    void pump() {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard lock(postedMutex);
            now.swap(posted);
        }
        for (auto& f : now) f();
    }
    // Waits for the run and handles its end as the window would.
    host::RunView finish(const std::shared_ptr<RunJob>& job) {
        EXPECT_TRUE(job->waitEnded(std::chrono::seconds(60)));
        for (int i = 0; i < 1000 && runs->activeRun(job->idReport()) == job; ++i) {
            pump();
            if (runs->activeRun(job->idReport()) == job)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(runs->activeRun(job->idReport()), nullptr);
        return job->view();
    }
    // Waits until the run writes rows.
    void waitForRows(const std::shared_ptr<RunJob>& job) {
        for (int i = 0; i < 3000 && job->view().progress.rows == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GT(job->view().progress.rows, 0);
    }

    static const host::CatalogueNode* node(const host::CatalogueTree& tree,
                                           const std::string& name) {
        const host::CatalogueNode* found = nullptr;
        std::function<void(const host::CatalogueNode&)> walk = [&](const host::CatalogueNode& n) {
            if (n.name == name && !found) found = &n;
            for (const auto& c : n.children) walk(*c);
        };
        for (const auto& r : tree.roots()) walk(*r);
        return found;
    }
    void select(const std::string& name) {
        const host::CatalogueNode* n = node(session->tree(), name);
        ASSERT_NE(n, nullptr) << name;
        ASSERT_TRUE(session->select(Item::of(*n)));
    }
    std::shared_ptr<Report> stored(int32_t id) { return app().GetReport(id, true); }
    void setSql(int32_t id, const std::string& sql) {
        auto r = stored(id);
        r->DataSettings()->Query()->setSQLString(sql);
        ASSERT_TRUE(r->Save());
        session->refresh();
    }
    void setFilePath(int32_t id, const std::string& path) {
        auto r = stored(id);
        r->setFilePath(path);
        ASSERT_TRUE(r->Save());
    }
    std::vector<MsgBoxCall> messages() {
        std::vector<MsgBoxCall> out;
        for (const Call& c : desktop.calls())
            if (auto* m = std::get_if<MsgBoxCall>(&c)) out.push_back(*m);
        return out;
    }
    std::vector<RunRecord> history(int32_t id) { return app().GetRunHistory(id); }
    // A report of the sample by name.
    int32_t idOf(const std::string& name) {
        const host::CatalogueNode* n = node(session->tree(), name);
        if (!n) throw std::runtime_error("no sample report " + name);
        return n->id;
    }

    std::string address;
    host::SampleCatalogue sample;
    std::unique_ptr<HostSession> session;
    std::unique_ptr<ReportRuns> runs;
    std::mutex postedMutex;
    std::deque<std::function<void()>> posted;
    std::vector<std::shared_ptr<RunJob>> started, broughtForward;
    std::vector<host::RunView> endedViews;
};

TEST_F(RunsTest, RunWritesTheStoredReportIntoItsWorkbookOpensItAndRecordsTheRun) {
    EXPECT_FALSE(runs->canRun()) << "nothing shown yet";
    select("Sales");
    EXPECT_FALSE(runs->canRun()) << "a folder";
    EXPECT_EQ(runs->runCurrent(), nullptr);
    EXPECT_EQ(session->status(), "Select a report to run.");
    select("Sales handbook");
    EXPECT_FALSE(runs->canRun()) << "a stored document";

    select("Sales by region");
    ASSERT_TRUE(runs->canRun());
    auto job = runs->runCurrent();
    ASSERT_NE(job, nullptr);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], job);
    EXPECT_EQ(session->status(), "Running \"Sales by region\"...");
    const host::RunView v = finish(job);
    ASSERT_EQ(v.outcome, RunOutcome::Done) << (v.error ? v.error->Description() : "");
    const std::string path = stored(sample.idShowcase)->FilePath();
    EXPECT_EQ(v.result.path, path);
    EXPECT_EQ(v.result.rows, 4);
    EXPECT_EQ(session->status(), host::summaryText("Sales by region", v.result));
    EXPECT_NE(session->status().find("Sales by region: 4 rows on 1 sheet in "), std::string::npos);
    EXPECT_NE(session->status().find(", 1 warning"), std::string::npos) << "its macro";
    EXPECT_EQ(launcher->opened, std::vector<std::string>{path}) << "open when done";
    EXPECT_TRUE(messages().empty());
    Dump d = dumpWorkbook(path);
    EXPECT_EQ(at(d, "sheets"), "Regions");
    int regions = 0;
    for (const auto& [cell, value] : d)
        regions +=
            value == "s:North" || value == "s:South" || value == "s:East" || value == "s:West";
    EXPECT_EQ(regions, 4) << "the stored query's rows";
    ASSERT_EQ(endedViews.size(), 1u);
    ASSERT_TRUE(runs->lastEnded());
    EXPECT_EQ(runs->lastEnded()->result.path, path);

    std::vector<RunRecord> h = history(sample.idShowcase);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].state, RunState::Done);
    EXPECT_EQ(h[0].rows, 4);
    EXPECT_EQ(h[0].sheets, 1);
    EXPECT_EQ(h[0].idUser, sample.idUser);
    EXPECT_EQ(h[0].reportRowVersion, stored(sample.idShowcase)->RowVersion());
    EXPECT_EQ(h[0].outputPath, path);
    EXPECT_EQ(h[0].warnings, 1);

    // "Open when done" cleared: remembered, and the workbook is not opened.
    runs->setOpenWhenDone(false);
    EXPECT_EQ(
        settings.GetSetting(host::kSettingsApp, host::kSettingsSection, host::kOpenWhenDoneKey),
        "0");
    EXPECT_FALSE(runs->openWhenDone());
    EXPECT_EQ(finish(runs->runCurrent()).outcome, RunOutcome::Done);
    EXPECT_EQ(launcher->opened.size(), 1u);
    EXPECT_EQ(history(sample.idShowcase).size(), 2u);

    // The finished run's actions.
    EXPECT_TRUE(runs->showFolder(path));
    EXPECT_EQ(launcher->opened.back(), std::filesystem::path(path).parent_path().string());
    runs->showWarnings("Sales by region", v.result.warnings);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].prompt,
              "Warnings of the run of \"Sales by region\":\n\n"
              "This report has a macro; macros are not run here.");
}

TEST_F(RunsTest, UnsavedEditsAreSavedOrLeftOutAsThePersonSays) {
    const struct {
        int answer;
        bool runs, saved;
    } cases[] = {{mb::kYes, true, true}, {mb::kNo, true, false}, {mb::kCancel, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        select("Sales by region");
        const int64_t before = stored(sample.idShowcase)->RowVersion();
        const size_t runsBefore = history(sample.idShowcase).size();
        const std::string edit = "Edited " + std::to_string(c.answer);
        panel().TabStrip1.clickTab("General");
        panel().txtRepDescription.type(edit);
        const size_t asked = messages().size();
        desktop.answerMsgBox(c.answer);
        auto job = runs->runCurrent();
        ASSERT_EQ(messages().size(), asked + 1);
        EXPECT_EQ(messages().back().prompt, "Save the report before running?");
        EXPECT_EQ(messages().back().buttons(), mb::kYesNoCancel);
        EXPECT_EQ(job != nullptr, c.runs);
        if (job) {
            EXPECT_EQ(finish(job).outcome, RunOutcome::Done);
        }
        EXPECT_EQ(stored(sample.idShowcase)->Description() == edit, c.saved);
        EXPECT_EQ(session->hasUnsavedChanges(), !c.saved) << "an edit left out stays in the panel";
        const std::vector<RunRecord> h = history(sample.idShowcase);
        ASSERT_EQ(h.size(), runsBefore + (c.runs ? 1 : 0));
        if (c.runs) {
            EXPECT_EQ(h[0].reportRowVersion, c.saved ? before + 1 : before)
                << "the history names the version that ran";
        }
        // Back to a clean panel for the next case.
        if (session->hasUnsavedChanges()) desktop.answerMsgBox(mb::kNo);
        select("Top customers");
    }
}

TEST_F(RunsTest, AWorkbookThatMayNotBeWrittenIsRefusedWithTheOfferOfANewFile) {
    const int32_t id = idOf("Monthly sales");
    const std::filesystem::path own = stored(id)->FilePath();
    const std::filesystem::path locked = tempDir() / "locked";
    std::filesystem::create_directories(locked);
    std::string unwritable = (tempDir() / "read-only").string();
    std::filesystem::create_directories(unwritable);
    ::chmod(unwritable.c_str(), 0555);
    if (::access(unwritable.c_str(), W_OK) == 0) unwritable = "/proc/sys";  // root writes anyway
    const bool canRefuseWrites = ::access(unwritable.c_str(), W_OK) != 0;

    const struct {
        std::string what;
        std::string filePath;  // the report's; "" keeps the sample's
        int32_t report;
        std::string said;
    } cases[] = {
        {"no path", "-", id, "The report \"Monthly sales\" names no workbook to write."},
        {"checked out", "", sample.idCheckedOut,
         "\"Units by product and month\" is checked out by Mihai Ionescu, so its workbook "},
        {"no folder", (tempDir() / "gone" / "x.xlsx").string(), id,
         "The folder " + (tempDir() / "gone").string() + " of the workbook "},
        {"folder not writable", unwritable + "/Monthly.xlsx", id,
         "The folder " + unwritable + " cannot be written, so the workbook "},
        {"open elsewhere", (locked / "Monthly.xlsx").string(), id,
         "The workbook " + (locked / "Monthly.xlsx").string() + " is open in another program."},
    };
    {
        std::ofstream(locked / "Monthly.xlsx") << "theirs";
        std::ofstream(locked / ".~lock.Monthly.xlsx#") << "Ana,host,01.01.2026 10:00;";
    }
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.what == "folder not writable" && !canRefuseWrites) continue;
        if (c.filePath == "-")
            setFilePath(c.report, "");
        else if (!c.filePath.empty())
            setFilePath(c.report, c.filePath);
        session->refresh();
        select(c.what == "checked out" ? "Units by product and month" : "Monthly sales");
        const std::string target = stored(c.report)->FilePath();
        const std::string before =
            std::filesystem::exists(target) ? fileBytes(target) : std::string();
        const size_t runsBefore = history(c.report).size();

        // No: nothing runs.
        desktop.answerMsgBox(mb::kNo);
        EXPECT_EQ(runs->runCurrent(), nullptr);
        ASSERT_FALSE(messages().empty());
        const std::string prompt = messages().back().prompt;
        EXPECT_EQ(prompt.rfind(c.said, 0), 0u) << prompt;
        EXPECT_NE(prompt.find("\n\nRun to a new file instead?"), std::string::npos) << prompt;
        EXPECT_EQ(messages().back().buttons(), mb::kYesNo);
        EXPECT_EQ(history(c.report).size(), runsBefore);

        // Yes: the person chooses a file, the run goes there; the refused workbook stays.
        const std::string chosen = (tempDir() / ("new " + std::to_string(++n))).string();
        desktop.answerMsgBox(mb::kYes);
        desktop.answerFile(chosen);
        auto job = runs->runCurrent();
        ASSERT_NE(job, nullptr);
        const FileDialogCall dialog = desktop.fileDialogs().back();
        EXPECT_EQ(dialog.request.kind, FileDialogRequest::Kind::Save);
        EXPECT_TRUE(std::regex_match(dialog.request.fileName,
                                     std::regex(".+ [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{4}\\.xlsx")))
            << dialog.request.fileName;
        EXPECT_EQ(dialog.request.initDir, (tempDir() / "Documents" / "QELDocProp").string());
        const host::RunView v = finish(job);
        ASSERT_EQ(v.outcome, RunOutcome::Done) << (v.error ? v.error->Description() : "");
        EXPECT_EQ(v.result.path, chosen + ".xlsx");
        EXPECT_NE(at(dumpWorkbook(v.result.path), "sheets"), "<none>");
        if (!before.empty()) {
            EXPECT_EQ(fileBytes(target), before) << "the refused workbook";
        }
        const std::vector<RunRecord> h = history(c.report);
        ASSERT_EQ(h.size(), runsBefore + 1);
        EXPECT_EQ(h[0].outputPath, chosen + ".xlsx");

        // A new file whose dialog is cancelled: nothing runs.
        desktop.answerMsgBox(mb::kYes);
        desktop.answerFile(std::nullopt);
        EXPECT_EQ(runs->runCurrent(), nullptr);
        EXPECT_EQ(history(c.report).size(), runsBefore + 1);
        setFilePath(id, own.string());
    }
    EXPECT_EQ(launcher->opened.size(), static_cast<size_t>(n));
}

TEST_F(RunsTest, RunToANewFileAsksWhereAndRefusesAgainWhereItMayNotWrite) {
    select("Top customers");
    const std::filesystem::path locked = tempDir() / "mine.xlsx";
    std::ofstream(tempDir() / ".~lock.mine.xlsx#") << "x";
    // The chosen file is open elsewhere: refused again, and a second choice goes.
    desktop.answerFile(locked.string());
    desktop.answerMsgBox(mb::kYes);
    desktop.answerFile((tempDir() / "other.xlsx").string());
    auto job = runs->runCurrentToNewFile();
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(desktop.fileDialogs().size(), 2u);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].prompt.rfind(
                  "The workbook " + locked.string() + " is open in another program.", 0),
              0u);
    EXPECT_EQ(finish(job).result.path, (tempDir() / "other.xlsx").string());
    EXPECT_FALSE(std::filesystem::exists(locked));
}

TEST_F(RunsTest, CancelStopsTheRunQuietlyAndLeavesTheOldWorkbook) {
    const int32_t id = idOf("Monthly sales");
    select("Monthly sales");
    ASSERT_EQ(finish(runs->runCurrent()).outcome, RunOutcome::Done);
    const std::string path = stored(id)->FilePath();
    const std::string before = fileBytes(path);
    setSql(id, kEndlessSql);

    auto job = runs->runCurrent();
    ASSERT_NE(job, nullptr);
    waitForRows(job);
    job->cancel();
    const host::RunView v = finish(job);
    EXPECT_EQ(v.outcome, RunOutcome::Cancelled);
    ASSERT_TRUE(v.error);
    EXPECT_EQ(v.error->Description().rfind("Cancelled after ", 0), 0u);
    EXPECT_EQ(session->status(), "Monthly sales: " + v.error->Description());
    EXPECT_TRUE(messages().empty()) << "no error box";
    EXPECT_EQ(fileBytes(path), before);
    for (const std::string& f : filesIn(std::filesystem::path(path).parent_path()))
        EXPECT_EQ(f.find(".qelrun-"), std::string::npos) << f;
    EXPECT_EQ(launcher->opened.size(), 1u) << "only the first run's workbook";
    const std::vector<RunRecord> h = history(id);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].state, RunState::Cancelled);
    EXPECT_GT(h[0].rows, 0);
    EXPECT_EQ(h[1].state, RunState::Done);
}

TEST_F(RunsTest, AFailingRunShowsItsErrorWithoutThePassword) {
    const int32_t id = idOf("Monthly sales");
    auto r = stored(id);
    r->DataSettings()->Query()->setSQLString("SELECT Month FORM sales");
    r->DataSettings()->DataSource()->setConnectionString(
        "Driver=SQLite3;Database=" + sample.salesDatabase + ";Pwd=s3cr3t");
    ASSERT_TRUE(r->Save());
    session->refresh();
    select("Monthly sales");
    const std::string before = fileBytes(r->FilePath());
    const host::RunView v = finish(runs->runCurrent());
    EXPECT_EQ(v.outcome, RunOutcome::Failed);
    ASSERT_EQ(messages().size(), 1u);
    const MsgBoxCall box = messages()[0];
    EXPECT_EQ(box.style & mb::kIconMask, mb::kCritical);
    EXPECT_NE(box.prompt.find("The query of 'Monthly sales' failed"), std::string::npos)
        << box.prompt;
    EXPECT_NE(box.prompt.find("Origin : RunReport()"), std::string::npos);
    EXPECT_EQ(session->status(), "Monthly sales failed.");
    EXPECT_EQ(fileBytes(r->FilePath()), before);
    EXPECT_TRUE(launcher->opened.empty());
    const std::vector<RunRecord> h = history(id);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].state, RunState::Failed);
    EXPECT_EQ(h[0].errorCode, liberr::kQuery);
    for (const std::string& text : {box.prompt, session->status(), h[0].errorText})
        EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
}

// A warehouse login whose password holds every mark a connection string gives meaning to, and
// a report on it whose string gives no password: the person is asked at first use.
class PostgresPasswordRuns : public RunsTest {
  protected:
    static constexpr const char* kCanary = "Zq;9}x%{br}ace";
    void SetUp() override {
        RunsTest::SetUp();
        if (IsSkipped()) return;
        if (!server_.start("prompt")) GTEST_SKIP() << "QELDOCPROP_TEST_PG is not set";
        login_ = "qel_canary_" + std::to_string(::getpid());
        server_.exec("DROP ROLE IF EXISTS " + login_ + "; CREATE ROLE " + login_ +
                     " LOGIN PASSWORD 'Zq;9}x%{br}ace'");
        noPassword_.emplace();  // the server's connection above is made; the runs find none
        kept_ = (tempDir() / "config" / "credentials").string();
        setPersonalCredentialStore(
            std::make_shared<PersonalCredentials>(std::make_shared<FileCredentialStore>(kept_)));
        id_ = idOf("Sales by region");
        auto r = stored(id_);
        r->DataSettings()->Query()->setSQLString(
            "SELECT 'North' AS Region, 1 AS Orders, 2 AS Units, 3 AS Revenue");
        r->DataSettings()->DataSource()->setName("Warehouse");
        r->DataSettings()->DataSource()->setConnectionString(
            "Driver={PostgreSQL Unicode};Server=" + server_.host + ";Port=" + server_.port +
            ";Database=" + server_.database + ";Uid=" + login_);
        ASSERT_TRUE(r->Save());
        session->refresh();
        select("Sales by region");
    }
    void TearDown() override {
        RunsTest::TearDown();
        setPersonalCredentialStore(nullptr);
        if (!login_.empty()) server_.exec("DROP ROLE IF EXISTS " + login_);
    }
    // Answers the prompt: the password typed with "remember" as given, or Cancel.
    void answer(std::optional<std::string> password, bool remember) {
        desktop.onModal("frmPassword", [this, password, remember](Form& form) {
            auto& prompt = static_cast<frmPassword&>(form);
            prompted_ = prompt.lblPrompt.caption();
            if (!password) return prompt.cmdCancel.click();
            prompt.txtPassword.type(*password);
            if ((prompt.chkRemember.value() == 1) != remember) prompt.chkRemember.toggle();
            prompt.cmdOK.click();
        });
    }
    // The run started last, once it and the runs it started again have ended.
    host::RunView lastRun() {
        host::RunView v;
        for (size_t seen = 0; seen < started.size(); ++seen) {
            const std::shared_ptr<RunJob> job = started[seen];  // its end may start another
            EXPECT_TRUE(job->waitEnded(std::chrono::seconds(60)));
            for (int i = 0; i < 1000 && runs->activeRun(job->idReport()) == job; ++i) {
                pump();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            v = job->view();
        }
        return v;
    }

    testing::PostgresServer server_;
    std::optional<testing::NoPasswordFromEnvironment> noPassword_;
    std::string login_, kept_, prompted_;
    int32_t id_ = 0;
};

TEST_F(PostgresPasswordRuns, TheRunAsksForThePasswordKeepsItAsThePersonSaysAndRunsAgain) {
    struct Case {
        std::optional<std::string> typed;
        bool remember;
        RunOutcome outcome;
        bool inFile;
    };
    const Case cases[] = {
        {std::nullopt, true, RunOutcome::Failed, false},
        {std::string(kCanary), false, RunOutcome::Done, false},
        {std::string(kCanary), true, RunOutcome::Done, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed ? (c.remember ? "remembered" : "for this run") : "cancelled");
        setPersonalCredentialStore(
            std::make_shared<PersonalCredentials>(std::make_shared<FileCredentialStore>(kept_)));
        started.clear();
        desktop.clearCalls();
        answer(c.typed, c.remember);
        runs->runCurrent();
        const host::RunView v = lastRun();
        EXPECT_EQ(v.outcome, c.outcome) << (v.error ? v.error->Description() : "");
        EXPECT_NE(prompted_.find("'Warehouse'"), std::string::npos) << prompted_;
        EXPECT_NE(prompted_.find("user " + login_), std::string::npos) << prompted_;
        if (!c.typed) {
            ASSERT_EQ(messages().size(), 1u);
            EXPECT_NE(messages()[0].prompt.find("No password for data source 'Warehouse'"),
                      std::string::npos)
                << messages()[0].prompt;
        }
        const std::string file = std::filesystem::exists(kept_) ? fileBytes(kept_) : "";
        // "x%{br" is in the password as typed and as written in a string (its braces doubled).
        EXPECT_EQ(file.find("x%{br") != std::string::npos, c.inFile);
        // The catalogue and the run history hold no password.
        EXPECT_EQ(fileBytes(address.substr(7)).find("x%{br"), std::string::npos);
        for (const RunRecord& h : history(id_))
            EXPECT_EQ(h.errorText.find("x%{br"), std::string::npos);
    }
    // Remembered: the next start of the program runs without asking.
    setPersonalCredentialStore(
        std::make_shared<PersonalCredentials>(std::make_shared<FileCredentialStore>(kept_)));
    started.clear();
    runs->runCurrent();
    EXPECT_EQ(lastRun().outcome, RunOutcome::Done);
    EXPECT_EQ(started.size(), 1u);
}

TEST_F(RunsTest, TwoReportsRunSideBySideWhileThePersonEditsAnother) {
    const int32_t monthly = idOf("Monthly sales"), top = idOf("Top customers");
    setSql(monthly, kEndlessSql);
    setSql(top, kEndlessSql);
    select("Monthly sales");
    auto first = runs->runCurrent();
    select("Top customers");
    auto second = runs->runCurrent();
    ASSERT_TRUE(first && second);
    waitForRows(first);
    waitForRows(second);
    EXPECT_EQ(runs->active().size(), 2u);

    // A second Run of a report that runs brings its window forward; nothing new starts.
    select("Monthly sales");
    EXPECT_EQ(runs->runCurrent(), nullptr);
    ASSERT_EQ(broughtForward.size(), 1u);
    EXPECT_EQ(broughtForward[0], first);
    EXPECT_EQ(started.size(), 2u);

    // The window is the person's meanwhile: another report is edited and saved.
    select("Product list");
    panel().TabStrip1.clickTab("General");
    panel().txtRepDescription.type("Edited while two reports run");
    ASSERT_TRUE(session->save());
    EXPECT_EQ(stored(idOf("Product list"))->Description(), "Edited while two reports run");

    const int64_t rowsBefore = second->view().progress.rows;
    first->cancel();
    EXPECT_EQ(finish(first).outcome, RunOutcome::Cancelled);
    EXPECT_EQ(runs->active().size(), 1u);
    for (int i = 0; i < 2000 && second->view().progress.rows == rowsBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(second->view().progress.rows, rowsBefore) << "the other run goes on";
    second->cancel();
    EXPECT_EQ(finish(second).outcome, RunOutcome::Cancelled);
    for (int32_t id : {monthly, top}) {
        const std::vector<RunRecord> h = history(id);
        ASSERT_EQ(h.size(), 1u);
        EXPECT_EQ(h[0].state, RunState::Cancelled);
        EXPECT_EQ(h[0].idUser, sample.idUser);
    }
}

TEST_F(RunsTest, ARunGoesOnInItsCatalogueWhenTheWindowOpensAnother) {
    const int32_t id = idOf("Monthly sales");
    setSql(id, kEndlessSql);
    select("Monthly sales");
    auto first = runs->runCurrent();
    waitForRows(first);

    // Another catalogue with the same sample: the same ids.
    const std::string other = "sqlite:" + (tempDir() / "other.db").string();
    auto otherApp = std::make_shared<Application>(openStore(other), launcher);
    host::SampleCatalogue otherSample = host::seedSample(*otherApp, (tempDir() / "o").string());
    ASSERT_EQ(otherSample.reports, sample.reports);
    auto firstApp = rt.appPtr();
    session->switchCatalogue(otherApp, otherSample.idUser);
    runs->setCatalogueAddress(other);
    select("Monthly sales");
    auto second = runs->runCurrent();
    ASSERT_NE(second, nullptr) << "the report of the other catalogue does not run yet";
    EXPECT_TRUE(broughtForward.empty());
    EXPECT_EQ(runs->active().size(), 2u);
    EXPECT_EQ(finish(second).outcome, RunOutcome::Done);
    EXPECT_EQ(otherApp->GetRunHistory(id).size(), 1u);
    EXPECT_EQ(first->view().outcome, RunOutcome::Running) << "the first run goes on";

    first->cancel();
    ASSERT_TRUE(first->waitEnded(std::chrono::seconds(30)));
    for (int i = 0; i < 1000 && !runs->active().empty(); ++i) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(runs->active().empty());
    EXPECT_EQ(firstApp->GetRunHistory(id).at(0).state, RunState::Cancelled);
    EXPECT_EQ(otherApp->GetRunHistory(id).size(), 1u) << "each run in its own catalogue";
}

TEST_F(RunsTest, QuittingWithRunsGoingCancelsThemAndRecordsIt) {
    const int32_t id = idOf("Monthly sales");
    setSql(id, kEndlessSql);
    select("Monthly sales");
    auto job = runs->runCurrent();
    waitForRows(job);
    job.reset();
    started.clear();
    runs.reset();  // the window closes
    EXPECT_EQ(history(id)[0].state, RunState::Cancelled);
}

TEST_F(RunsTest, TheRunHistoryListsEveryRunNewestFirstWithItsWorkbookAndWarnings) {
    const int32_t id = sample.idShowcase;
    select("Sales by region");
    const host::RunView done = finish(runs->runCurrent());
    ASSERT_EQ(done.outcome, RunOutcome::Done);
    auto r = stored(id);
    const std::string sql = r->DataSettings()->Query()->SQLString();
    setSql(id, "SELECT nothing FROM nowhere");
    finish(runs->runCurrent());  // failed, its error box answered OK
    setSql(id, kEndlessSql);
    auto job = runs->runCurrent();
    waitForRows(job);
    job->cancel();
    finish(job);

#ifdef QELDOCPROP_PROGRAM
    // A run from the command line whose process is killed: it did not finish.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        const std::string idText = std::to_string(id);
        const std::string user = std::to_string(sample.idOtherUser);
        const std::string out = (tempDir() / "killed.xlsx").string();
        ::execl(QELDOCPROP_PROGRAM, QELDOCPROP_PROGRAM, address.c_str(), "--user", user.c_str(),
                "--run", idText.c_str(), "--output", out.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 3000 && history(id).size() < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(history(id).size(), 4u);
    EXPECT_EQ(history(id)[0].state, RunState::Running) << "while it goes on";
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const size_t killed = 1;
#else
    const size_t killed = 0;
#endif
    setSql(id, sql);

    host::RunHistoryList list(rt, id, "Sales by region");
    const auto& rows = list.rows();
    ASSERT_EQ(rows.size(), 3 + killed);
    std::vector<std::string> results;
    for (const auto& row : rows) results.push_back(row.cells[2]);
    std::vector<std::string> expected = {"cancelled", "failed", "done"};
    if (killed) expected.insert(expected.begin(), "did not finish");
    EXPECT_EQ(results, expected) << "newest first";
    const auto& last = rows.back().cells;  // the done run
    EXPECT_EQ(host::runHistoryColumns()[1], "User");
    EXPECT_EQ(last[1], "Ana Popescu");
    EXPECT_EQ(last[3], "4");
    EXPECT_EQ(last[4], "1");
    EXPECT_EQ(last[6], "1");
    EXPECT_EQ(last[7], "");
    EXPECT_EQ(last[8], "");
    EXPECT_EQ(last[9], done.result.path);
    EXPECT_EQ(last[10], std::to_string(rows.back().run.reportRowVersion));
    const auto& failed = rows[killed + 1].cells;
    EXPECT_EQ(failed[7], std::to_string(liberr::kQuery));
    EXPECT_EQ(failed[8].rfind("The query of 'Sales by region' failed", 0), 0u) << failed[8];
    if (killed) {
        EXPECT_EQ(rows[0].cells[1], "Mihai Ionescu");
        EXPECT_EQ(rows[0].cells[3], "") << "no figures for a run that did not finish";
    }

    // The done run's workbook and warnings open from the list.
    launcher->opened.clear();
    EXPECT_TRUE(list.openWorkbook(rows.size() - 1));
    EXPECT_EQ(launcher->opened, std::vector<std::string>{done.result.path});
    const size_t before = messages().size();
    list.showWarnings(rows.size() - 1);
    ASSERT_EQ(messages().size(), before + 1);
    EXPECT_EQ(messages().back().prompt,
              "Warnings of the run of \"Sales by region\":\n\n"
              "This report has a macro; macros are not run here.");
    // A run that wrote nothing, and a workbook that has gone since.
    EXPECT_FALSE(list.openWorkbook(killed));
    EXPECT_EQ(messages().back().prompt, "This run of \"Sales by region\" wrote no workbook.");
    std::filesystem::remove(done.result.path);
    EXPECT_FALSE(list.openWorkbook(rows.size() - 1));
    EXPECT_EQ(messages().back().prompt,
              "The workbook " + done.result.path + " of this run is not there (any more).");
    EXPECT_EQ(launcher->opened.size(), 1u);
}

// The same on a shared catalogue: each run opens its own connection to the PostgreSQL server.
class PostgresRuns : public RunsTest {
  protected:
    std::string catalogueAddress() override {
        const char* server = std::getenv("QELDOCPROP_TEST_PG");
        if (!server || !*server) return "";
        server_ = server;
        schema_ = "qel_r" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        raw("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE; CREATE SCHEMA " + schema_);
        return server_ + (server_.find('?') == std::string::npos ? "?" : "&") +
               "options=-csearch_path%3D" + schema_;
    }
    void TearDown() override {
        RunsTest::TearDown();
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
    std::string server_, schema_;
};

TEST_F(PostgresRuns, RunsFromTheWindowGoSideBySideAndAreInTheSharedHistory) {
    select("Sales by region");
    const host::RunView done = finish(runs->runCurrent());
    ASSERT_EQ(done.outcome, RunOutcome::Done) << (done.error ? done.error->Description() : "");
    const int32_t monthly = idOf("Monthly sales"), top = idOf("Top customers");
    setSql(monthly, kEndlessSql);
    setSql(top, kEndlessSql);
    select("Monthly sales");
    auto first = runs->runCurrent();
    select("Top customers");
    auto second = runs->runCurrent();
    ASSERT_TRUE(first && second);
    waitForRows(first);
    waitForRows(second);
    first->cancel();
    second->cancel();
    EXPECT_EQ(finish(first).outcome, RunOutcome::Cancelled);
    EXPECT_EQ(finish(second).outcome, RunOutcome::Cancelled);

    // Another program on the shared catalogue sees them.
    auto elsewhere = Application::open(address);
    const std::vector<RunRecord> h = elsewhere->GetRunHistory(sample.idShowcase);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].state, RunState::Done);
    EXPECT_EQ(h[0].rows, 4);
    EXPECT_EQ(h[0].outputPath, done.result.path);
    for (int32_t id : {monthly, top}) {
        ASSERT_EQ(elsewhere->GetRunHistory(id).size(), 1u);
        EXPECT_EQ(elsewhere->GetRunHistory(id)[0].state, RunState::Cancelled);
    }
    host::RunHistoryList list(rt, sample.idShowcase, "Sales by region");
    ASSERT_EQ(list.rows().size(), 1u);
    EXPECT_EQ(list.rows()[0].cells[2], "done");
}

}  // namespace
}  // namespace qel::testing
