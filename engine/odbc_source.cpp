// The ODBC row source (unixODBC), for drivers without a native client here: the stored string
// goes to the driver as written, plus the keys that make the driver stream and keep it from
// creating files or logging; the statement runs read-only and is never committed.
#include <sql.h>
#include <sqlext.h>

#include <strings.h>
#include <algorithm>

#include <cctype>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/row_source_internal.h"
#include "library/library_error.h"

namespace qel::sources {

namespace {

static_assert(sizeof(SQLWCHAR) == 2, "unixODBC's SQLWCHAR is UTF-16");

constexpr SQLULEN kLongColumn = 8192;  // longer (or unknown) columns are read in pieces
constexpr auto kWatchSlice = std::chrono::milliseconds(100);

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// One environment handle for the driver list.
struct Environment {
    SQLHENV handle = SQL_NULL_HENV;
    Environment() {
        if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle)))
            SQLSetEnvAttr(handle, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                          0);
    }
    ~Environment() {
        if (handle != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, handle);
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
};

// The library file the driver list gives for a driver name; nothing when it is not registered.
std::optional<std::string> driverLibrary(SQLHENV env, std::string_view driver) {
    const std::string wanted = lowered(driver);
    SQLCHAR name[512], attributes[4096];
    SQLSMALLINT nameLength = 0, attributesLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (SQL_SUCCEEDED(SQLDrivers(env, direction, name, sizeof name, &nameLength, attributes,
                                    sizeof attributes, &attributesLength))) {
        direction = SQL_FETCH_NEXT;
        if (lowered(reinterpret_cast<const char*>(name)) != wanted) continue;
        // The attributes come as "key=value\0key=value\0\0".
        std::string library;
        for (const char* p = reinterpret_cast<const char*>(attributes); *p; p += strlen(p) + 1)
            if (strncasecmp(p, "Driver=", 7) == 0) library = p + 7;
        return library;
    }
    return std::nullopt;
}

// The driver a DSN uses, as the data source list names it.
std::optional<std::string> driverOfDsn(SQLHENV env, std::string_view dsn) {
    const std::string wanted = lowered(dsn);
    SQLCHAR name[SQL_MAX_DSN_LENGTH + 1], driver[512];
    SQLSMALLINT nameLength = 0, driverLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (SQL_SUCCEEDED(SQLDataSources(env, direction, name, sizeof name, &nameLength, driver,
                                        sizeof driver, &driverLength))) {
        direction = SQL_FETCH_NEXT;
        if (lowered(reinterpret_cast<const char*>(name)) == wanted)
            return std::string(reinterpret_cast<const char*>(driver));
    }
    return std::nullopt;
}

// The keys a driver family needs to stream rows and to stay away from files: psqlodbc reads the
// whole result into memory unless it declares a cursor and logs unless told not to; sqliteodbc
// reads everything ahead without StepAPI and creates a missing database file.
std::vector<std::pair<std::string, std::string>> safetyKeys(const std::string& library) {
    const std::string lib = lowered(library);
    if (lib.find("psqlodbc") != std::string::npos)
        return {{"UseDeclareFetch", "1"}, {"CommLog", "0"}, {"Debug", "0"}};
    if (lib.find("sqlite") != std::string::npos) return {{"StepAPI", "1"}, {"NoCreat", "1"}};
    return {};
}

// The stored string with the parts of these keys taken out and the keys appended with their
// values, so that neither an earlier nor a later copy in the string decides.
std::string withKeys(const ConnectionString& cs,
                     const std::vector<std::pair<std::string, std::string>>& keys) {
    if (keys.empty()) return cs.text();
    const std::string& text = cs.text();
    std::string out;
    size_t from = 0;
    for (const ConnectionString::Part& part : cs.parts()) {
        bool ours = std::any_of(keys.begin(), keys.end(), [&](const auto& key) {
            return lowered(key.first) == lowered(part.key);
        });
        size_t end = std::min(part.valueEnd + 1, text.size());  // through its `;`
        if (ours) {
            // Drop from the end of the previous part up to this one's end.
            size_t keyStart = text.rfind(';', part.valueBegin);
            keyStart = keyStart == std::string::npos || keyStart < from ? from : keyStart + 1;
            out.append(text, from, keyStart - from);
            from = end;
        }
    }
    out.append(text, from, std::string::npos);
    while (!out.empty() && (out.back() == ';' || out.back() == ' ')) out.pop_back();
    for (const auto& [key, value] : keys) {
        if (!out.empty()) out += ';';
        out += key + "=" + value;
    }
    return out;
}

// The diagnostics of a handle as one line: "message (SQLSTATE)", records joined by "; ", the
// "[vendor][component]" prefixes left out.
std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    std::string out;
    for (SQLSMALLINT record = 1;; ++record) {
        SQLCHAR state[6] = {0}, text[2048] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLRETURN rc =
            SQLGetDiagRec(type, handle, record, state, &native, text, sizeof text, &length);
        if (!SQL_SUCCEEDED(rc)) break;
        std::string_view message(reinterpret_cast<const char*>(text));
        while (!message.empty() && message.front() == '[') {
            size_t close = message.find(']');
            if (close == std::string_view::npos) break;
            message.remove_prefix(close + 1);
        }
        while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
            message.remove_suffix(1);
        if (!out.empty()) out += "; ";
        out += std::string(message) + " (" + reinterpret_cast<const char*>(state) + ")";
    }
    return out.empty() ? "the driver gave no reason" : out;
}

// Whether a driver's refusal to connect says that the database wants a password and got none:
// libpq's own words (psqlodbc connects through it), or the SQLSTATE of a refused login.
bool asksPassword(const std::string& diagnostics) {
    return diagnostics.find("no password supplied") != std::string::npos ||
           diagnostics.find("(28000)") != std::string::npos ||
           diagnostics.find("(28P01)") != std::string::npos;
}

void appendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// UTF-16 from the driver as UTF-8; a lone surrogate becomes U+FFFD.
void appendUtf16(std::string& out, const SQLWCHAR* text, size_t units) {
    for (size_t i = 0; i < units; ++i) {
        uint32_t unit = text[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, unit);
        }
    }
}

// How a column is read: its C type and the kind of cell it gives.
struct Reading {
    SQLSMALLINT cType = SQL_C_WCHAR;
    Cell::Kind kind = Cell::Kind::Text;
};

Reading readingOf(SqlType type) {
    switch (type) {
        case SqlType::Integer:
            return {SQL_C_SBIGINT, Cell::Kind::Integer};
        case SqlType::Float:
            return {SQL_C_DOUBLE, Cell::Kind::Double};
        case SqlType::Boolean:
            return {SQL_C_BIT, Cell::Kind::Boolean};
        case SqlType::Decimal:
            return {SQL_C_CHAR, Cell::Kind::Decimal};
        case SqlType::Date:
            return {SQL_C_CHAR, Cell::Kind::Date};
        case SqlType::DateTime:
            return {SQL_C_CHAR, Cell::Kind::DateTime};
        case SqlType::Time:
            return {SQL_C_CHAR, Cell::Kind::Time};
        case SqlType::Binary:
            return {SQL_C_BINARY, Cell::Kind::Binary};
        default:
            return {SQL_C_WCHAR, Cell::Kind::Text};
    }
}

SqlType sqlTypeOf(SQLSMALLINT type) {
    switch (type) {
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_BIGINT:
            return SqlType::Integer;
        case SQL_BIT:
            return SqlType::Boolean;
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE:
            return SqlType::Float;
        case SQL_NUMERIC:
        case SQL_DECIMAL:
            return SqlType::Decimal;
        case SQL_TYPE_DATE:
        case SQL_DATE:
            return SqlType::Date;
        case SQL_TYPE_TIME:
        case SQL_TIME:
            return SqlType::Time;
        case SQL_TYPE_TIMESTAMP:
        case SQL_TIMESTAMP:
            return SqlType::DateTime;
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
            return SqlType::Binary;
        default:
            return SqlType::Text;
    }
}

// A bound column of the block fetch: one value per row of the rowset, side by side.
struct BoundColumn {
    Reading reading;
    SQLLEN width = 0;  // bytes per value
    std::vector<char> values;
    std::vector<SQLLEN> lengths;
};

class OdbcRowSource final : public RowSource {
  public:
    explicit OdbcRowSource(const SourceContext& source) : source_(source), watch_(source_) {}

    ~OdbcRowSource() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        if (watchdog_.joinable()) watchdog_.join();
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        if (connected_) {
            // Nothing a statement did is kept.
            SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
            SQLDisconnect(dbc_);
        }
        if (dbc_ != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }

    void open(const std::string& sql) {
        std::string driver = source_.connection.Get("Driver").value_or("");
        if (driver.empty())
            driver =
                driverOfDsn(env_.handle, source_.connection.Get("DSN").value_or("")).value_or("");
        library_ = lowered(driverLibrary(env_.handle, driver).value_or(""));
        connect();
        execute(sql);
    }

    const std::vector<SourceColumn>& columns() const override { return columns_; }

    bool next(RowBatch& batch) override {
        batch.reset(columns_.size());
        if (done_) return false;
        watch_.stamp();  // the time between two calls is the reader's, not the query's
        if (watch_.check() != StopWatch::Reason::None) {
            done_ = true;
            watch_.raise();
        }
        if (bound_.empty() && !columns_.empty())
            fetchInPieces(batch);
        else
            fetchBlocks(batch);
        // A cancelled statement may end like a finished one (a driver's SQLCancel closes the
        // cursor): its rows are not all there.
        if (watch_.interrupted() || source_.cancelledFromOutside() ||
            watch_.reason() != StopWatch::Reason::None) {
            done_ = true;
            watch_.check();
            watch_.raise();
        }
        if (done_) endOfResult();
        return batch.rows() > 0;
    }

    // The watchdog sends SQLCancel, so that the thread asking to stop never waits on the driver.
    void interrupt() override {
        watch_.interrupt();
        wake_.notify_all();
    }

    std::string serverVersion() const override { return version_; }

  private:
    void connect() {
        if (!env_.handle || !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_.handle, &dbc_)))
            raiseConnect(source_, "the ODBC driver manager could not be started");
        if (source_.options.connectTimeout.count() > 0)
            SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT,
                              reinterpret_cast<SQLPOINTER>(
                                  static_cast<SQLULEN>(source_.options.connectTimeout.count())),
                              0);
        readOnly();
        std::string text = withKeys(source_.connection, safetyKeys(library_));
        SQLCHAR out[1024];
        SQLSMALLINT outLength = 0;
        if (source_.cancelledFromOutside()) raiseCancelled();
        SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                        static_cast<SQLSMALLINT>(text.size()), out, sizeof out,
                                        &outLength, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc)) {
            const std::string why = diagnostics(SQL_HANDLE_DBC, dbc_);
            if (asksPassword(why) && source_.connection.SecretValues().empty())
                raiseNoPassword(source_);
            raiseConnect(source_, why);
        }
        connected_ = true;
        if (source_.cancelledFromOutside()) raiseCancelled();
        readOnly();  // some drivers take the settings only once connected
        const std::string product = info(SQL_DBMS_NAME);
        version_ = product + " " + info(SQL_DBMS_VER);
        // Where the database has a read-only switch of its own, it holds whatever the driver
        // does with the access mode.
        if (product == "SQLite") session("PRAGMA query_only = 1");
        if (product == "PostgreSQL") {
            // Every transaction from the next one on; the setting's own transaction ends here,
            // before the report's statement begins the next.
            session("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
            if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT)))
                raiseConnect(source_, diagnostics(SQL_HANDLE_DBC, dbc_));
        }
    }

    void session(const char* sql) {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt)))
            raiseConnect(source_, diagnostics(SQL_HANDLE_DBC, dbc_));
        SQLRETURN rc =
            SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
        std::string why =
            SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA ? "" : diagnostics(SQL_HANDLE_STMT, stmt);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (!why.empty()) raiseConnect(source_, why);
    }

    // Read-only where the driver knows the setting, and no commit of anything. sqliteodbc reads
    // the whole result ahead inside a transaction: there the session's query_only switch
    // (below) holds instead.
    void readOnly() {
        SQLSetConnectAttr(dbc_, SQL_ATTR_ACCESS_MODE,
                          reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0);
        if (!isSqliteOdbc())
            SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    }

    bool isSqliteOdbc() const { return library_.find("sqlite") != std::string::npos; }
    // sqliteodbc's SQLCancel frees the statement's rows while the fetching thread still reads
    // them (heap corruption under load): there a stop waits for the next row instead.
    bool cancelsAcrossThreads() const { return !isSqliteOdbc(); }

    std::string info(SQLUSMALLINT what) {
        SQLCHAR text[256] = {0};
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetInfo(dbc_, what, text, sizeof text, &length))) return "";
        return reinterpret_cast<const char*>(text);
    }

    void execute(const std::string& sql) {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_))) {
            stmt_ = SQL_NULL_HSTMT;
            raiseQuery(source_, diagnostics(SQL_HANDLE_DBC, dbc_));
        }
        watchdog_ = std::thread([this] { watch(); });
        std::string text = sql;
        SQLRETURN rc = guarded([&] {
            return SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(text.data()),
                                 static_cast<SQLINTEGER>(text.size()));
        });
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) fail();
        SQLSMALLINT count = 0;
        if (!SQL_SUCCEEDED(SQLNumResultCols(stmt_, &count))) fail();
        bool blocks = true;
        for (SQLUSMALLINT i = 1; i <= count; ++i) {
            SQLCHAR name[512] = {0};
            SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            if (!SQL_SUCCEEDED(SQLDescribeCol(stmt_, i, name, sizeof name, &nameLength, &type,
                                              &size, &digits, &nullable)))
                fail();
            SourceColumn column;
            column.label = reinterpret_cast<const char*>(name);
            column.type = sqlTypeOf(type);
            if (column.type == SqlType::Decimal) column.scale = digits;
            columns_.push_back(column);
            readings_.push_back(readingOf(column.type));
            sizes_.push_back(size);
            bool sized = column.type != SqlType::Text && column.type != SqlType::Binary;
            if (!sized && (type == SQL_LONGVARCHAR || type == SQL_WLONGVARCHAR ||
                           type == SQL_LONGVARBINARY || size == 0 || size > kLongColumn))
                blocks = false;
        }
        // sqliteodbc gives declared sizes that SQLite does not hold values to: its columns are
        // read in pieces, which it does row by row in any case.
        if (blocks && !isSqliteOdbc()) prepareBlocks();
        if (count == 0) done_ = true;
    }

    // Runs a call that may block on the database while the watchdog may cancel it.
    template <typename Call>
    SQLRETURN guarded(Call call) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            busy_ = true;
        }
        watch_.stamp();
        SQLRETURN rc = call();
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = false;
        return rc;
    }

    void watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!quit_) {
            wake_.wait_for(lock, kWatchSlice);
            if (quit_) break;
            if (busy_ && !cancelSent_ && cancelsAcrossThreads() &&
                watch_.check() != StopWatch::Reason::None) {
                cancelSent_ = true;
                SQLCancel(stmt_);
            }
        }
    }

    void prepareBlocks() {
        bound_.resize(columns_.size());
        for (size_t i = 0; i < columns_.size(); ++i) {
            BoundColumn& b = bound_[i];
            b.reading = readings_[i];
            switch (b.reading.cType) {
                case SQL_C_SBIGINT:
                    b.width = sizeof(int64_t);
                    break;
                case SQL_C_DOUBLE:
                    b.width = sizeof(double);
                    break;
                case SQL_C_BIT:
                    b.width = 1;
                    break;
                // Dates, times and decimals as text: digits and marks, one byte each.
                case SQL_C_CHAR:
                    b.width = static_cast<SQLLEN>(std::max<SQLULEN>(sizes_[i], 32) + 8);
                    break;
                case SQL_C_BINARY:
                    b.width = static_cast<SQLLEN>(std::max<SQLULEN>(sizes_[i], 1));
                    break;
                // A character may take two UTF-16 units.
                default:
                    b.width = static_cast<SQLLEN>((2 * std::max<SQLULEN>(sizes_[i], 1) + 1) *
                                                  sizeof(SQLWCHAR));
                    break;
            }
        }
    }

    void bindBlocks(size_t rows) {
        if (rows == boundRows_) return;
        boundRows_ = rows;
        SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_BIND_TYPE,
                       reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
        if (!SQL_SUCCEEDED(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE,
                                          reinterpret_cast<SQLPOINTER>(rows), 0)))
            fail();
        SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched_, 0);
        rowStatus_.assign(rows, SQL_ROW_SUCCESS);
        SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, rowStatus_.data(), 0);
        for (size_t i = 0; i < bound_.size(); ++i) {
            BoundColumn& b = bound_[i];
            b.values.resize(static_cast<size_t>(b.width) * rows);
            b.lengths.resize(rows);
            if (!SQL_SUCCEEDED(SQLBindCol(stmt_, static_cast<SQLUSMALLINT>(i + 1), b.reading.cType,
                                          b.values.data(), b.width, b.lengths.data())))
                fail();
        }
    }

    void fetchBlocks(RowBatch& batch) {
        if (columns_.empty()) {
            done_ = true;
            return;
        }
        bindBlocks(batch.capacity());
        SQLRETURN rc = guarded([&] { return SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0); });
        if (rc == SQL_NO_DATA) {
            done_ = true;
            return;
        }
        if (!SQL_SUCCEEDED(rc)) fail();
        for (SQLULEN r = 0; r < fetched_; ++r) {
            if (rowStatus_[r] == SQL_ROW_ERROR) fail();
            Cell* row = batch.appendRow();
            for (size_t i = 0; i < bound_.size(); ++i) {
                const BoundColumn& b = bound_[i];
                Cell& cell = row[i];
                const SQLLEN length = b.lengths[r];
                const char* value = b.values.data() + r * static_cast<size_t>(b.width);
                cell.text = {};
                if (length == SQL_NULL_DATA) {
                    cell.kind = Cell::Kind::Null;
                    continue;
                }
                cell.kind = b.reading.kind;
                switch (b.reading.cType) {
                    case SQL_C_SBIGINT:
                        std::memcpy(&cell.integer, value, sizeof(int64_t));
                        break;
                    case SQL_C_DOUBLE:
                        std::memcpy(&cell.real, value, sizeof(double));
                        break;
                    case SQL_C_BIT:
                        cell.integer = *value != 0;
                        break;
                    default: {
                        // A value longer than the driver announced would come cut: refuse it.
                        const SQLLEN room =
                            b.reading.cType == SQL_C_BINARY
                                ? b.width
                                : b.width - (b.reading.cType == SQL_C_WCHAR
                                                 ? static_cast<SQLLEN>(sizeof(SQLWCHAR))
                                                 : 1);
                        if (length == SQL_NO_TOTAL || length > room)
                            raiseQuery(source_, "a value of column '" + columns_[i].label +
                                                    "' is longer than its driver said it could be");
                        if (b.reading.cType == SQL_C_WCHAR) {
                            text_.clear();
                            appendUtf16(text_, reinterpret_cast<const SQLWCHAR*>(value),
                                        static_cast<size_t>(length) / sizeof(SQLWCHAR));
                            cell.text = batch.keep(text_);
                        } else {
                            cell.text = batch.keep({value, static_cast<size_t>(length)});
                        }
                    }
                }
            }
        }
    }

    // One row at a time, every value read with SQLGetData in pieces of any length.
    void fetchInPieces(RowBatch& batch) {
        while (!batch.full()) {
            if (watch_.interrupted() || source_.cancelledFromOutside()) return;
            SQLRETURN rc = guarded([&] { return SQLFetch(stmt_); });
            if (rc == SQL_NO_DATA) {
                done_ = true;
                return;
            }
            if (!SQL_SUCCEEDED(rc)) fail();
            Cell* row = batch.appendRow();
            for (size_t i = 0; i < columns_.size(); ++i) readValue(batch, row[i], i);
        }
    }

    void readValue(RowBatch& batch, Cell& cell, size_t i) {
        const Reading& reading = readings_[i];
        const auto column = static_cast<SQLUSMALLINT>(i + 1);
        SQLLEN length = 0;
        cell.text = {};
        cell.kind = reading.kind;
        switch (reading.cType) {
            case SQL_C_SBIGINT:
                getData(column, SQL_C_SBIGINT, &cell.integer, sizeof cell.integer, &length);
                break;
            case SQL_C_DOUBLE:
                getData(column, SQL_C_DOUBLE, &cell.real, sizeof cell.real, &length);
                break;
            case SQL_C_BIT: {
                unsigned char bit = 0;
                getData(column, SQL_C_BIT, &bit, sizeof bit, &length);
                cell.integer = bit != 0;
                break;
            }
            default:
                if (!readPieces(column, reading.cType, length)) break;
                cell.text = batch.keep(text_);
        }
        if (length == SQL_NULL_DATA) {
            cell.kind = Cell::Kind::Null;
            cell.text = {};
        }
    }

    // The whole value of a text or binary column into text_ (UTF-8 for text); false for null.
    bool readPieces(SQLUSMALLINT column, SQLSMALLINT cType, SQLLEN& length) {
        text_.clear();
        const size_t terminator = cType == SQL_C_WCHAR  ? sizeof(SQLWCHAR)
                                  : cType == SQL_C_CHAR ? 1
                                                        : 0;
        if (piece_.size() < 16384) piece_.resize(16384);
        for (;;) {
            SQLRETURN rc = SQLGetData(stmt_, column, cType, piece_.data(),
                                      static_cast<SQLLEN>(piece_.size()), &length);
            if (rc == SQL_NO_DATA) return true;  // the last piece was read already
            if (!SQL_SUCCEEDED(rc)) fail();
            if (length == SQL_NULL_DATA) return false;
            const bool more = rc == SQL_SUCCESS_WITH_INFO &&
                              (length == SQL_NO_TOTAL ||
                               static_cast<size_t>(length) > piece_.size() - terminator);
            size_t bytes = more ? piece_.size() - terminator : static_cast<size_t>(length);
            if (cType == SQL_C_WCHAR) {
                bytes -= bytes % sizeof(SQLWCHAR);
                appendUtf16(text_, reinterpret_cast<const SQLWCHAR*>(piece_.data()),
                            bytes / sizeof(SQLWCHAR));
            } else {
                text_.append(piece_.data(), bytes);
            }
            if (!more) return true;
        }
    }

    void getData(SQLUSMALLINT column, SQLSMALLINT cType, void* target, SQLLEN size,
                 SQLLEN* length) {
        if (!SQL_SUCCEEDED(SQLGetData(stmt_, column, cType, target, size, length))) fail();
    }

    // After the last row: a second result means the text held a second statement.
    void endOfResult() {
        SQLRETURN rc = SQLMoreResults(stmt_);
        if (SQL_SUCCEEDED(rc)) raiseSeveralStatements();
    }

    [[noreturn]] void fail() {
        done_ = true;
        if (watch_.check() != StopWatch::Reason::None) watch_.raise();
        raiseQuery(source_, diagnostics(SQL_HANDLE_STMT, stmt_));
    }

    SourceContext source_;
    StopWatch watch_;
    Environment env_;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    bool connected_ = false;
    std::string version_;
    std::string library_;

    std::mutex mutex_;  // busy_, quit_ and the watchdog's cancel
    std::condition_variable wake_;
    std::thread watchdog_;
    bool busy_ = false;
    bool quit_ = false;
    bool cancelSent_ = false;

    std::vector<SourceColumn> columns_;
    std::vector<Reading> readings_;
    std::vector<SQLULEN> sizes_;
    std::vector<BoundColumn> bound_;  // empty: values are read in pieces
    size_t boundRows_ = 0;
    SQLULEN fetched_ = 0;
    std::vector<SQLUSMALLINT> rowStatus_;
    std::string text_;         // one value, converted, before the batch keeps it
    std::vector<char> piece_;  // SQLGetData's buffer
    bool done_ = false;
};

}  // namespace

bool isRegisteredOdbcDriver(std::string_view driver) {
    Environment env;
    return env.handle != SQL_NULL_HENV && driverLibrary(env.handle, driver).has_value();
}

std::unique_ptr<RowSource> openOdbcSource(const SourceContext& source, const std::string& sql) {
    auto rows = std::make_unique<OdbcRowSource>(source);
    rows->open(sql);
    return rows;
}

}  // namespace qel::sources
