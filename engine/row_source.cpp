#include "engine/row_source.h"

#include <cctype>
#include <cstring>

#include "engine/row_source_internal.h"
#include "library/library_error.h"

namespace qel {

void RowBatch::reset(size_t columns) {
    columns_ = columns;
    rows_ = 0;
    if (cells_.size() < capacity_ * columns) cells_.resize(capacity_ * columns);
    block_ = 0;
    used_ = 0;
}

std::string_view RowBatch::keep(std::string_view bytes) {
    if (bytes.empty()) return {};
    while (block_ < blocks_.size() && used_ + bytes.size() > blocks_[block_].size) {
        ++block_;
        used_ = 0;
    }
    if (block_ == blocks_.size()) {
        size_t size = bytes.size() > kBlockSize ? bytes.size() : kBlockSize;
        blocks_.push_back({std::make_unique<char[]>(size), size});
        used_ = 0;
    }
    char* at = blocks_[block_].data.get() + used_;
    std::memcpy(at, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {at, bytes.size()};
}

namespace sources {

namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

[[noreturn]] void refuse(const SourceContext& source, const std::string& why) {
    throw libraryError(liberr::kDriverRefused,
                       "The connection string of '" + source.name + "' " + source.scrub(why));
}

}  // namespace

void raiseConnect(const SourceContext& source, std::string_view message) {
    throw libraryError(liberr::kConnect, "'" + source.name + "' could not be reached: " +
                                             source.scrub(trimmed(message)));
}

void raiseNoPassword(const SourceContext& source) {
    throw libraryError(liberr::kNoPassword,
                       "No password for data source '" + source.name +
                           "' on this computer: the database asks for one. Give it in the "
                           "program (Tools > Credentials...), or for a worker with "
                           "qeldocprop-worker --set-credential.");
}

void raiseQuery(const SourceContext& source, std::string_view message) {
    throw libraryError(liberr::kQuery, "The query failed: " + source.scrub(trimmed(message)));
}

void raiseNoProgress(const SourceContext& source) {
    throw libraryError(liberr::kQuery,
                       "The query failed: no row for " +
                           std::to_string(source.options.noProgressTimeout.count()) + " s");
}

void raiseSeveralStatements() {
    throw libraryError(liberr::kQuery,
                       "The SQL text holds more than one statement; a report runs one query");
}

void raiseCancelled() { throw libraryError(liberr::kCancelled, "The query was cancelled"); }

StopWatch::Reason StopWatch::check() {
    Reason found = reason_.load(std::memory_order_relaxed);
    if (found != Reason::None) return found;
    if (interrupted() || source_.cancelledFromOutside()) {
        found = Reason::Cancelled;
    } else if (source_.options.noProgressTimeout.count() > 0) {
        auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         source_.options.noProgressTimeout)
                         .count();
        if (now - last_.load(std::memory_order_relaxed) > limit) found = Reason::NoProgress;
    }
    if (found != Reason::None) reason_.store(found, std::memory_order_relaxed);
    return found;
}

void StopWatch::raise() const {
    if (reason() == Reason::NoProgress) raiseNoProgress(source_);
    raiseCancelled();
}

bool isSqliteDriver(std::string_view driver) {
    return equalsNoCase(driver, "SQLite3") || equalsNoCase(driver, "SQLite");
}

bool isPostgresDriver(std::string_view driver) {
    return equalsNoCase(driver, "PostgreSQL Unicode") || equalsNoCase(driver, "PostgreSQL ANSI");
}

}  // namespace sources

std::unique_ptr<RowSource> openRowSource(const std::string& sourceName,
                                         const std::string& connectionString,
                                         const std::string& sql, const SourceOptions& options) {
    using namespace sources;
    SourceContext source{sourceName, ConnectionString::Parse(connectionString), options};

    // Keys that make a driver load a library or read and write files of settings: a shared
    // catalogue must not be able to make every user's program do that.
    for (const ConnectionString::Part& part : source.connection.parts()) {
        if (equalsNoCase(part.key, "LoadExt"))
            refuse(source,
                   "sets " + part.key + ", which loads a library into this program; it is refused");
        if (equalsNoCase(part.key, "FILEDSN") || equalsNoCase(part.key, "SAVEFILE"))
            refuse(source, "sets " + part.key +
                               ", which reads or writes a file of connection settings; it is "
                               "refused");
    }

    // Clients read the text up to a NUL; what follows it would go unseen by every check.
    if (sql.find('\0') != std::string::npos)
        raiseQuery(source, "the SQL text holds a NUL character");
    if (source.cancelledFromOutside()) raiseCancelled();
    const std::optional<std::string> driverValue = source.connection.Get("Driver");
    const std::string driver(trimmed(driverValue.value_or("")));
    if (driverValue && driver.find_first_of("/\\") != std::string::npos)
        refuse(source,
               "names a library file in Driver=; only the name of a registered driver is "
               "accepted");
    if (!driver.empty()) {
        if (isSqliteDriver(driver)) return openSqliteSource(source, sql);
        if (isPostgresDriver(driver)) return openPostgresSource(source, sql);
#ifdef QEL_WITH_ODBC
        if (isRegisteredOdbcDriver(driver)) return openOdbcSource(source, sql);
#endif
        refuse(source, "names the driver '" + driver +
                           "' (Driver=), which is not registered on this computer");
    }
    const std::string dsn(trimmed(source.connection.Get("DSN").value_or("")));
    if (!dsn.empty()) {
#ifdef QEL_WITH_ODBC
        return openOdbcSource(source, sql);
#else
        refuse(source, "names an ODBC data source (DSN=), and this program is built without ODBC");
#endif
    }
    refuse(source, "names no driver: it needs Driver= or DSN=");
}

}  // namespace qel
