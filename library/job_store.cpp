// The job queue's queries. They are PostgreSQL's (row locks passed over with SKIP LOCKED,
// advisory locks, news between connections): the Application calls them only where the store
// says it keeps a shared queue.
//
// The claim is one short transaction. The first statement takes a few due jobs whose data source
// is under its limit, locking their rows and passing over rows another worker holds, so workers
// never take the same job and never wait on each other. A job with a data source is then taken
// only under that source's advisory transaction lock, tried without waiting, with the running
// jobs of the source counted again: two workers cannot both see the last free place of a source,
// since the second to get the lock counts after the first one's commit. A source whose lock
// another worker holds at that moment is passed over too, and the claim says so, so that the
// worker tries again at once rather than after its idle wait.
#include <string>

#include "library/library_error.h"
#include "library/sql_store.h"

namespace qel {

namespace {

using Rows = std::unique_ptr<SqlRows>;

// The news channel of this catalogue: a database may hold several catalogues, one per schema,
// and channels are the database's.
constexpr const char* kChannel =
    "'qeldocprop_jobs_' || left(md5(coalesce(current_schema(), '')), 12)";

void notify(SqlConnection& db, const char* what) {
    db.query(std::string("SELECT pg_notify(") + kChannel + ", ?1)", {what});
}

const char* stateCode(JobState state) {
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
    return "failed";
}

JobState stateOf(std::string_view code) {
    if (code == "queued") return JobState::Queued;
    if (code == "running") return JobState::Running;
    if (code == "done") return JobState::Done;
    if (code == "cancelled") return JobState::Cancelled;
    return JobState::Failed;
}

constexpr const char* kJobColumns =
    "SELECT j.id, j.report_id, coalesce(d.name, ''), j.report_row_version,"
    " coalesce(j.requested_by, 0), extract(epoch FROM j.requested_at),"
    " extract(epoch FROM j.run_after), j.priority, j.state, j.attempt, j.max_attempts,"
    " coalesce(j.worker, ''), coalesce(extract(epoch FROM j.heartbeat_at), 0),"
    " j.cancel_requested::int, j.target, coalesce(j.data_source_id, 0), j.row_count, j.sheets,"
    " j.seconds, j.warnings, j.error_code, j.error_text, coalesce(j.run_id, 0),"
    " coalesce(extract(epoch FROM j.finished_at), 0), j.progress_rows "
    "FROM report_jobs j LEFT JOIN documents d ON d.id = j.report_id ";

JobRecord jobAt(const SqlRows& r) {
    JobRecord j;
    j.id = r.integer(0);
    j.idReport = static_cast<int32_t>(r.integer(1));
    j.reportName = std::string(r.text(2));
    j.reportRowVersion = r.integer(3);
    j.requestedBy = static_cast<int32_t>(r.integer(4));
    j.requestedAt = r.real(5);
    j.runAfter = r.real(6);
    j.priority = static_cast<int32_t>(r.integer(7));
    j.state = stateOf(r.text(8));
    j.attempt = static_cast<int32_t>(r.integer(9));
    j.maxAttempts = static_cast<int32_t>(r.integer(10));
    j.worker = std::string(r.text(11));
    j.heartbeatAt = r.real(12);
    j.cancelRequested = r.integer(13) != 0;
    j.target = std::string(r.text(14));
    j.idDataSource = static_cast<int32_t>(r.integer(15));
    j.rows = r.integer(16);
    j.sheets = static_cast<int32_t>(r.integer(17));
    j.seconds = r.real(18);
    j.warnings = static_cast<int32_t>(r.integer(19));
    j.errorCode = static_cast<int32_t>(r.integer(20));
    j.errorText = std::string(r.text(21));
    j.idRun = r.integer(22);
    j.finishedAt = r.real(23);
    j.progressRows = r.integer(24);
    return j;
}

SqlValue idOrNull(int64_t id) { return id > 0 ? SqlValue(id) : SqlValue(); }

}  // namespace

bool SqlStore::sharedQueue() { return db_->shared(); }

int64_t SqlStore::insertJob(const JobRecord& job) {
    Rows r = db_->query(
        "INSERT INTO report_jobs (report_id, report_row_version, requested_by, run_after,"
        " priority, max_attempts, target) VALUES (?1, ?2, ?3, CASE WHEN CAST(?4 AS double "
        "precision) > 0 THEN to_timestamp(CAST(?4 AS double precision)) ELSE now() END, ?5, ?6,"
        " ?7) RETURNING id",
        {job.idReport, job.reportRowVersion, idOrNull(job.requestedBy), job.runAfter, job.priority,
         job.maxAttempts, job.target});
    const int64_t id = r->next() ? r->integer(0) : 0;
    if (id <= 0) throw libraryError(liberr::kCatalogue, "The job was not queued.");
    notify(*db_, "queued");
    return id;
}

std::optional<JobRecord> SqlStore::job(int64_t id) {
    Rows r = db_->query(std::string(kJobColumns) + "WHERE j.id = ?1", {id});
    if (!r->next()) return std::nullopt;
    return jobAt(*r);
}

std::vector<JobRecord> SqlStore::jobs(int32_t limit, bool activeOnly) {
    Rows r = db_->query(std::string(kJobColumns) +
                            "WHERE (?2 = 0 OR j.state IN ('queued', 'running')) "
                            "ORDER BY j.id DESC LIMIT ?1",
                        {limit, activeOnly ? 1 : 0});
    std::vector<JobRecord> out;
    while (r->next()) out.push_back(jobAt(*r));
    return out;
}

std::optional<JobState> SqlStore::cancelJob(int64_t id) {
    Rows r = db_->query(
        "UPDATE report_jobs SET cancel_requested = true,"
        " finished_at = CASE WHEN state = 'queued' THEN now() ELSE finished_at END,"
        " state = CASE WHEN state = 'queued' THEN 'cancelled' ELSE state END"
        " WHERE id = ?1 AND state IN ('queued', 'running') RETURNING state",
        {id});
    if (!r->next()) return std::nullopt;
    const JobState state = stateOf(r->text(0));
    notify(*db_, "cancel");
    return state;
}

JobClaim SqlStore::claimJob(const std::string& worker, int32_t defaultSourceLimit) {
    // Due jobs, first by priority, then by time, whose source (if any) is under its limit as
    // far as this statement sees; the rows other claims hold are passed over.
    Rows candidates = db_->query(
        "SELECT j.id, coalesce(d.ds_id, 0) FROM report_jobs j"
        " LEFT JOIN report_data d ON d.report_id = j.report_id AND d.has_data_source <> 0"
        " WHERE j.state = 'queued' AND j.run_after <= now()"
        " AND (coalesce(d.ds_id, 0) = 0 OR (SELECT count(*) FROM report_jobs r"
        "  WHERE r.state = 'running' AND r.data_source_id = d.ds_id) < coalesce((SELECT"
        "  l.max_running FROM data_source_job_limits l WHERE l.data_source_id = d.ds_id), ?1))"
        " ORDER BY j.priority DESC, j.run_after, j.id LIMIT 8 FOR UPDATE OF j SKIP LOCKED",
        {defaultSourceLimit});
    std::vector<std::pair<int64_t, int32_t>> found;
    while (candidates->next())
        found.emplace_back(candidates->integer(0), static_cast<int32_t>(candidates->integer(1)));
    candidates.reset();

    JobClaim claim;
    for (const auto& [id, source] : found) {
        if (source > 0) {
            Rows locked = db_->query(
                "SELECT pg_try_advisory_xact_lock(hashtext('qeldocprop jobs ' ||"
                " coalesce(current_schema(), '')), ?1)::int",
                {source});
            if (!locked->next() || locked->integer(0) == 0) {
                claim.contended = true;
                continue;
            }
            Rows room = db_->query(
                "SELECT ((SELECT count(*) FROM report_jobs WHERE state = 'running' AND"
                " data_source_id = ?1) < coalesce((SELECT max_running FROM data_source_job_limits"
                " WHERE data_source_id = ?1), ?2))::int",
                {source, defaultSourceLimit});
            if (!room->next() || room->integer(0) == 0) continue;
        }
        const int64_t taken = db_->execute(
            "UPDATE report_jobs SET state = 'running', worker = ?2, attempt = attempt + 1,"
            " heartbeat_at = now(), data_source_id = ?3, progress_rows = 0 WHERE id = ?1",
            {id, worker, source > 0 ? SqlValue(source) : SqlValue()});
        if (taken == 0) continue;
        claim.job = job(id);
        claim.contended = false;
        return claim;
    }
    return claim;
}

std::optional<bool> SqlStore::beatJob(int64_t id, const std::string& worker, int32_t attempt,
                                      int64_t rows) {
    Rows r = db_->query(
        "UPDATE report_jobs SET heartbeat_at = now(), progress_rows = ?4 WHERE id = ?1 AND"
        " state = 'running' AND worker = ?2 AND attempt = ?3 RETURNING cancel_requested::int",
        {id, worker, attempt, rows});
    if (!r->next()) return std::nullopt;
    return r->integer(0) != 0;
}

bool SqlStore::finishJob(const JobRecord& job) {
    const int64_t changed = db_->execute(
        "UPDATE report_jobs SET state = ?4, row_count = ?5, progress_rows = ?5, sheets = ?6,"
        " seconds = ?7, warnings = ?8, error_code = ?9, error_text = ?10, run_id = ?11,"
        " heartbeat_at = now(), finished_at = now(), data_source_id = NULL"
        " WHERE id = ?1 AND state = 'running' AND worker = ?2 AND attempt = ?3",
        {job.id, job.worker, job.attempt, stateCode(job.state), job.rows, job.sheets, job.seconds,
         job.warnings, job.errorCode, job.errorText, idOrNull(job.idRun)});
    if (changed == 0) return false;
    notify(*db_, "done");
    return true;
}

bool SqlStore::giveBackJob(int64_t id, const std::string& worker, int32_t attempt) {
    const int64_t changed = db_->execute(
        "UPDATE report_jobs SET"
        " state = CASE WHEN cancel_requested THEN 'cancelled' ELSE 'queued' END,"
        " finished_at = CASE WHEN cancel_requested THEN now() END,"
        " attempt = CASE WHEN cancel_requested THEN attempt ELSE attempt - 1 END,"
        " worker = CASE WHEN cancel_requested THEN worker END,"
        " heartbeat_at = NULL, data_source_id = NULL, progress_rows = 0"
        " WHERE id = ?1 AND state = 'running' AND worker = ?2 AND attempt = ?3",
        {id, worker, attempt});
    if (changed == 0) return false;
    notify(*db_, "queued");
    return true;
}

int32_t SqlStore::requeueStaleJobs(int32_t staleSeconds) {
    // Every SET reads the row as it was, so the three outcomes are decided on the same values.
    Rows r = db_->query(
        "UPDATE report_jobs SET"
        " state = CASE WHEN cancel_requested THEN 'cancelled'"
        "  WHEN attempt < max_attempts THEN 'queued' ELSE 'failed' END,"
        " error_code = CASE WHEN NOT cancel_requested AND attempt >= max_attempts THEN ?2"
        "  ELSE error_code END,"
        " error_text = CASE WHEN NOT cancel_requested AND attempt >= max_attempts THEN"
        "  'The worker ' || coalesce(worker, '') || ' stopped giving signs of life; the job was"
        " tried ' || attempt || ' time(s), as often as it may be.' ELSE error_text END,"
        " finished_at = CASE WHEN cancel_requested OR attempt >= max_attempts THEN now() END,"
        " worker = CASE WHEN cancel_requested OR attempt >= max_attempts THEN worker END,"
        " heartbeat_at = NULL, data_source_id = NULL, progress_rows = 0"
        " WHERE state = 'running' AND heartbeat_at < now() - make_interval(secs => ?1)"
        " RETURNING state",
        {staleSeconds, liberr::kWorkerLost});
    int32_t n = 0;
    bool ended = false, queued = false;
    while (r->next()) {
        ++n;
        (r->text(0) == "queued" ? queued : ended) = true;
    }
    r.reset();
    if (queued) notify(*db_, "queued");
    if (ended) notify(*db_, "done");
    return n;
}

std::optional<int32_t> SqlStore::sourceJobLimit(int32_t idDataSource) {
    Rows r = db_->query("SELECT max_running FROM data_source_job_limits WHERE data_source_id = ?1",
                        {idDataSource});
    if (!r->next()) return std::nullopt;
    return static_cast<int32_t>(r->integer(0));
}

void SqlStore::setSourceJobLimit(int32_t idDataSource, std::optional<int32_t> limit) {
    if (!limit) {
        db_->execute("DELETE FROM data_source_job_limits WHERE data_source_id = ?1",
                     {idDataSource});
        return;
    }
    db_->execute(
        "INSERT INTO data_source_job_limits (data_source_id, max_running) VALUES (?1, ?2)"
        " ON CONFLICT (data_source_id) DO UPDATE SET max_running = excluded.max_running",
        {idDataSource, *limit});
}

void SqlStore::listenForJobs() {
    Rows r = db_->query(std::string("SELECT ") + kChannel, {});
    if (!r->next()) throw libraryError(liberr::kCatalogue, "The catalogue names no news channel.");
    const std::string channel(r->text(0));
    r.reset();
    db_->listen(channel);
}

bool SqlStore::waitForJobNews(std::chrono::milliseconds timeout) {
    return db_->waitForNews(timeout);
}

}  // namespace qel
