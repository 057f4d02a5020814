/*
 * Runs reports on threads of their own and tells the person how they went. ReportRuns belongs to
 * the window's thread: it settles unsaved edits and the target workbook, then starts a RunJob. The
 * job opens its own library on the catalogue, runs the engine and leaves progress and outcome in a
 * view guarded by its mutex. When its body is over it posts a callback that leads to
 * ReportRuns::ended, which takes the job off the active list and reports the outcome, or starts
 * the report again once a missing password is given. The text functions hold no state.
 */
#include "host/report_runs.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "common/modMain.h"
#include "common/runtime.h"
#include "dialogs/password_prompt.h"
#include "host/host_session.h"
#include "host/startup.h"
#include "library/application.h"
#include "library/library_error.h"
#include "library/report.h"
#include "toolkit/settings.h"

namespace qel::host {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

std::string plural(int64_t n, const char* one, const char* many) {
    return withSeparators(n) + " " + (n == 1 ? one : many);
}

// One decimal below ten seconds, none from ten on, and the clock form from a minute: 7.24 gives
// "7.2 s", 19.3 gives "19 s" and 75 gives "1:15".
std::string secondsText(double s) {
    if (s >= 60) return clockText(s);
    char buf[32];
    std::snprintf(buf, sizeof buf, s < 10 ? "%.1f s" : "%.0f s", s);
    return buf;
}

// What the person is told when a workbook may not be written; the offer follows it.
std::string refusalText(const TargetCheck& check, const std::string& name,
                        const std::string& checkedOutBy) {
    const fs::path path(check.path);
    const std::string folder = path.parent_path().string();
    switch (check.problem) {
        case TargetProblem::NoPath:
            return "The report " + quoted(name) + " names no workbook to write.";
        case TargetProblem::CheckedOut:
            return quoted(name) + " is checked out by " +
                   (checkedOutBy.empty() ? std::string("another user") : checkedOutBy) +
                   ", so its workbook " + check.path + " is theirs to refresh.";
        case TargetProblem::NoFolder:
            return "The folder " + folder + " of the workbook " + check.path + " does not exist.";
        case TargetProblem::FolderNotWritable:
            return "The folder " + folder + " cannot be written, so the workbook " + check.path +
                   " cannot be replaced.";
        case TargetProblem::OpenElsewhere:
            return "The workbook " + check.path + " is open in another program.";
        case TargetProblem::HasContent:
            return "The workbook " + check.path + " holds content that a run cannot keep yet.";
        case TargetProblem::None:
            break;
    }
    // Reached when there is no problem to word, or one that has no case above; the check's own
    // text then stands.
    return check.text;
}

}  // namespace

// ---- Texts ----

std::string clockText(double seconds) {
    // The fraction is cut off, not rounded, and a negative time counts as zero: 7.9 gives "0:07"
    // and 3723 gives "1:02:03".
    const auto s = static_cast<long>(seconds < 0 ? 0 : seconds);
    char buf[48];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

std::string phaseText(const RunProgress& p) {
    switch (p.phase) {
        case RunPhase::Connecting:
            return "Connecting...";
        case RunPhase::Querying:
            return "Querying...";
        case RunPhase::Writing:
            return "Writing rows...";
        case RunPhase::Packing:
            return "Compressing the workbook...";
        case RunPhase::Done:
            return "Done.";
    }
    return "";
}

std::string rowsText(const RunProgress& p) {
    if (p.phase != RunPhase::Writing && p.phase != RunPhase::Packing && p.phase != RunPhase::Done)
        return "";
    return plural(p.rows, "row", "rows") + " (sheet " + std::to_string(p.sheet) + ")";
}

std::string speedText(const RunProgress& p) {
    // The lower limit also keeps the divisor away from zero. From there on 20,500 rows in 0.5
    // seconds give "41,000 rows/s".
    if (p.seconds < 0.5 || p.rows <= 0) return "";
    const double perSecond = static_cast<double>(p.rows) / p.seconds;
    return withSeparators(static_cast<int64_t>(std::llround(perSecond))) + " rows/s";
}

std::string summaryText(const std::string& reportName, const RunResult& r) {
    return reportName + ": " + plural(r.rows, "row", "rows") + " on " +
           plural(r.sheets, "sheet", "sheets") + " in " + secondsText(r.seconds) + ", " +
           plural(static_cast<int64_t>(r.warnings.size()), "warning", "warnings");
}

std::vector<std::string> warningLines(const std::vector<RunWarning>& warnings) {
    std::vector<std::string> lines;
    for (const RunWarning& w : warnings) lines.push_back(w.text);
    return lines;
}

// ---- One run ----

RunJob::RunJob(Start start, LibraryOpener open, const Post& post, std::function<void()> ended)
    : start_(std::move(start)),
      started_(Clock::now()),
      post_(std::make_shared<std::function<void()>>(std::move(ended))) {
    // Written without the lock, as the run's thread does not exist yet. The thread must stay the
    // last step here, because body() uses the view and postFn_ from its start.
    view_.idReport = start_.idReport;
    view_.reportName = start_.reportName;
    postFn_ = post;
    thread_ = std::thread([this, open = std::move(open)] { body(open); });
}

// The thread works on this object's members, so it has to be over before they go. Cancelling first
// shortens the wait. post_ is released only after the join, so an end still waiting to be
// delivered finds its tie expired.
RunJob::~RunJob() {
    cancel_.Cancel();
    if (thread_.joinable()) thread_.join();
}

// The run's thread from start to end. An exception that left a thread function would end the
// program, so whatever is thrown from opening the catalogue onwards is caught and becomes the
// outcome.
void RunJob::body(const LibraryOpener& open) {
    RunResult result;
    std::optional<Error> error;
    try {
        std::shared_ptr<Application> app =
            open ? open(start_.catalogueAddress) : Application::open(start_.catalogueAddress);
        // A user id of 0 means none was given, and the library keeps the user it opened with.
        if (start_.idUser) app->setIdCurrentUser(start_.idUser);
        ReportRunner runner(app);
        result = runner.RunReport(
            start_.idReport, start_.options,
            [this](const RunProgress& p) {
                // view() may be copying the same struct on the window's thread. The lock covers
                // just the assignment, so neither side holds up the other for long.
                std::lock_guard lock(mutex_);
                view_.progress = p;
            },
            cancel_);
    } catch (...) {
        error = toError(std::current_exception());
    }
    {
        std::lock_guard lock(mutex_);
        // The time is frozen here, because view() stops counting once ended_ is set. Outcome,
        // result or error, and ended_ change under one lock, so no view shows a finished run
        // without its result.
        view_.elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
        if (error) {
            // The engine reports a cancel as an error too; its number alone tells it from a
            // failure.
            view_.outcome =
                error->Number() == liberr::kCancelled ? RunOutcome::Cancelled : RunOutcome::Failed;
            view_.error = std::move(error);
        } else {
            view_.outcome = RunOutcome::Done;
            view_.result = std::move(result);
        }
        ended_ = true;
    }
    endedCv_.notify_all();
    // The end reaches the window only while the job is there.
    std::weak_ptr<std::function<void()>> tie = post_;
    // Captures the tie and not `this`, which may be gone when the posted function runs. While the
    // call lasts, f keeps the function alive even if the call lets go of the job.
    postFn_([tie] {
        if (auto f = tie.lock()) (*f)();
    });
}

RunView RunJob::view() const {
    std::lock_guard lock(mutex_);
    // The stored elapsed time is written only at the end, so for a run still going it is worked
    // out in the copy.
    RunView v = view_;
    if (!ended_) v.elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
    return v;
}

bool RunJob::waitEnded(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting too, so a run that ended earlier gives true at once.
    // False means the limit passed first.
    return endedCv_.wait_for(lock, limit, [this] { return ended_; });
}

// ---- The window's runs ----

ReportRuns::ReportRuns(Runtime& rt, HostSession& session, const RunJob::Post& post,
                       RunJob::LibraryOpener open)
    : rt_(rt), session_(session), post_(post), open_(std::move(open)) {}

ReportRuns::~ReportRuns() {
    // All are cancelled before the first is waited for, so the runs wind down side by side and not
    // one after the other.
    for (auto& job : active_) job->cancel();
    active_.clear();  // each waits for its thread
}

int ReportRuns::ask(const std::string& prompt, int style) {
    return rt_.desktop().msgBox(prompt, style, kAppTitle);
}

bool ReportRuns::canRun() const { return session_.currentReport().has_value(); }

std::vector<std::shared_ptr<RunJob>> ReportRuns::active() const { return active_; }

std::shared_ptr<RunJob> ReportRuns::activeRun(int32_t idReport) const {
    // Runs started on an earlier catalogue stay in the list, and an id alone does not say which
    // catalogue it belongs to, so the address must match as well.
    for (const auto& job : active_)
        if (job->idReport() == idReport && job->catalogueAddress() == address_) return job;
    return nullptr;
}

std::shared_ptr<RunJob> ReportRuns::runCurrent() { return run(false); }
std::shared_ptr<RunJob> ReportRuns::runCurrentToNewFile() { return run(true); }

// The shared path of both run commands. A report that is running already is turned away before any
// question is asked, and edits are settled before the target is checked. A null result means that
// this call started nothing.
std::shared_ptr<RunJob> ReportRuns::run(bool toNewFile) {
    const std::optional<Item> report = session_.currentReport();
    if (!report) {
        session_.showStatus("Select a report to run.");
        return nullptr;
    }
    if (auto going = activeRun(report->id)) {
        if (onBringForward) onBringForward(going);
        session_.showStatus(quoted(report->name) + " is running already.");
        return nullptr;
    }
    // The engine runs what is stored: unsaved edits are saved first or left out.
    if (session_.hasUnsavedChanges()) {
        const int answer = ask("Save the report before running?", mb::kYesNoCancel | mb::kQuestion);
        if (answer == mb::kCancel) return nullptr;
        // A save that did not succeed stops here, as the run would otherwise use the older stored
        // report. The answer No goes on with exactly that one.
        if (answer == mb::kYes && !session_.save()) return nullptr;
    }
    const std::optional<Target> target = chooseTarget(report->id, report->name, toNewFile);
    if (!target) {
        session_.showStatus(quoted(report->name) + " was not run.");
        return nullptr;
    }

    return start(*report, target->path, true);
}

// Unsaved edits raise no question here: the report runs as it is stored. A check that fails or
// finds any problem gives null.
std::shared_ptr<RunJob> ReportRuns::runCurrentInto(const std::string& path) {
    const std::optional<Item> report = session_.currentReport();
    if (!report || activeRun(report->id)) return nullptr;
    TargetCheck check;
    if (!Trapped(rt_, "RunReport()",
                 [&] { check = ReportRunner(rt_.appPtr()).CheckTarget(report->id, path); }))
        return nullptr;
    if (check.problem != TargetProblem::None) return nullptr;
    return start(*report, path, false);
}

std::shared_ptr<RunJob> ReportRuns::start(const Item& report, const std::string& path,
                                          bool mayOpen) {
    RunJob::Start start;
    start.idReport = report.id;
    start.reportName = report.name;
    // Address and user are copied into the job, so it stays on its catalogue when the window moves
    // to another.
    start.catalogueAddress = address_;
    start.idUser = session_.user();
    start.options.targetPath = path;
    start.options.openWhenDone = false;  // opened here, on the window's thread
    start.mayOpen = mayOpen;
    // The end callback needs the job, which exists only once make_shared returns, so it looks in a
    // slot filled afterwards. The slot is weak because a shared pointer would make the job own
    // itself through its callback and never be freed. This relies on Post running the callback
    // later on this thread, when the slot is filled.
    auto slot = std::make_shared<std::weak_ptr<RunJob>>();
    auto job = std::make_shared<RunJob>(std::move(start), open_, post_, [this, slot] {
        if (auto ended = slot->lock()) this->ended(ended);
    });
    *slot = job;
    // Listed before the hook is called, so onStarted already finds the run in active().
    active_.push_back(job);
    session_.showStatus("Running " + quoted(report.name) + "...");
    if (onStarted) onStarted(job);
    return job;
}

std::optional<ReportRuns::Target> ReportRuns::chooseTarget(int32_t idReport,
                                                           const std::string& name,
                                                           bool toNewFile) {
    Target target;
    if (toNewFile) {
        std::optional<std::string> path = askNewFile(name);
        if (!path) return std::nullopt;
        target = {*path, true};
    }
    // Goes round until a path passes the check or the person gives up. Without a new file the
    // first round checks the empty path, which stands for the report's own workbook. A chosen file
    // goes through the same check and can be refused in turn.
    for (;;) {
        TargetCheck check;
        if (!Trapped(rt_, "RunReport()", [&] {
                check = ReportRunner(rt_.appPtr()).CheckTarget(idReport, target.path);
            }))
            return std::nullopt;
        if (check.problem == TargetProblem::None) return target;
        // The tree may have no node for the report; the refusal then speaks of "another user".
        const CatalogueNode* node = session_.tree().findDocument(idReport);
        const std::string why = refusalText(check, name, node ? node->checkOut : "");
        if (ask(why + "\n\nRun to a new file instead?", mb::kYesNo | mb::kExclamation) != mb::kYes)
            return std::nullopt;
        std::optional<std::string> path = askNewFile(name);
        if (!path) return std::nullopt;
        target = {*path, true};
    }
}

std::string ReportRuns::newFileName(const std::string& reportName) const {
    std::string safe;
    // "Sales: Q1/Q2" becomes "Sales- Q1-Q2". The test c >= 0 matters where char is signed: bytes
    // of accented letters are negative there and would otherwise count as control characters.
    for (char c : reportName) {
        // Path separators and characters other systems refuse in names.
        const bool bad = c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' ||
                         c == '<' || c == '>' || c == '|' || (c >= 0 && c < 0x20);
        safe += bad ? '-' : c;
    }
    if (safe.empty() || safe == "." || safe == "..") safe = "Report";
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H%M", &local);
    // Without a documents folder the name is built under the current one.
    fs::path dir = fs::path(documentsDir_.empty() ? "." : documentsDir_) / "QELDocProp";
    return (dir / (safe + " " + stamp + ".xlsx")).string();
}

std::optional<std::string> ReportRuns::askNewFile(const std::string& name) {
    const fs::path suggested = newFileName(name);
    std::error_code ec;
    fs::create_directories(suggested.parent_path(), ec);  // the dialog then opens in it
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Save;
    request.flags = ofn::kOverwritePrompt | ofn::kPathMustExist;
    request.title = "Run to a new file";
    request.filter = "Excel workbooks (*.xlsx)|*.xlsx";
    request.defaultExt = "xlsx";
    request.fileName = suggested.filename().string();
    // When the suggested folder could not be made, the dialog starts in the documents folder
    // itself.
    request.initDir = ec ? documentsDir_ : suggested.parent_path().string();
    std::optional<std::string> path = rt_.desktop().fileDialog(request);
    if (!path || path->empty()) return std::nullopt;
    // Only a name without an extension gets one: "sales" becomes "sales.xlsx", while "sales.xlsm"
    // stays.
    if (fs::path(*path).extension().empty()) *path += ".xlsx";
    return path;
}

// Runs on the window's thread. The job leaves active_ first, so that neither the hooks nor a
// second run of the report find it still going; the caller's pointer keeps it alive until this
// returns.
void ReportRuns::ended(const std::shared_ptr<RunJob>& job) {
    const RunView v = job->view();
    std::erase(active_, job);
    // A second try is made only while the window is on the job's catalogue, since the password
    // request is read from the window's own library. If it starts, the failed run is neither kept
    // as the last one nor passed to onEnded.
    if (v.outcome == RunOutcome::Failed && v.error && v.error->Number() == liberr::kNoPassword &&
        job->catalogueAddress() == address_ && askPasswordAndRunAgain(job, v))
        return;
    lastEnded_ = v;
    switch (v.outcome) {
        case RunOutcome::Done:
            session_.showStatus(summaryText(v.reportName, v.result));
            break;
        case RunOutcome::Cancelled:
            // body() sets Cancelled only together with an error, so there is one to read.
            session_.showStatus(v.reportName + ": " + v.error->Description());
            break;
        case RunOutcome::Failed:
        case RunOutcome::Running:
            session_.showStatus(v.reportName + " failed.");
            break;
    }
    if (onEnded) onEnded(job, v);
    if (v.outcome == RunOutcome::Done && job->mayOpen() && openWhenDone())
        Trapped(rt_, "RunReport()", [&] { rt_.app().OpenReportFile(v.result.path); });
    // The message comes after the hook, so the window has already been told of the end. The error
    // is stored first because ShowError is handed none.
    if (v.outcome == RunOutcome::Failed && v.error) {
        rt_.Err().set(*v.error);
        ShowError(rt_, "RunReport()");
    }
}

// If the request cannot be read or the person declines, false lets ended() report the failure as
// usual. The new run takes the old target and mayOpen straight to start(), so the questions of
// run() are not asked again.
bool ReportRuns::askPasswordAndRunAgain(const std::shared_ptr<RunJob>& job, const RunView& v) {
    std::optional<PasswordRequest> request;
    Ignoring([&] { request = ReportPasswordRequest(rt_.app(), v.idReport); });
    if (!request || !AskDataSourcePassword(rt_, *request)) return false;
    // Only the id and the name are filled in, as start() reads nothing else of the item.
    Item report;
    report.id = v.idReport;
    report.name = v.reportName;
    start(report, job->targetPath(), job->mayOpen());
    return true;
}

bool ReportRuns::openWhenDone() const {
    // The value stands if the settings cannot be read. Anything but "0" counts as on.
    std::string value = "1";
    Ignoring([&] {
        value = rt_.settings().GetSetting(kSettingsApp, kSettingsSection, kOpenWhenDoneKey, "1");
    });
    return value != "0";
}

void ReportRuns::setOpenWhenDone(bool open) {
    Trapped(rt_, "OpenWhenDone()", [&] {
        rt_.settings().SaveSetting(kSettingsApp, kSettingsSection, kOpenWhenDoneKey,
                                   open ? "1" : "0");
    });
}

bool ReportRuns::openWorkbook(const std::string& path) {
    return Trapped(rt_, "OpenWorkbook()", [&] { rt_.app().OpenReportFile(path); });
}

bool ReportRuns::showFolder(const std::string& path) {
    const fs::path folder = fs::path(path).parent_path();
    std::error_code ec;
    // A path with no folder part is treated as a missing folder. The error_code form keeps
    // is_directory from throwing, so a folder that cannot be examined ends in the same message.
    if (folder.empty() || !fs::is_directory(folder, ec)) {
        ask("The folder " + folder.string() + " is not there (any more).",
            mb::kOKOnly | mb::kExclamation);
        return false;
    }
    return Trapped(rt_, "ShowFolder()", [&] { rt_.launcher().open(folder.string()); });
}

void ReportRuns::showWarnings(const std::string& reportName,
                              const std::vector<RunWarning>& warnings) {
    if (warnings.empty()) {
        ask("The run of " + quoted(reportName) + " gave no warnings.",
            mb::kOKOnly | mb::kInformation);
        return;
    }
    // The heading ends in a line break and each warning brings its own before it, which leaves a
    // blank line between them.
    std::string text = "Warnings of the run of " + quoted(reportName) + ":\n";
    for (const std::string& line : warningLines(warnings)) text += "\n" + line;
    ask(text, mb::kOKOnly | mb::kInformation);
}

}  // namespace qel::host
