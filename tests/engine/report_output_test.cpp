// Refused runs, secrets, cancel and the replacement of the target: the previous workbook stays
// byte for byte until a complete one takes its place.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tests/engine/run_fixture.h"

namespace qel::testing {
namespace {

// Stores one report named 'Good' over a two-row SQLite table and checks what each way a run can
// end leaves in the target file, the messages and the run history. SetUp makes a first successful
// run and keeps the bytes of its workbook. The tests then repoint the stored report with change(),
// run it again and mostly compare the target with those bytes through expectUntouched(). A test
// that writes the target itself must refresh `before` first, because the comparison knows no other
// baseline.
class OutputRun : public RunTest {
  protected:
    void SetUp() override {
        RunTest::SetUp();
        data("CREATE TABLE t (a TEXT, b INTEGER); INSERT INTO t VALUES ('x', 1), ('y', 2);");
        ReportSpec spec;
        spec.name = "Good";
        spec.sql = "SELECT a, b FROM t";
        good = addReport(spec);
        target = app->GetReport(good, true)->FilePath();
        run(good);
        before = fileBytes(target);
        // A fatal failure in SetUp keeps the test body from running, so no test compares against
        // an empty baseline.
        ASSERT_FALSE(before.empty());
    }
    // Points the good report's stored query and source elsewhere.
    void change(const std::string& sql, const std::string& connection = "") {
        auto r = app->GetReport(good, true);
        r->DataSettings()->Query()->setSQLString(sql);
        // An empty connection keeps the stored one, so a connection set by an earlier call stays
        // in force until another replaces it. Each call also saves the report, which raises its
        // row version.
        if (!connection.empty()) r->DataSettings()->DataSource()->setConnectionString(connection);
        ASSERT_TRUE(r->Save());
    }
    void expectUntouched() {
        EXPECT_EQ(fileBytes(target), before) << "the previous workbook is kept byte for byte";
        // Temporaries carry '.qelrun-' in their names, as in '.Good.xlsx.qelrun-<pid>-<hex>.xlsx',
        // so one left in the test folder shows up here.
        for (const std::string& name : filesIn(folder.path()))
            EXPECT_EQ(name.find(".qelrun-"), std::string::npos) << name;
    }
    int32_t good = 0;
    std::string target, before;
};

TEST_F(OutputRun, FailedQueriesNameTheReportAndTheDatabaseAndLeaveTheTarget) {
    // The cases with an empty connection must come first: change() would otherwise leave them on
    // the connection of the case before.
    struct Case {
        std::string sql, connection;
        int32_t number;
        std::string expected;
    } cases[] = {
        {"SELECT a FORM t", "", liberr::kQuery, "The query of 'Good' failed: "},
        {"SELECT nope FROM t", "", liberr::kQuery, "no such column: nope"},
        {"DELETE FROM t", "", liberr::kQuery, "The query of 'Good' failed"},
        {"SELECT 1; SELECT 2", "", liberr::kQuery, "more than one statement"},
        {"SELECT 1", "Driver=SQLite3;Database=" + (folder.path() / "missing.db").string(),
         liberr::kConnect, "does not exist"},
        {"SELECT 1", "Driver=/tmp/evil.so;Database=x", liberr::kDriverRefused,
         "The report 'Good' cannot run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql + " " + c.connection);
        change(c.sql, c.connection);
        Error e = raisedBy([&] { run(good); });
        EXPECT_EQ(e.Number(), c.number) << e.Description();
        EXPECT_NE(e.Description().find(c.expected), std::string::npos) << e.Description();
        // Checked apart from the expected text, since a text such as 'no such column: nope' does
        // not show that the report is named too.
        EXPECT_NE(e.Description().find("'Good'"), std::string::npos) << e.Description();
        expectUntouched();
    }
    // SQLite creates a missing database file when it is opened with the default flags, so the
    // refused run must not have opened it that way.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing.db")) << "never created";
}

TEST_F(OutputRun, ThePasswordIsInNoMessageWarningOrProgress) {
    // The password holds a semicolon and a closing brace, both of which have a meaning in a
    // connection string. The quoted form wraps it in braces and doubles the inner one, so cutting
    // at either character would yield only a piece of it.
    const std::string canary = "c4n;ary}%pw";
    const std::string quoted = "{c4n;ary}}%pw}";
    struct Case {
        std::string sql, connection;
    } cases[] = {
        {"SELECT a FORM t", "Driver=SQLite3;Database=" + dataFile.string() + ";Pwd=" + quoted},
        {"SELECT 'c4n;ary}%pw' FROM t", "Driver=SQLite3;Database=/missing/x.db;Pwd=" + quoted},
        {"SELECT 'c4n;ary}%pw' FORM",
         "Driver=SQLite3;Database=" + dataFile.string() + ";Password=" + quoted},
        {"SELECT 1",
         "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=x;Uid=u;Pwd=" + quoted},
    };
    for (const Case& c : cases) {
        change(c.sql, c.connection);
        std::string seen;
        // Either ending counts: a run that completes adds its warnings to what was seen, one that
        // throws adds the description and source of its error. Progress is collected in both
        // cases.
        try {
            ReportRunner runner(app);
            CancelToken cancel;
            RunResult r = runner.RunReport(
                good, options(), [&](const RunProgress& p) { seen += std::to_string(p.rows); },
                cancel);
            seen += warningTexts(r);
        } catch (const Error& e) {
            seen += e.Description() + e.Source();
        }
        EXPECT_EQ(seen.find(canary), std::string::npos) << seen;
        // The part before the brace is looked for on its own, because a message quoting the
        // connection string has the brace doubled and would not match the whole password.
        EXPECT_EQ(seen.find("c4n;ary"), std::string::npos) << seen;
    }
    // A value of the sheet that happens to hold the password comes out masked in warnings too.
    change("SELECT 'c4n;ary}%pw' AS v",
           "Driver=SQLite3;Database=" + dataFile.string() + ";Pwd=" + quoted);
    auto report = app->GetReport(good, true);
    // A Number column over a text value brings out the warning that quotes the first offending
    // cell, which is where the password would appear.
    report->ExcelSettings()->Columns()->Add("V", "Number", 0, false, false);
    ASSERT_TRUE(report->Save());
    RunResult r = run(good);
    EXPECT_NE(warningTexts(r).find("V: 1 value is not a number, first A2 '*****'"),
              std::string::npos)
        << warningTexts(r);
    EXPECT_EQ(warningTexts(r).find("c4n"), std::string::npos);
}

TEST_F(OutputRun, EveryRunIsInTheHistoryWithHowItEnded) {
    // SetUp's run, then a failing one with a password in the way, a refused one, a cancelled
    // one and one with a warning.
    change("SELECT a FORM t", "Driver=SQLite3;Database=" + dataFile.string() + ";Pwd=s3cr3t");
    raisedBy([&] { run(good); });
    RunOptions nowhere = options();
    // The folder does not exist, so this run fails on writing the workbook and not on the query.
    nowhere.targetPath = (folder.path() / "no folder" / "x.xlsx").string();
    raisedBy([&] { run(good, nowhere); });
    change("SELECT a, b FROM t");
    {
        ReportRunner runner(app);
        CancelToken cancel;
        // Cancelled before the run starts; it still has to leave a record in the history.
        cancel.Cancel();
        raisedBy([&] { runner.RunReport(good, options(), nullptr, cancel); });
    }
    auto report = app->GetReport(good, true);
    // The macro text yields the one warning expected of the last run, and saving it raises the
    // report's row version once more.
    report->ExcelSettings()->setMacroText("Sub Main()\nEnd Sub");
    ASSERT_TRUE(report->Save());
    RunResult last = run(good);

    std::vector<RunRecord> runs = app->GetRunHistory(good);
    // The newest run comes first: index 0 is the run with the macro, 1 the cancelled one, 2 the
    // missing folder, 3 the failed query and 4 the run from SetUp.
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(runs[0].id, last.idRun);
    EXPECT_EQ(runs[0].state, RunState::Done);
    EXPECT_EQ(runs[0].rows, 2);
    EXPECT_EQ(runs[0].sheets, 1);
    EXPECT_EQ(runs[0].reportRowVersion, last.reportRowVersion);
    EXPECT_EQ(runs[0].reportRowVersion, report->RowVersion());
    EXPECT_EQ(runs[0].outputPath, target);
    ASSERT_EQ(runs[0].warnings, 1);
    EXPECT_EQ(app->GetRunWarnings(runs[0].id)[0].kind, last.warnings[0].kind);
    EXPECT_EQ(runs[1].state, RunState::Cancelled);
    EXPECT_EQ(runs[1].errorCode, liberr::kCancelled);
    EXPECT_EQ(runs[2].state, RunState::Failed);
    EXPECT_EQ(runs[2].errorCode, liberr::kWorkbookWrite);
    // The record holds the path this run was asked to write, not the one stored in the report.
    EXPECT_EQ(runs[2].outputPath, nowhere.targetPath);
    EXPECT_EQ(runs[3].state, RunState::Failed);
    EXPECT_EQ(runs[3].errorCode, liberr::kQuery);
    EXPECT_NE(runs[3].errorText.find("The query of 'Good' failed"), std::string::npos);
    // The failed query ran before two later saves of the report, so the version recorded with it
    // must be lower.
    EXPECT_LT(runs[3].reportRowVersion, runs[0].reportRowVersion);
    EXPECT_EQ(runs[4].state, RunState::Done);
    for (const RunRecord& r : runs) {
        EXPECT_EQ(r.errorText.find("s3cr3t"), std::string::npos) << r.errorText;
        EXPECT_GE(r.seconds, 0);
    }
}

TEST_F(OutputRun, CancelStopsTheQueryAndLeavesNoFile) {
    change(
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 100000000)"
        " SELECT i, printf('row %d', i) FROM c");
    ReportRunner runner(app);
    CancelToken cancel;
    std::vector<RunProgress> progress;
    // Started from the progress callback once 20,000 rows are through. The joinable() test there
    // lets it start once only: assigning to a thread that is still joinable ends the process.
    std::thread canceller;
    Error e = raisedBy([&] {
        runner.RunReport(
            good, options(),
            [&](const RunProgress& p) {
                progress.push_back(p);
                if (p.rows >= 20000 && !canceller.joinable())
                    canceller = std::thread([&] { cancel.Cancel(); });
            },
            cancel);
    });
    // A run that ended before 20,000 rows never started the thread, and joining it then would
    // throw.
    if (canceller.joinable()) canceller.join();
    EXPECT_EQ(e.Number(), liberr::kCancelled) << e.Description();
    EXPECT_NE(e.Description().find("Cancelled after "), std::string::npos) << e.Description();
    expectUntouched();
    ASSERT_GE(progress.size(), 2u);
    for (size_t i = 1; i < progress.size(); ++i) {
        // A change of phase may be reported at once; the interval is checked only between two
        // reports of the same phase.
        if (progress[i].phase != progress[i - 1].phase) continue;
        EXPECT_GE(progress[i].seconds - progress[i - 1].seconds, 0.249) << "at most every 250 ms";
    }
    // Cancelled while the query is still silent: the source is interrupted from outside.
    change(
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 100000000)"
        " SELECT count(*) FROM c");
    // A new token is needed because the first one is already cancelled. The count gives its single
    // row only after the whole recursion, so there is no row between which the run could notice
    // the cancel.
    CancelToken early;
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        early.Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    e = raisedBy([&] { runner.RunReport(good, options(), nullptr, early); });
    later.join();
    EXPECT_EQ(e.Number(), liberr::kCancelled) << e.Description();
    // The cancel comes after 0.3 s, and the run must end within 5 s instead of waiting for the
    // count.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    expectUntouched();
}

TEST_F(OutputRun, TheTargetIsReplacedWholeAndStaleTemporariesGo) {
    // A temporary of a run that was killed, and one of a run still going (this process).
    const auto killed = folder.path() / ".Good.xlsx.qelrun-999999999-0badf00d.xlsx";
    // The process number 999999999 is above what Linux hands out, so no live process can own these
    // two files. The one below carries this process's own number and must survive.
    const auto killedPacking = folder.path() / ".Good.xlsx.qelrun-999999999-0badf00d.xlsx.Ab12Cd";
    const auto running =
        folder.path() / (".Good.xlsx.qelrun-" + std::to_string(::getpid()) + "-00000001.xlsx");
    std::ofstream(killed) << "half";
    std::ofstream(killedPacking) << "half";
    std::ofstream(running) << "half";
    // The third column makes the new workbook differ from the old one; row 3 has b = 2, so C3 is
    // 4.
    change("SELECT a, b, b * 2 FROM t");
    RunResult r = run(good);
    EXPECT_EQ(r.path, target);
    EXPECT_FALSE(std::filesystem::exists(killed));
    EXPECT_FALSE(std::filesystem::exists(killedPacking)) << "killed while packing";
    EXPECT_TRUE(std::filesystem::exists(running));
    Dump d = dumpWorkbook(target);
    EXPECT_EQ(at(d, "Data!C3"), "n:4");
    EXPECT_NE(fileBytes(target), before);
}

TEST_F(OutputRun, AWorkbookThatIsNoneIsRefusedAndAnEmptyOneFilled) {
    // Not a workbook at all: refused, naming the file, and left as it was.
    std::ofstream(target, std::ios::trunc) << "notes";
    // The baseline becomes the plain text just written, so expectUntouched() below checks that the
    // refused file kept it.
    before = fileBytes(target);
    Error e = raisedBy([&] { run(good); });
    EXPECT_EQ(e.Number(), liberr::kTemplate);
    EXPECT_NE(e.Description().find("The template " + target + " cannot be used: it is no workbook"),
              std::string::npos)
        << e.Description();
    expectUntouched();
    // An empty workbook as CreateReportTemplate makes it is filled.
    app->CreateReportTemplate(target);
    run(good);
    Dump d = dumpWorkbook(target);
    EXPECT_EQ(at(d, "Data!A2"), "s:x");
    // Another report writing into the same workbook adds its sheet beside the first one's.
    ReportSpec spec;
    spec.name = "Sharer";
    spec.sql = "SELECT b FROM t";
    spec.sheet = "Shared";
    spec.filePath = target;
    run(addReport(spec));
    d = dumpWorkbook(target);
    EXPECT_EQ(at(d, "Data!A2"), "s:x");
    EXPECT_EQ(at(d, "Shared!A2"), "n:1");
    // One header and the two rows of t give A1:A3.
    EXPECT_EQ(at(d, "name.ReportData"), "'Shared'!$A$1:$A$3") << "the name follows the latest run";
}

TEST_F(OutputRun, ADiskFullWhileWritingLeavesTheTargetAndNoTemporaries) {
    // The 200,000 rows of text are meant to make a workbook well beyond the 256 KiB limit set
    // below.
    change(
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 200000)"
        " SELECT i, printf('row number %d of many', i) FROM c");
    // The catalogue's log is emptied first, so that what the run itself writes to the
    // catalogue fits under the limit and only the workbook meets the full disk.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((folder.path() / "catalogue.db").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    // The limit holds for a whole process, and a lowered hard limit cannot be raised again without
    // privileges, so the run takes place in a child.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Files may not grow past 256 KiB here, as if the disk were full.
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit fails with an error the run can report; by
        // default the signal would kill the process.
        const rlim_t most = rlim_t{256} * 1024;
        struct rlimit limit {
            most, most
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The exit code carries the result to the parent: 0 for a completed run, 2 for
        // kWorkbookWrite, 4 for another Error, 3 for any other exception. The child leaves through
        // _exit, so it runs no teardown on the folder that the parent still checks.
        int code = 3;
        try {
            run(good);
            code = 0;
        } catch (const Error& e) {
            code = e.Number() == liberr::kWorkbookWrite ? 2 : 4;
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << "kWorkbookWrite";
    expectUntouched();
}

}  // namespace
}  // namespace qel::testing
