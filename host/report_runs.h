#pragma once
// Running reports from the window, without the window: which workbook a run writes, the
// question about unsaved edits, the refusals and their "Run to a new file..." path, the runs
// going on (each on a thread of its own with its own connection to the catalogue), what the
// person is told when one ends, and the actions on a finished run (open it, show its folder,
// its warnings). The Qt windows only show what this gives and forward the person's commands,
// so all of it runs headless in the tests.
//
// Threads: everything here but the body of a run belongs to the window's thread. A run talks
// back only through its progress (read with RunJob::view(), under a lock) and through the end
// it posts to the window's thread with the host's `Post`.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/report_runner.h"
#include "toolkit/error.h"

namespace qel {
class Application;
class Runtime;
}  // namespace qel

namespace qel::host {

class HostSession;
struct Item;

enum class RunOutcome { Running, Done, Failed, Cancelled };

// One run as the window shows it: a copy taken under the run's lock.
struct RunView {
    int32_t idReport = 0;
    std::string reportName;
    RunOutcome outcome = RunOutcome::Running;
    RunProgress progress;  // the last the engine gave
    double elapsed = 0;    // seconds since the run started; the clock goes on between progress
    RunResult result;      // Done
    std::optional<Error> error;  // Failed and Cancelled: the engine's error, without secrets
};

// The text of each phase, as the progress window and the command line show it.
std::string phaseText(const RunProgress& progress);
// "312,000 rows (sheet 1)" while rows are written, empty before.
std::string rowsText(const RunProgress& progress);
// "41,000 rows/s", empty until half a second has gone by.
std::string speedText(const RunProgress& progress);
// "0:07", "1:02:03".
std::string clockText(double seconds);
// "Sales by region: 1,000,000 rows on 1 sheet in 19 s, 2 warnings".
std::string summaryText(const std::string& reportName, const RunResult& result);
// Each kind of warning once, with its count and first cell: one line each.
std::vector<std::string> warningLines(const std::vector<RunWarning>& warnings);

class RunJob {
  public:
    // Opens a library of the run's own on the catalogue's address (on the run's thread).
    using LibraryOpener = std::function<std::shared_ptr<Application>(const std::string& address)>;
    // Runs `f` on the window's thread, later; may drop it once the window is gone.
    using Post = std::function<void(std::function<void()> f)>;

    struct Start {
        int32_t idReport = 0;
        std::string reportName;
        std::string catalogueAddress;
        int32_t idUser = 0;
        RunOptions options;
        bool mayOpen = true;  // "Open when done" applies
    };

    // Starts the run on a thread of its own; `ended` is posted to the window's thread once.
    RunJob(Start start, LibraryOpener open, const Post& post, std::function<void()> ended);
    // Cancels the run if it goes on and waits for its thread.
    ~RunJob();
    RunJob(const RunJob&) = delete;
    RunJob& operator=(const RunJob&) = delete;

    int32_t idReport() const { return start_.idReport; }
    const std::string& reportName() const { return start_.reportName; }
    bool mayOpen() const { return start_.mayOpen; }
    const std::string& catalogueAddress() const { return start_.catalogueAddress; }
    // The workbook the run was asked to write ("" for the report's own).
    const std::string& targetPath() const { return start_.options.targetPath; }
    // Asks the run to stop; it ends as cancelled (or as done, when it was just finishing).
    void cancel() { cancel_.Cancel(); }
    bool cancelRequested() const { return cancel_.IsCancelled(); }
    RunView view() const;
    // For tests and for quitting: waits until the run's body is over (not for its posted end).
    bool waitEnded(std::chrono::milliseconds limit) const;

  private:
    void body(const LibraryOpener& open);

    const Start start_;
    const std::chrono::steady_clock::time_point started_;
    CancelToken cancel_;
    mutable std::mutex mutex_;
    mutable std::condition_variable endedCv_;
    RunView view_;
    bool ended_ = false;
    std::shared_ptr<std::function<void()>> post_;  // the end, posted with a weak tie to the job
    Post postFn_;
    std::thread thread_;  // last: it starts once everything it uses is there
};

class ReportRuns {
  public:
    ReportRuns(Runtime& rt, HostSession& session, const RunJob::Post& post,
               RunJob::LibraryOpener open = nullptr);
    // Cancels every run that goes on and waits for each.
    ~ReportRuns();

    // The catalogue new runs open for themselves (the window's, as its address).
    void setCatalogueAddress(std::string address) { address_ = std::move(address); }
    // The folder a new file is offered in (the person's documents); "QELDocProp" under it.
    void setDocumentsDir(std::string dir) { documentsDir_ = std::move(dir); }

    // True when the panel shows a report (not a folder, not a stored document, not in the
    // recycle bin).
    bool canRun() const;
    // F5: runs the shown report into its workbook. With unsaved edits the person is asked
    // "Save the report before running?" first. A workbook that may not be written is refused
    // with the offer of a new file. A report that runs already has its window brought
    // forward. Gives the run, or nothing when none started.
    std::shared_ptr<RunJob> runCurrent();
    // Runs the shown report into a file the person chooses.
    std::shared_ptr<RunJob> runCurrentToNewFile();
    // Runs the shown report into `path` without a question and without opening the workbook
    // (for the screenshots); nothing when the report cannot run there or runs already.
    std::shared_ptr<RunJob> runCurrentInto(const std::string& path);

    // The runs that go on (on any catalogue the window worked on).
    std::vector<std::shared_ptr<RunJob>> active() const;
    // The run of the report of the catalogue the window works on now.
    std::shared_ptr<RunJob> activeRun(int32_t idReport) const;
    // The run that ended last, for the status bar's Open, Show folder and Warnings.
    const std::optional<RunView>& lastEnded() const { return lastEnded_; }

    // "Open when done", remembered in the settings (on unless cleared).
    bool openWhenDone() const;
    void setOpenWhenDone(bool open);

    // The actions on a finished run: open its workbook, its folder, list its warnings.
    bool openWorkbook(const std::string& path);
    bool showFolder(const std::string& path);
    void showWarnings(const std::string& reportName, const std::vector<RunWarning>& warnings);

    // The window's hooks: a run started (show its progress window), a run of the report goes
    // on already (bring its window forward), a run ended (show how).
    std::function<void(const std::shared_ptr<RunJob>&)> onStarted;
    std::function<void(const std::shared_ptr<RunJob>&)> onBringForward;
    std::function<void(const std::shared_ptr<RunJob>&, const RunView&)> onEnded;

    // The default name of a new file: "<documents>/QELDocProp/<report name> <yyyy-mm-dd
    // HHMM>.xlsx", with characters a file name cannot hold replaced.
    std::string newFileName(const std::string& reportName) const;

  private:
    struct Target {
        std::string path;  // empty: the report's own workbook
        bool chosen = false;
    };
    std::shared_ptr<RunJob> start(const Item& report, const std::string& path, bool mayOpen);
    std::shared_ptr<RunJob> run(bool toNewFile);
    // Where the run goes: the report's workbook, or a new file the person chose after a
    // refusal; nothing when they gave up.
    std::optional<Target> chooseTarget(int32_t idReport, const std::string& name, bool toNewFile);
    std::optional<std::string> askNewFile(const std::string& name);
    void ended(const std::shared_ptr<RunJob>& job);
    // A run that ended for want of a password: asks the person for it and runs again. False
    // when they cancel (or the report cannot be read).
    bool askPasswordAndRunAgain(const std::shared_ptr<RunJob>& job, const RunView& v);
    int ask(const std::string& prompt, int style);

    Runtime& rt_;
    HostSession& session_;
    RunJob::Post post_;
    RunJob::LibraryOpener open_;
    std::string address_;
    std::string documentsDir_;
    std::vector<std::shared_ptr<RunJob>> active_;
    std::optional<RunView> lastEnded_;
};

inline constexpr const char* kOpenWhenDoneKey = "OpenWhenDone";

}  // namespace qel::host
