#pragma once
// Reads a row source one batch ahead on a thread of its own, so that the database's next rows
// come while the writer formats the last ones. Two batches take turns: the one handed out stays
// valid until the next call of next(). The source is only ever used by one thread at a time.
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "engine/row_source.h"

namespace qel {

class BatchReader {
  public:
    explicit BatchReader(RowSource& source);
    // Interrupts a read still going (the caller gave up on the rows) and waits for it.
    ~BatchReader();
    BatchReader(const BatchReader&) = delete;
    BatchReader& operator=(const BatchReader&) = delete;

    // The next batch in `batch`; false when no row was left. Raises what the source raises.
    bool next(const RowBatch*& batch);

  private:
    void run();
    void request(int index);

    RowSource& source_;
    RowBatch batches_[2];
    std::mutex mutex_;
    std::condition_variable changed_;
    int reading_ = -1;  // the batch being read, -1: none asked
    bool ready_ = false, result_ = false, stop_ = false, started_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

}  // namespace qel
