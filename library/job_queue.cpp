// The job queue of a shared catalogue: the library's rules before the store's queries
// (job_store.cpp).
#include <string>

#include "library/application.h"
#include "library/catalogue.h"
#include "library/validation.h"

namespace qel {

namespace {

// Called first in each method that reaches the queue, so a catalogue without one gives this error
// whatever the other arguments are, and the PostgreSQL-only queries are not sent to it.
void requireQueue(Store& store) {
    if (!store.sharedQueue())
        throw libraryError(liberr::kNeedsSharedCatalogue,
                           "Running reports on the team's workers needs a shared catalogue on "
                           "PostgreSQL; this catalogue is an SQLite file, so its reports run on "
                           "this desktop.");
}

std::string jobName(int64_t id) { return "Job " + std::to_string(id); }

}  // namespace

bool Application::HasJobQueue() { return catalogue_->store->sharedQueue(); }

int64_t Application::QueueReport(int32_t idReport, const std::string& target, int32_t priority,
                                 int32_t maxAttempts) {
    Catalogue& cat = *catalogue_;
    requireQueue(*cat.store);
    // The empty test must come first, since front() on an empty string is undefined. A relative
    // path would depend on the working directory of whichever process opens it.
    if (target.empty() || target.front() != '/')
        throw libraryError(liberr::kRequired,
                           "A job needs the whole path of its workbook, in a folder the workers "
                           "and the desktops share.");
    checkText("The workbook's path", target, kMaxShortText);
    // The claim raises the attempt number, so with a limit of 1 a job whose worker falls silent
    // fails at once instead of being queued again.
    if (maxAttempts < 1 || maxAttempts > 100)
        throw libraryError(liberr::kInvalidValue, "A job may be tried 1 to 100 times.");
    JobRecord job;
    job.idReport = idReport;
    job.requestedBy = cat.idCurrentUser;
    job.priority = priority;
    job.maxAttempts = maxAttempts;
    job.target = target;
    return cat.write([&] {
        auto type = cat.store->documentType(idReport);
        if (!type)
            throw libraryError(liberr::kNotFound,
                               "Report " + std::to_string(idReport) + " does not exist.");
        if (*type != 0)
            throw libraryError(liberr::kInvalidValue,
                               "Document " + std::to_string(idReport) +
                                   " is a stored document, not a report; it has no query to run.");
        // Records the report's version at the time of queueing, or 0 when the store gives no
        // stamp.
        auto stamp = cat.store->rowStamp(RowKind::Document, idReport);
        job.reportRowVersion = stamp ? stamp->version : 0;
        return cat.store->insertJob(job);
    });
}

JobRecord Application::GetJob(int64_t idJob) {
    requireQueue(*catalogue_->store);
    auto job = catalogue_->store->job(idJob);
    if (!job) throw libraryError(liberr::kNotFound, jobName(idJob) + " does not exist.");
    return *job;
}

std::vector<JobRecord> Application::GetJobs(int32_t maxJobs, bool activeOnly) {
    requireQueue(*catalogue_->store);
    // The number becomes the query's LIMIT, where PostgreSQL refuses a negative value and 0 would
    // return no rows.
    if (maxJobs <= 0)
        throw libraryError(liberr::kInvalidValue, "At least one job must be asked for.");
    return catalogue_->store->jobs(maxJobs, activeOnly);
}

JobState Application::CancelJob(int64_t idJob) {
    Catalogue& cat = *catalogue_;
    requireQueue(*cat.store);
    return cat.write([&] {
        // A queued job ends here as cancelled. A running one only gets its cancel flag set and
        // comes back as Running; its worker learns of it from BeatJob.
        auto state = cat.store->cancelJob(idJob);
        if (state) return *state;
        // The store answers nothing both for an unknown id and for an ended job, so a second
        // lookup tells which error to raise.
        if (!cat.store->job(idJob))
            throw libraryError(liberr::kNotFound, jobName(idJob) + " does not exist.");
        throw libraryError(liberr::kInvalidValue,
                           jobName(idJob) + " has ended already; there is nothing to cancel.");
    });
}

JobClaim Application::ClaimJob(const std::string& worker) {
    Catalogue& cat = *catalogue_;
    requireQueue(*cat.store);
    checkText("The worker's name", worker, kMaxShortText);
    // The claim needs all its statements in one transaction, because its row locks and the
    // source's advisory lock last only until that ends. The default limit applies to sources that
    // have none of their own.
    return cat.write([&] { return cat.store->claimJob(worker, kDefaultSourceJobLimit); });
}

std::optional<bool> Application::BeatJob(const JobRecord& job, int64_t rows) {
    Catalogue& cat = *catalogue_;
    requireQueue(*cat.store);
    // True asks the worker to stop, false lets it go on, and nothing means the job is no longer
    // running under this worker and attempt. After a requeue and a new claim, a beat for attempt 1
    // no longer matches attempt 2.
    return cat.write([&] { return cat.store->beatJob(job.id, job.worker, job.attempt, rows); });
}

bool Application::FinishJob(const JobRecord& job) {
    Catalogue& cat = *catalogue_;
    requireQueue(*cat.store);
    // The store writes the given state together with a finish time, so a queued or running state
    // must not get through.
    if (job.state != JobState::Done && job.state != JobState::Failed &&
        job.state != JobState::Cancelled)
        throw libraryError(liberr::kInvalidValue, "A finished job is done, failed or cancelled.");
    JobRecord kept = job;
    kept.errorText = storableText(job.errorText, kMaxShortText);
    // False when the worker no longer holds this attempt; the row is then left as it is.
    return cat.write([&] { return cat.store->finishJob(kept); });
}

bool Application::GiveBackJob(const JobRecord& job) {
    Catalogue& cat = *catalogue_;
    requireQueue(*cat.store);
    // Undoes the attempt the claim counted, from 1 back to 0, so handing a job back uses up no
    // try. If a cancel was requested, the job ends as cancelled and keeps its number.
    return cat.write([&] { return cat.store->giveBackJob(job.id, job.worker, job.attempt); });
}

int32_t Application::RequeueStaleJobs(int32_t staleSeconds) {
    Catalogue& cat = *catalogue_;
    requireQueue(*cat.store);
    // With 0 the cutoff would be the present moment, and jobs with a heartbeat just written would
    // count as stale.
    if (staleSeconds <= 0)
        throw libraryError(liberr::kInvalidValue, "The heartbeat limit is at least 1 s.");
    // The number covers every stale job handled, including those that ended as failed or
    // cancelled, not just those queued again.
    return cat.write([&] { return cat.store->requeueStaleJobs(staleSeconds); });
}

int32_t Application::GetSourceJobLimit(int32_t idDataSource) {
    requireQueue(*catalogue_->store);
    // An id without a stored limit gives the default, and so does an id that names no data source.
    return catalogue_->store->sourceJobLimit(idDataSource).value_or(kDefaultSourceJobLimit);
}

void Application::SetSourceJobLimit(int32_t idDataSource, int32_t limit) {
    Catalogue& cat = *catalogue_;
    requireQueue(*cat.store);
    if (limit < 0 || limit > 1000)
        throw libraryError(liberr::kInvalidValue,
                           "A data source may run 1 to 1,000 jobs at once (0: the default, " +
                               std::to_string(kDefaultSourceJobLimit) + ").");
    cat.write([&] {
        if (!cat.store->dataSource(idDataSource))
            throw libraryError(liberr::kNotFound,
                               "Data source " + std::to_string(idDataSource) + " does not exist.");
        // 0 removes the stored limit, so the default applies again. Stored as a number, 0 would
        // keep the source's jobs from ever being claimed, since no running count is below it.
        cat.store->setSourceJobLimit(idDataSource,
                                     limit == 0 ? std::nullopt : std::optional<int32_t>(limit));
    });
}

// Must come before WaitForJobNews on the same store: PostgreSQL delivers notifications only to
// sessions already listening, so jobs queued earlier have to be found by a claim.
void Application::ListenForJobs() {
    requireQueue(*catalogue_->store);
    catalogue_->store->listenForJobs();
}

bool Application::WaitForJobNews(std::chrono::milliseconds timeout) {
    requireQueue(*catalogue_->store);
    // The channel also carries news of cancelled and finished jobs, so news does not prove that a
    // job is waiting; ClaimJob settles that.
    return catalogue_->store->waitForJobNews(timeout);
}

}  // namespace qel
