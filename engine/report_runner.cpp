#include "engine/report_runner.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "engine/output_file.h"
#include "engine/row_source.h"
#include "engine/sheet_writer.h"
#include "engine/template_check.h"
#include "library/application.h"
#include "library/connection_string.h"

namespace qel {

namespace fs = std::filesystem;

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

struct Prepared {
    std::shared_ptr<Report> report;
    SheetPlan plan;
    std::string sql;
    std::string sourceName;
    std::string connection;
    std::string target;
};

std::string quotedName(const std::string& name) { return "'" + name + "'"; }

// Everything a run checks before it connects.
Prepared prepare(Application& app, int32_t idReport, const std::string& targetPath,
                 RunWarnings& warnings) {
    Prepared p;
    p.report = app.GetReport(idReport, true);
    const std::string name = quotedName(p.report->Name());
    if (p.report->DocumentType() != 0)
        throw libraryError(liberr::kInvalidValue,
                           name + " is a stored document, not a report; it has no query to run.");
    p.plan = planSheet(*p.report, warnings);
    auto data = p.report->DataSettings();
    if (!data || !data->Query() ||
        data->Query()->SQLString().find_first_not_of(" \t\r\n") == std::string::npos)
        throw libraryError(liberr::kQuery, "The report " + name + " has no query to run.");
    if (!data->DataSource() || data->DataSource()->ConnectionString().empty())
        throw libraryError(liberr::kConnect, "The report " + name + " has no data source.");
    p.sql = data->Query()->SQLString();
    p.sourceName = data->DataSource()->Name();
    p.connection = data->DataSource()->ConnectionString();

    const bool ownFile = targetPath.empty();
    p.target = ownFile ? p.report->FilePath() : targetPath;
    if (p.target.empty())
        throw libraryError(
            liberr::kRequired,
            "The report " + name + " names no workbook to write; run to a new file.");
    if (ownFile && app.IsReportLocked(idReport))
        throw libraryError(liberr::kLocked,
                           "The report " + name +
                               " is checked out by someone else, so its workbook " + p.target +
                               " is theirs to refresh; run to a new file.");
    fs::path target = fs::absolute(p.target);
    p.target = target.string();
    fs::path dir = target.parent_path();
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        throw libraryError(
            liberr::kWorkbookWrite,
            "The folder " + dir.string() + " of the workbook " + p.target + " does not exist.");
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        throw libraryError(liberr::kWorkbookWrite,
                           "The folder " + dir.string() + " cannot be written, so the workbook " +
                               p.target + " cannot be replaced; run to a new file.");
    if (fs::exists(dir / (".~lock." + target.filename().string() + "#"), ec))
        throw libraryError(liberr::kWorkbookWrite,
                           "The workbook " + p.target +
                               " is open in another program; close it there "
                               "or run to a new file.");
    std::string why;
    switch (inspectWorkbook(p.target, idReport, &why)) {
        case WorkbookState::Missing:
        case WorkbookState::Empty:
        case WorkbookState::EngineOutput:
            break;
        case WorkbookState::HasContent:
        case WorkbookState::NotAWorkbook:
            throw libraryError(liberr::kTemplate, "The workbook at " + p.target +
                                                      " has content the engine cannot keep yet (" +
                                                      why + "); run to a new file.");
    }
    return p;
}

Error withText(const Error& e, int32_t number, const std::string& text) {
    return Error(number, text, e.Source(), e.HelpFile(), e.HelpContext());
}

}  // namespace

ReportRunner::ReportRunner(std::shared_ptr<Application> app) : app_(std::move(app)) {}

std::vector<RunWarning> ReportRunner::CheckReport(int32_t idReport) {
    RunWarnings warnings;
    Prepared p = prepare(*app_, idReport, "", warnings);
    ConnectionString cs = ConnectionString::Parse(p.connection);
    std::vector<RunWarning> out = warnings.list();
    for (RunWarning& w : out) w.text = cs.Scrub(w.text);
    return out;
}

RunResult ReportRunner::RunReport(int32_t idReport, const RunOptions& options,
                                  const std::function<void(const RunProgress&)>& progress,
                                  const CancelToken& cancel) {
    const auto start = Clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    RunWarnings warnings;
    ConnectionString cs;
    std::string reportName = quotedName(std::to_string(idReport));
    int64_t rows = 0;

    RunProgress last{RunPhase::Connecting, 0, 0, 0};
    auto lastSent = Clock::time_point();
    bool sentAny = false;
    auto report = [&](RunPhase phase, int64_t n, int32_t sheet) {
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
        Prepared p = prepare(*app_, idReport, options.targetPath, warnings);
        reportName = quotedName(p.report->Name());
        cs = ConnectionString::Parse(p.connection);
        removeStaleTemporaries(fs::path(p.target).parent_path().string());

        auto cancelled = [&] {
            return libraryError(liberr::kCancelled, "Cancelled after " + withSeparators(rows) +
                                                        (rows == 1 ? " row." : " rows."));
        };
        // The source's own errors name the data source; the report is named here.
        auto fromSource = [&](auto&& call) {
            try {
                return call();
            } catch (const Error& e) {
                if (e.Number() == liberr::kCancelled || cancel.IsCancelled()) throw cancelled();
                if (e.Number() == liberr::kQuery) {
                    std::string text = e.Description();
                    const std::string plain = "The query failed: ";
                    if (text.rfind(plain, 0) == 0) text = text.substr(plain.size());
                    throw withText(e, e.Number(),
                                   "The query of " + reportName + " failed: " + text);
                }
                if (e.Number() == liberr::kConnect || e.Number() == liberr::kDriverRefused)
                    throw withText(e, e.Number(),
                                   "The report " + reportName + " cannot run: " + e.Description());
                throw;
            }
        };

        report(RunPhase::Connecting, 0, 0);
        if (cancel.IsCancelled()) throw cancelled();
        SourceOptions so;
        so.noProgressTimeout = std::chrono::seconds(options.noProgressTimeoutSeconds);
        so.cancelled = cancel.flag();
        std::unique_ptr<RowSource> source =
            fromSource([&] { return openRowSource(p.sourceName, p.connection, p.sql, so); });
        RowSource* raw = source.get();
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
        OutputFile out(p.target);
        SheetWriter writer(out.temporary(), p.plan, wo, warnings);

        report(RunPhase::Querying, 0, 1);
        RowBatch batch;
        while (fromSource([&] { return source->next(batch); })) {
            if (cancel.IsCancelled()) throw cancelled();
            if (options.totalTimeoutSeconds > 0 && seconds() > options.totalTimeoutSeconds)
                throw libraryError(liberr::kQuery, "The run of " + reportName +
                                                       " took longer than " +
                                                       std::to_string(options.totalTimeoutSeconds) +
                                                       " s and was stopped; nothing was written.");
            writer.write(batch);
            rows = writer.rows();
            report(RunPhase::Writing, rows, writer.sheets());
        }
        if (cancel.IsCancelled()) throw cancelled();
        cancel.setInterrupt(nullptr);
        source.reset();

        report(RunPhase::Packing, rows, writer.sheets());
        writer.close();
        if (cancel.IsCancelled()) throw cancelled();
        out.commit();
        rememberOutput(p.target, idReport);

        RunResult result;
        result.path = p.target;
        result.rows = writer.rows();
        result.sheets = writer.sheets();
        result.reportRowVersion = p.report->RowVersion();
        result.warnings = warnings.list();
        for (RunWarning& w : result.warnings) w.text = cs.Scrub(w.text);
        result.seconds = seconds();
        if (progress)
            progress(RunProgress{RunPhase::Done, result.rows, result.sheets, result.seconds});
        if (options.openWhenDone) app_->OpenReportFile(result.path);
        return result;
    } catch (const Error& e) {
        throw withText(e, e.Number(), cs.Scrub(e.Description()));
    } catch (const std::exception& e) {
        throw libraryError(liberr::kWorkbookWrite,
                           cs.Scrub("The run of " + reportName + " failed: " + e.what()));
    }
}

}  // namespace qel
