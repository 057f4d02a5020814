// The job queue of a shared catalogue: queueing, claiming (each job once, under the per-source
// limit, with many claimers at once), cancel, heartbeats, jobs whose worker died, and the news
// that wakes workers. On an SQLite catalogue every queue call refuses.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <mutex>
#include <set>
#include <thread>

#include "library/postgres_store.h"
#include "tests/library/fixture.h"

namespace qel {
namespace {

using testing::CatalogueTest;
using testing::errorOf;
using testing::RawPostgres;

// Each test starts with a current user, so the jobs it queues carry a requester, and on PostgreSQL
// also with two saved data sources. On SQLite the set-up ends before the sources are made: sourceA
// and sourceB stay 0, and the tests that need the queue skip themselves.
class JobQueueTest : public CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        // A skip raised in the base set-up returns only from that function, so this one has to
        // check for it and leave by itself.
        if (IsSkipped()) return;
        idUser = app->CreateUser("Ana", "Pop");
        app->setIdCurrentUser(idUser);
        if (!isPostgres()) return;
        sourceA = addSource("Warehouse");
        sourceB = addSource("Ledger");
    }

    // Saves first and then reads the id, which addReport and the limit calls take. No test here
    // runs a report: jobs are claimed and finished by hand, so the file in the connection string
    // plays no part in the results.
    int32_t addSource(const std::string& name) {
        auto ds = app->NewDataSource();
        ds->setName(name);
        ds->setConnectionString("Driver=SQLite3;Database=/tmp/" + name + ".db");
        EXPECT_TRUE(ds->Save());
        return ds->IdDataSource();
    }

    // A report on the data source `idSource` (0: none).
    int32_t addReport(const std::string& name, int32_t idSource) {
        int32_t id = app->CreateReport(kRootCategory, name, 0);
        // Without a source the report stays as created, with no data settings, and its jobs count
        // against no source limit.
        if (idSource == 0) return id;
        // Query and data source are put on the settings, and the settings on the report, before
        // the one Save that stores them together.
        auto r = app->GetReport(id, true);
        auto settings = app->NewDataSettings();
        auto query = app->NewQuery();
        query->setSQLString("SELECT 1");
        settings->setQuery(query);
        settings->setDataSource(app->GetDataSource(idSource));
        r->setDataSettings(settings);
        EXPECT_TRUE(r->Save());
        return id;
    }

    // Stands for another worker process: a separate Application on the same catalogue, so what it
    // claims reaches `app` through the database and not through shared objects.
    std::shared_ptr<Application> worker() { return openApp(); }

    // Counts the stored rows directly, so the per-source limit is checked without relying on the
    // queue calls under test. A job counts only while it is running and still carries its source
    // id.
    int64_t runningOn(int32_t idSource) {
        return std::stoll(RawPostgres(address()).exec(
            "SELECT count(*) FROM report_jobs WHERE state = 'running' AND data_source_id = " +
            std::to_string(idSource)));
    }

    int32_t idUser = 0;
    int32_t sourceA = 0;
    int32_t sourceB = 0;
};

TEST_P(JobQueueTest, AnSQLiteCatalogueSaysAQueueNeedsASharedOne) {
    if (isPostgres()) {
        EXPECT_TRUE(app->HasJobQueue());
        return;
    }
    EXPECT_FALSE(app->HasJobQueue());
    // The report exists, so the refusal of QueueReport below cannot come from an unknown report.
    const int32_t id = app->CreateReport(kRootCategory, "Sales", 0);
    const std::vector<std::function<void()>> calls = {
        [&] { app->QueueReport(id, "/shared/Sales.xlsx"); },
        [&] { app->GetJobs(); },
        [&] { app->GetJob(1); },
        [&] { app->CancelJob(1); },
        [&] { app->ClaimJob("w1"); },
        [&] { app->RequeueStaleJobs(); },
        [&] { app->SetSourceJobLimit(1, 2); },
        [&] { app->ListenForJobs(); },
    };
    // Each call is made twice, once for the error number and once for the text. The second must be
    // refused just like the first.
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(errorOf(calls[i]), liberr::kNeedsSharedCatalogue) << "call " << i;
        const std::string text = testing::errorText(calls[i]);
        EXPECT_NE(text.find("needs a shared catalogue on PostgreSQL"), std::string::npos) << text;
    }
}

TEST_P(JobQueueTest, JobsAreClaimedByPriorityThenAgeAndCarryWhatWasAsked) {
    if (!isPostgres()) GTEST_SKIP() << "the queue is PostgreSQL's";
    const int32_t sales = addReport("Sales", sourceA);
    const int32_t stock = addReport("Stock", 0);
    const int64_t first = app->QueueReport(sales, "/shared/Sales.xlsx");
    // Priority 5 and at most 2 attempts, both read back below. Queued second, this job must still
    // be claimed first; the other two share the default priority, so their age decides and the
    // order is urgent, first, second.
    const int64_t urgent = app->QueueReport(stock, "/shared/Stock.xlsx", 5, 2);
    const int64_t second = app->QueueReport(stock, "/shared/Stock 2.xlsx");

    JobRecord queued = app->GetJob(urgent);
    EXPECT_EQ(queued.state, JobState::Queued);
    EXPECT_EQ(queued.idReport, stock);
    EXPECT_EQ(queued.reportName, "Stock");
    // The job records which version of the report was current when it was queued.
    EXPECT_EQ(queued.reportRowVersion, app->GetReport(stock, true)->RowVersion());
    EXPECT_EQ(queued.requestedBy, idUser);
    EXPECT_EQ(queued.maxAttempts, 2);
    EXPECT_EQ(queued.priority, 5);
    EXPECT_EQ(queued.target, "/shared/Stock.xlsx");
    // The tolerance of 5 seconds leaves room for a slow run and for a small difference between the
    // clocks of the test and the server.
    EXPECT_NEAR(queued.requestedAt, static_cast<double>(std::time(nullptr)), 5);

    auto w = worker();
    std::vector<int64_t> order;
    // Claiming is what counts an attempt and gives the first heartbeat, so both are set here
    // before any BeatJob call.
    for (int i = 0; i < 3; ++i) {
        JobClaim c = w->ClaimJob("host-a:1");
        ASSERT_TRUE(c.job) << "claim " << i;
        EXPECT_EQ(c.job->state, JobState::Running);
        EXPECT_EQ(c.job->worker, "host-a:1");
        EXPECT_EQ(c.job->attempt, 1);
        EXPECT_GT(c.job->heartbeatAt, 0);
        order.push_back(c.job->id);
    }
    EXPECT_EQ(order, (std::vector<int64_t>{urgent, first, second}));
    EXPECT_EQ(app->GetJob(first).idDataSource, sourceA) << "counts against its data source";
    EXPECT_FALSE(w->ClaimJob("host-a:1").job) << "nothing left";

    // Read back while the job runs, so the record handed to FinishJob carries the worker and
    // attempt of the claim along with the results filled in here.
    JobRecord done = w->GetJob(first);
    done.state = JobState::Done;
    done.rows = 42;
    done.sheets = 1;
    done.seconds = 0.5;
    done.idRun = 0;
    EXPECT_TRUE(w->FinishJob(done));
    JobRecord read = app->GetJob(first);
    EXPECT_EQ(read.state, JobState::Done);
    EXPECT_EQ(read.rows, 42);
    EXPECT_GT(read.finishedAt, 0);
    EXPECT_EQ(read.idDataSource, 0) << "no longer counts against its source";
    // The same record is offered again: the job is no longer running, so the call returns false
    // instead of throwing.
    EXPECT_FALSE(w->FinishJob(done)) << "a job ends once";

    // One of the three jobs has ended, so the active list holds the two still running, while the
    // plain list keeps all three.
    std::vector<JobRecord> active = app->GetJobs(10, true);
    EXPECT_EQ(active.size(), 2u);
    EXPECT_EQ(app->GetJobs(10).size(), 3u);
    EXPECT_EQ(app->GetJobs(10).front().id, second) << "newest first";

    // An unknown report and a relative target are refused when queueing, before a worker could
    // meet them.
    EXPECT_EQ(errorOf([&] { app->QueueReport(9999, "/shared/x.xlsx"); }), liberr::kNotFound);
    EXPECT_EQ(errorOf([&] { app->QueueReport(sales, "relative/x.xlsx"); }), liberr::kRequired);
    EXPECT_EQ(errorOf([&] { app->GetJob(9999); }), liberr::kNotFound);
}

// Many claimers at once, each with its own connection: every job is taken exactly once, and
// no claimer waits on another's locked rows.
TEST_P(JobQueueTest, ManyClaimersAtOnceTakeEveryJobExactlyOnce) {
    if (!isPostgres()) GTEST_SKIP() << "the queue is PostgreSQL's";
    const int32_t plain = addReport("Plain", 0);
    const int32_t sales = addReport("Sales", sourceA);
    // Half of the 300 jobs, those with an even number, are on sourceA. A limit of 1000 lies far
    // above these 150, so it cannot hold a claimer back and a job left over would be a fault of
    // claiming itself.
    app->SetSourceJobLimit(sourceA, 1000);
    constexpr int kJobs = 300;
    std::set<int64_t> all;
    for (int i = 0; i < kJobs; ++i)
        all.insert(app->QueueReport(i % 2 ? plain : sales, "/shared/r" + std::to_string(i)));

    constexpr int kWorkers = 8;
    std::mutex mutex;
    // A multiset keeps duplicates: a job taken twice would make the size 301, where a set would
    // hide it. The comparison with `all` then shows that the ids are the ones queued.
    std::multiset<int64_t> taken;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kWorkers; ++t)
        threads.emplace_back([&, t] {
            // An exception that leaves a thread's function ends the whole process, so it is caught
            // here and reported as a test failure.
            try {
                auto w = worker();
                const std::string name = "w" + std::to_string(t);
                for (;;) {
                    JobClaim c = w->ClaimJob(name);
                    // An empty claim alone does not mean an empty queue. With `contended` set,
                    // other claimers were in the way, so this thread asks again; if it gave up
                    // there, jobs could be left with no one to take them.
                    if (!c.job) {
                        if (c.contended) continue;
                        return;
                    }
                    JobRecord j = *c.job;
                    j.state = JobState::Done;
                    // Finishing happens before the lock is taken, so the mutex guards only `taken`
                    // and the database calls of the workers can overlap. `failures` is atomic
                    // because it is changed outside the lock.
                    if (!w->FinishJob(j)) ++failures;
                    std::lock_guard<std::mutex> lock(mutex);
                    taken.insert(j.id);
                }
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        });
    // All threads have to be joined before `taken` is read, since the checks below take no lock.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(taken.size(), static_cast<size_t>(kJobs)) << "no job taken twice or left";
    EXPECT_EQ(std::set<int64_t>(taken.begin(), taken.end()), all);
    // The cap is above the 300 jobs, so all are looked at. An attempt of 1 shows that none went
    // back to the queue and was claimed again.
    for (const JobRecord& j : app->GetJobs(kJobs + 10)) {
        EXPECT_EQ(j.state, JobState::Done) << "job " << j.id;
        EXPECT_EQ(j.attempt, 1) << "job " << j.id;
    }
}

// Eight claimers start together, round after round, on jobs of one source with room for two:
// never more than two run, and the room is always filled.
TEST_P(JobQueueTest, ThePerSourceLimitHoldsWhenManyClaimAtOnce) {
    if (!isPostgres()) GTEST_SKIP() << "the queue is PostgreSQL's";
    const int32_t a = addReport("Sales", sourceA);
    const int32_t b = addReport("Ledger", sourceB);
    app->SetSourceJobLimit(sourceA, 2);
    EXPECT_EQ(app->GetSourceJobLimit(sourceA), 2);
    EXPECT_EQ(app->GetSourceJobLimit(sourceB), Application::kDefaultSourceJobLimit);
    // Five rounds use up 10 of these 40 jobs, so there is always more work than room and the limit
    // alone decides how many run.
    for (int i = 0; i < 40; ++i) app->QueueReport(a, "/shared/a" + std::to_string(i));

    constexpr int kWorkers = 8;
    // Opened once, before the rounds, so connecting does not spread out the common start. Thread t
    // uses only workers[t], so no Application is shared between threads.
    std::vector<std::shared_ptr<Application>> workers;
    for (int t = 0; t < kWorkers; ++t) workers.push_back(worker());
    for (int round = 0; round < 5; ++round) {
        // A new barrier for each round, sized to the eight threads: none claims until all have
        // arrived. It outlives them because they are joined within the round.
        std::barrier start(kWorkers);
        std::mutex mutex;
        std::vector<JobRecord> claimed;
        std::vector<std::thread> threads;
        for (int t = 0; t < kWorkers; ++t)
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                try {
                    for (;;) {
                        JobClaim c = workers[t]->ClaimJob("w" + std::to_string(t));
                        if (c.job) {
                            std::lock_guard<std::mutex> lock(mutex);
                            claimed.push_back(*c.job);
                        }
                        // A thread leaves at its first claim that is not contended, whether or not
                        // it got a job. The room is therefore filled only if `contended` is set
                        // whenever a claim may have missed a job because of the others.
                        if (!c.contended) return;
                    }
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                }
            });
        for (auto& t : threads) t.join();
        // Exactly 2 checks both sides: 3 would mean two claimers passed the limit together, 1 that
        // a free place was left while jobs were waiting.
        EXPECT_EQ(runningOn(sourceA), 2) << "round " << round;
        // The running ones end; the next round fills the room again.
        for (JobRecord j : claimed) {
            // `app` did not claim these jobs, yet it can end them: the record brings the worker
            // and attempt with it, and the call is not tied to the claiming connection.
            j.state = JobState::Done;
            EXPECT_TRUE(app->FinishJob(j));
        }
    }

    // Another source is not held up by the full one.
    app->QueueReport(a, "/shared/a-more");
    // These two claims fill sourceA again and leave 29 of its jobs queued, all older than the one
    // for sourceB. The third claim has to pass over them instead of stopping at the oldest.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(workers[i]->ClaimJob("w").job);
    const int64_t other = app->QueueReport(b, "/shared/b");
    JobClaim c = workers[2]->ClaimJob("w2");
    ASSERT_TRUE(c.job);
    EXPECT_EQ(c.job->id, other);
    EXPECT_EQ(runningOn(sourceA), 2);

    // A limit of 0 takes away the source's own setting and brings back the default; it does not
    // stop the source. A negative limit is refused.
    app->SetSourceJobLimit(sourceA, 0);
    EXPECT_EQ(app->GetSourceJobLimit(sourceA), Application::kDefaultSourceJobLimit);
    EXPECT_EQ(errorOf([&] { app->SetSourceJobLimit(sourceA, -1); }), liberr::kInvalidValue);
    EXPECT_EQ(errorOf([&] { app->SetSourceJobLimit(9999, 2); }), liberr::kNotFound);
}

TEST_P(JobQueueTest, CancelEndsAQueuedJobAndAsksARunningOneToStop) {
    if (!isPostgres()) GTEST_SKIP() << "the queue is PostgreSQL's";
    const int32_t r = addReport("Sales", 0);
    const int64_t queued = app->QueueReport(r, "/shared/q");
    const int64_t running = app->QueueReport(r, "/shared/r");
    auto w = worker();
    // The first queued is claimed: cancel the second while still queued.
    JobRecord mine = *w->ClaimJob("w1").job;
    ASSERT_EQ(mine.id, queued);
    // CancelJob returns the state the job is in afterwards. A queued job has no worker to wait
    // for, so it ends at once.
    EXPECT_EQ(app->CancelJob(running), JobState::Cancelled);
    EXPECT_EQ(app->GetJob(running).state, JobState::Cancelled);
    EXPECT_FALSE(w->ClaimJob("w1").job) << "a cancelled job is never run";

    // BeatJob has three answers: false to carry on, true when a stop was asked, and empty when the
    // job is no longer this worker's. The comparison with an optional tells false from empty.
    EXPECT_EQ(w->BeatJob(mine, 10), std::optional<bool>(false));
    // The job stays Running until its worker reports the end: the cancel only leaves a request,
    // which the next heartbeat passes on.
    EXPECT_EQ(app->CancelJob(queued), JobState::Running) << "asked to stop";
    EXPECT_EQ(w->BeatJob(mine, 20), std::optional<bool>(true)) << "the heartbeat hears it";
    EXPECT_EQ(app->GetJob(queued).progressRows, 20);
    mine.state = JobState::Cancelled;
    mine.errorCode = liberr::kCancelled;
    mine.errorText = "Cancelled after 20 rows.";
    // The worker ends the job itself, with the state and error text it chose. From then on a
    // further cancel is refused, as the job has ended.
    EXPECT_TRUE(w->FinishJob(mine));
    EXPECT_EQ(app->GetJob(queued).state, JobState::Cancelled);

    EXPECT_EQ(errorOf([&] { app->CancelJob(queued); }), liberr::kInvalidValue);
    EXPECT_NE(testing::errorText([&] { app->CancelJob(queued); }).find("has ended already"),
              std::string::npos);
    EXPECT_EQ(errorOf([&] { app->CancelJob(9999); }), liberr::kNotFound);
}

// A worker that stops giving a heartbeat loses its job: back to the queue while attempts are
// left, else failed; what the lost worker does later changes nothing.
TEST_P(JobQueueTest, AJobWhoseWorkerDiedIsRequeuedWhileAttemptsAreLeft) {
    if (!isPostgres()) GTEST_SKIP() << "the queue is PostgreSQL's";
    const int32_t r = addReport("Sales", sourceA);
    const int64_t id = app->QueueReport(r, "/shared/s", 0, 2);
    auto dead = worker();
    auto alive = worker();
    // Makes heartbeats five minutes old, well past the 60 seconds used below, without waiting. It
    // touches every row, ended jobs included, so RequeueStaleJobs has to pick out the running ones
    // by itself.
    auto age = [&] {
        RawPostgres(address()).exec(
            "UPDATE report_jobs SET heartbeat_at = now() - interval '5 minutes'");
    };

    JobRecord first = *dead->ClaimJob("dead:1").job;
    EXPECT_EQ(alive->RequeueStaleJobs(60), 0) << "its heartbeat is fresh";
    age();
    // One of two attempts is used, so the job is queued again. Its worker is cleared and it no
    // longer takes up room on its source.
    EXPECT_EQ(alive->RequeueStaleJobs(60), 1);
    JobRecord back = app->GetJob(id);
    EXPECT_EQ(back.state, JobState::Queued);
    EXPECT_EQ(back.worker, "");
    EXPECT_EQ(runningOn(sourceA), 0);
    // An optional is false here only when it is empty; a heartbeat answered with "carry on" would
    // fail this check.
    EXPECT_FALSE(dead->BeatJob(first, 5)) << "no longer its job";
    first.state = JobState::Done;
    EXPECT_FALSE(dead->FinishJob(first)) << "its late result is not taken";

    JobRecord second = *alive->ClaimJob("alive:2").job;
    EXPECT_EQ(second.attempt, 2);
    age();
    // The count covers each stale job dealt with, also one that ends as failed: this was attempt 2
    // of 2, so nothing goes back to the queue.
    EXPECT_EQ(alive->RequeueStaleJobs(60), 1);
    JobRecord failed = app->GetJob(id);
    EXPECT_EQ(failed.state, JobState::Failed);
    EXPECT_EQ(failed.errorCode, liberr::kWorkerLost);
    EXPECT_NE(failed.errorText.find("alive:2 stopped giving signs of life"), std::string::npos)
        << failed.errorText;
    EXPECT_GT(failed.finishedAt, 0);

    // A cancel asked of a job whose worker died ends it cancelled.
    const int64_t third = app->QueueReport(r, "/shared/t");
    ASSERT_TRUE(dead->ClaimJob("dead:1").job);
    app->CancelJob(third);
    age();
    alive->RequeueStaleJobs(60);
    EXPECT_EQ(app->GetJob(third).state, JobState::Cancelled);
}

TEST_P(JobQueueTest, AJobGivenBackIsQueuedAgainWithoutUsingAnAttempt) {
    if (!isPostgres()) GTEST_SKIP() << "the queue is PostgreSQL's";
    const int32_t r = addReport("Sales", sourceA);
    // One attempt in all, so a job given back could not run again if its claim still counted.
    // GiveBackJob takes the count from 1 to 0, and the next claim makes it 1 again.
    const int64_t id = app->QueueReport(r, "/shared/s", 0, 1);
    auto w = worker();
    JobRecord j = *w->ClaimJob("w1").job;
    EXPECT_TRUE(w->GiveBackJob(j));
    EXPECT_FALSE(w->GiveBackJob(j)) << "once";
    JobRecord back = app->GetJob(id);
    EXPECT_EQ(back.state, JobState::Queued);
    EXPECT_EQ(back.attempt, 0);
    JobRecord again = *w->ClaimJob("w2").job;
    EXPECT_EQ(again.attempt, 1) << "still its one attempt";
    app->CancelJob(id);
    // With a cancel pending, giving the job back ends it instead of queueing it, so no other
    // worker picks it up.
    EXPECT_TRUE(w->GiveBackJob(again));
    EXPECT_EQ(app->GetJob(id).state, JobState::Cancelled) << "a cancel asked is kept";
}

// An idle worker hears a job queued at once, also after its connection was cut.
TEST_P(JobQueueTest, AListenerHearsNewsAlsoAfterItsConnectionWasCut) {
    if (!isPostgres()) GTEST_SKIP() << "the queue is PostgreSQL's";
    const int32_t r = addReport("Sales", 0);
    // The store is kept in a variable of its own type because the test needs its backendPid later
    // to cut this very connection.
    auto store = std::make_shared<PostgresStore>(address());
    auto listener = std::make_shared<Application>(store);
    listener->ListenForJobs();
    EXPECT_FALSE(listener->WaitForJobNews(std::chrono::milliseconds(100)));
    // Queued before the wait begins: the news is held for the listener, so a job that arrives
    // between two waits is not missed.
    app->QueueReport(r, "/shared/1");
    EXPECT_TRUE(listener->WaitForJobNews(std::chrono::seconds(10)));
    EXPECT_FALSE(listener->WaitForJobNews(std::chrono::milliseconds(100))) << "news taken";

    RawPostgres(address()).exec("SELECT pg_terminate_backend(" +
                                std::to_string(store->backendPid()) + ")");
    // The cut shows once; the next wait connects again and listens again.
    bool heard = false;
    // At most three waits let the listener notice the cut and connect again. Only the
    // lost-connection error is accepted, and `heard` is not checked because a wait may or may not
    // report news here. Listening must be back before the next job is queued.
    for (int i = 0; i < 3 && !heard; ++i) {
        try {
            heard = listener->WaitForJobNews(std::chrono::milliseconds(200));
        } catch (const Error& e) {
            EXPECT_EQ(e.Number(), liberr::kConnectionLost) << e.Description();
        }
    }
    app->QueueReport(r, "/shared/2");
    EXPECT_TRUE(listener->WaitForJobNews(std::chrono::seconds(10)));
    EXPECT_TRUE(listener->ClaimJob("w").job) << "and claims on the new connection";
}

QEL_STORE_TESTS(JobQueueTest);

}  // namespace
}  // namespace qel
