/*
 * Reads row batches ahead on a worker thread, so the caller can use one batch while the other
 * fills. The first next() starts the reading; each call waits for the pending batch, requests the
 * other and hands out the finished one. The mutex guards the request and result fields, and one
 * condition variable signals both ways.
 */
#include "engine/batch_reader.h"

namespace qel {

BatchReader::BatchReader(RowSource& source) : source_(source) {
    thread_ = std::thread([this] { run(); });
}

BatchReader::~BatchReader() {
    bool reading = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reading = reading_ >= 0 && !ready_;
        stop_ = true;
    }
    // Comes before the join, which would otherwise wait for the running read to end by itself.
    if (reading) source_.interrupt();
    changed_.notify_all();
    thread_.join();
}

void BatchReader::run() {
    for (;;) {
        int index = -1;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || (reading_ >= 0 && !ready_); });
            if (stop_) return;
            index = reading_;
        }
        bool result = false;
        std::exception_ptr error;
        try {
            // Runs unlocked; an exception is kept for next() to rethrow on the caller's thread.
            result = source_.next(batches_[index]);
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            result_ = result;
            error_ = error;
            ready_ = true;
        }
        changed_.notify_all();
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
    }
}

void BatchReader::request(int index) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reading_ = index;
        ready_ = false;
        error_ = nullptr;
    }
    changed_.notify_all();
}

bool BatchReader::next(const RowBatch*& batch) {
    if (!started_) {
        started_ = true;
        request(0);
    }
    int index = -1;
    bool result = false;
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (reading_ < 0) return false;  // the end, or an error, was given already
        changed_.wait(lock, [&] { return ready_; });
        index = reading_;
        result = result_;
        error = error_;
        // Stays -1 after the end or an error, so later calls return false.
        reading_ = -1;
        ready_ = false;
    }
    if (error) std::rethrow_exception(error);
    if (!result) return false;
    // The other batch is free: the caller is done with it once it asks again.
    request(1 - index);
    batch = &batches_[index];
    return true;
}

}  // namespace qel
