/*
 * Carries out one job queue command from the command line on a shared catalogue: list the jobs,
 * cancel one, limit the running jobs of a data source, or queue a report and perhaps wait for its
 * end. The catalogue is opened and the user set before the first option that applies is acted on,
 * and queueing comes last. Results go to out, while progress and failures go to err, and the
 * returned number serves as the exit code. Exceptions from any step meet in one handler, so the
 * helpers don't catch their own.
 */
#include "host/queue_command.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "engine/report_runner.h"
#include "host/team_jobs.h"
#include "library/application.h"
#include "library/catalogue_address.h"
#include "library/library_error.h"
#include "toolkit/settings.h"

namespace qel::host {

namespace {

// A report named Sales with id 7 gives 'Sales' (7); without a name it gives report (7).
std::string reportOf(const JobRecord& j) {
    return (j.reportName.empty() ? std::string("report") : "'" + j.reportName + "'") + " (" +
           std::to_string(j.idReport) + ")";
}

int listJobs(Application& app, std::FILE* out) {
    std::fprintf(out, "JOB\tSTATE\tREPORT\tASKED\tWORKER\tRESULT\n");
    for (const JobRecord& j : app.GetJobs(200))
        std::fprintf(out, "%lld\t%s\t%s\t%s\t%s\t%s\n", static_cast<long long>(j.id),
                     jobStateText(j.state).c_str(), reportOf(j).c_str(),
                     jobTimeText(j.requestedAt).c_str(), j.worker.c_str(),
                     jobResultText(j).c_str());
    std::fflush(out);
    return 0;
}

// Waits for the job's end: news from the catalogue, with a look now and then besides.
int waitForJob(Application& app, int64_t id, std::FILE* out, std::FILE* err,
               const CancelToken& cancel) {
    // Listening starts before the first read, so that a change just after that read can still end
    // the wait early.
    app.ListenForJobs();
    std::string last;
    for (;;) {
        JobRecord j = app.GetJob(id);
        const std::string line = jobStateText(j.state) + ": " + jobResultText(j);
        if (j.state == JobState::Done || j.state == JobState::Failed ||
            j.state == JobState::Cancelled) {
            std::fprintf(out, "Job %lld %s\n", static_cast<long long>(id), line.c_str());
            std::fflush(out);
            // Done gives 0, Cancelled 130 and Failed 1.
            return j.state == JobState::Done ? 0 : j.state == JobState::Cancelled ? 130 : 1;
        }
        // A state is told only when its text differs from the last one, so repeated looks at an
        // unchanged job print nothing.
        if (line != last)
            std::fprintf(err, "Job %lld %s\n", static_cast<long long>(id), line.c_str());
        std::fflush(err);
        last = line;
        // Up to 20 waits of 250 ms: without news the job is read again after about 5 seconds, and
        // a cancel is noticed between two waits.
        for (int i = 0; i < 20 && !cancel.IsCancelled(); ++i)
            if (app.WaitForJobNews(std::chrono::milliseconds(250))) break;
        if (cancel.IsCancelled()) {
            std::fprintf(err,
                         "qeldocprop: stopped waiting; job %lld goes on (--cancel-job %lld "
                         "cancels it)\n",
                         static_cast<long long>(id), static_cast<long long>(id));
            return 130;
        }
    }
}

}  // namespace

int queueCommand(const Options& options, std::FILE* out, std::FILE* err,
                 const CancelToken& cancel) {
    // Without an address the default is an SQLite one, which is refused below.
    const std::string address =
        options.address.empty() ? "sqlite:" + defaultCataloguePath() : options.address;
    try {
        // An SQLite catalogue is refused before it is opened, so that none is made for it.
        const bool sqlite = address.rfind("sqlite:", 0) == 0;
        OpenedCatalogue catalogue;
        if (!sqlite) catalogue = openCatalogue(address);
        // For SQLite the catalogue is still empty here; testing sqlite first keeps app from being
        // used.
        if (sqlite || !catalogue.app->HasJobQueue())
            throw libraryError(liberr::kNeedsSharedCatalogue,
                               "The catalogue " + shownCatalogueAddress(address) +
                                   " is an SQLite file: running reports on the team's workers "
                                   "needs a shared catalogue on PostgreSQL (postgresql://...).");
        Application& app = *catalogue.app;
        IniSettingsStore settings;
        if (auto user = chosenUser(app, settings, options.user)) app.setIdCurrentUser(*user);

        if (options.listJobs) return listJobs(app, out);
        if (options.cancelJob) {
            const JobState after = app.CancelJob(*options.cancelJob);
            std::fprintf(out, "Job %lld %s\n", static_cast<long long>(*options.cancelJob),
                         after == JobState::Cancelled ? "cancelled"
                                                      : "asked to stop; its worker stops it now");
            return 0;
        }
        if (options.jobLimit) {
            const auto [source, limit] = *options.jobLimit;
            app.SetSourceJobLimit(source, limit);
            // The limit is read back, so a given 0 shows the number that applies instead.
            std::fprintf(out, "Data source %d: at most %d running job(s)%s\n", source,
                         app.GetSourceJobLimit(source), limit == 0 ? " (the default)" : "");
            return 0;
        }

        // The workbook is checked here as a run checks it, so that a job that cannot write
        // where it was asked to is not queued at all.
        const int32_t id = *options.queueReport;
        std::string output = options.output;
        // A relative path counts from this process's current directory, which a worker need not
        // share: out.xlsx given in /data becomes /data/out.xlsx.
        if (!output.empty()) output = std::filesystem::absolute(output).string();
        ReportRunner runner(catalogue.app);
        TargetCheck target = runner.CheckTarget(id, output);
        if (target.problem != TargetProblem::None) throw libraryError(target.number, target.text);
        // The path that the check returned is queued, not the one typed.
        const int64_t job = app.QueueReport(id, target.path, options.priority);
        std::fprintf(out, "%lld\n", static_cast<long long>(job));
        std::fflush(out);
        if (!options.wait) return 0;
        return waitForJob(app, job, out, err, cancel);
    } catch (const std::exception&) {
        sayFailure(err);
        return 1;
    }
}

}  // namespace qel::host
