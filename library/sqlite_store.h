#pragma once
// The embedded catalogue: one SQLite file (or a private in-memory database), through the SQLite
// C API.
//
// The file runs in WAL mode with synchronous=FULL, so a save the person was told succeeded
// survives a power loss, and readers never block the writer. Foreign keys are on. Write
// transactions begin IMMEDIATE: a deferred transaction that reads and then writes would fail with
// "busy" at its first write despite the busy timeout. Another program holding the write lock for
// longer than the busy timeout gives the "catalogue busy" error.
//
// Statements are prepared once and kept for the life of the store; rows are read straight from
// the statement into the record sets' typed columns.
#include <chrono>
#include <string>
#include <vector>

#include "library/sql_store.h"

namespace qel {

class SqliteStore final : public SqlStore {
  public:
    inline static constexpr int32_t kSchemaVersion = kCatalogueSchemaVersion;

    // Opens or creates the catalogue at `path` (":memory:" for a private one) and brings its
    // schema up to date. A catalogue written by a newer library is refused.
    explicit SqliteStore(const std::string& path,
                         std::chrono::milliseconds busyTimeout = std::chrono::milliseconds(5000));

    // The schema steps, oldest first; step i brings a catalogue from version i to i + 1.
    static const std::vector<std::string>& migrations();
    int32_t schemaVersion();
};

}  // namespace qel
