// The run history: a run recorded as running and then finished, newest first with its warnings,
// runs whose process is gone, texts from drivers, and runs going with their report.
#include <unistd.h>

#include "tests/library/fixture.h"
#include "tests/support/failing_store.h"
#include "toolkit/regional.h"

namespace qel {
namespace {

using testing::CatalogueTest;
using testing::errorOf;

// Each test starts with one user, made the current one, and one report in the root folder, so that
// a run has someone to belong to and a report id that StartRun accepts.
class RunHistoryTest : public CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        // A skip in the base SetUp only returns from that function, so this one must stop by
        // itself before it uses `app`.
        if (IsSkipped()) return;
        idUser = app->CreateUser("Ana", "Pop");
        app->setIdCurrentUser(idUser);
        idReport = app->CreateReport(kRootCategory, "Sales", 0);
    }
    int32_t idUser = 0;
    int32_t idReport = 0;
};

TEST_P(RunHistoryTest, ARunIsRecordedAsRunningThenAsItEnded) {
    const int64_t first = app->StartRun(idReport, 3, "/out/Sales.xlsx").id;
    std::vector<RunRecord> runs = app->GetRunHistory(idReport);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].id, first);
    EXPECT_EQ(runs[0].state, RunState::Running) << "this process goes on";
    EXPECT_EQ(runs[0].reportRowVersion, 3);
    EXPECT_EQ(runs[0].idUser, idUser);
    EXPECT_EQ(runs[0].userFirstName, "Ana");
    EXPECT_EQ(runs[0].userLastName, "Pop");
    EXPECT_EQ(runs[0].pid, ::getpid());
    // Times are serials counted in days, so 2.0 / 86400 allows two seconds between the start of
    // the run and this check.
    EXPECT_NEAR(runs[0].started, nowSerial(), 2.0 / 86400);
    EXPECT_EQ(runs[0].outputPath, "/out/Sales.xlsx");

    RunRecord done = runs[0];
    // FinishRun takes a whole record, so the test edits the one it read back: the id and the start
    // stay, and only what the end decides is changed. The output path differs from the one given
    // at the start, to show that the later one is kept.
    done.state = RunState::Done;
    done.seconds = 1.5;
    done.rows = 1234567;
    done.sheets = 2;
    done.outputPath = "/out/Sales 2.xlsx";
    app->FinishRun(done,
                   {{"cut", "J1044", 3, "Note: 3 cells cut to 32,767 characters, first J1044"},
                    {"macro", "", 1, "This report has a macro; macros are not run here."}});

    const int64_t second = app->StartRun(idReport, 4, "").id;
    RunRecord failed = app->GetRun(second);
    failed.state = RunState::Failed;
    failed.errorCode = liberr::kQuery;
    failed.errorText = "The query of 'Sales' failed: no such table: sales";
    app->FinishRun(failed, {});

    runs = app->GetRunHistory(idReport);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].id, second) << "newest first";
    EXPECT_EQ(runs[0].state, RunState::Failed);
    EXPECT_EQ(runs[0].errorCode, liberr::kQuery);
    EXPECT_EQ(runs[0].errorText, "The query of 'Sales' failed: no such table: sales");
    EXPECT_EQ(runs[0].warnings, 0);
    EXPECT_EQ(runs[1].state, RunState::Done);
    EXPECT_EQ(runs[1].rows, 1234567);
    EXPECT_EQ(runs[1].sheets, 2);
    EXPECT_DOUBLE_EQ(runs[1].seconds, 1.5);
    // This counts warning entries, not the cells they speak of: the entries have counts 3 and 1,
    // yet the run has 2 warnings, not 4.
    EXPECT_EQ(runs[1].warnings, 2);
    EXPECT_EQ(runs[1].outputPath, "/out/Sales 2.xlsx");
    auto warnings = app->GetRunWarnings(first);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].kind, "cut");
    EXPECT_EQ(warnings[0].firstCell, "J1044");
    EXPECT_EQ(warnings[0].count, 3);
    EXPECT_EQ(warnings[1].text, "This report has a macro; macros are not run here.");
    EXPECT_EQ(app->GetRunHistory(idReport, 1).size(), 1u);

    // Another user's runs of the report are in its history, under their name.
    auto other = openApp();
    // A second application on the same catalogue has its own current user, so `app` still acts for
    // Ana while this run is started for the new user.
    other->setIdCurrentUser(other->CreateUser("Mihai", "Ionescu"));
    other->StartRun(idReport, 4, "");
    EXPECT_EQ(app->GetRunHistory(idReport)[0].userLastName, "Ionescu");
}

TEST_P(RunHistoryTest, ARunStillRunningWhoseProcessIsGoneDidNotFinish) {
    const int64_t run = app->StartRun(idReport, 1, "").id;
    // The state is read afresh at each call, because it is worked out on reading. The updates
    // below change only pid, host and heartbeat, yet the state goes from DidNotFinish back to
    // Running, so that verdict is not final.
    auto stateNow = [&] { return app->GetRun(run).state; };
    const std::string where = " WHERE id = " + std::to_string(run);
    // A process of this host that is gone: pid 0 is never a run's, and a pid past the
    // system's limit is no process.
    execRaw("UPDATE report_runs SET pid = 0" + where);
    EXPECT_EQ(stateNow(), RunState::DidNotFinish);
    execRaw("UPDATE report_runs SET pid = 2147483000" + where);
    EXPECT_EQ(stateNow(), RunState::DidNotFinish);
    // Another host: its heartbeat tells.
    execRaw("UPDATE report_runs SET host_name = 'elsewhere.example', pid = 1" + where);
    EXPECT_EQ(stateNow(), RunState::Running);
    // One twenty-fourth of a day puts the heartbeat an hour back, which is too old for a run that
    // is still going.
    execRaw("UPDATE report_runs SET heartbeat = heartbeat - 1.0 / 24" + where);
    EXPECT_EQ(stateNow(), RunState::DidNotFinish);
    EXPECT_EQ(app->GetRunHistory(idReport)[0].state, RunState::DidNotFinish);
    app->TouchRun(run);
    EXPECT_EQ(stateNow(), RunState::Running) << "a fresh heartbeat";
    // A finished run is what it was, whatever became of its process.
    RunRecord r = app->GetRun(run);
    r.state = RunState::Cancelled;
    app->FinishRun(r, {});
    execRaw("UPDATE report_runs SET heartbeat = 0" + where);
    EXPECT_EQ(stateNow(), RunState::Cancelled);
}

TEST_P(RunHistoryTest, ARunOfThisProcessWhoseEndWasNotRecordedDidNotFinish) {
    // The catalogue goes away just as the run ends: the program goes on, the run does not.
    auto failing = std::make_shared<testing::FailingStore>(openStore());
    Application faulty(failing, launcher);
    faulty.setIdCurrentUser(idUser);
    RunRecord run = faulty.StartRun(idReport, 1, "");
    const int64_t other = faulty.StartRun(idReport, 1, "").id;
    // The failure is armed only after both starts, so that both runs are in the catalogue as
    // running before an end gets lost.
    failing->failOn("finishRun");
    run.state = RunState::Done;
    EXPECT_EQ(errorOf([&] { faulty.FinishRun(run, {}); }), liberr::kCatalogue);
    // The pid belongs to this live process, so a look at the pid alone would say Running. The lost
    // end must also be known outside `faulty`, since another application object asks here.
    EXPECT_EQ(app->GetRun(run.id).state, RunState::DidNotFinish);
    // What is known of a lost end goes by run, not by process: the second run has the same pid and
    // the same application and must not be given up with the first.
    EXPECT_EQ(app->GetRun(other).state, RunState::Running) << "still going on";
}

TEST_P(RunHistoryTest, DriverTextsAreKeptValidAndWithinTheLimit) {
    const int64_t run = app->StartRun(idReport, 1, "/out/x.xlsx").id;
    RunRecord r = app->GetRun(run);
    r.state = RunState::Failed;
    r.errorCode = liberr::kConnect;
    // The length 15 is given because the text holds a zero byte, at which a plain C string would
    // end. The byte C3 opens a two-byte UTF-8 sequence that "(" cannot complete. The added letters
    // put the whole 15 bytes over the limit.
    r.errorText = std::string("bad \xC3(byte\x00zero", 15) + std::string(kMaxShortText, 'e');
    app->FinishRun(r, {{"utf8", "B2", 1, "caf\xE9"}});
    RunRecord back = app->GetRun(run);
    // Each of the two bad bytes becomes the three-byte replacement character, so the first 15
    // bytes grow to 15 - 2 + 6 = 19.
    EXPECT_EQ(back.errorText.substr(0, 19), "bad \xEF\xBF\xBD(byte\xEF\xBF\xBDzero");
    // Replacing bytes makes the text longer, so the limit has to hold for the repaired text, not
    // just for the one passed in.
    EXPECT_LE(back.errorText.size(), kMaxShortText);
    EXPECT_EQ(app->GetRunWarnings(run)[0].text, "caf\xEF\xBF\xBD");
}

TEST_P(RunHistoryTest, WrongCallsAreRefusedAndRunsGoWithTheirReport) {
    EXPECT_EQ(errorOf([&] { app->StartRun(9999, 1, ""); }), liberr::kNotFound);
    EXPECT_EQ(errorOf([&] { app->GetRun(9999); }), liberr::kNotFound);
    EXPECT_EQ(errorOf([&] { app->GetRunHistory(idReport, 0); }), liberr::kInvalidValue);
    const int64_t run = app->StartRun(idReport, 1, "").id;
    RunRecord r = app->GetRun(run);
    // The record was just read and still says Running, which is no state to end in.
    EXPECT_EQ(errorOf([&] { app->FinishRun(r, {}); }), liberr::kInvalidValue) << "still running";
    r.state = RunState::Done;
    // The state is now a valid end, so the unknown id is the sole reason left to refuse the call.
    r.id = run + 100;
    EXPECT_EQ(errorOf([&] { app->FinishRun(r, {}); }), liberr::kNotFound);
    // The refused calls must leave the real run untouched, or the proper FinishRun below would not
    // start from a running one.
    EXPECT_EQ(app->GetRun(run).state, RunState::Running);

    r.id = run;
    app->FinishRun(r, {{"macro", "", 1, "note"}});
    ASSERT_TRUE(app->DeleteReport(idReport));  // to the recycle bin: the history stays
    EXPECT_EQ(app->GetRunHistory(idReport).size(), 1u);
    ASSERT_TRUE(app->DeleteReport(idReport));  // for good
    // Asking for the history of a deleted report gives an empty list, whereas StartRun on an
    // unknown report and GetRun on an unknown run give kNotFound.
    EXPECT_TRUE(app->GetRunHistory(idReport).empty());
    EXPECT_TRUE(app->GetRunWarnings(run).empty());
}

QEL_STORE_TESTS(RunHistoryTest);

}  // namespace
}  // namespace qel
