/*
 * Reads the runs of one report from the library and turns each into display texts, keeping the
 * record beside them for the actions. The constructor and reload fill the rows; openWorkbook and
 * showWarnings take an index into those rows, so an index is good only until the next reload.
 * Library calls go through Trapped, and a false result from it ends the action.
 */
#include "host/run_history_list.h"

#include <cstdio>
#include <filesystem>

#include "common/modMain.h"
#include "common/runtime.h"
#include "engine/run_warnings.h"
#include "host/catalogue_tree.h"
#include "host/host_session.h"
#include "library/application.h"

namespace qel::host {

namespace {

std::string seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", s);
    return buf;
}

std::string quotedName(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

std::string runStateText(RunState state) {
    switch (state) {
        case RunState::Running:
            return "running";
        case RunState::Done:
            return "done";
        case RunState::Failed:
            return "failed";
        case RunState::Cancelled:
            return "cancelled";
        case RunState::DidNotFinish:
            return "did not finish";
    }
    return "";
}

const std::vector<std::string>& runHistoryColumns() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<std::string> columns = {"Started",  "User",    "Result",   "Rows",
                                                     "Sheets",   "Seconds", "Warnings", "Error",
                                                     "Workbook", "Version"};
    return columns;
}

RunHistoryList::RunHistoryList(Runtime& rt, int32_t idReport, std::string reportName)
    : rt_(rt), idReport_(idReport), reportName_(std::move(reportName)) {
    reload();
}

void RunHistoryList::reload() {
    rows_.clear();
    std::vector<RunRecord> runs;
    if (!Trapped(rt_, "RunHistory()", [&] { runs = rt_.app().GetRunHistory(idReport_); })) return;
    for (RunRecord& r : runs) {
        RunHistoryRow row;
        // Done, failed and cancelled runs have final figures, so a zero is shown as "0". For the
        // other states the figures stay blank, except a row count that is already above zero.
        const bool finished = r.state != RunState::Running && r.state != RunState::DidNotFinish;
        row.cells = {
            rt_.regional().formatGeneralDate(r.started),
            fullName(r.userFirstName.value_or(""), r.userLastName.value_or("")),
            runStateText(r.state),
            finished || r.rows ? withSeparators(r.rows) : "",
            finished ? std::to_string(r.sheets) : "",
            finished ? seconds(r.seconds) : "",
            finished ? std::to_string(r.warnings) : "",
            r.errorCode ? std::to_string(r.errorCode) : "",
            r.errorText,
            r.outputPath,
            std::to_string(r.reportRowVersion),
        };
        // Moved only after the cells are built, since they read from r.
        row.run = std::move(r);
        rows_.push_back(std::move(row));
    }
}

bool RunHistoryList::openWorkbook(size_t row) {
    if (row >= rows_.size()) return false;
    const RunRecord& r = rows_[row].run;
    std::error_code ec;
    // The error_code form of exists does not throw; a path that cannot be checked counts as not
    // there. The state is tested first, so a failed run gets the "wrote no workbook" message even
    // if it has a path.
    if (r.state != RunState::Done || r.outputPath.empty() ||
        !std::filesystem::exists(r.outputPath, ec)) {
        rt_.desktop().msgBox(
            r.state != RunState::Done
                ? "This run of " + quotedName(reportName_) + " wrote no workbook."
                : "The workbook " + r.outputPath + " of this run is not there (any more).",
            mb::kOKOnly | mb::kExclamation, kAppTitle);
        return false;
    }
    return Trapped(rt_, "OpenWorkbook()", [&] { rt_.app().OpenReportFile(r.outputPath); });
}

void RunHistoryList::showWarnings(size_t row) {
    // An index past the end is ignored without a message, so a caller need not check for an empty
    // list.
    if (row >= rows_.size()) return;
    std::vector<RunWarningRecord> warnings;
    if (!Trapped(rt_, "RunWarnings()",
                 [&] { warnings = rt_.app().GetRunWarnings(rows_[row].run.id); }))
        return;
    std::string text;
    if (warnings.empty()) {
        text = "This run of " + quotedName(reportName_) + " gave no warnings.";
    } else {
        text = "Warnings of the run of " + quotedName(reportName_) + ":\n";
        for (const RunWarningRecord& w : warnings) text += "\n" + w.text;
    }
    rt_.desktop().msgBox(text, mb::kOKOnly | mb::kInformation, kAppTitle);
}

}  // namespace qel::host
