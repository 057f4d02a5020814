#pragma once
// The run history of a report as the window lists it, without the window: its runs newest
// first, each as the texts of the list's columns, and the actions on a run (open its workbook,
// show its warnings).
#include <cstdint>
#include <string>
#include <vector>

#include "library/records.h"

namespace qel {
class Runtime;
}

namespace qel::host {

// "done", "failed", "cancelled", "running", "did not finish".
std::string runStateText(RunState state);

struct RunHistoryRow {
    RunRecord run;
    // In the order of runHistoryColumns().
    std::vector<std::string> cells;
};

// Started, User, Result, Rows, Sheets, Seconds, Warnings, Code, Error, Workbook, Version.
const std::vector<std::string>& runHistoryColumns();

class RunHistoryList {
  public:
    // Reads the runs of the report; a library error is shown and leaves the list empty.
    RunHistoryList(Runtime& rt, int32_t idReport, std::string reportName);

    const std::string& reportName() const { return reportName_; }
    const std::vector<RunHistoryRow>& rows() const { return rows_; }
    void reload();

    // The run's workbook through the library's launcher; a workbook that is gone is said so.
    bool openWorkbook(size_t row);
    // The run's warnings, each kind once with its count and first cell.
    void showWarnings(size_t row);

  private:
    Runtime& rt_;
    int32_t idReport_;
    std::string reportName_;
    std::vector<RunHistoryRow> rows_;
};

}  // namespace qel::host
