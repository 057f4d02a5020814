#pragma once
// qeldocprop-worker CATALOGUE [--once] [--name NAME]: one of the team's workers. It claims the
// report runs queued in a shared catalogue (PostgreSQL) one at a time and runs each with the
// engine into the job's workbook, recording the run in the run history and its end in the job.
//
// While a job runs, a heartbeat (its own connection) renews the job's claim and reads its
// cancel request; a cancel is heard at once through the catalogue's news. Between jobs the
// worker sends jobs whose worker died back to the queue, then waits for news of a queued job.
// A lost catalogue connection is made again at the next step; a job whose end cannot be
// recorded is recorded when the catalogue answers again.
//
// Stopping (SIGTERM or SIGINT): no new job is claimed; the current one may finish within the
// grace time, else it is cancelled and given back to the queue without using up an attempt. A
// second signal gives it back at once.
//
// The job names no connection string: the worker reads the report and its data source from the
// catalogue when it runs it, and every text it logs or stores is the run's redacted one.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qel::worker {

struct WorkerOptions {
    std::string address;
    std::string name;              // empty: HOST:PID
    bool once = false;             // work until no job is due, then exit
    double heartbeatSeconds = 10;  // how often a running job gives a sign of life
    int32_t staleSeconds = 60;     // a running job without a sign of life this long is requeued
    double idleSeconds = 30;       // the longest wait for news between two looks at the queue
    double graceSeconds = 60;      // after a stop: how long the current job may still go on
    std::string workDir;           // the workbook writer's temporary files; empty: the default
    // --set-credential: the data source (its name or id) whose password is read and kept in
    // the worker's credentials file, instead of working.
    std::string setCredential;
};

// Reads the arguments after the program name; a wrong one raises std::invalid_argument.
WorkerOptions parseWorkerOptions(const std::vector<std::string>& args, bool& help);
std::string workerUsage();

// --set-credential: reads the data source's password from `in` (its first line; a terminal is
// asked with the typing hidden), never from the command line, which other users see, and keeps
// it in the worker's own credentials file (the personal store). 0 when kept, 1 otherwise.
int setWorkerCredential(const WorkerOptions& options, std::FILE* in, std::FILE* out,
                        std::FILE* err);

// Runs until `stop` is raised (1: stop after or give back the current job, 2: give it back
// now) or, with `once`, until no job is due. 0 on a clean stop, 1 when the catalogue cannot be
// used (not opened, no job queue).
int runWorker(const WorkerOptions& options, std::FILE* log, const std::atomic<int>& stop);

}  // namespace qel::worker
