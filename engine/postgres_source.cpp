// The PostgreSQL row source (libpq): the psqlodbc keys of the connection string mapped to libpq
// keywords, one statement sent with the extended protocol inside a read-only transaction, and the
// rows read one by one as the server sends them, so a result of any size takes little memory.
#include <libpq-fe.h>
#include <poll.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/row_source_internal.h"
#include "library/library_error.h"

namespace qel::sources {

namespace {

// Type OIDs from the server's catalogue (pg_type.dat); they are fixed for the built-in types.
enum : Oid {
    kBool = 16,
    kBytea = 17,
    kInt8 = 20,
    kInt2 = 21,
    kInt4 = 23,
    kOid = 26,
    kFloat4 = 700,
    kFloat8 = 701,
    kDate = 1082,
    kTime = 1083,
    kTimestamp = 1114,
    kTimestampTz = 1184,
    kNumeric = 1700
};

constexpr int kWaitSliceMs = 100;                        // between two looks at cancel and timeout
constexpr auto kCancelGrace = std::chrono::seconds(10);  // for the server to answer a cancel
constexpr const char* kSqlStateCancelled = "57014";

// How a column's text turns into a cell.
enum class Decode : uint8_t {
    Integer,
    Float,
    Decimal,
    Boolean,
    Date,
    DateTime,
    Time,
    Binary,
    Text
};

Decode decodeOf(Oid type) {
    switch (type) {
        case kInt2:
        case kInt4:
        case kInt8:
        case kOid:
            return Decode::Integer;
        case kFloat4:
        case kFloat8:
            return Decode::Float;
        case kNumeric:
            return Decode::Decimal;
        case kBool:
            return Decode::Boolean;
        case kDate:
            return Decode::Date;
        case kTimestamp:
        case kTimestampTz:
            return Decode::DateTime;
        case kTime:
            return Decode::Time;
        case kBytea:
            return Decode::Binary;
        default:
            return Decode::Text;
    }
}

SqlType sqlTypeOf(Decode decode) {
    switch (decode) {
        case Decode::Integer:
            return SqlType::Integer;
        case Decode::Float:
            return SqlType::Float;
        case Decode::Decimal:
            return SqlType::Decimal;
        case Decode::Boolean:
            return SqlType::Boolean;
        case Decode::Date:
            return SqlType::Date;
        case Decode::DateTime:
            return SqlType::DateTime;
        case Decode::Time:
            return SqlType::Time;
        case Decode::Binary:
            return SqlType::Binary;
        case Decode::Text:
            return SqlType::Text;
    }
    return SqlType::Unknown;
}

// numeric(p,s) keeps ((p << 16) | s) + 4 in its type modifier, s in 11 signed bits since
// PostgreSQL 15; -1 when the column has none. A negative scale rounds left of the point: no
// decimal places to show.
int32_t numericScale(int typmod) {
    if (typmod < 4) return -1;
    int32_t scale = (((typmod - 4) & 0x7ff) ^ 1024) - 1024;
    return scale < 0 ? 0 : scale;
}

// One line of the database's text, as a message shows it.
std::string oneLine(const char* text) {
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        char c = *p;
        if (c == '\n' || c == '\t' || c == '\r') {
            if (!out.empty() && out.back() != ' ') out += ' ';
            continue;
        }
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool startsWithDigit(std::string_view text) {
    return !text.empty() && text.front() >= '0' && text.front() <= '9';
}

class PostgresRowSource final : public RowSource {
  public:
    explicit PostgresRowSource(const SourceContext& source) : source_(source), watch_(source_) {}

    ~PostgresRowSource() override {
        PQclear(pending_);
        // A result not read to its end would otherwise keep the server busy until it next sends.
        if (!done_ && cancel_) sendCancel();
        PQfreeCancel(cancel_);
        cancel_ = nullptr;
        PQfinish(conn_);
    }

    void open(const std::string& sql) {
        connect();
        start(sql);
    }

    const std::vector<SourceColumn>& columns() const override { return columns_; }

    bool next(RowBatch& batch) override {
        batch.reset(columns_.size());
        if (done_) return false;
        watch_.stamp();  // the time between two calls is the reader's, not the query's
        if (watch_.check() != StopWatch::Reason::None) stop();
        while (!batch.full()) {
            PGresult* result = pending_ ? pending_ : nextResult();
            pending_ = nullptr;
            if (!result) {
                done_ = true;
                break;
            }
            ExecStatusType status = PQresultStatus(result);
            if (status == PGRES_SINGLE_TUPLE) {
                ++rows_;
                fill(batch, result);
                PQclear(result);
                continue;
            }
            if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
                PQclear(result);
                drain();
                done_ = true;
                break;
            }
            failWith(result);
        }
        return batch.rows() > 0;
    }

    // The reading thread sends the cancel within one wait slice: PQcancel opens a connection of
    // its own, and the thread that asks to stop (the user's) must not wait on the network.
    void interrupt() override { watch_.interrupt(); }

    std::string serverVersion() const override { return version_; }

  private:
    void connect() {
        const ConnectionString& cs = source_.connection;
        std::vector<std::pair<const char*, std::string>> params;
        // The first key the string sets among a keyword's aliases, as psqlodbc reads them.
        auto map = [&](const char* keyword, std::initializer_list<const char*> aliases) {
            for (const char* alias : aliases) {
                std::optional<std::string> value = cs.Get(alias);
                if (value && !value->empty()) {
                    params.emplace_back(keyword, *value);
                    return;
                }
            }
        };
        map("host", {"Server", "Servername"});
        map("port", {"Port"});
        map("dbname", {"Database"});
        map("user", {"Uid", "Username"});
        map("password", {"Pwd", "Password"});
        map("sslmode", {"SSLmode"});
        if (source_.options.connectTimeout.count() > 0)
            params.emplace_back("connect_timeout",
                                std::to_string(source_.options.connectTimeout.count()));
        params.emplace_back("client_encoding", "UTF8");
        params.emplace_back("fallback_application_name", "QELDocProp");
        std::vector<const char*> keys, values;
        for (const auto& [key, value] : params) {
            keys.push_back(key);
            values.push_back(value.c_str());
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);

        // expand_dbname 0: a database name that reads like a connection string or an address
        // stays a name and brings in no other setting.
        conn_ = PQconnectStartParams(keys.data(), values.data(), 0);
        if (!conn_) raiseConnect(source_, "out of memory");
        if (PQstatus(conn_) == CONNECTION_BAD)
            raiseConnect(source_, oneLine(PQerrorMessage(conn_)));

        // libpq's own connect_timeout holds only for its blocking connect; this loop keeps the
        // limit and looks at the run's cancel flag meanwhile.
        const auto limit = source_.options.connectTimeout;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        PostgresPollingStatusType state = PGRES_POLLING_WRITING;
        while (state != PGRES_POLLING_OK) {
            if (state == PGRES_POLLING_FAILED) {
                // No password given, none in ~/.pgpass or PGPASSWORD, and the server asks one.
                if (PQconnectionNeedsPassword(conn_) && source_.connection.SecretValues().empty())
                    raiseNoPassword(source_);
                raiseConnect(source_, oneLine(PQerrorMessage(conn_)));
            }
            pollfd fd{PQsocket(conn_),
                      static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
            int ready = ::poll(&fd, 1, kWaitSliceMs);
            if (source_.cancelledFromOutside()) raiseCancelled();
            if (ready == 0) {
                if (limit.count() > 0 && std::chrono::steady_clock::now() > deadline)
                    raiseConnect(source_,
                                 "timeout expired after " + std::to_string(limit.count()) + " s");
                continue;
            }
            state = PQconnectPoll(conn_);
        }
        const char* version = PQparameterStatus(conn_, "server_version");
        std::string number = version ? version : "";
        number = number.substr(0, number.find(' '));  // "15.20 (Debian 15.20-0+deb12u1)"
        version_ = "PostgreSQL " + number;
        cancel_ = PQgetCancel(conn_);
    }

    void start(const std::string& sql) {
        watch_.stamp();  // the limit counts from the query, not from the connect
        // Dates and bytes in the forms the cells carry, whatever the server's defaults.
        if (!PQsendQuery(conn_,
                         "BEGIN READ ONLY; SET LOCAL DateStyle = 'ISO, YMD'; "
                         "SET LOCAL IntervalStyle = 'postgres'; SET LOCAL bytea_output = 'hex'"))
            raiseQuery(source_, oneLine(PQerrorMessage(conn_)));
        while (PGresult* result = nextResult()) {
            if (PQresultStatus(result) != PGRES_COMMAND_OK) failWith(result);
            PQclear(result);
        }
        // The extended protocol runs exactly one statement: the server refuses a second one.
        if (!PQsendQueryParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0))
            raiseQuery(source_, oneLine(PQerrorMessage(conn_)));
        if (!PQsetSingleRowMode(conn_)) raiseQuery(source_, oneLine(PQerrorMessage(conn_)));
        // The first result tells the columns.
        pending_ = nextResult();
        if (!pending_) raiseQuery(source_, oneLine(PQerrorMessage(conn_)));
        ExecStatusType status = PQresultStatus(pending_);
        if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK &&
            status != PGRES_COMMAND_OK) {
            PGresult* failed = pending_;
            pending_ = nullptr;
            failWith(failed);
        }
        const int count = PQnfields(pending_);
        for (int i = 0; i < count; ++i) {
            Decode decode = decodeOf(PQftype(pending_, i));
            SourceColumn column;
            column.label = PQfname(pending_, i);
            column.type = sqlTypeOf(decode);
            if (decode == Decode::Decimal) column.scale = numericScale(PQfmod(pending_, i));
            columns_.push_back(std::move(column));
            decodes_.push_back(decode);
            utcOffset_.push_back(PQftype(pending_, i) == kTimestampTz);
        }
    }

    // The next result; waits for the server while looking at cancel and the no-progress limit.
    PGresult* nextResult() {
        while (PQisBusy(conn_)) {
            pollfd fd{PQsocket(conn_), POLLIN, 0};
            ::poll(&fd, 1, kWaitSliceMs);
            if (!PQconsumeInput(conn_)) {
                done_ = true;
                if (watch_.reason() != StopWatch::Reason::None) watch_.raise();
                raiseQuery(source_, oneLine(PQerrorMessage(conn_)));
            }
            if (rows_ != rowsSeen_) {  // rows arrived since the last look: progress
                rowsSeen_ = rows_;
                watch_.stamp();
            }
            if (!stopping_) {
                if (watch_.check() != StopWatch::Reason::None) {
                    stopping_ = true;
                    stopAsked_ = std::chrono::steady_clock::now();
                    sendCancel();
                }
            } else if (std::chrono::steady_clock::now() - stopAsked_ > kCancelGrace) {
                done_ = true;  // the server does not answer the cancel: give up on it
                watch_.raise();
            }
        }
        return PQgetResult(conn_);
    }

    // Stops the statement for the reason the watch found.
    [[noreturn]] void stop() {
        done_ = true;
        sendCancel();
        watch_.raise();
    }

    void sendCancel() {
        char error[256];
        if (cancel_) PQcancel(cancel_, error, sizeof error);
    }

    [[noreturn]] void failWith(PGresult* result) {
        done_ = true;
        const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
        std::string sqlState = state ? state : "";
        std::string message = oneLine(primary ? primary : PQresultErrorMessage(result));
        PQclear(result);
        if (watch_.reason() != StopWatch::Reason::None ||
            (sqlState == kSqlStateCancelled && watch_.interrupted()))
            watch_.raise();
        if (sqlState == "42601" &&
            message.find("cannot insert multiple commands") != std::string::npos)
            raiseSeveralStatements();
        if (message.empty()) message = oneLine(PQerrorMessage(conn_));
        if (!sqlState.empty()) message += " (" + sqlState + ")";
        raiseQuery(source_, message);
    }

    // What follows the end of the result: nothing, unless the server adds an error.
    void drain() {
        while (PGresult* result = nextResult()) {
            if (PQresultStatus(result) == PGRES_FATAL_ERROR) failWith(result);
            PQclear(result);
        }
    }

    void fill(RowBatch& batch, const PGresult* result) {
        Cell* row = batch.appendRow();
        const size_t width = decodes_.size();
        for (size_t i = 0; i < width; ++i) {
            Cell& cell = row[i];
            const int col = static_cast<int>(i);
            if (PQgetisnull(result, 0, col)) {
                cell.kind = Cell::Kind::Null;
                cell.text = {};
                continue;
            }
            std::string_view text(PQgetvalue(result, 0, col),
                                  static_cast<size_t>(PQgetlength(result, 0, col)));
            cell.text = text;
            switch (decodes_[i]) {
                case Decode::Integer: {
                    cell.kind = Cell::Kind::Integer;
                    auto [end, ec] =
                        std::from_chars(text.data(), text.data() + text.size(), cell.integer);
                    // An oid above 2^63 cannot happen (it is 32 bits); anything else is text.
                    if (ec != std::errc() || end != text.data() + text.size())
                        cell.kind = Cell::Kind::Text;
                    break;
                }
                case Decode::Float:
                    cell.kind = Cell::Kind::Double;
                    cell.real = readDouble(text, cell);
                    break;
                case Decode::Decimal:
                    cell.kind = Cell::Kind::Decimal;
                    if (!startsWithDigit(text) &&
                        (text.empty() || text.front() != '-' || !startsWithDigit(text.substr(1)))) {
                        cell.kind = Cell::Kind::Double;  // NaN and the infinities
                        cell.real = readDouble(text, cell);
                    }
                    break;
                case Decode::Boolean:
                    cell.kind = Cell::Kind::Boolean;
                    cell.integer = !text.empty() && text.front() == 't';
                    break;
                case Decode::Date:
                    cell.kind = dateKind(text, Cell::Kind::Date);
                    break;
                case Decode::DateTime:
                    cell.kind = dateKind(text, Cell::Kind::DateTime);
                    if (cell.kind == Cell::Kind::DateTime && utcOffset_[i])
                        cell.text = withoutOffset(text);
                    break;
                case Decode::Time:
                    cell.kind = Cell::Kind::Time;
                    break;
                case Decode::Binary:
                    cell.kind = Cell::Kind::Binary;
                    cell.text = decodeBytea(batch, text);
                    break;
                case Decode::Text:
                    cell.kind = Cell::Kind::Text;
                    break;
            }
            // The row's result is freed once read: the batch keeps its texts. (Keeping a
            // thousand results alive instead costs more than the copy.)
            switch (cell.kind) {
                case Cell::Kind::Integer:
                case Cell::Kind::Double:
                case Cell::Kind::Boolean:
                    cell.text = {};
                    break;
                case Cell::Kind::Binary:
                    break;
                default:
                    cell.text = batch.keep(cell.text);
            }
        }
    }

    static double readDouble(std::string_view text, Cell& cell) {
        double value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc() && end == text.data() + text.size()) return value;
        // The server writes "NaN", "Infinity" and "-Infinity".
        if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
        if (text == "Infinity") return std::numeric_limits<double>::infinity();
        if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
        cell.kind = Cell::Kind::Text;
        return 0;
    }

    // "infinity" and dates before Christ are no calendar dates a workbook holds: their text.
    static Cell::Kind dateKind(std::string_view text, Cell::Kind kind) {
        bool beforeChrist = text.size() > 3 && text.substr(text.size() - 3) == " BC";
        return startsWithDigit(text) && !beforeChrist ? kind : Cell::Kind::Text;
    }

    // "2024-03-01 13:45:00.5+01:00" in the session's time zone, without the offset.
    static std::string_view withoutOffset(std::string_view text) {
        size_t space = text.find(' ');
        if (space == std::string_view::npos) return text;
        size_t sign = text.find_first_of("+-", space);
        return sign == std::string_view::npos ? text : text.substr(0, sign);
    }

    std::string_view decodeBytea(RowBatch& batch, std::string_view text) {
        if (text.size() < 2 || text[0] != '\\' || text[1] != 'x') return batch.keep(text);
        bytes_.clear();
        for (size_t i = 2; i + 1 < text.size(); i += 2) {
            int high = hexDigit(text[i]), low = hexDigit(text[i + 1]);
            if (high < 0 || low < 0) break;
            bytes_.push_back(static_cast<char>(high << 4 | low));
        }
        return batch.keep(bytes_);
    }

    SourceContext source_;
    StopWatch watch_;
    PGconn* conn_ = nullptr;
    PGcancel* cancel_ = nullptr;
    std::string version_;
    std::vector<SourceColumn> columns_;
    std::vector<Decode> decodes_;
    std::vector<bool> utcOffset_;  // timestamptz columns, whose text ends in the offset
    PGresult* pending_ = nullptr;  // the first result, read to learn the columns
    std::string bytes_;            // a decoded bytea value before the batch keeps it
    bool done_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point stopAsked_;
    uint64_t rows_ = 0;
    uint64_t rowsSeen_ = 0;
};

}  // namespace

std::unique_ptr<RowSource> openPostgresSource(const SourceContext& source, const std::string& sql) {
    auto rows = std::make_unique<PostgresRowSource>(source);
    rows->open(sql);
    return rows;
}

}  // namespace qel::sources
