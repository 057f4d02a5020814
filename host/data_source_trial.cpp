/*
 * Tries out a data source by running one query, on a worker thread so that the caller can go on.
 * start creates a ThreadTrial, whose thread runs tryNow and stores the outcome under a mutex; the
 * caller polls wait and then reads outcome. Cancelling goes through an atomic flag that the row
 * source is given in its options.
 */
#include "host/data_source_trial.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "engine/row_source.h"
#include "library/connection_string.h"
#include "library/library_error.h"
#include "toolkit/error.h"

namespace qel::host {

namespace {

// A query every database answers and that changes nothing.
constexpr const char* kHarmlessQuery = "SELECT 1";

class ThreadTrial : public DataSourceTester::Trial {
  public:
    ThreadTrial(std::string name, std::string connectionString, std::chrono::seconds limit) {
        // The thread keeps its own copies of both texts, so the caller's strings may go away while
        // it runs.
        worker_ = std::thread(
            [this, name = std::move(name), connectionString = std::move(connectionString), limit] {
                // Runs without holding the mutex; otherwise wait could not return on time while a
                // connection is being made.
                TrialOutcome found =
                    EngineDataSourceTester::tryNow(name, connectionString, limit, &cancelled_);
                std::lock_guard lock(mutex_);
                outcome_ = std::move(found);
                done_ = true;
                ready_.notify_all();
            });
    }

    ~ThreadTrial() override {
        // The sources look at the flag while they connect and wait, so this ends soon.
        cancelled_.store(true, std::memory_order_relaxed);
        // A std::thread destroyed while still joinable ends the program, and the worker uses this
        // object's members until it finishes.
        worker_.join();
    }

    bool wait(std::chrono::milliseconds wait) override {
        std::unique_lock lock(mutex_);
        // Checking done_ covers wake-ups without cause and a trial that finished before the call.
        // False means that the time ran out, and the caller may wait again.
        return ready_.wait_for(lock, wait, [this] { return done_; });
    }

    // Call it after wait has returned true: the worker assigns the outcome once, just before
    // done_, so the reference no longer changes from then on.
    const TrialOutcome& outcome() const override {
        std::lock_guard lock(mutex_);
        return outcome_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    bool done_ = false;
    TrialOutcome outcome_;
    std::atomic<bool> cancelled_{false};
    std::thread worker_;  // last: it starts once everything it uses is there
};

}  // namespace

std::unique_ptr<DataSourceTester::Trial> EngineDataSourceTester::start(
    const std::string& name, const std::string& connectionString) {
    return std::make_unique<ThreadTrial>(name, connectionString, limit_);
}

TrialOutcome EngineDataSourceTester::tryNow(const std::string& name,
                                            const std::string& connectionString,
                                            std::chrono::seconds limit,
                                            const std::atomic<bool>* cancelled) {
    TrialOutcome outcome;
    try {
        SourceOptions options;
        options.connectTimeout = limit;
        options.noProgressTimeout = limit;
        options.cancelled = cancelled;
        std::unique_ptr<RowSource> source =
            openRowSource(name, connectionString, kHarmlessQuery, options);
        RowBatch batch(1);
        // Reads to the end, so that an error raised by the query itself also counts as a failed
        // try.
        while (source->next(batch)) {
        }
        outcome.serverVersion = source->serverVersion();
        // Set last: an exception from any step above leaves connected false and leads to a reason.
        outcome.connected = true;
    } catch (const Error& e) {
        outcome.reason = e.Description();
        outcome.needsPassword = e.Number() == liberr::kNoPassword;
    } catch (const std::exception& e) {
        outcome.reason = std::string("The connection could not be tried: ") + e.what();
    } catch (...) {
        outcome.reason = "The connection could not be tried.";
    }
    // The engine's messages hold no secret already; a message from anywhere else may.
    if (!outcome.connected) {
        try {
            outcome.reason = ConnectionString::Parse(connectionString).Scrub(outcome.reason);
        } catch (...) {
            // A connection string that cannot be parsed cannot be used to scrub the message
            // either, so the message is replaced as a whole.
            outcome.reason = "The connection could not be tried.";
        }
    }
    return outcome;
}

}  // namespace qel::host
