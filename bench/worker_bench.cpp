// Throughput of the team's workers on one machine: N small report jobs (50 rows each, an SQLite
// data file) run by 1, 2, 4 and 8 qeldocprop-worker processes with --once, timed from the
// workers' start to the last one's exit; beside it the claim alone (claim and finish, no run) by
// as many claimers, to show that the queue is not what limits the workers.
//
// Needs a PostgreSQL server: QELDOCPROP_BENCH_PG or QELDOCPROP_TEST_PG (the password from
// PGPASSWORD or ~/.pgpass); the catalogue is a schema of its own, dropped at the end.
// QELDOCPROP_BENCH_JOBS sets N (default 400). Prints a table in Markdown.
#include <fcntl.h>
#include <libpq-fe.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "library/application.h"
#include "library/connection_string.h"

#ifndef QEL_WORKER_BIN
#error "QEL_WORKER_BIN must name the qeldocprop-worker program"
#endif

// POSIX leaves this declaration to the program. It is handed to the workers so that they inherit
// settings such as PGPASSWORD.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace qel;

// Sends the text in one PQexec, so several statements may be joined by semicolons; they run as one
// transaction, and the status is that of the last one run. Only a command without rows counts as
// success, so a closing SELECT would give false. A failed connection ends in the same branch,
// because a null result reads as a fatal error and PQclear accepts null.
bool raw(const std::string& server, const std::string& sql) {
    PGconn* c = PQconnectdb(server.c_str());
    PGresult* r = PQexec(c, ("SET client_min_messages = warning; " + sql).c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) std::fprintf(stderr, "worker_bench: %s", PQerrorMessage(c));
    PQclear(r);
    PQfinish(c);
    return ok;
}

// Gives the child's process id, or -1 when it could not be started. The argv pointers aim into the
// strings of `all`, so that vector must be complete before they are taken, and the closing null is
// what ends the list.
pid_t spawnWorker(const std::vector<std::string>& args, const fs::path& log) {
    std::vector<std::string> all = {QEL_WORKER_BIN};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Order matters: standard output is opened on the log first, then standard error is made a
    // copy of it, so both land in one file.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so QEL_WORKER_BIN has to be a path to the program.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

int main() {
    const char* bench = std::getenv("QELDOCPROP_BENCH_PG");
    const char* test = std::getenv("QELDOCPROP_TEST_PG");
    // The benchmark's own variable wins over the tests' one, and a variable set to nothing counts
    // as unset.
    const std::string server = bench && *bench ? bench : test && *test ? test : "";
    if (server.empty()) {
        std::printf(
            "worker_bench: no PostgreSQL server (QELDOCPROP_BENCH_PG or "
            "QELDOCPROP_TEST_PG); nothing measured.\n");
        return 0;
    }
    const char* jobsVar = std::getenv("QELDOCPROP_BENCH_JOBS");
    // Text that is no number, zero or a negative count falls back to 400.
    const int jobs = jobsVar && std::atoi(jobsVar) > 0 ? std::atoi(jobsVar) : 400;
    // The process id keeps the schema and the folder of two runs at the same time apart.
    const std::string schema = "qel_bench_w" + std::to_string(::getpid());
    const fs::path dir = fs::temp_directory_path() / schema;
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "cache");
    if (!raw(server, "DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema))
        return 1;
    // Puts the schema on the search path of every connection opened with this address, the
    // workers' included. The server must be given as a URI, since the option is appended as a
    // query parameter; %3D is the escaped equals sign inside its value.
    const std::string address = server + (server.find('?') == std::string::npos ? "?" : "&") +
                                "options=-csearch_path%3D" + schema;
    int status = 0;
    try {
        sqlite3* db = nullptr;
        sqlite3_open((dir / "data.db").c_str(), &db);
        // The recursive query counts x from 1 to 50, giving regions R0 to R4 and amounts from 1.5
        // to 75.
        sqlite3_exec(db,
                     "CREATE TABLE sales (id INTEGER, region TEXT, amount REAL);"
                     "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 50)"
                     " INSERT INTO sales SELECT x, 'R' || (x % 5), x * 1.5 FROM c;",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);

        auto app = Application::open(address);
        auto ds = app->NewDataSource();
        ds->setName("Warehouse");
        ds->setConnectionString("Driver=SQLite3;Database=" +
                                ConnectionString::QuoteValue((dir / "data.db").string()));
        ds->Save();
        // Far above the eight workers used at most, so the source's limit does not hold jobs back.
        app->SetSourceJobLimit(ds->IdDataSource(), 1000);
        const int32_t report = app->CreateReport(kRootCategory, "Sales", 0);
        {
            auto r = app->GetReport(report, true);
            auto settings = app->NewDataSettings();
            auto query = app->NewQuery();
            query->setSQLString("SELECT id, region, amount FROM sales ORDER BY id");
            settings->setQuery(query);
            settings->setDataSource(app->GetDataSource(ds->IdDataSource()));
            r->setDataSettings(settings);
            r->Save();
        }

        std::printf("%d jobs of 50 rows each; PostgreSQL %s; %u cores\n\n", jobs, "on loopback",
                    std::thread::hardware_concurrency());
        // A report with no data source of the catalogue: its jobs count against no limit.
        const int32_t unlimited = app->CreateReport(kRootCategory, "Free", 0);
        std::printf(
            "| workers | jobs | wall time | jobs/s | speed-up | claims/s, one source |"
            " claims/s, no source |\n|---|---|---|---|---|---|---|\n");
        // Rate of the one-worker round, which every speed-up is divided by; 1 must therefore stay
        // first in the list.
        double one = 0;
        for (int workers : {1, 2, 4, 8}) {
            // Targets repeat after 64 jobs (job 64 writes r0.xlsx again), which bounds the number
            // of output files.
            for (int i = 0; i < jobs; ++i)
                app->QueueReport(report,
                                 (dir / "out" / ("r" + std::to_string(i % 64) + ".xlsx")).string());
            // Taken after queueing but before spawning, so the wall time includes process start
            // and connecting.
            const auto start = Clock::now();
            std::vector<pid_t> pids;
            for (int w = 0; w < workers; ++w)
                pids.push_back(spawnWorker({address, "--once", "--name", "b" + std::to_string(w),
                                            "--work-dir", (dir / "cache").string()},
                                           dir / ("w" + std::to_string(w) + ".log")));
            for (pid_t p : pids) ::waitpid(p, nullptr, 0);
            const double wall = seconds(start);
            // Exit codes are dropped above, so success is judged by the job records. A shortfall
            // fails the program in the end but lets the table go on.
            int done = 0;
            for (const JobRecord& j : app->GetJobs(jobs, false))
                done += j.state == JobState::Done ? 1 : 0;
            if (done != jobs) {
                std::fprintf(stderr, "worker_bench: %d of %d jobs done with %d workers\n", done,
                             jobs, workers);
                status = 1;
            }
            const double rate = jobs / wall;
            if (workers == 1) one = rate;

            // The queue alone: as many claimers, each claiming and finishing without a run, on
            // jobs of one data source (whose claims take its lock one at a time) and on jobs
            // with no source limit.
            auto claimRate = [&](int32_t idReport) {
                // Queued before the clock starts, and claimed until none is left, so the next
                // measurement does not inherit jobs from this one.
                for (int i = 0; i < jobs; ++i)
                    app->QueueReport(idReport, (dir / "out" / "x.xlsx").string());
                std::atomic<int> claimed{0};
                const auto claimStart = Clock::now();
                std::vector<std::thread> threads;
                for (int w = 0; w < workers; ++w)
                    threads.emplace_back([&, w] {
                        // Each claimer opens its own connection, as a worker process would, and
                        // that time is part of the measured span.
                        auto c = Application::open(address);
                        for (;;) {
                            JobClaim claim = c->ClaimJob("c" + std::to_string(w));
                            if (!claim.job) {
                                // No job but contended means others were in the way, so the
                                // claimer tries again; no job without contention ends it.
                                if (claim.contended) continue;
                                return;
                            }
                            claim.job->state = JobState::Done;
                            c->FinishJob(*claim.job);
                            ++claimed;
                        }
                    });
                for (auto& t : threads) t.join();
                // All threads are joined by now, so the count is final: 400 claims in half a
                // second give 800.
                return claimed.load() / seconds(claimStart);
            };
            const double oneSource = claimRate(report);
            const double noSource = claimRate(unlimited);
            std::printf("| %d | %d | %.2f s | %.1f | %.2f | %.0f | %.0f |\n", workers, jobs, wall,
                        rate, rate / one, oneSource, noSource);
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "worker_bench: %s\n", e.what());
        status = 1;
    }
    // Reached after an exception too, and outside the try block, so the application object
    // declared there has already gone out of scope when the schema is dropped.
    raw(server, "DROP SCHEMA " + schema + " CASCADE");
    fs::remove_all(dir);
    return status;
}
