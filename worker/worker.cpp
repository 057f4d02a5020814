/*
 * Takes report jobs from a catalogue's queue, runs them one after another and records how each
 * ended; it also reads the worker's command line and keeps data source passwords. The main loop
 * requeues stale jobs, claims one, runs it, and waits for news when nothing is due. While a report
 * runs, a second thread with its own catalogue connection sends signs of life and turns a stop, a
 * cancel request or a lost job into a cancelled run. The two threads share the row count, the
 * cancel token, the reason for stopping and the end-of-run flag; the reason is read only after the
 * second thread has been joined, and it decides whether the job is finished, given back or left
 * alone.
 */
#include "worker/worker.h"

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "engine/report_runner.h"
#include "library/application.h"
#include "library/catalogue_address.h"
#include "library/connection_string.h"
#include "library/credential_store.h"
#include "library/library_error.h"
#include "toolkit/command_line.h"

namespace qel::worker {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Host and process id together tell apart several workers on one machine, as in "host1:4711". The
// buffer starts zeroed and its last byte is kept out of the call, so a cut-off name is still
// terminated; if the call fails, the name becomes "worker:4711".
std::string defaultName() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = 0;
    return std::string(host[0] ? host : "worker") + ":" + std::to_string(::getpid());
}

// The upper bound is one day. NaN and infinity are refused explicitly, since NaN would pass both
// range comparisons.
double secondsArg(const std::string& flag, const std::string& value, double least) {
    const std::optional<double> v = decimalNumber(value);
    if (!v || !std::isfinite(*v) || *v < least || *v > 86400)
        throw std::invalid_argument(flag + " needs a number of seconds from " +
                                    std::to_string(least).substr(0, 3) + " to 86400, not '" +
                                    value + "'");
    // The message above keeps three characters of the lower bound: 0.1 prints as "0.100000" and is
    // shown as "0.1", 1 as "1.0". A bound with more digits would be cut off.
    return *v;
}

// Log lines: the time, the worker, what happened. Written whole, as the heartbeat's thread
// writes too.
class Log {
  public:
    Log(std::FILE* out, std::string name) : out_(out), name_(std::move(name)) {}
    void line(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::time_t now = std::time(nullptr);
        char stamp[32];
        std::tm tm{};
        ::gmtime_r(&now, &tm);
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
        std::fprintf(out_, "%s UTC %s: %s\n", stamp, name_.c_str(), text.c_str());
        // Flushed line by line, so that the log is current even when it goes to a file or a pipe,
        // where output would otherwise sit in the buffer.
        std::fflush(out_);
    }

  private:
    std::FILE* out_;
    std::string name_;
    std::mutex mutex_;
};

// A catalogue that went away or was busy for a moment: the job is not to blame and goes back.
// Any other error ends the job failed, so that one that always fails does not go round forever.
bool catalogueTrouble(int32_t number) {
    return number == liberr::kConnectionLost || number == liberr::kCatalogueBusy;
}

// Sleeps up to `seconds`, waking early when a stop is asked.
void pause(double seconds, const std::atomic<int>& stop) {
    // The stop is a bare counter with nothing to wait on, so it is polled every 50 ms. The steady
    // clock keeps a change of the system time from stretching or cutting the pause.
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (stop.load() == 0 && Clock::now() < until) std::this_thread::sleep_for(milliseconds(50));
}

// Gives for example "job 12 (report 7 'Sales')", or "job 12 (report 7)" when the record has no
// report name.
std::string jobLabel(const JobRecord& job) {
    return "job " + std::to_string(job.id) + " (report " + std::to_string(job.idReport) +
           (job.reportName.empty() ? "" : " '" + job.reportName + "'") + ")";
}

class Worker {
  public:
    Worker(const WorkerOptions& options, std::FILE* log, const std::atomic<int>& stop)
        : options_(options),
          name_(options.name.empty() ? defaultName() : options.name),
          log_(log, name_),
          stop_(stop) {}

    // Returns 1 when the catalogue cannot be used at the start, and 0 after a stop or, with
    // --once, when no job is due. Once the loop runs, catalogue errors are logged and retried
    // instead of ending the worker.
    int run() {
        const std::string shown = shownCatalogueAddress(options_.address);
        // True only when the address begins with "sqlite:", as rfind is allowed to match at
        // position 0 alone.
        const bool sqlite = options_.address.rfind("sqlite:", 0) == 0;
        try {
            if (!sqlite) app_ = Application::open(options_.address);
            // The order of the test matters: for an sqlite: address nothing was opened and app_ is
            // still null.
            if (sqlite || !app_->HasJobQueue()) {
                log_.line("The catalogue " + shown +
                          " is an SQLite file: workers need a shared catalogue on PostgreSQL, "
                          "whose job queue the desktops fill.");
                return 1;
            }
            // The heartbeat thread gets a connection of its own, because app_ is busy with the
            // report for as long as a job runs.
            beat_ = Application::open(options_.address);
            // Both connections listen: app_ hears of new jobs while the worker is idle, beat_
            // hears of cancel requests while a job runs.
            app_->ListenForJobs();
            beat_->ListenForJobs();
        } catch (const std::exception& e) {
            log_.line("Cannot open the catalogue " + shown + ": " + e.what());
            return 1;
        }
        log_.line("Working on the catalogue " + shown + ".");
        while (stop_.load() == 0) {
            JobClaim claim;
            try {
                // Done before every claim, so any live worker brings back the jobs of one that
                // died, and may claim such a job itself right afterwards.
                if (int32_t n = app_->RequeueStaleJobs(options_.staleSeconds); n > 0)
                    log_.line(std::to_string(n) +
                              " job(s) whose worker stopped giving signs of life went back to "
                              "the queue or ended.");
                claim = app_->ClaimJob(name_);
            } catch (const std::exception& e) {
                log_.line(std::string("The queue cannot be read now: ") + e.what());
                // Keeps the loop from spinning and flooding the log while the catalogue is away.
                pause(1, stop_);
                continue;
            }
            if (claim.job) {
                runJob(*claim.job);
                continue;
            }
            // A contended claim is tried again at once. This stands before the --once test, so
            // that --once ends only after a claim that brought neither a job nor contention.
            if (claim.contended) continue;
            if (options_.once) break;
            waitForNews();
        }
        log_.line("Stopped.");
        return 0;
    }

  private:
    // Waits for news of the queue up to the idle time, in short slices so that a stop is seen.
    void waitForNews() {
        // Returning without news is no error: the main loop then looks at the queue anyway, so
        // news that got lost delays a job by about the idle time at most.
        const auto until = Clock::now() + std::chrono::duration<double>(options_.idleSeconds);
        while (stop_.load() == 0 && Clock::now() < until) {
            try {
                if (app_->WaitForJobNews(milliseconds(250))) return;
            } catch (const std::exception& e) {
                log_.line(std::string("Waiting for news: ") + e.what());
                // A wait that throws may do so at once; without the pause this loop would spin
                // until the idle time is over.
                pause(1, stop_);
            }
        }
    }

    // The run's end, which the heartbeat waits for between its looks at the catalogue.
    class Finished {
      public:
        void set() {
            // The flag changes under the mutex, so a waiter cannot test it, miss the notification
            // and then sleep through its whole timeout.
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
            cv_.notify_all();
        }
        // True once set; waits up to `timeout` for it.
        bool waitFor(milliseconds timeout) {
            std::unique_lock<std::mutex> lock(mutex_);
            // The predicate is tested before sleeping and after each wake-up, so an earlier set()
            // returns true at once and a spurious wake-up does not count as the end.
            return cv_.wait_for(lock, timeout, [&] { return done_; });
        }

      private:
        std::mutex mutex_;
        std::condition_variable cv_;
        bool done_ = false;
    };

    // Why a run was stopped from outside.
    enum Stopped { kNot = 0, kCancelAsked = 1, kLostJob = 2, kGivingBack = 3 };

    // Runs the report on the calling thread with the heartbeat beside it, then decides from the
    // run's result and the heartbeat's reason what to tell the catalogue.
    void runJob(JobRecord job) {
        log_.line("Claimed " + jobLabel(job) + ", attempt " + std::to_string(job.attempt) + " of " +
                  std::to_string(job.maxAttempts) + ", into " + job.target + ".");
        // The thread below holds references to these locals and to job, so they are declared
        // before it and it is joined before the reason is evaluated.
        CancelToken cancel;
        std::atomic<int64_t> rows{0};
        Finished finished;
        // Written only by the heartbeat thread. A cancel request and a give-back each apply only
        // while it is kNot, so the first of them wins; kLostJob replaces either.
        std::atomic<int> why{kNot};
        std::thread heartbeat([&] { beatWhileRunning(job, cancel, rows, finished, why); });

        // Starts as a copy of the claimed record, so the fields not set below reach FinishJob() as
        // they were claimed.
        JobRecord end = job;
        try {
            // Where the catalogue's server enforces rights, the worker records the run as the
            // user of its own login, since nobody may work as another.
            if (!app_->Rights().enforced) {
                // app_ serves one job after another, so the user is set anew for each. A user who
                // cannot be set does not fail the job; it runs with user 0 instead of the previous
                // job's user.
                try {
                    app_->setIdCurrentUser(job.requestedBy);
                } catch (const Error&) {
                    app_->setIdCurrentUser(0);  // the user who asked was removed since
                }
            }
            RunOptions run;
            run.targetPath = job.target;
            run.workDir = options_.workDir;
            ReportRunner runner(app_);
            // The progress callback only stores the row count; the heartbeat thread reads it for
            // its signs of life, and the error path below uses it too.
            RunResult r = runner.RunReport(
                job.idReport, run, [&](const RunProgress& p) { rows.store(p.rows); }, cancel);
            end.state = JobState::Done;
            end.rows = r.rows;
            end.sheets = r.sheets;
            end.seconds = r.seconds;
            end.warnings = static_cast<int32_t>(r.warnings.size());
            end.idRun = r.idRun;
        } catch (const Error& e) {
            end.errorCode = e.Number();
            end.errorText = e.Description();
            // An error leaves no RunResult, so the last count the progress callback stored stands
            // in for the rows.
            end.rows = rows.load();
            // Cancelled covers each reason the heartbeat had for cancelling; the checks after the
            // join tell them apart.
            end.state = e.Number() == liberr::kCancelled ? JobState::Cancelled : JobState::Failed;
        }
        // Must come before the join: apart from a lost job, this flag is what ends the heartbeat's
        // loop.
        finished.set();
        heartbeat.join();

        // Tested before anything else, even for a run that succeeded: the job may already be with
        // another worker, whose record must not be overwritten.
        if (why.load() == kLostJob) {
            log_.line(jobLabel(job) +
                      " was taken from this worker (no sign of life reached the catalogue in "
                      "time); its end is not recorded here.");
            return;
        }
        // Giving back needs a run that really was cut short. If the grace time runs out just as
        // the report completes, the state is Done and the job is recorded as finished. A job
        // cancelled on request is not given back, even if a stop follows.
        const bool giveBack = (end.state == JobState::Cancelled && why.load() == kGivingBack) ||
                              (end.state == JobState::Failed && catalogueTrouble(end.errorCode));
        record(job, end, giveBack);
    }

    // The heartbeat's thread: a sign of life every heartbeat, at once when news comes (a cancel
    // asked), and the stop's grace time.
    void beatWhileRunning(const JobRecord& job, CancelToken& cancel,
                          const std::atomic<int64_t>& rows, Finished& finished,
                          std::atomic<int>& why) {
        const auto every = std::chrono::duration<double>(options_.heartbeatSeconds);
        // Counting starts now, so without news the first sign of life is due one full heartbeat
        // after the start.
        auto last = Clock::now();
        std::optional<Clock::time_point> stopAsked;
        bool reported = false;
        // Serves as the loop's 50 ms tick and ends it promptly when the run is over, however long
        // the heartbeat is.
        while (!finished.waitFor(milliseconds(50))) {
            bool news = false;
            try {
                // A zero timeout only looks whether news is there. If the look fails, news stays
                // false and the regular beat still comes when due.
                news = beat_->WaitForJobNews(milliseconds(0));
            } catch (const std::exception&) {
                // Connected again at the next beat.
            }
            // Noted once, so later rounds neither restart the grace time nor log the message
            // again.
            if (stop_.load() > 0 && !stopAsked) {
                stopAsked = Clock::now();
                log_.line("Stopping: " + jobLabel(job) + " may finish within " +
                          std::to_string(static_cast<int>(options_.graceSeconds)) +
                          " s, else it goes back to the queue.");
            }
            // One stop request grants the grace time, a second one ends it at the next tick. With
            // a grace of 60, a single SIGTERM gives the job back after about 60 s, two in a row
            // almost at once.
            if (stopAsked && why.load() == kNot &&
                (stop_.load() > 1 || Clock::now() - *stopAsked >
                                         std::chrono::duration<double>(options_.graceSeconds))) {
                why.store(kGivingBack);
                cancel.Cancel();
            }
            // News skips the wait for the interval, so a cancel request is noticed within a tick
            // or so and not only after the default 10 s.
            if (!news && Clock::now() - last < every) continue;
            // Set before the attempt, so a beat that fails is tried again after a full interval or
            // on news, not every 50 ms.
            last = Clock::now();
            try {
                // Three answers: no value means the job is no longer this worker's, true that a
                // cancel was asked, false that the run goes on.
                std::optional<bool> asked = beat_->BeatJob(job, rows.load());
                reported = false;
                if (!asked) {
                    // Overrides an earlier reason, since a job that is gone may be neither
                    // finished nor given back from here. The thread ends, as there is nothing left
                    // to keep alive.
                    why.store(kLostJob);
                    cancel.Cancel();
                    return;
                }
                // The loop goes on after a cancel: the report may take a while to stop, and
                // without further beats the job would look stale meanwhile. Testing for kNot also
                // keeps the message from being logged at every beat.
                if (*asked && why.load() == kNot) {
                    why.store(kCancelAsked);
                    log_.line("Cancel asked for " + jobLabel(job) + ".");
                    cancel.Cancel();
                }
            } catch (const std::exception& e) {
                // Only the first failure in a row is logged; a beat that gets through resets the
                // flag.
                if (!reported)
                    log_.line(std::string("The heartbeat did not reach the catalogue: ") +
                              e.what());
                reported = true;
            }
        }
    }

    // Records the job's end (or gives it back), trying again while the catalogue is away, for
    // as long as the job would stay this worker's.
    void record(const JobRecord& job, const JobRecord& end, bool giveBack) {
        // The deadline is looked at only after a failed attempt, so there is at least one. With 60
        // s and half a second between tries, that makes up to about 120.
        const auto until = Clock::now() + std::chrono::seconds(options_.staleSeconds);
        for (;;) {
            try {
                // Giving back passes the record as it was claimed, finishing the one with the
                // results. A false answer is final and not retried; only an exception leads to
                // another try.
                const bool mine = giveBack ? app_->GiveBackJob(job) : app_->FinishJob(end);
                if (!mine)
                    log_.line(jobLabel(job) +
                              " was no longer this worker's; its end is not "
                              "recorded here.");
                else if (giveBack)
                    log_.line("Gave " + jobLabel(job) + " back to the queue" +
                              (end.errorText.empty() ? "." : ": " + end.errorText));
                else if (end.state == JobState::Done)
                    log_.line("Done " + jobLabel(job) + ": " + std::to_string(end.rows) +
                              " rows on " + std::to_string(end.sheets) + " sheet(s) in " +
                              std::to_string(end.seconds).substr(0, 5) + " s, " +
                              std::to_string(end.warnings) + " warning(s).");
                else
                    log_.line((end.state == JobState::Cancelled ? "Cancelled " : "Failed ") +
                              jobLabel(job) + ": " + end.errorText);
                return;
            } catch (const std::exception& e) {
                if (Clock::now() > until) {
                    log_.line("The end of " + jobLabel(job) +
                              " could not be recorded; the queue will deal with it: " + e.what());
                    return;
                }
                // A plain sleep, because pause() returns at once when a stop has been asked, and
                // the retries would then follow each other without a gap.
                std::this_thread::sleep_for(milliseconds(500));
            }
        }
    }

    // Options and stop are held by reference, so both must outlive the worker.
    const WorkerOptions& options_;
    // Must stay declared before log_: members are initialised in this order, and log_ is built
    // from name_.
    std::string name_;
    Log log_;
    const std::atomic<int>& stop_;
    std::shared_ptr<Application> app_;   // claims, runs, records
    std::shared_ptr<Application> beat_;  // the heartbeat's own connection
};

}  // namespace

// Fills the options from arguments in any order; the one argument that is no option is the
// catalogue. Bad input throws std::invalid_argument, and checks that involve several options wait
// until all are read.
WorkerOptions parseWorkerOptions(const std::vector<std::string>& args, bool& help) {
    WorkerOptions o;
    help = false;
    for (CommandLine line(args); line.next();) {
        const std::string& a = line.arg();
        if (line.is("--help") || line.is("-h")) {
            // Parsing goes on, so the other arguments are still checked; only a missing catalogue
            // is forgiven after --help.
            help = true;
        } else if (line.is("--once")) {
            o.once = true;
        } else if (line.is("--name")) {
            o.name = line.value();
            // An empty name is refused because Worker takes it to mean that none was given and
            // would use the default.
            if (o.name.empty()) throw std::invalid_argument("--name needs a name");
        } else if (line.is("--heartbeat")) {
            o.heartbeatSeconds = secondsArg(a, line.value(), 0.1);
        } else if (line.is("--stale-after")) {
            // The fraction is dropped, so 2.9 becomes 2; the lower bound of 1 keeps the result
            // from becoming 0.
            o.staleSeconds = static_cast<int32_t>(secondsArg(a, line.value(), 1));
        } else if (line.is("--idle")) {
            o.idleSeconds = secondsArg(a, line.value(), 0.1);
        } else if (line.is("--grace")) {
            o.graceSeconds = secondsArg(a, line.value(), 0);
        } else if (line.is("--work-dir")) {
            o.workDir = line.value();
        } else if (line.is("--set-credential")) {
            o.setCredential = line.value();
            if (o.setCredential.empty())
                throw std::invalid_argument("--set-credential needs a data source");
        } else if (line.isOption()) {
            line.unknown();
        } else if (o.address.empty()) {
            o.address = a;
        } else {
            throw std::invalid_argument("one catalogue only, not also '" + a + "'");
        }
    }
    if (!help && o.address.empty())
        throw std::invalid_argument("the shared catalogue to work on is missing");
    // Checked after the loop because either value may come later or stay at its default. With the
    // defaults, 10 * 2 = 20 is below 60; --heartbeat 30 alone gives 60 and is refused. The margin
    // lets one beat go missing before the job counts as stale.
    if (o.heartbeatSeconds * 2 >= o.staleSeconds)
        throw std::invalid_argument(
            "--stale-after must be more than twice the heartbeat, or live jobs would be "
            "requeued");
    return o;
}

std::string workerUsage() {
    // The defaults quoted here are plain text, not taken from WorkerOptions, so a changed default
    // must be changed here as well.
    return "Usage: qeldocprop-worker CATALOGUE [--once] [--name NAME] [--heartbeat S]\n"
           "                         [--stale-after S] [--idle S] [--grace S] [--work-dir DIR]\n"
           "       qeldocprop-worker CATALOGUE --set-credential DATASOURCE < password-file\n"
           "Runs the reports queued in a shared catalogue (postgresql://user@host:port/dbname;\n"
           "the password in PGPASSWORD or ~/.pgpass) until stopped.\n"
           "  --once           stop when no job is due instead of waiting for more\n"
           "  --name NAME      the name the jobs and the log show (default HOST:PID)\n"
           "  --heartbeat S    a running job's sign of life every S seconds (default 10)\n"
           "  --stale-after S  requeue running jobs without a sign of life for S s (default 60)\n"
           "  --idle S         look at the queue at least every S seconds (default 30)\n"
           "  --grace S        after SIGTERM, the current job may finish within S s (default 60)\n"
           "  --work-dir DIR   the folder of the workbook writer's temporary files\n"
           "  --set-credential DATASOURCE\n"
           "                   keep the password of the data source (its name or id) in this\n"
           "                   worker's credentials file: read from standard input (its first\n"
           "                   line), or asked for on a terminal; never given as an argument.\n"
           "                   $CREDENTIALS_DIRECTORY/credentials (systemd's LoadCredential=) is\n"
           "                   read as well, never written.\n";
}

namespace {

// The first line of `in`, without its line end; a terminal is asked with the typing hidden.
std::optional<std::string> readPassword(std::FILE* in, std::FILE* err, const std::string& prompt) {
    // Returns no value when the input ends before a single character, and an empty string for an
    // empty line. A last line without a line end is accepted.
    const int fd = ::fileno(in);
    const bool terminal = ::isatty(fd) == 1;
    termios before{};
    if (terminal) {
        // The prompt goes to the error stream, which keeps it out of redirected normal output, and
        // is flushed because it has no line end.
        std::fprintf(err, "%s", prompt.c_str());
        std::fflush(err);
        if (::tcgetattr(fd, &before) == 0) {
            termios hidden = before;
            // Only the echo is switched off, in a copy, so the settings read before can be put
            // back after the line is read.
            hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            ::tcsetattr(fd, TCSAFLUSH, &hidden);
        }
    }
    std::string line;
    bool any = false;
    for (int c; (c = std::fgetc(in)) != EOF;) {
        any = true;
        if (c == '\n') break;
        line += static_cast<char>(c);
    }
    if (terminal) {
        ::tcsetattr(fd, TCSAFLUSH, &before);
        // The Enter that ended the input was not echoed, so the cursor is still on the prompt's
        // line.
        std::fprintf(err, "\n");
    }
    // Lets a file with Windows line ends work: "abc\r\n" gives "abc".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!any) return std::nullopt;
    return line;
}

}  // namespace

// Finds the data source by name or id, derives its credential key, reads the password and saves it
// in the worker's own store. Returns 0 when it was kept; otherwise it prints why not and returns
// 1.
int setWorkerCredential(const WorkerOptions& options, std::FILE* in, std::FILE* out,
                        std::FILE* err) {
    try {
        std::shared_ptr<Application> app = Application::open(options.address);
        std::shared_ptr<DataSource> chosen;
        // Counts data sources, not matches: one that fits by both name and id counts once, while
        // two named "Sales" count twice and are refused below instead of one being picked
        // silently.
        int found = 0;
        for (const auto& ds : app->DataSources())
            if (ds->Name() == options.setCredential ||
                std::to_string(ds->IdDataSource()) == options.setCredential) {
                chosen = ds;
                ++found;
            }
        if (!chosen) {
            std::fprintf(err, "qeldocprop-worker: the catalogue has no data source '%s'.\n",
                         options.setCredential.c_str());
            return 1;
        }
        if (found > 1) {
            std::fprintf(err,
                         "qeldocprop-worker: several data sources are named '%s': give the id "
                         "of the one meant.\n",
                         options.setCredential.c_str());
            return 1;
        }
        // The key is built from the connection string's shared part, without its secrets.
        const std::string shared =
            ConnectionString::SplitSecrets(chosen->ConnectionString()).shared;
        const CredentialKey key = app->CredentialKeyOf(chosen->IdDataSource(), shared);
        const std::string named = "data source '" + chosen->Name() + "'" +
                                  (key.uid.empty() ? "" : " (user " + key.uid + ")");
        std::optional<std::string> password = readPassword(in, err, "Password for " + named + ": ");
        // No input and an empty line are treated alike, so an empty password does not reach
        // save().
        if (!password || password->empty()) {
            std::fprintf(err, "qeldocprop-worker: no password was given for %s; nothing kept.\n",
                         named.c_str());
            return 1;
        }
        std::shared_ptr<CredentialStore> store = personalCredentialStore();
        store->save(key, PasswordParts(shared, *password));
        std::fprintf(out, "Kept the password for %s in %s.\n", named.c_str(),
                     store->describe().c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(err, "qeldocprop-worker: %s\n", e.what());
        return 1;
    }
}

int runWorker(const WorkerOptions& options, std::FILE* log, const std::atomic<int>& stop) {
    Worker worker(options, log, stop);
    return worker.run();
}

}  // namespace qel::worker
