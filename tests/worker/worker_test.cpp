// The worker program for real: qeldocprop-worker processes on a catalogue of their own on the
// PostgreSQL server of the tests (QELDOCPROP_TEST_PG, skipped without it), running reports on an
// SQLite data file, their workbooks read back by Debian's python (zipfile and openpyxl).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "library/application.h"
#include "library/connection_string.h"

#ifndef QEL_WORKER_BIN
#error "QEL_WORKER_BIN must name the qeldocprop-worker program"
#endif

// POSIX leaves it to the program to declare this. WorkerProcess copies the variables from it for
// its child.
extern char** environ;

namespace qel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// An unset variable gives an empty text, on which SetUp skips the tests.
std::string testServer() {
    const char* v = std::getenv("QELDOCPROP_TEST_PG");
    return v ? v : "";
}

// SQL outside the library; the first value of the result.
std::string rawExec(const std::string& address, const std::string& sql) {
    // libpq hands back a connection object even when connecting fails, and it holds the error
    // text. So both branches end in PQfinish, and the message is read before that.
    PGconn* c = PQconnectdb(address.c_str());
    std::string out;
    if (PQstatus(c) == CONNECTION_OK) {
        // Silences notices, such as the one for dropping a schema that does not exist.
        PQclear(PQexec(c, "SET client_min_messages = warning"));
        // Several statements may be given at once, parted by semicolons. PQexec then returns the
        // result of the last one it ran, and they share one transaction unless they say otherwise.
        PGresult* r = PQexec(c, sql.c_str());
        const ExecStatusType st = PQresultStatus(r);
        // A failure is recorded in the running test and an empty text returned. The caller goes
        // on, so a comparison with a real value fails as well.
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
            ADD_FAILURE() << "raw SQL failed: " << PQresultErrorMessage(r);
        else if (PQntuples(r) > 0 && PQnfields(r) > 0)
            out = PQgetvalue(r, 0, 0);
        PQclear(r);
    } else {
        ADD_FAILURE() << "raw connection failed: " << PQerrorMessage(c);
    }
    PQfinish(c);
    return out;
}

std::string python(const std::string& script, const fs::path& file) {
    // The script stands in double quotes and the path in single ones for the shell. A script given
    // here must therefore have no double quote, dollar sign or backtick, and a path no single
    // quote.
    const std::string command = "/usr/bin/python3 -c \"" + script + "\" '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string text;
    char buf[4096];
    size_t n;
    while (pipe && (n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    if (pipe) ::pclose(pipe);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Python's closing line break has been cut off, so results compare with plain texts. A script
    // that fails prints nothing here, and the empty text then fails the comparison.
    return text;
}

// "ok ROWS": the workbook's every zip member has a good checksum and openpyxl reads it; ROWS
// the rows of all its sheets.
std::string workbookCheck(const fs::path& file) {
    // testzip() gives the name of the first damaged member, or None. The rows counted include the
    // headers: 50 rows of data on one sheet give "ok 51".
    return python(
        "import sys, zipfile, openpyxl; p = sys.argv[1]; bad = zipfile.ZipFile(p).testzip(); "
        "wb = openpyxl.load_workbook(p, read_only=True); "
        "print('bad ' + str(bad) if bad else 'ok ' + str(sum(ws.max_row for ws in "
        "wb.worksheets)))",
        file);
}

// A PostgreSQL server of a test's own, so that the test may restart it: initdb into a folder of
// the test (as the unprivileged user qeltest when running as root, as scripts/test does), on a
// free loopback port, trusting local connections; stopped and removed at the end.
class OwnServer {
  public:
    ~OwnServer() { stop(); }
    // Stops the server and removes its folder.
    void stop() {
        // Immediate mode is enough because the data is thrown away, and -w waits for the server to
        // end before its folder goes. An empty data_ means that there is nothing to stop.
        if (!data_.empty()) sh(ctl() + " -m immediate -w stop >/dev/null 2>&1");
        // Clearing both members lets stop() run twice, which happens when a test calls it and the
        // destructor follows.
        data_.clear();
        if (!dir_.empty()) fs::remove_all(dir_);
        dir_.clear();
    }
    // False when no server can be made here (no PostgreSQL 15, or root without qeltest).
    bool start(const fs::path& dir) {
        if (!fs::exists(kBin + std::string("/initdb"))) return false;
        // PostgreSQL refuses to run as root. The commands then go through runuser, and the folder
        // is handed to that user below so that initdb can write in it. Otherwise prefix_ stays
        // empty and uid_ stays -1.
        if (::getuid() == 0) {
            const passwd* pw = ::getpwnam("qeltest");
            if (!pw) return false;
            prefix_ = "runuser -u qeltest -- ";
            uid_ = pw->pw_uid;
        }
        dir_ = dir;
        fs::create_directories(dir_);
        // The -1 for the group leaves it as it is.
        if (uid_ >= 0 &&
            ::chown(dir_.c_str(), static_cast<uid_t>(uid_), static_cast<gid_t>(-1)) != 0)
            return false;
        data_ = (dir_ / "data").string();
        // Trusting every local login and skipping the syncs suits a server that lives as long as
        // one test and holds nothing worth keeping.
        if (!sh(prefix_ + kBin + "/initdb -D " + data_ +
                " -U qeltest -E UTF8 --locale=C.UTF-8 --auth=trust --no-sync >" +
                (dir_ / "initdb.log").string() + " 2>&1")) {
            // Without a finished data folder there is no server to stop. With data_ empty, stop()
            // only removes the folder.
            data_.clear();
            return false;
        }
        for (int attempt = 0; attempt < 10; ++attempt) {
            // The process id sets the starting point and each attempt moves on from it. For
            // process 1000 the first port is 20000 + 39000 = 59000 and the second 20000 + 23729 =
            // 43729. A port already in use makes the start fail, and the loop tries the next.
            port_ = 20000 + static_cast<int>((::getpid() * 7919 + attempt * 104729) % 40000);
            // pg_ctl waits up to 60 seconds until the server accepts connections, so createdb can
            // follow at once. The socket goes into the test's own folder, away from those of other
            // servers.
            if (sh(ctl() + " -l " + (dir_ / "server.log").string() + " -w -t 60 -o \"-p " +
                   std::to_string(port_) + " -k " + dir_.string() +
                   " -c listen_addresses=127.0.0.1 -c fsync=off\" start >/dev/null"))
                return sh(std::string(kBin) + "/createdb -h 127.0.0.1 -p " + std::to_string(port_) +
                          " -U qeltest catalogue");
        }
        return false;
    }
    std::string address() const {
        return "postgresql://qeltest@127.0.0.1:" + std::to_string(port_) + "/catalogue";
    }
    // Stops the server (ending every connection) and starts it again on the same port.
    bool restart() { return sh(ctl() + " -m fast -w -t 60 restart >/dev/null"); }

  private:
    static constexpr const char* kBin = "/usr/lib/postgresql/15/bin";
    std::string ctl() const { return prefix_ + kBin + "/pg_ctl -D " + data_; }
    static bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

    fs::path dir_;
    std::string data_;
    std::string prefix_;
    long uid_ = -1;
    int port_ = 0;
};

// Owns one child process from its start to its reaping. The constructor starts it, wait() collects
// its exit, and the destructor ends a child that has not been collected, so that a test which
// leaves early does not leave a worker running.
class WorkerProcess {
  public:
    WorkerProcess(const std::vector<std::string>& args, const fs::path& log,
                  const std::string& appName) {
        std::vector<std::string> all = {QEL_WORKER_BIN};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // posix_spawn wants writable pointers. They point into the strings of all, which must not
        // change or go before the call; the same holds for env below.
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        // The inherited PGAPPNAME is dropped and the given one put in its place. libpq reports
        // this name to the server, where a test can find the worker's connections by it.
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).rfind("PGAPPNAME=", 0) != 0) env.emplace_back(*e);
        env.push_back("PGAPPNAME=" + appName);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard output goes to the log, and standard error is then made a copy of it. The order
        // matters: the copy taken first would point at the old output.
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // A constructor can't return a value, so ASSERT can't be used here. If the start fails,
        // pid_ should be left without a child to end.
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~WorkerProcess() {
        // Once wait() has collected the child, its number may belong to another process, so
        // exited_ keeps the kill from reaching a stranger.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    void signal(int sig) { ::kill(pid_, sig); }
    // The exit code, or -signal; waits up to `seconds`, then kills it and fails.
    int wait(double seconds = 120) {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        int status = 0;
        while (Clock::now() < until) {
            // WNOHANG makes this a look and not a wait, so the deadline is checked between looks,
            // 20 milliseconds apart.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                // A child ended by a signal gives its number negated: SIGKILL gives -9, which
                // can't be mistaken for an exit code.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "the worker did not end in " << seconds << " s";
        // Neither an exit code nor a negated signal number can be -1000. The child has not been
        // collected here, so the destructor still ends it.
        return -1000;
    }
    bool alive() {
        int status = 0;
        // waitpid returns 0 when the child exists and has not changed state, which is to say it is
        // running.
        return !exited_ && ::waitpid(pid_, &status, WNOHANG) == 0;
    }

  private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

// Gives each test a catalogue schema, a folder, a user and an SQLite data source of its own. Tests
// make reports, queue jobs through app and then start workers on the same catalogue, so that what
// the processes did is seen from outside through job records, workbooks and logs.
class WorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test's body from running, but TearDown still runs. That is why
        // TearDown checks whether a schema was named.
        if (testServer().empty())
            GTEST_SKIP() << "QELDOCPROP_TEST_PG is not set, so the workers are not tested here; "
                            "scripts/test starts a server of its own.";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        char tag[40];
        // The process id parts runs going on at once and the hash parts the tests of one run. The
        // tag goes into the folder, the schema and the connection names.
        std::snprintf(tag, sizeof tag, "%d_%zx", static_cast<int>(::getpid()),
                      std::hash<std::string>{}(info->name()));
        tag_ = tag;
        dir_ = fs::temp_directory_path() / ("qel_worker_" + tag_);
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "out");
        fs::create_directories(dir_ / "cache");
        schema_ = "qel_w" + tag_;
        rawExec(testServer(),
                "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE; CREATE SCHEMA " + schema_);
        // The address itself carries the search path, with its equals sign encoded as %3D. Each
        // connection made with it, the workers' included, lands in this test's schema, and
        // unqualified names such as report_jobs mean the ones there.
        address_ = testServer() + (testServer().find('?') == std::string::npos ? "?" : "&") +
                   "options=-csearch_path%3D" + schema_;
        app = Application::open(address_);
        idUser = app->CreateUser("Ana", "Pop");
        app->setIdCurrentUser(idUser);
        // Fifty rows with ids 1 to 50. The counts of 50 rows and of 51 with a header in the tests
        // come from here.
        data(
            "CREATE TABLE sales (id INTEGER, region TEXT, amount REAL);"
            "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 50)"
            " INSERT INTO sales SELECT x, 'R' || (x % 5), x * 1.5 FROM c;");
        auto ds = app->NewDataSource();
        ds->setName("Warehouse");
        ds->setConnectionString("Driver=SQLite3;Database=" +
                                ConnectionString::QuoteValue((dir_ / "data.db").string()));
        EXPECT_TRUE(ds->Save());
        idSource = ds->IdDataSource();
    }
    void TearDown() override {
        // The workers end first, then the test's own connection closes, and only then is the
        // schema dropped: a connection still at work could hold locks that make the drop wait.
        workers.clear();
        app.reset();
        if (!schema_.empty()) rawExec(testServer(), "DROP SCHEMA " + schema_ + " CASCADE");
        // After a failure the folder stays, so that the logs and the workbooks can be looked at.
        if (!HasFailure()) fs::remove_all(dir_);
    }

    void data(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir_ / "data.db").c_str(), &db), SQLITE_OK);
        char* msg = nullptr;
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
        // The message belongs to SQLite and is copied before it is freed. Freeing a null one does
        // nothing, and the database is closed before the check can leave the method.
        std::string text = msg ? msg : "";
        sqlite3_free(msg);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << text;
    }

    int32_t addReport(const std::string& name, const std::string& sql, int32_t source = 0) {
        int32_t id = app->CreateReport(kRootCategory, name, 0);
        auto r = app->GetReport(id, true);
        r->setFilePath((dir_ / "out" / (name + ".xlsx")).string());
        auto settings = app->NewDataSettings();
        auto query = app->NewQuery();
        query->setSQLString(sql);
        query->setIdReport(id);
        settings->setQuery(query);
        // A source of 0, the default, stands for the fixture's SQLite source.
        settings->setDataSource(app->GetDataSource(source ? source : idSource));
        r->setDataSettings(settings);
        r->ExcelSettings()->setSheetName("Data");
        EXPECT_TRUE(r->Save());
        return id;
    }
    int32_t smallReport(const std::string& name) {
        return addReport(name, "SELECT id, region, amount FROM sales ORDER BY id");
    }
    // Rows enough that a run takes a few seconds.
    int32_t slowReport(const std::string& name, int rows = 1500000) {
        // The query makes its rows itself, so the length of a run is set by a number and the data
        // file does not grow.
        return addReport(
            name, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                      std::to_string(rows) + ") SELECT x, 'row number ' || x, x * 0.5 FROM c");
    }

    fs::path target(const std::string& name) const { return dir_ / "out" / (name + ".xlsx"); }
    // The output is named after the job and not after the report, so many jobs of one report can
    // run at once without writing to the same workbook.
    int64_t queue(int32_t idReport, const std::string& name) {
        return app->QueueReport(idReport, target(name).string());
    }

    // Starts a worker; its log goes to the test's folder.
    WorkerProcess& start(const std::string& name, std::vector<std::string> extra = {}) {
        // The workers of a test share one work folder, while each has its own name, log file and
        // connection name.
        std::vector<std::string> args = {address_, "--name", name, "--work-dir",
                                         (dir_ / "cache").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        // Held by pointer, so that the reference returned here stays valid when later starts make
        // the vector grow.
        workers.push_back(
            std::make_unique<WorkerProcess>(args, dir_ / (name + ".log"), appName(name)));
        return *workers.back();
    }
    // The tag is part of the name, so that cutting connections by it can't hit a worker of another
    // run on the same server.
    std::string appName(const std::string& worker) const { return "qelw_" + tag_ + "_" + worker; }
    std::string log(const std::string& worker) const {
        std::ifstream in(dir_ / (worker + ".log"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Waits until `done` holds, up to `seconds` (a deadline against a hang, not a measure).
    bool waitUntil(const std::function<bool()>& done, double seconds = 120) {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < until) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // One last look after the deadline, for a condition that came true during the final pause.
        return done();
    }
    bool ended(int64_t id) {
        JobState s = app->GetJob(id).state;
        return s == JobState::Done || s == JobState::Failed || s == JobState::Cancelled;
    }
    int64_t runningCount() {
        // Read straight from the table on a connection of its own, not through app, so it can be
        // called from another thread.
        return std::stoll(rawExec(address_,
                                  "SELECT count(*) FROM report_jobs WHERE state = "
                                  "'running'"));
    }

    std::string address_;
    std::string schema_;
    std::string tag_;
    fs::path dir_;
    std::shared_ptr<Application> app;
    int32_t idUser = 0;
    int32_t idSource = 0;
    std::vector<std::unique_ptr<WorkerProcess>> workers;
};

TEST_F(WorkerTest, SeveralWorkersRunManyJobsEachExactlyOnce) {
    // A high limit for the source, so that it does not hold the four workers back.
    app->SetSourceJobLimit(idSource, 100);
    std::vector<int32_t> reports;
    for (int i = 0; i < 4; ++i) reports.push_back(smallReport("Sales " + std::to_string(i)));
    std::map<int64_t, std::string> jobs;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "job " + std::to_string(i);
        // Forty jobs over four reports make ten for each, so jobs of the same report also run
        // beside each other.
        jobs[queue(reports[i % 4], name)] = name;
    }
    // The jobs are queued before any worker starts, because with --once a worker ends as soon as
    // nothing is due.
    for (int w = 0; w < 4; ++w) start("w" + std::to_string(w), {"--once", "--heartbeat", "1"});
    for (auto& w : workers) EXPECT_EQ(w->wait(), 0);

    std::map<std::string, int> perWorker;
    for (const auto& [id, name] : jobs) {
        JobRecord j = app->GetJob(id);
        EXPECT_EQ(j.state, JobState::Done) << name << ": " << j.errorText;
        // One attempt means that no job was taken twice or sent back to the queue. The history
        // counted below confirms it from the side of the runs.
        EXPECT_EQ(j.attempt, 1) << name;
        EXPECT_EQ(j.rows, 50) << name;
        EXPECT_GT(j.idRun, 0) << name;
        ++perWorker[j.worker];
        RunRecord run = app->GetRun(j.idRun);
        EXPECT_EQ(run.state, RunState::Done) << name;
        EXPECT_EQ(run.idUser, idUser) << name << ": the run is the asker's";
        EXPECT_EQ(run.outputPath, target(name).string());
        EXPECT_EQ(workbookCheck(target(name)), "ok 51") << name;
    }
    // Each job ran once: one run in the history per job.
    size_t runs = 0;
    for (int32_t r : reports) runs += app->GetRunHistory(r).size();
    EXPECT_EQ(runs, jobs.size());
    // Which worker takes which job is left to chance, so the test asks only that at least two took
    // part.
    EXPECT_GE(perWorker.size(), 2u) << "the workers shared the queue";
}

TEST_F(WorkerTest, AJobOfAWorkerKilledMidwayIsRequeuedAndCompletedByAnother) {
    const int32_t slow = slowReport("Big");
    const int64_t id = queue(slow, "Big");
    // Stale after 3 seconds is well above twice the heartbeat of 0.5, which the worker demands of
    // its options.
    WorkerProcess& doomed = start("doomed", {"--heartbeat", "0.5", "--stale-after", "3"});
    // Waiting for rows, and not just for the running state, makes sure that the kill comes while
    // output is being produced.
    ASSERT_TRUE(waitUntil([&] {
        JobRecord j = app->GetJob(id);
        return j.state == JobState::Running && j.progressRows > 0;
    })) << log("doomed");
    // SIGKILL can't be caught, so the worker has no chance to give the job back: its record still
    // says running under the dead worker's name.
    doomed.signal(SIGKILL);
    EXPECT_EQ(doomed.wait(), -SIGKILL);
    EXPECT_EQ(app->GetJob(id).worker, "doomed");

    // With --once the rescuer stops when nothing is due: the lost job is due only once its
    // heartbeat is stale, so it is given time to become so first.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    // A lost job does not change by itself when its heartbeat grows stale; a worker has to look
    // for it.
    EXPECT_EQ(app->GetJob(id).state, JobState::Running) << "nobody has noticed yet";
    WorkerProcess& rescuer =
        start("rescuer", {"--once", "--heartbeat", "0.5", "--stale-after", "3", "--idle", "0.5"});
    EXPECT_EQ(rescuer.wait(), 0) << log("rescuer");
    JobRecord j = app->GetJob(id);
    EXPECT_EQ(j.state, JobState::Done) << j.errorText << "\n" << log("rescuer");
    // The killed run used up the first attempt, unlike a job given back at an orderly stop.
    EXPECT_EQ(j.attempt, 2);
    EXPECT_EQ(j.worker, "rescuer");
    // Every row, with a header on each sheet.
    EXPECT_EQ(workbookCheck(target("Big")), "ok " + std::to_string(j.rows + j.sheets));
    // An .xlsx sheet holds at most 1,048,576 rows, so this many need at least two sheets. That is
    // why the check above adds one header row for each sheet.
    EXPECT_EQ(j.rows, 1500000);
    // The killed worker's half-written file is gone: the workbook (and the engine's note of
    // what it wrote there, where it keeps one) is all that is left.
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(dir_ / "out"))
        if (e.path().filename() != ".Big.xlsx.qelrun") files.insert(e.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"Big.xlsx"}));
    EXPECT_NE(log("rescuer").find("went back to the queue"), std::string::npos);
}

TEST_F(WorkerTest, CancelEndsAQueuedJobAndStopsARunningOne) {
    const int32_t slow = slowReport("Big", 5000000);
    // Two jobs for one worker: while it is busy with the first, the second stays queued, so both
    // ways of cancelling can be tried.
    const int64_t running = queue(slow, "Running");
    const int64_t queued = queue(slow, "Queued");
    // A long heartbeat: the cancel is heard through the catalogue's news, not the next beat.
    WorkerProcess& w = start("w", {"--heartbeat", "30", "--stale-after", "120"});
    ASSERT_TRUE(waitUntil([&] { return app->GetJob(running).state == JobState::Running; }));
    // A queued job has no worker to ask, so the cancel is complete when the call returns.
    EXPECT_EQ(app->CancelJob(queued), JobState::Cancelled);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // For a running job the call only leaves a request. The state returned is the present one, and
    // the worker sets the final one when it has stopped.
    EXPECT_EQ(app->CancelJob(running), JobState::Running) << "asked to stop";
    // The limit of 20 seconds is shorter than the 30 second heartbeat, so a worker that heard of
    // the cancel only at its next beat could be too late here.
    ASSERT_TRUE(waitUntil([&] { return ended(running); }, 20)) << log("w");
    JobRecord j = app->GetJob(running);
    EXPECT_EQ(j.state, JobState::Cancelled) << j.errorText;
    EXPECT_EQ(j.errorCode, liberr::kCancelled);
    EXPECT_FALSE(fs::exists(target("Running"))) << "a cancelled run leaves no workbook";
    EXPECT_FALSE(fs::exists(target("Queued")));
    EXPECT_EQ(app->GetJob(queued).attempt, 0) << "never run";
    std::vector<RunRecord> history = app->GetRunHistory(slow);
    // One run in the history, that of the running job: the one cancelled in the queue leaves none.
    // ASSERT guards the access by index that follows.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].state, RunState::Cancelled);
    // Without --once a worker goes on waiting for jobs. SIGTERM asks it to stop, which counts as a
    // normal end with code 0.
    w.signal(SIGTERM);
    EXPECT_EQ(w.wait(), 0);
}

TEST_F(WorkerTest, ThePerSourceLimitHoldsUnderLoad) {
    // Six workers and twelve jobs press on a limit of two, so there are more workers and more jobs
    // than may run at a time.
    app->SetSourceJobLimit(idSource, 2);
    const int32_t r = slowReport("Medium", 150000);
    std::vector<int64_t> ids;
    for (int i = 0; i < 12; ++i) ids.push_back(queue(r, "m" + std::to_string(i)));
    std::atomic<bool> stop{false};
    std::atomic<int64_t> most{0};
    // Samples the number of running jobs while the main thread waits for their end. Only this
    // thread writes most, so reading it and then storing needs no lock.
    std::thread watch([&] {
        while (!stop.load()) {
            int64_t n = runningCount();
            if (n > most.load()) most.store(n);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    for (int w = 0; w < 6; ++w) start("w" + std::to_string(w), {"--heartbeat", "0.5"});
    const bool all = waitUntil([&] {
        for (int64_t id : ids)
            if (!ended(id)) return false;
        return true;
    });
    // The thread is stopped and joined before the ASSERT. Leaving the test with a thread still
    // joinable would end the whole program.
    stop.store(true);
    watch.join();
    ASSERT_TRUE(all);
    for (int64_t id : ids) EXPECT_EQ(app->GetJob(id).state, JobState::Done);
    // Sampling every 10 milliseconds or so sees a running job many times, provided the jobs last
    // long enough, which is why the report has 150,000 rows.
    EXPECT_EQ(most.load(), 2) << "never more than the limit, and the limit was used";
    // All are asked to stop before any is waited for, so they end side by side.
    for (auto& w : workers) w->signal(SIGTERM);
    for (auto& w : workers) EXPECT_EQ(w->wait(), 0);
}

// The server ends the worker's connections (as a restart does) while it runs a job and while
// it waits: it connects again, finishes the job and takes the next.
TEST_F(WorkerTest, AWorkerSurvivesLosingItsConnections) {
    const int32_t slow = slowReport("Big", 1500000);
    const int64_t first = queue(slow, "First");
    WorkerProcess& w = start("w", {"--heartbeat", "0.5", "--idle", "2"});
    ASSERT_TRUE(waitUntil([&] {
        JobRecord j = app->GetJob(first);
        return j.state == JobState::Running && j.progressRows > 0;
    }));
    const std::string cut =
        "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE "
        "application_name = '" +
        appName("w") + "'";
    // The count is of the connections found, and it also fails the test if the name matched
    // nothing, in which case the rest would prove nothing.
    EXPECT_EQ(rawExec(testServer(), cut), "2") << "the worker's two connections";
    ASSERT_TRUE(waitUntil([&] { return ended(first); })) << log("w");
    JobRecord j = app->GetJob(first);
    EXPECT_EQ(j.state, JobState::Done) << j.errorText << "\n" << log("w");
    EXPECT_EQ(j.rows, 1500000);
    // The rows in the workbook are counted again, because the job record alone would not show rows
    // lost or doubled around the cut.
    EXPECT_EQ(workbookCheck(target("First")), "ok " + std::to_string(j.rows + j.sheets));

    // Idle now: cut again, then queue; the worker hears of it on its new connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    rawExec(testServer(), cut);
    const int64_t second = queue(smallReport("Small"), "Second");
    ASSERT_TRUE(waitUntil([&] { return ended(second); })) << log("w");
    EXPECT_EQ(app->GetJob(second).state, JobState::Done);
    EXPECT_TRUE(w.alive());
    w.signal(SIGTERM);
    EXPECT_EQ(w.wait(), 0);
}

TEST_F(WorkerTest, AStoppedWorkerGivesItsJobBack) {
    const int32_t slow = slowReport("Big", 5000000);
    const int64_t id = queue(slow, "Big");
    // A grace of 0 leaves the running job no time to finish, so the worker has to break it off and
    // hand it back.
    WorkerProcess& w = start("w", {"--heartbeat", "0.5", "--grace", "0"});
    ASSERT_TRUE(waitUntil([&] { return app->GetJob(id).state == JobState::Running; }));
    w.signal(SIGTERM);
    EXPECT_EQ(w.wait(), 0) << log("w");
    JobRecord j = app->GetJob(id);
    // The job can be taken again at once, without waiting for a stale heartbeat as after a kill.
    EXPECT_EQ(j.state, JobState::Queued) << j.errorText;
    EXPECT_EQ(j.attempt, 0) << "giving back uses no attempt";
    EXPECT_FALSE(fs::exists(target("Big")));
    EXPECT_NE(log("w").find("Gave job"), std::string::npos) << log("w");
}

TEST_F(WorkerTest, NoPasswordReachesTheJobTheErrorOrTheLog) {
    // The closing brace is doubled in the connection string below, as the braces around a value
    // require, so the password has two written forms to look for.
    const std::string canary = "Ca}na%ry9";
    auto ds = app->NewDataSource();
    ds->setName("Ledger");
    ds->setConnectionString(
        "Driver={PostgreSQL "
        "Unicode};Server=127.0.0.1;Port=1;Database=x;Uid=nobody;Pwd={Ca}}na%ry9}");
    ASSERT_TRUE(ds->Save());
    // The source points at port 1 of the local machine, where no server is expected. The
    // connection is refused, which gives an error text made while the password was in use.
    const int64_t id = queue(addReport("Ledger", "SELECT 1", ds->IdDataSource()), "Ledger");
    start("w", {"--once"});
    EXPECT_EQ(workers.back()->wait(), 0);
    JobRecord j = app->GetJob(id);
    EXPECT_EQ(j.state, JobState::Failed);
    EXPECT_EQ(j.errorCode, liberr::kConnect);
    EXPECT_NE(j.errorText.find("Connection refused"), std::string::npos) << j.errorText;
    // The whole row as one text, so a password in any of its columns would be found, not just one
    // in the error.
    const std::string row = rawExec(address_, "SELECT row_to_json(j)::text FROM report_jobs j");
    // The pieces on either side of the brace are looked for too, since the whole password would
    // not match where its brace is doubled or part of it is masked.
    for (const std::string& piece : {canary, std::string("na%ry"), std::string("Ca}")}) {
        EXPECT_EQ(row.find(piece), std::string::npos) << row;
        EXPECT_EQ(log("w").find(piece), std::string::npos) << log("w");
    }
    EXPECT_NE(log("w").find("Failed job"), std::string::npos) << log("w");
}

// The output of a shell command and its exit code.
std::pair<int, std::string> shell(const std::string& command) {
    // Standard error is joined to the output, so that refusals can be read as well as results.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    std::string text;
    char buf[4096];
    size_t n;
    while (pipe && (n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    const int status = pipe ? ::pclose(pipe) : -1;
    // A command that could not be started or was ended by a signal gives -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST_F(WorkerTest, APasswordSetForTheWorkerIsItsOwnAndReachesNoRowDumpOrLog) {
    // A warehouse login whose password holds every mark a connection string gives meaning to.
    const std::string canary = "Zq;9}x%{br}ace";
    // Roles belong to the whole server and do not go with the schema, so the name carries the
    // test's tag and the role is dropped at the end.
    const std::string login = "qelw_login_" + tag_;
    rawExec(testServer(), "DROP ROLE IF EXISTS " + login + "; CREATE ROLE " + login +
                              " LOGIN PASSWORD 'Zq;9}x%{br}ace'");
    // libpq takes the address apart, so it may be a URI or a list of keywords. Settings that were
    // not given have a null value and are left out.
    PQconninfoOption* parsed = PQconninfoParse(testServer().c_str(), nullptr);
    std::map<std::string, std::string> server;
    for (PQconninfoOption* o = parsed; o && o->keyword; ++o)
        if (o->val) server[o->keyword] = o->val;
    PQconninfoFree(parsed);
    auto ds = app->NewDataSource();
    ds->setName("Ledger");
    // The string names the login but holds no password. The worker must find that in its own
    // credentials file.
    ds->setConnectionString("Driver={PostgreSQL Unicode};Server=" + server["host"] + ";Port=" +
                            server["port"] + ";Database=" + server["dbname"] + ";Uid=" + login);
    ASSERT_TRUE(ds->Save());
    const int32_t report = addReport("Ledger", "SELECT 1 AS x", ds->IdDataSource());
    // The settings folder is moved into the test's own through the environment, which the workers
    // and shell commands started from here on inherit. The user's real credentials are not
    // touched.
    const fs::path config = dir_ / "config";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const fs::path file = config / "QELDocProp" / "credentials";

    // The worker has no password of its own for the login yet: the job fails.
    const int64_t before = queue(report, "Ledger");
    start("w1", {"--once"});
    EXPECT_EQ(workers.back()->wait(), 0);
    // This failure is what gives the later success its meaning: the server does not let the login
    // in without its password.
    EXPECT_EQ(app->GetJob(before).state, JobState::Failed);

    // Kept from standard input, the way a service's setup script gives it.
    { std::ofstream(dir_ / "password") << canary << "\n"; }
    auto [code, said] = shell(std::string(QEL_WORKER_BIN) + " '" + address_ +
                              "' --set-credential Ledger < '" + (dir_ / "password").string() + "'");
    EXPECT_EQ(code, 0) << said;
    EXPECT_NE(said.find("Kept the password for data source 'Ledger' (user " + login +
                        ") in the "
                        "credentials file " +
                        file.string()),
              std::string::npos)
        << said;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Only the owner may read and write the file, since it holds the password.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Input from /dev/null is empty, so the command can't stop and wait for someone to type.
    auto [unknown, refusal] = shell(std::string(QEL_WORKER_BIN) + " '" + address_ +
                                    "' --set-credential Nowhere < /dev/null");
    EXPECT_EQ(unknown, 1);
    EXPECT_NE(refusal.find("no data source 'Nowhere'"), std::string::npos) << refusal;

    const int64_t after = queue(report, "Ledger");
    start("w2", {"--once"});
    EXPECT_EQ(workers.back()->wait(), 0);
    EXPECT_EQ(app->GetJob(after).state, JobState::Done) << app->GetJob(after).errorText;

    // The same file given by the service manager (LoadCredential=) is read, and left as it is.
    const fs::path given = dir_ / "given" / "credentials";
    fs::create_directories(given.parent_path());
    // The file is moved and not copied. With nothing left in the usual place, the third job can
    // succeed only with the password from the given folder.
    fs::rename(file, given);
    ::setenv("CREDENTIALS_DIRECTORY", given.parent_path().c_str(), 1);
    const int64_t third = queue(report, "Ledger");
    start("w3", {"--once"});
    EXPECT_EQ(workers.back()->wait(), 0);
    EXPECT_EQ(app->GetJob(third).state, JobState::Done) << app->GetJob(third).errorText;
    EXPECT_NE(log("w3").find("read from the credentials file " + given.string()), std::string::npos)
        << log("w3");
    // The worker must not have written a file of its own in the usual place while reading the
    // given one.
    EXPECT_FALSE(fs::exists(file));
    // Put back, because the check further down reads it there.
    fs::rename(given, file);
    ::unsetenv("CREDENTIALS_DIRECTORY");
    ::unsetenv("XDG_CONFIG_HOME");

    // "x%{br" is in the password as typed and as a connection string writes it (braces doubled).
    const std::string piece = "x%{br";
    std::ifstream kept(file, std::ios::binary);
    // The piece must be found where it belongs. Otherwise its absence from the other texts would
    // show nothing.
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(kept), {}).find(piece), std::string::npos);
    auto [dumped, dump] = shell("/usr/lib/postgresql/15/bin/pg_dump --no-owner -n " + schema_ +
                                " '" + testServer() + "'");
    EXPECT_EQ(dumped, 0) << dump.substr(0, 500);
    // Likewise, the dump has to contain the jobs table before it can count as evidence that the
    // password is not in it.
    EXPECT_NE(dump.find("CREATE TABLE " + schema_ + ".report_jobs"), std::string::npos);
    for (const std::string& text :
         {dump, said, log("w1"), log("w2"), log("w3"),
          rawExec(address_, "SELECT string_agg(row_to_json(j)::text, '') FROM report_jobs j"),
          rawExec(address_, "SELECT string_agg(row_to_json(r)::text, '') FROM report_runs r")})
        EXPECT_EQ(text.find(piece), std::string::npos) << text.substr(0, 2000);
    rawExec(testServer(), "DROP ROLE " + login);
}

TEST_F(WorkerTest, AWorkerRefusesAnSQLiteCatalogue) {
    // An ordinary worker on the PostgreSQL catalogue runs beside the refused one and ends with 0,
    // so the refusal is due to the kind of catalogue.
    WorkerProcess& w = start("w", {"--once"});
    (void)w;
    WorkerProcess sqlite({"sqlite:" + (dir_ / "c.db").string(), "--once"}, dir_ / "sqlite.log",
                         appName("s"));
    EXPECT_EQ(sqlite.wait(), 1);
    EXPECT_NE(log("sqlite").find("workers need a shared catalogue on PostgreSQL"),
              std::string::npos)
        << log("sqlite");
    EXPECT_FALSE(fs::exists(dir_ / "c.db")) << "no catalogue is made";
    EXPECT_EQ(w.wait(), 0);
}

// The catalogue's server restarted while a worker runs a job and while it waits: the worker
// connects again, records the job's end and hears of the next job.
TEST(WorkerRestart, AWorkerSurvivesARestartOfTheServer) {
    const fs::path dir =
        fs::temp_directory_path() / ("qel_worker_restart_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    // Declared before app and worker, so that on an early return both are gone before the server
    // stops.
    OwnServer server;
    if (!server.start(dir / "pg")) GTEST_SKIP() << "no PostgreSQL server of the test's own here";
    fs::create_directories(dir / "out");
    const fs::path data = dir / "data.db";
    {
        // The reports' queries make their own rows, so the data file needs no tables.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(data.c_str(), &db), SQLITE_OK);
        sqlite3_close(db);
    }
    auto app = Application::open(server.address());
    auto ds = app->NewDataSource();
    ds->setName("Warehouse");
    ds->setConnectionString("Driver=SQLite3;Database=" +
                            ConnectionString::QuoteValue(data.string()));
    ASSERT_TRUE(ds->Save());
    auto addReport = [&](const std::string& name, int rows) {
        int32_t id = app->CreateReport(kRootCategory, name, 0);
        auto r = app->GetReport(id, true);
        auto settings = app->NewDataSettings();
        auto query = app->NewQuery();
        query->setSQLString(
            "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
            std::to_string(rows) + ") SELECT x, 'row ' || x FROM c");
        settings->setQuery(query);
        settings->setDataSource(app->GetDataSource(ds->IdDataSource()));
        r->setDataSettings(settings);
        EXPECT_TRUE(r->Save());
        return id;
    };
    const int32_t big = addReport("Big", 1500000);
    const int32_t small = addReport("Small", 10);
    const int64_t first = app->QueueReport(big, (dir / "out" / "Big.xlsx").string());
    // Started after the job is queued, so it has work at once. Its connection name is fixed, since
    // this server belongs to the test alone.
    WorkerProcess worker({server.address(), "--name", "w", "--heartbeat", "0.5", "--idle", "1"},
                         dir / "w.log", "qelw_restart");
    auto log = [&] {
        std::ifstream in(dir / "w.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    // Unlike the fixture's version it takes an Error for "not yet": a restart breaks the
    // connection of app too, and its calls may fail until the server is back.
    auto waitUntil = [&](const std::function<bool()>& done) {
        const auto until = Clock::now() + std::chrono::seconds(120);
        while (Clock::now() < until) {
            try {
                if (done()) return true;
            } catch (const Error&) {
                // the server is coming back
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    ASSERT_TRUE(waitUntil([&] { return app->GetJob(first).state == JobState::Running; })) << log();
    ASSERT_TRUE(server.restart());
    // Both running and queued count as unfinished, so a job sent back to the queue is waited for
    // until it really ends, and the attempt below then tells the two ways apart.
    ASSERT_TRUE(waitUntil([&] {
        JobState s = app->GetJob(first).state;
        return s != JobState::Running && s != JobState::Queued;
    })) << log();
    JobRecord j = app->GetJob(first);
    EXPECT_EQ(j.state, JobState::Done) << j.errorText << "\n" << log();
    EXPECT_EQ(j.attempt, 1) << "the same worker finished it";
    EXPECT_EQ(workbookCheck(dir / "out" / "Big.xlsx"), "ok " + std::to_string(j.rows + j.sheets));

    // Idle now: the server restarts again, then a job is queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(server.restart());
    int64_t second = 0;
    // Queueing is tried inside the wait because the first calls may fail after the restart. The
    // first one that returns ends the loop and leaves its id in second.
    ASSERT_TRUE(waitUntil([&] {
        second = app->QueueReport(small, (dir / "out" / "Small.xlsx").string());
        return true;
    }));
    ASSERT_TRUE(waitUntil([&] { return app->GetJob(second).state == JobState::Done; })) << log();
    // Shows that the same process came through both restarts, since nothing here would start it
    // again.
    EXPECT_TRUE(worker.alive());
    worker.signal(SIGTERM);
    EXPECT_EQ(worker.wait(), 0);
    // The connection closes before the server stops, and the server before the folder goes. stop()
    // removes only the server's own folder, so after a failure the log and the workbooks remain.
    app.reset();
    server.stop();
    if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

}  // namespace
}  // namespace qel
