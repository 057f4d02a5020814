#pragma once
// Runs a stored report: its query on its data source, the rows into a workbook with every sheet
// setting of the report, written beside the target and renamed over it when complete.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/run_warnings.h"
#include "engine/sheet_plan.h"

namespace qel {

class Application;

enum class RunPhase { Connecting, Querying, Writing, Packing, Done };
enum class Overflow { ContinueOnNewSheet, Stop };

struct RunOptions {
    std::string targetPath;     // empty: the report's FilePath
    bool openWhenDone = false;  // the host sets it; tests and the command line do not open
    Overflow overflow = Overflow::ContinueOnNewSheet;
    int32_t maxSheets = 16;
    int64_t rowsPerSheet = kMaxSheetRows;  // header, summaries and totals included
    bool strict = false;                   // mismatches, cut cells, bad UTF-8 and NaN become errors
    int32_t noProgressTimeoutSeconds = 300;  // no row for this long: cancel (0 = never)
    int32_t totalTimeoutSeconds = 0;         // 0 = none
    std::string workDir;  // libxlsxwriter's temporary files; empty: the user's cache folder
    // Threads that compress the data rows (0: the smaller of 8 and the cores less one).
    int32_t writerThreads = 0;
    // True: libxlsxwriter writes the data rows too (slower; the reference the fast rows match).
    bool plainWriter = false;
};

struct RunProgress {
    RunPhase phase = RunPhase::Connecting;
    int64_t rows = 0;
    int32_t sheet = 0;
    double seconds = 0;
};

struct RunResult {
    std::string path;
    int64_t rows = 0;
    int32_t sheets = 0;
    double seconds = 0;
    std::vector<RunWarning> warnings;
    int64_t reportRowVersion = 0;  // the stored version of the report that ran
    int64_t idRun = 0;             // its row in the run history
};

// Why a run may not write where it was asked to; the host offers a new file instead.
enum class TargetProblem {
    None,
    NoPath,             // the report names no workbook and none was given
    CheckedOut,         // the report's own workbook, and someone else has the report
    NoFolder,           // the folder does not exist
    FolderNotWritable,  // the folder cannot be written
    OpenElsewhere,      // an office suite's lock file is beside the workbook
    HasContent,         // the report's workbook cannot serve as its template (no workbook, an
                        // .xls, encrypted, unsafe or broken parts)
};

struct TargetCheck {
    TargetProblem problem = TargetProblem::None;
    std::string path;    // the workbook, absolute
    int32_t number = 0;  // the library error a run raises for it
    std::string text;    // what the person is told
};

// Set by any thread (not from a signal handler: it takes a lock) to stop a run; the run's row
// source is interrupted at once, also in the middle of a query.
class CancelToken {
  public:
    void Cancel();
    bool IsCancelled() const { return cancelled_.load(); }
    const std::atomic<bool>* flag() const { return &cancelled_; }

    // For a run: `interrupt` is called on Cancel (at once when cancelled already) until
    // cleared with an empty function.
    void setInterrupt(std::function<void()> interrupt) const;

  private:
    std::atomic<bool> cancelled_{false};
    mutable std::mutex mutex_;
    mutable std::function<void()> interrupt_;
};

class ReportRunner {
  public:
    explicit ReportRunner(std::shared_ptr<Application> app);

    // Checks the stored report's settings without connecting: raises the error a run would
    // raise before connecting (bad FreezePanes or GroupCols, no query, no data source, no
    // file to write), gives the warnings it would start with.
    std::vector<RunWarning> CheckReport(int32_t idReport);

    // Where a run with this target (empty: the report's FilePath) would write, and why it may
    // not; a run raises the same error.
    TargetCheck CheckTarget(int32_t idReport, const std::string& targetPath);

    // Runs the stored report (the catalogue's version, not unsaved edits). Every run of a
    // report that exists is recorded in the run history: as running when it starts, then done,
    // failed (with the error, which holds no secret) or cancelled. Raises a library
    // error (kConnect, kQuery, kDriverRefused, kCancelled, kRowLimit, kWorkbookWrite,
    // kTemplate, kInvalidValue, ...) and then leaves no file and the target as it was. No text
    // it gives holds a secret of the data source's connection string. Progress comes at most
    // every 250 ms, besides each change of phase.
    RunResult RunReport(int32_t idReport, const RunOptions& options,
                        const std::function<void(const RunProgress&)>& progress,
                        const CancelToken& cancel);

  private:
    std::shared_ptr<Application> app_;
};

}  // namespace qel
