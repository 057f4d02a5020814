// The run history: a row per run of a report, written as running at the start and finished at
// the end, so that a run whose process was killed is told apart from one that goes on.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "library/application.h"
#include "library/catalogue.h"
#include "library/validation.h"
#include "toolkit/regional.h"

namespace qel {

namespace {

std::string thisHost() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

std::string storable(std::string_view text, size_t limit) { return storableText(text, limit); }

bool processGone(int64_t pid) {
    if (pid <= 0) return true;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The runs this process has started and not yet finished, by id and start (ids of two
// catalogues may meet, their starts as well hardly). A run of this process that is not here
// ended without its end being recorded (the catalogue was gone at that moment), so it reads
// "did not finish" at once instead of "running" until the program quits.
class LiveRuns {
  public:
    void add(int64_t id, double started) {
        std::lock_guard<std::mutex> lock(mutex_);
        runs_.insert({id, started});
    }
    void remove(int64_t id, double started) {
        std::lock_guard<std::mutex> lock(mutex_);
        runs_.erase({id, started});
    }
    bool has(int64_t id, double started) {
        std::lock_guard<std::mutex> lock(mutex_);
        return runs_.count({id, started}) > 0;
    }

  private:
    std::mutex mutex_;
    std::set<std::pair<int64_t, double>> runs_;
};

LiveRuns& liveRuns() {
    static LiveRuns runs;
    return runs;
}

RunRecord resolved(RunRecord run, const std::string& host) {
    if (run.state != RunState::Running) return run;
    bool gone = false;
    if (run.hostName != host)
        gone = Application::utcSerial() - run.heartbeat >
               Application::kRunHeartbeatLimitMinutes / 1440.0;
    else if (run.pid == ::getpid())
        gone = !liveRuns().has(run.id, run.started);
    else
        gone = processGone(run.pid);
    if (gone) run.state = RunState::DidNotFinish;
    return run;
}

}  // namespace

double Application::utcSerial() {
    return static_cast<double>(std::time(nullptr)) / 86400.0 + 25569.0;
}

RunRecord Application::StartRun(int32_t idReport, int64_t reportRowVersion,
                                const std::string& outputPath) {
    Catalogue& cat = *catalogue_;
    RunRecord run;
    run.idReport = idReport;
    run.reportRowVersion = reportRowVersion;
    run.idUser = cat.idCurrentUser;
    run.started = nowSerial();
    run.heartbeat = utcSerial();
    run.state = RunState::Running;
    run.outputPath = storable(outputPath, kMaxShortText);
    run.hostName = storable(thisHost(), kMaxShortText);
    run.pid = ::getpid();
    run.id = cat.write([&] {
        if (!cat.store->documentType(idReport))
            throw libraryError(liberr::kNotFound,
                               "Report " + std::to_string(idReport) + " does not exist.");
        return cat.store->insertRun(run);
    });
    liveRuns().add(run.id, run.started);
    return run;
}

namespace {

// A run the row-level security kept from a change is another person's, not a missing one.
Error runNotChanged(Store& store, int64_t idRun) {
    if (store.sessionRights().enforced && store.run(idRun))
        return libraryError(liberr::kNotAllowed, "You may not change run " + std::to_string(idRun) +
                                                     " of another person: ask a catalogue "
                                                     "administrator.");
    return libraryError(liberr::kNotFound, "Run " + std::to_string(idRun) + " does not exist.");
}

}  // namespace

void Application::TouchRun(int64_t idRun) {
    Catalogue& cat = *catalogue_;
    const bool touched = cat.write([&] { return cat.store->touchRun(idRun, utcSerial()); });
    if (!touched && cat.store->sessionRights().enforced) throw runNotChanged(*cat.store, idRun);
}

void Application::FinishRun(const RunRecord& finished,
                            const std::vector<RunWarningRecord>& warnings) {
    RunRecord run = finished;
    if (run.state == RunState::Running || run.state == RunState::DidNotFinish)
        throw libraryError(liberr::kInvalidValue, "A finished run is done, failed or cancelled.");
    run.errorText = storable(run.errorText, kMaxShortText);
    run.outputPath = storable(run.outputPath, kMaxShortText);
    run.warnings = static_cast<int32_t>(warnings.size());
    run.heartbeat = utcSerial();
    std::vector<RunWarningRecord> kept = warnings;
    for (RunWarningRecord& w : kept) {
        w.kind = storable(w.kind, kMaxShortText);
        w.firstCell = storable(w.firstCell, kMaxShortText);
        w.text = storable(w.text, kMaxShortText);
    }
    // The run is over whether or not its end can be recorded.
    liveRuns().remove(run.id, run.started);
    catalogue_->write([&] {
        if (!catalogue_->store->finishRun(run, kept))
            throw runNotChanged(*catalogue_->store, run.id);
    });
}

std::vector<RunRecord> Application::GetRunHistory(int32_t idReport, int32_t maxRuns) {
    if (maxRuns <= 0)
        throw libraryError(liberr::kInvalidValue, "At least one run must be asked for.");
    const std::string host = thisHost();
    std::vector<RunRecord> out = catalogue_->store->runs(idReport, maxRuns);
    for (RunRecord& r : out) r = resolved(std::move(r), host);
    return out;
}

RunRecord Application::GetRun(int64_t idRun) {
    auto run = catalogue_->store->run(idRun);
    if (!run)
        throw libraryError(liberr::kNotFound, "Run " + std::to_string(idRun) + " does not exist.");
    return resolved(std::move(*run), thisHost());
}

std::vector<RunWarningRecord> Application::GetRunWarnings(int64_t idRun) {
    return catalogue_->store->runWarnings(idRun);
}

}  // namespace qel
