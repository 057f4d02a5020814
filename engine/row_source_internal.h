#pragma once
// What the row sources share: the data source as openRowSource() resolved it, the messages every
// source raises (always scrubbed of the string's secrets), and the watch for cancel and for a
// query that goes silent.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "engine/row_source.h"
#include "library/connection_string.h"

namespace qel::sources {

struct SourceContext {
    std::string name;  // the data source's Name, for messages
    ConnectionString connection;
    SourceOptions options;

    // The database's text with every secret of the connection string masked.
    std::string scrub(std::string_view text) const { return connection.Scrub(std::string(text)); }
    bool cancelledFromOutside() const {
        return options.cancelled && options.cancelled->load(std::memory_order_relaxed);
    }
};

// kConnect "'<name>' could not be reached: <message>".
[[noreturn]] void raiseConnect(const SourceContext& source, std::string_view message);
// kNoPassword "No password for data source '<name>' on this computer: ...": the database asks
// for a password and the string gives none (the person has not given one on this computer).
[[noreturn]] void raiseNoPassword(const SourceContext& source);
// kQuery "The query failed: <message>".
[[noreturn]] void raiseQuery(const SourceContext& source, std::string_view message);
// kQuery "The query failed: no row for N s".
[[noreturn]] void raiseNoProgress(const SourceContext& source);
// kQuery for a text that holds a second statement after the first.
[[noreturn]] void raiseSeveralStatements();
// kCancelled.
[[noreturn]] void raiseCancelled();

// Why a running statement is to be stopped: asked through interrupt() or the run's cancel flag,
// or no row came for longer than the no-progress limit. Sources call check() while the
// statement runs and stamp() whenever a row arrives; interrupt() may come from any thread.
class StopWatch {
  public:
    enum class Reason { None, Cancelled, NoProgress };

    explicit StopWatch(const SourceContext& source) : source_(source) { stamp(); }

    void interrupt() { interrupted_.store(true, std::memory_order_relaxed); }
    bool interrupted() const { return interrupted_.load(std::memory_order_relaxed); }
    void stamp() {
        last_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                    std::memory_order_relaxed);
    }
    // Whether the statement must stop now, and why. A reason, once found, stays.
    Reason check();
    Reason reason() const { return reason_.load(std::memory_order_relaxed); }
    // Raises the error for a stop that check() found.
    [[noreturn]] void raise() const;

  private:
    const SourceContext& source_;
    std::atomic<bool> interrupted_{false};
    std::atomic<std::chrono::steady_clock::rep> last_{0};
    std::atomic<Reason> reason_{Reason::None};
};

// The driver names that have a native client.
bool isSqliteDriver(std::string_view driver);
bool isPostgresDriver(std::string_view driver);

std::unique_ptr<RowSource> openSqliteSource(const SourceContext& source, const std::string& sql);
std::unique_ptr<RowSource> openPostgresSource(const SourceContext& source, const std::string& sql);
#ifdef QEL_WITH_ODBC
// Whether unixODBC's driver list names this driver (compared without regard to case).
bool isRegisteredOdbcDriver(std::string_view driver);
std::unique_ptr<RowSource> openOdbcSource(const SourceContext& source, const std::string& sql);
#endif

}  // namespace qel::sources
