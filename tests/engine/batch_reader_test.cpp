// Reading one batch ahead: every batch arrives once and in order, each one intact while the next
// is read; the source's error comes out of next(); a reader dropped mid-stream stops a read that
// is still waiting on the database.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "engine/batch_reader.h"
#include "library/library_error.h"

namespace qel {
namespace {

// Batches of two rows "r<n>", failing or hanging (until interrupted) at batch `stopAt`.
class CountingSource : public RowSource {
  public:
    CountingSource(int batches, int stopAt, bool hang)
        : batches_(batches), stopAt_(stopAt), hang_(hang) {}
    const std::vector<SourceColumn>& columns() const override { return columns_; }
    bool next(RowBatch& batch) override {
        if (made_ == stopAt_) {
            if (!hang_) throw libraryError(liberr::kQuery, "The query failed: disk I/O error");
            std::unique_lock<std::mutex> lock(mutex_);
            interrupted_.wait(lock, [&] { return stopped_; });
            throw libraryError(liberr::kCancelled, "interrupted");
        }
        if (made_ == batches_) return false;
        batch.reset(1);
        for (int i = 0; i < 2; ++i) {
            Cell* c = batch.appendRow();
            c->kind = Cell::Kind::Text;
            c->text = batch.keep("r" + std::to_string(made_ * 2 + i));
        }
        ++made_;
        return true;
    }
    void interrupt() override {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        interrupted_.notify_all();
    }
    std::string serverVersion() const override { return "test"; }

  private:
    std::vector<SourceColumn> columns_{SourceColumn{}};
    int batches_, stopAt_;
    bool hang_;
    int made_ = 0;
    std::mutex mutex_;
    std::condition_variable interrupted_;
    bool stopped_ = false;
};

TEST(BatchReader, EveryBatchComesOnceInOrderAndStaysWhileTheNextIsRead) {
    CountingSource source(500, -1, false);
    BatchReader reader(source);
    const RowBatch* batch = nullptr;
    const RowBatch* previous = nullptr;
    int n = 0;
    while (reader.next(batch)) {
        ASSERT_NE(batch, previous) << "two batches take turns";
        ASSERT_EQ(batch->rows(), 2u);
        EXPECT_EQ(batch->at(0, 0).text, "r" + std::to_string(n));
        EXPECT_EQ(batch->at(1, 0).text, "r" + std::to_string(n + 1));
        std::this_thread::sleep_for(std::chrono::microseconds(n % 7 == 0 ? 200 : 0));
        // Still intact although the next batch is being read.
        EXPECT_EQ(batch->at(0, 0).text, "r" + std::to_string(n));
        previous = batch;
        n += 2;
    }
    EXPECT_EQ(n, 1000);
    EXPECT_FALSE(reader.next(batch)) << "the end stays the end";
}

TEST(BatchReader, TheSourcesErrorComesOutOfNext) {
    CountingSource source(10, 3, false);
    BatchReader reader(source);
    const RowBatch* batch = nullptr;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(reader.next(batch));
    try {
        reader.next(batch);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), liberr::kQuery);
        EXPECT_NE(e.Description().find("disk I/O error"), std::string::npos);
    }
}

TEST(BatchReader, DroppedMidStreamItInterruptsTheReadStillWaiting) {
    CountingSource source(10, 1, true);  // the second batch never comes unless interrupted
    const auto start = std::chrono::steady_clock::now();
    {
        BatchReader reader(source);
        const RowBatch* batch = nullptr;
        ASSERT_TRUE(reader.next(batch));
        // The writer fails here; the reader goes while reading ahead.
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace qel
