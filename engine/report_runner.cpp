/*
 * Runs a stored report into a workbook and keeps a history record of the run. prepare() does the
 * checks that need no connection and opens the template, if there is one; RunReport() then
 * connects, passes batches of rows from the source to the sheet writer, merges the result into the
 * template and commits the output file last. CheckTarget() and CheckReport() use the same checks
 * without running the query. A CancelToken links the thread that asks to stop with the running
 * one, through a flag looked at between steps and a callback that interrupts the source.
 */
#include "engine/report_runner.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "engine/batch_reader.h"
#include "engine/output_file.h"
#include "engine/row_source.h"
#include "engine/sheet_writer.h"
#include "engine/template_merge.h"
#include "engine/xlsx_package.h"
#include "library/application.h"
#include "library/connection_string.h"
#include "toolkit/c_numbers.h"

namespace qel {

namespace fs = std::filesystem;

// The flag is set before the lock is taken, and setInterrupt() looks at it after storing its
// callback, so a cancel that races with the hook-up still reaches the source, perhaps twice. The
// callback runs under the mutex: it must not call back into the token, and once
// setInterrupt(nullptr) returns no call is still under way.
void CancelToken::Cancel() {
    cancelled_.store(true);
    std::lock_guard<std::mutex> lock(mutex_);
    if (interrupt_) interrupt_();
}

void CancelToken::setInterrupt(std::function<void()> interrupt) const {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupt_ = std::move(interrupt);
    if (interrupt_ && cancelled_.load()) interrupt_();
}

namespace {

using Clock = std::chrono::steady_clock;

// What prepare() hands to the run once its checks have passed; the query and connection are
// copies, and `target` is the path really written, which may differ from the one asked for.
struct Prepared {
    std::shared_ptr<Report> report;
    SheetPlan plan;
    std::string sql;
    std::string sourceName;
    std::string connection;
    std::string target;
    std::unique_ptr<TemplateMerge> merge;  // the report's workbook the run fills; none: fresh
};

std::string quotedName(const std::string& name) { return "'" + name + "'"; }

TargetCheck refused(TargetProblem problem, std::string path, int32_t number, std::string text) {
    return TargetCheck{problem, std::move(path), number, std::move(text)};
}

// An office suite keeps a lock file beside a workbook it has open: LibreOffice ".~lock.Name#",
// Excel "~$Name".
bool openElsewhere(const fs::path& workbook) {
    std::error_code ec;
    const std::string name = workbook.filename().string();
    // For /data/Sales.xlsx this looks for /data/.~lock.Sales.xlsx# and /data/~$Sales.xlsx. With
    // the error code a failed look does not throw and counts as "not open".
    return fs::exists(workbook.parent_path() / (".~lock." + name + "#"), ec) ||
           fs::exists(workbook.parent_path() / ("~$" + name), ec);
}

// `ext` must be given in lower case with its dot, as only the path's end is lowered: "SALES.XLSX"
// matches ".xlsx".
bool hasExtension(const std::string& path, const std::string& ext) {
    return path.size() >= ext.size() && lowerAscii(path.substr(path.size() - ext.size())) == ext;
}

// The report's workbook is its template: a run refreshes it, or fills a copy of it when it runs
// to another file. `merge` receives the opened template, when there is one; `skipped` why a
// template that cannot be used is left out of a run to another file.
TargetCheck checkTarget(Application& app, const Report& report, const std::string& targetPath,
                        const MergeSettings& settings, std::unique_ptr<TemplateMerge>* merge,
                        std::string* skipped) {
    const std::string name = quotedName(report.Name());
    const bool ownFile = targetPath.empty();
    std::string path = ownFile ? report.FilePath() : targetPath;
    if (path.empty())
        return refused(TargetProblem::NoPath, "", liberr::kRequired,
                       "The report " + name + " names no workbook to write; run to a new file.");
    // Someone else's lock matters only for the report's own workbook; a run to another file leaves
    // that one as it is.
    if (ownFile && app.IsReportLocked(report.IdReport()))
        return refused(TargetProblem::CheckedOut, path, liberr::kLocked,
                       "The report " + name + " is checked out by someone else, so its workbook " +
                           path + " is theirs to refresh; run to a new file.");
    // Made absolute first, since a bare "Sales.xlsx" has an empty parent path and the folder
    // checks below would fail.
    fs::path target = fs::absolute(path);
    path = target.string();
    fs::path dir = target.parent_path();
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return refused(
            TargetProblem::NoFolder, path, liberr::kWorkbookWrite,
            "The folder " + dir.string() + " of the workbook " + path + " does not exist.");
    // Replacing a file needs write and search rights on its folder, whatever the rights of the
    // file itself.
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        return refused(TargetProblem::FolderNotWritable, path, liberr::kWorkbookWrite,
                       "The folder " + dir.string() + " cannot be written, so the workbook " +
                           path + " cannot be replaced; run to a new file.");
    auto lockedTarget = [&] {
        return refused(TargetProblem::OpenElsewhere, path, liberr::kWorkbookWrite,
                       "The workbook " + path +
                           " is open in another program; close it there or run to a new file.");
    };
    if (openElsewhere(path)) return lockedTarget();
    // Without a workbook of its own, or with one that does not exist yet, the report has no
    // template and `merge` stays null.
    if (report.FilePath().empty()) return TargetCheck{TargetProblem::None, path, 0, ""};
    const fs::path source = fs::absolute(report.FilePath());
    if (!fs::exists(source, ec)) return TargetCheck{TargetProblem::None, path, 0, ""};
    // Only read: a template open in another program (when it is not the target) serves too.
    std::unique_ptr<TemplateMerge> opened;
    try {
        opened = std::make_unique<TemplateMerge>(source.string(), settings);
    } catch (const Error& e) {
        // Refreshing the workbook itself is refused; a run to a new file, the way out the host
        // offers, goes on without it and says so.
        if (source.lexically_normal() == target.lexically_normal())
            return refused(TargetProblem::HasContent, path, e.Number(), e.Description());
        if (skipped) *skipped = e.Description() + " The new workbook has only the report's sheets.";
        return TargetCheck{TargetProblem::None, path, 0, ""};
    }
    // A workbook with macros must be named as one, or Excel refuses to open it.
    if (opened->macroEnabled() && hasExtension(path, ".xlsx")) {
        // Turns ".xlsx" into ".xlsm" in place. The new name is another file, so it needs its own
        // look for a lock; lockedTarget holds `path` by reference and so names the new one.
        path.back() = 'm';
        if (openElsewhere(path)) return lockedTarget();
    }
    if (merge) *merge = std::move(opened);
    return TargetCheck{TargetProblem::None, path, 0, ""};
}

MergeSettings mergeSettings(const Report& report, const std::string& sheetName,
                            const std::string& title, int32_t maxSheets) {
    MergeSettings ms;
    ms.sheetName = sheetName;
    ms.deleteExistingSheets = report.DeleteExistingSheets() != 0;
    // A limit of 3 still gives 16 here, while 40 stays 40.
    ms.maxSheets = std::max(maxSheets, 16);  // continuation sheets of earlier runs go too
    ms.title = title;
    return ms;
}

// Everything a run checks before it connects.
Prepared prepare(Application& app, std::shared_ptr<Report> report, const std::string& targetPath,
                 int32_t maxSheets, RunWarnings& warnings) {
    Prepared p;
    p.report = std::move(report);
    const std::string name = quotedName(p.report->Name());
    if (p.report->DocumentType() != 0)
        throw libraryError(liberr::kInvalidValue,
                           name + " is a stored document, not a report; it has no query to run.");
    p.plan = planSheet(*p.report, warnings);
    auto data = p.report->DataSettings();
    // A query of nothing but blanks counts as none.
    if (!data || !data->Query() ||
        data->Query()->SQLString().find_first_not_of(" \t\r\n") == std::string::npos)
        throw libraryError(liberr::kQuery, "The report " + name + " has no query to run.");
    if (!data->DataSource() || data->DataSource()->ConnectionString().empty())
        throw libraryError(liberr::kConnect, "The report " + name + " has no data source.");
    p.sql = data->Query()->SQLString();
    p.sourceName = data->DataSource()->Name();
    p.connection = data->DataSource()->ConnectionString();

    std::string skipped;
    TargetCheck target = checkTarget(
        app, *p.report, targetPath,
        mergeSettings(*p.report, p.plan.sheetName, p.plan.title, maxSheets), &p.merge, &skipped);
    // Here a refusal becomes an exception with the same number and text; CheckTarget() returns it
    // as a value instead.
    if (target.problem != TargetProblem::None) throw libraryError(target.number, target.text);
    if (!skipped.empty()) warnings.note("template", skipped);
    // Absolute by now, and perhaps renamed to .xlsm, so later steps must use this and not
    // targetPath.
    p.target = target.path;
    return p;
}

// Changes the number and text of an error but keeps its source and help fields for the caller.
Error withText(const Error& e, int32_t number, const std::string& text) {
    return Error(number, text, e.Source(), e.HelpFile(), e.HelpContext());
}

}  // namespace

ReportRunner::ReportRunner(std::shared_ptr<Application> app) : app_(std::move(app)) {}

// Answers whether a run could write to the target, without looking at the query or the data
// source. An existing template is opened to find out whether it can be used and dropped again, as
// no `merge` is passed.
TargetCheck ReportRunner::CheckTarget(int32_t idReport, const std::string& targetPath) {
    auto report = app_->GetReport(idReport, true);
    const ExcelSettings& xl = *report->ExcelSettings();
    return checkTarget(*app_, *report, targetPath,
                       mergeSettings(*report, xl.SheetName(), xl.ReportTitle(), 16), nullptr,
                       nullptr);
}

// Goes through the checks of a run into the report's own workbook, without connecting. A problem
// that would stop the run is thrown; the returned list holds only warnings, each passed through
// the connection string's Scrub.
std::vector<RunWarning> ReportRunner::CheckReport(int32_t idReport) {
    RunWarnings warnings;
    Prepared p = prepare(*app_, app_->GetReport(idReport, true), "", 16, warnings);
    ConnectionString cs = ConnectionString::Parse(p.connection);
    std::vector<RunWarning> out = warnings.list();
    for (RunWarning& w : out) w.text = cs.Scrub(w.text);
    return out;
}

RunResult ReportRunner::RunReport(int32_t idReport, const RunOptions& options,
                                  const std::function<void(const RunProgress&)>& progress,
                                  const CancelToken& cancel) {
    // libxlsxwriter prints the workbook's numbers (widths, cached totals, every cell of the plain
    // writer) in this thread's locale; a decimal comma there makes parts no reader takes.
    CNumbers cForm;
    const auto start = Clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    // These live outside the try block because the catch block needs them. Until prepare() gives
    // the name, reportName is the id in quotes, such as '17'.
    RunWarnings warnings;
    ConnectionString cs;
    std::string reportName = quotedName(std::to_string(idReport));
    int64_t rows = 0;

    // The run is recorded before anything else is tried, so that a refused or failed run shows
    // in the history too; a report that does not exist has no history.
    std::shared_ptr<Report> stored = app_->GetReport(idReport, true);
    RunRecord history =
        app_->StartRun(idReport, stored->RowVersion(),
                       options.targetPath.empty() ? stored->FilePath() : options.targetPath);
    auto lastTouch = Clock::now();
    // A sign of life now and then, so that a run on another host that stops giving one reads
    // "did not finish"; a busy catalogue only delays it.
    auto touch = [&] {
        if (Clock::now() - lastTouch < std::chrono::seconds(30)) return;
        // Set before the attempt, so a catalogue that fails is not tried again for another 30
        // seconds.
        lastTouch = Clock::now();
        try {
            app_->TouchRun(history.id);
        } catch (const std::exception&) {
        }
    };
    // Closes the history record. The caller fills in rows, sheets and error first, and must be
    // ready for this to throw.
    auto finish = [&](RunState state, const std::vector<RunWarning>& list) {
        history.state = state;
        history.seconds = seconds();
        std::vector<RunWarningRecord> records;
        for (const RunWarning& w : list) records.push_back({w.kind, w.firstCell, w.count, w.text});
        app_->FinishRun(history, records);
    };

    RunProgress last{RunPhase::Connecting, 0, 0, 0};
    auto lastSent = Clock::time_point();
    bool sentAny = false;
    // A change of phase is sent at once, the same phase at most every 250 ms: after a send, a call
    // 100 ms later is dropped and one at 260 ms goes out. `sentAny` lets the first call through,
    // as `last` already starts at Connecting. touch() comes first so that a run without a progress
    // callback still shows life.
    auto report = [&](RunPhase phase, int64_t n, int32_t sheet) {
        touch();
        if (!progress) return;
        const auto now = Clock::now();
        const bool changed = !sentAny || phase != last.phase;
        if (!changed && now - lastSent < std::chrono::milliseconds(250)) return;
        last = RunProgress{phase, n, sheet, seconds()};
        lastSent = now;
        sentAny = true;
        progress(last);
    };

    try {
        Prepared p = prepare(*app_, stored, options.targetPath, options.maxSheets, warnings);
        history.outputPath = p.target;
        reportName = quotedName(p.report->Name());
        cs = ConnectionString::Parse(p.connection);
        removeStaleTemporaries(fs::path(p.target).parent_path().string());

        // Reads `rows` when it is called, so the message tells how many were written by then.
        auto cancelled = [&] {
            return libraryError(liberr::kCancelled, "Cancelled after " + withSeparators(rows) +
                                                        (rows == 1 ? " row." : " rows."));
        };
        // The source's own errors name the data source; the report is named here.
        auto fromSource = [&](auto&& call) {
            try {
                return call();
            } catch (const Error& e) {
                // After a cancel, whatever error the source raises is taken as its result, so the
                // run ends as cancelled and not as a failed query.
                if (e.Number() == liberr::kCancelled || cancel.IsCancelled()) throw cancelled();
                if (e.Number() == liberr::kQuery) {
                    std::string text = e.Description();
                    const std::string plain = "The query failed: ";
                    // Avoids saying it twice: "The query failed: no such table" becomes "The query
                    // of 'Sales' failed: no such table".
                    if (text.rfind(plain, 0) == 0) text = text.substr(plain.size());
                    throw withText(e, e.Number(),
                                   "The query of " + reportName + " failed: " + text);
                }
                if (e.Number() == liberr::kConnect || e.Number() == liberr::kDriverRefused ||
                    e.Number() == liberr::kNoPassword)
                    throw withText(e, e.Number(),
                                   "The report " + reportName + " cannot run: " + e.Description());
                throw;
            }
        };

        report(RunPhase::Connecting, 0, 0);
        if (cancel.IsCancelled()) throw cancelled();
        SourceOptions so;
        so.noProgressTimeout = std::chrono::seconds(options.noProgressTimeoutSeconds);
        // While the source is being opened there is no object to interrupt yet; this flag lets the
        // source notice a cancel in that time.
        so.cancelled = cancel.flag();
        std::unique_ptr<RowSource> source =
            fromSource([&] { return openRowSource(p.sourceName, p.connection, p.sql, so); });
        RowSource* raw = source.get();
        // The callback holds a plain pointer, so it must be cleared before the source is
        // destroyed. The normal path does so below; when an exception is thrown, `unhook` does,
        // because it is declared after `source` and so destroyed before it.
        cancel.setInterrupt([raw] { raw->interrupt(); });
        struct Unhook {
            const CancelToken& token;
            ~Unhook() { token.setInterrupt(nullptr); }
        } unhook{cancel};

        resolveColumns(p.plan, source->columns(), warnings);

        WriterOptions wo;
        wo.rowsPerSheet = options.rowsPerSheet;
        wo.maxSheets = options.maxSheets;
        wo.continueOnNewSheet = options.overflow == Overflow::ContinueOnNewSheet;
        wo.strict = options.strict;
        wo.tmpDir = options.workDir.empty() ? userCacheDir() : options.workDir;
        wo.fastRows = !options.plainWriter;
        wo.threads = options.writerThreads;
        OutputFile out(p.target);
        if (p.merge) {
            wo.reservedFormats = p.merge->reservedFormats();
            // Both workbooks must count days from the same start: a date's serial number differs
            // by 1462 between the 1900 and 1904 systems.
            wo.date1904 = p.merge->date1904();
            wo.tabsUnselected = !p.merge->reportSheetActive();
        }
        // With a template, the run's workbook is a step of its own, merged into the output.
        std::unique_ptr<OutputFile> generated =
            p.merge ? std::make_unique<OutputFile>(p.target) : nullptr;
        // With a template the writer fills `generated`, and only the merge writes to `out`;
        // without one it fills `out` directly.
        SheetWriter writer(generated ? generated->temporary() : out.temporary(), p.plan, wo,
                           warnings);

        report(RunPhase::Querying, 0, 1);
        // The next batch is read while this one is written.
        auto reader = std::make_unique<BatchReader>(*source);
        const RowBatch* batch = nullptr;
        while (fromSource([&] { return reader->next(batch); })) {
            if (cancel.IsCancelled()) throw cancelled();
            // Counts from the start of the run, checks and connect included, and 0 turns it off.
            // It is looked at only when a batch arrives; a wait inside the source falls under
            // noProgressTimeout.
            if (options.totalTimeoutSeconds > 0 && seconds() > options.totalTimeoutSeconds)
                throw libraryError(liberr::kQuery, "The run of " + reportName +
                                                       " took longer than " +
                                                       std::to_string(options.totalTimeoutSeconds) +
                                                       " s and was stopped; nothing was written.");
            writer.write(*batch);
            // Copied out of the writer because the catch block and the cancel message cannot reach
            // it.
            rows = writer.rows();
            report(RunPhase::Writing, rows, writer.sheets());
        }
        // The reader works on the source, so it goes first, then the callback, then the source
        // itself. The connection is thus not held open while the workbook is packed.
        reader.reset();
        if (cancel.IsCancelled()) throw cancelled();
        cancel.setInterrupt(nullptr);
        source.reset();

        report(RunPhase::Packing, rows, writer.sheets());
        // Must come before the merge, which reads the file the writer has been filling.
        writer.close();
        if (cancel.IsCancelled()) throw cancelled();
        if (p.merge) {
            p.merge->write(generated->temporary(), out.temporary(),
                           hasExtension(p.target, ".xlsm"));
            generated.reset();
            if (cancel.IsCancelled()) throw cancelled();
        }
        // The last step that can still be cancelled is behind; from here the run counts as done,
        // and a later cancel is not looked at.
        out.commit();

        RunResult result;
        result.path = p.target;
        result.rows = writer.rows();
        result.sheets = writer.sheets();
        result.reportRowVersion = p.report->RowVersion();
        result.warnings = warnings.list();
        for (RunWarning& w : result.warnings) w.text = cs.Scrub(w.text);
        result.seconds = seconds();
        result.idRun = history.id;
        history.rows = result.rows;
        history.sheets = result.sheets;
        // The workbook is already in place, so a history that cannot be updated becomes a warning;
        // left to the outer catch, it would turn a finished run into a failed one.
        try {
            finish(RunState::Done, result.warnings);
        } catch (const Error& e) {
            result.warnings.push_back(
                {"history", "", 1, "The run history could not be updated: " + e.Description()});
        }
        // Sent directly and not through `report`, whose touch() has no use once the record is
        // closed.
        if (progress)
            progress(RunProgress{RunPhase::Done, result.rows, result.sheets, result.seconds});
        if (options.openWhenDone) app_->OpenReportFile(result.path);
        return result;
    } catch (const std::exception& caught) {
        // An Error keeps its number, source and help fields; any other exception gets the number
        // of a write failure and the report's name.
        const auto* e = dynamic_cast<const Error*>(&caught);
        Error out = e ? withText(*e, e->Number(), cs.Scrub(e->Description()))
                      : libraryError(liberr::kWorkbookWrite, cs.Scrub("The run of " + reportName +
                                                                      " failed: " + caught.what()));
        history.rows = rows;
        history.errorCode = out.Number();
        history.errorText = out.Description();
        std::vector<RunWarning> list = warnings.list();
        for (RunWarning& w : list) w.text = cs.Scrub(w.text);
        // The run's own error is what the person needs to see; a history that cannot be
        // written then stays "running" until its process is gone and reads "did not finish".
        try {
            finish(out.Number() == liberr::kCancelled ? RunState::Cancelled : RunState::Failed,
                   list);
        } catch (const std::exception&) {
        }
        // Throws the scrubbed copy; a bare rethrow would pass on the original text.
        throw out;
    }
}

}  // namespace qel
