/*
 * Queues reports for the team's workers, keeps the list of jobs as rows of text, and hands back
 * the jobs queued here once they have ended. queue notes each new id in mine_, reload refreshes
 * rows_, and cancel and takeEnded work on those rows, so they see the state of the last reload.
 * newsCame tells when a reload is worthwhile, over a catalogue connection of its own.
 */
#include "host/team_jobs.h"

#include <chrono>
#include <ctime>
#include <filesystem>

#include "common/modMain.h"
#include "common/runtime.h"
#include "engine/report_runner.h"
#include "host/host_session.h"
#include "library/application.h"
#include "toolkit/desktop.h"

namespace qel::host {

namespace {

std::string plural(int64_t n, const char* one, const char* many) {
    return withSeparators(n) + " " + (n == 1 ? one : many);
}

// The states a job does not leave by itself; cancel and takeEnded both rely on this one test.
bool ended(JobState s) {
    return s == JobState::Done || s == JobState::Failed || s == JobState::Cancelled;
}

}  // namespace

// Takes seconds since 1970 and shows them in the desktop's local time. Zero or less counts as no
// time and gives an empty cell.
std::string jobTimeText(double epoch) {
    if (epoch <= 0) return "";
    std::time_t t = static_cast<std::time_t>(epoch);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::string jobStateText(JobState state) {
    switch (state) {
        case JobState::Queued:
            return "queued";
        case JobState::Running:
            return "running";
        case JobState::Done:
            return "done";
        case JobState::Failed:
            return "failed";
        case JobState::Cancelled:
            return "cancelled";
    }
    return "";
}

// Gives the last column's text, which depends on the state. A finished job reads like "1 row on 1
// sheet in 0.4 s, 2 warnings: PATH"; a queued one with attempts behind it says how often it was
// tried.
std::string jobResultText(const JobRecord& j) {
    switch (j.state) {
        case JobState::Queued:
            return j.attempt > 0 ? "waiting, tried " + std::to_string(j.attempt) + " time(s)"
                                 : "waiting";
        case JobState::Running:
            return plural(j.progressRows, "row", "rows") + " so far" +
                   (j.cancelRequested ? ", cancel asked" : "");
        case JobState::Done: {
            char secs[32];
            std::snprintf(secs, sizeof secs, "%.1f", j.seconds);
            return plural(j.rows, "row", "rows") + " on " + plural(j.sheets, "sheet", "sheets") +
                   " in " + secs + " s, " + plural(j.warnings, "warning", "warnings") + ": " +
                   j.target;
        }
        case JobState::Failed:
            return j.errorText.empty() ? "failed" : j.errorText;
        case JobState::Cancelled:
            return j.errorText.empty() ? "cancelled before it ran" : j.errorText;
    }
    return "";
}

// The order must match the cells that reload fills, six in each row.
const std::vector<std::string>& jobColumns() {
    static const std::vector<std::string> columns = {"Job",   "State",  "Report",
                                                     "Asked", "Worker", "Progress or result"};
    return columns;
}

TeamJobs::TeamJobs(Runtime& rt, std::string address) : rt_(rt), address_(std::move(address)) {}

TeamJobs::~TeamJobs() = default;

// When the question itself fails, `shared` keeps its false, so the queue counts as unavailable.
bool TeamJobs::available() {
    bool shared = false;
    Ignoring([&] { shared = rt_.app().HasJobQueue(); });
    return shared;
}

// Gives the new job's id, or nothing when the catalogue has no queue, the report's workbook does
// not pass the check, or queueing fails. The target is checked before queueing, so the person
// hears of a bad one now and not from a failed job later.
std::optional<int64_t> TeamJobs::queue(int32_t idReport, const std::string& reportName) {
    std::optional<int64_t> id;
    Trapped(rt_, "RunOnWorkers()", [&] {
        if (!rt_.app().HasJobQueue())
            throw libraryError(liberr::kNeedsSharedCatalogue,
                               "Running reports on the team's workers needs a shared catalogue "
                               "on PostgreSQL; this catalogue is an SQLite file, so its reports "
                               "run on this desktop.");
        TargetCheck check = ReportRunner(rt_.appPtr()).CheckTarget(idReport, "");
        if (check.problem != TargetProblem::None) {
            rt_.desktop().msgBox(check.text +
                                     "\n\nThe workers write the report's own workbook; "
                                     "give the report a workbook in a folder they share.",
                                 mb::kOKOnly | mb::kExclamation, kAppTitle);
            return;
        }
        id = rt_.app().QueueReport(idReport, check.path);
        // Remembered so that takeEnded can tell this window's jobs from those of the rest of the
        // team.
        mine_.insert(*id);
    });
    (void)reportName;
    return id;
}

// Fetches at most 200 jobs into a local list first, so a failed call leaves the rows on show
// untouched.
void TeamJobs::reload() {
    std::vector<JobRecord> jobs;
    if (!Trapped(rt_, "Jobs()", [&] { jobs = rt_.app().GetJobs(200); })) return;
    rows_.clear();
    for (JobRecord& j : jobs) {
        JobRow row;
        row.cells = {std::to_string(j.id),
                     jobStateText(j.state),
                     (j.reportName.empty() ? "report " + std::to_string(j.idReport) : j.reportName),
                     jobTimeText(j.requestedAt),
                     j.worker,
                     jobResultText(j)};
        // Moved only after the cells are built, since they read from `j`.
        row.job = std::move(j);
        rows_.push_back(std::move(row));
    }
}

// True means the request was accepted, not that the job has stopped: a running one can still show
// as running with "cancel asked".
bool TeamJobs::cancel(size_t row) {
    if (row >= rows_.size()) return false;
    const JobRecord& j = rows_[row].job;
    if (ended(j.state)) {
        rt_.desktop().msgBox("Job " + std::to_string(j.id) + " has ended already.",
                             mb::kOKOnly | mb::kInformation, kAppTitle);
        return false;
    }
    return Trapped(rt_, "CancelJob()", [&] { rt_.app().CancelJob(j.id); });
}

// Waits zero milliseconds, so it can be polled without holding up the window. The listening
// connection is opened on the first call and kept; a failure gives false.
bool TeamJobs::newsCame() {
    bool news = false;
    Ignoring([&] {
        if (!listener_) {
            listener_ = Application::open(address_);
            listener_->ListenForJobs();
        }
        news = listener_->WaitForJobNews(std::chrono::milliseconds(0));
    });
    return news;
}

// Reads rows_ without fetching, so call it after reload. Each job is handed back once, whether
// done, failed or cancelled, but only a done one has its workbook opened.
std::vector<JobRecord> TeamJobs::takeEnded() {
    std::vector<JobRecord> out;
    for (const JobRow& row : rows_) {
        if (!mine_.count(row.job.id) || !ended(row.job.state)) continue;
        // Forgotten before any message or opening, so a workbook that cannot be opened is not
        // tried again at the next call.
        mine_.erase(row.job.id);
        out.push_back(row.job);
        if (row.job.state != JobState::Done) continue;
        std::error_code ec;
        // With the error code, a folder that cannot be reached counts as a missing file and gives
        // the message instead of an exception.
        if (!std::filesystem::exists(row.job.target, ec)) {
            rt_.desktop().msgBox("Job " + std::to_string(row.job.id) +
                                     " is done, but its workbook " + row.job.target +
                                     " cannot be seen from this desktop: is the shared folder "
                                     "there under the same path?",
                                 mb::kOKOnly | mb::kExclamation, kAppTitle);
            continue;
        }
        Trapped(rt_, "OpenWorkbook()", [&] { rt_.app().OpenReportFile(row.job.target); });
    }
    return out;
}

}  // namespace qel::host
