#pragma once
// The host's data source tester: connects through the report engine's row sources on a thread of
// its own, runs "SELECT 1" (one read-only statement, which every source keeps from writing) and
// reads the server's version. A try that takes longer than its limit, at connecting or at the
// query, ends with the engine's message; dropping a try stops it and waits for its thread.
#include <atomic>
#include <chrono>

#include "common/data_source_tester.h"

namespace qel::host {

class EngineDataSourceTester : public DataSourceTester {
  public:
    static constexpr std::chrono::seconds kDefaultLimit{10};

    explicit EngineDataSourceTester(std::chrono::seconds limit = kDefaultLimit) : limit_(limit) {}
    std::unique_ptr<Trial> start(const std::string& name,
                                 const std::string& connectionString) override;

    // The try itself, on the calling thread; never raises.
    static TrialOutcome tryNow(const std::string& name, const std::string& connectionString,
                               std::chrono::seconds limit, const std::atomic<bool>* cancelled);

  private:
    std::chrono::seconds limit_;
};

}  // namespace qel::host
