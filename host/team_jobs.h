#pragma once
// The jobs of the team's workers as the window lists them, without the window: a report queued
// for the workers (its workbook checked as a run checks it), the queue's jobs newest first as the
// texts of the list's columns, Cancel, and the workbooks of the jobs this desktop queued opened
// when they are done. Only a shared catalogue (PostgreSQL) has a queue; on another every action
// says that a shared catalogue is needed.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library/records.h"

namespace qel {
class Application;
class Runtime;
}  // namespace qel

namespace qel::host {

// "queued", "running", "done", "failed", "cancelled".
std::string jobStateText(JobState state);
// Where a job is, or how it ended, in one line: "1,234 rows so far", "50 rows on 1 sheet in
// 0.3 s, 0 warnings: /shared/Sales.xlsx", the error.
std::string jobResultText(const JobRecord& job);
// A job's time (seconds since 1970) in local time as the lists show it, "2024-05-01 14:03:09";
// empty for none.
std::string jobTimeText(double epoch);

struct JobRow {
    JobRecord job;
    std::vector<std::string> cells;  // in the order of jobColumns()
};

// Job, State, Report, Asked, Worker, Progress or result.
const std::vector<std::string>& jobColumns();

class TeamJobs {
  public:
    // `address` is the catalogue's, for the connection that hears the queue's news.
    TeamJobs(Runtime& rt, std::string address);
    ~TeamJobs();

    // True on a shared catalogue.
    bool available();
    // Queues a run of the report into its workbook; a workbook the run could not write, or a
    // catalogue without a queue, is said in a message and queues nothing. The job's id.
    std::optional<int64_t> queue(int32_t idReport, const std::string& reportName);

    // Reads the jobs again; a library error is shown and leaves the list as it was.
    void reload();
    const std::vector<JobRow>& rows() const { return rows_; }
    // Cancels the job of the row (asks a running one to stop); false when it could not be.
    bool cancel(size_t row);
    // True when news of the queue came since the last look (a job queued, ended, asked to
    // stop); never waits.
    bool newsCame();
    // The jobs queued here that ended since the last call, after a reload; those done have their
    // workbook opened for the person (through the library's launcher).
    std::vector<JobRecord> takeEnded();

  private:
    Runtime& rt_;
    std::string address_;
    std::shared_ptr<Application> listener_;  // its own connection, listening
    std::vector<JobRow> rows_;
    std::set<int64_t> mine_;  // queued here and not yet seen ended
};

}  // namespace qel::host
