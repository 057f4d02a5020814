// The SQLite row source: the file opened read-only and never created, writes and attachments
// denied by the authorizer, and the statement stopped through the progress handler.
#include <sqlite3.h>

#include <cctype>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "engine/row_source_internal.h"
#include "library/library_error.h"

namespace qel::sources {

namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr int kProgressSteps = 1000;  // VM steps between two looks at cancel and timeout

std::string upper(const char* text) {
    std::string out = text ? text : "";
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The decimal places of "NUMERIC(10,2)": 2; of "DECIMAL(10)": 0; none given: -1.
int32_t declaredScale(const std::string& type) {
    size_t open = type.find('(');
    if (open == std::string::npos) return -1;
    size_t comma = type.find(',', open);
    if (comma == std::string::npos) return 0;
    int32_t scale = 0;
    bool digits = false;
    for (size_t i = comma + 1; i < type.size(); ++i) {
        char c = type[i];
        if (c == ' ' && !digits) continue;
        if (c < '0' || c > '9') break;
        digits = true;
        scale = scale * 10 + (c - '0');
        if (scale > 1000) return -1;
    }
    return digits ? scale : -1;
}

// What a column's declared type says it holds; SQLite's own affinity rules come first where
// they decide (any "INT" is an integer), then the names reports use for dates and decimals.
SourceColumn describe(const char* label, const char* declared) {
    SourceColumn column;
    column.label = label ? label : "";
    const std::string type = upper(declared);
    auto has = [&](const char* word) { return type.find(word) != std::string::npos; };
    if (type.empty())
        column.type = SqlType::Unknown;
    else if (has("DATETIME") || has("TIMESTAMP"))
        column.type = SqlType::DateTime;
    else if (has("DATE"))
        column.type = SqlType::Date;
    else if (has("TIME"))
        column.type = SqlType::Time;
    else if (has("BOOL"))
        column.type = SqlType::Boolean;
    else if (has("INT"))
        column.type = SqlType::Integer;
    else if (has("CHAR") || has("CLOB") || has("TEXT"))
        column.type = SqlType::Text;
    else if (has("BLOB"))
        column.type = SqlType::Binary;
    else if (has("REAL") || has("FLOA") || has("DOUB"))
        column.type = SqlType::Float;
    else if (has("NUMERIC") || has("DECIMAL")) {
        column.type = SqlType::Decimal;
        column.scale = declaredScale(type);
    }
    return column;
}

bool isOneOf(const char* name, std::initializer_list<const char*> names) {
    if (!name) return false;
    for (const char* candidate : names)
        if (sqlite3_stricmp(name, candidate) == 0) return true;
    return false;
}

// Pragmas that only read. Those that also set a value are allowed without one.
bool readOnlyPragma(const char* name, const char* value) {
    if (isOneOf(name, {"table_info", "table_xinfo", "index_info", "index_xinfo", "index_list",
                       "foreign_key_list", "database_list", "collation_list", "function_list",
                       "module_list", "pragma_list", "compile_options"}))
        return true;
    return value == nullptr &&
           isOneOf(name, {"user_version", "schema_version", "application_id", "page_count",
                          "page_size", "encoding", "freelist_count", "data_version"});
}

// Reading only: no write of any kind, no ATTACH or DETACH, no transaction control, and no pragma
// that changes a setting (query_only among them).
int authorize(void*, int action, const char* first, const char* second, const char*, const char*) {
    switch (action) {
        case SQLITE_SELECT:
        case SQLITE_READ:
        case SQLITE_FUNCTION:
        case SQLITE_RECURSIVE:
            return SQLITE_OK;
        case SQLITE_PRAGMA:
            return readOnlyPragma(first, second) ? SQLITE_OK : SQLITE_DENY;
        default:
            return SQLITE_DENY;
    }
}

class SqliteRowSource final : public RowSource {
  public:
    explicit SqliteRowSource(const SourceContext& source) : source_(source), watch_(source_) {}

    ~SqliteRowSource() override {
        std::lock_guard<std::mutex> lock(dbMutex_);
        sqlite3_finalize(stmt_);
        sqlite3_close(db_);
        db_ = nullptr;
    }

    void open(const std::string& sql) {
        connect();
        prepare(sql);
    }

    const std::vector<SourceColumn>& columns() const override { return columns_; }

    bool next(RowBatch& batch) override {
        const size_t width = columns_.size();
        batch.reset(width);
        if (done_) return false;
        watch_.stamp();  // the time between two calls is the reader's, not the query's
        if (watch_.check() != StopWatch::Reason::None) {
            done_ = true;
            watch_.raise();
        }
        while (!batch.full()) {
            int rc = sqlite3_step(stmt_);
            if (rc == SQLITE_DONE) {
                done_ = true;
                break;
            }
            if (rc != SQLITE_ROW) fail(rc);
            ++rows_;
            Cell* row = batch.appendRow();
            for (size_t i = 0; i < width; ++i) {
                Cell& cell = row[i];
                const int col = static_cast<int>(i);
                switch (sqlite3_column_type(stmt_, col)) {
                    case SQLITE_INTEGER:
                        cell.kind = Cell::Kind::Integer;
                        cell.integer = sqlite3_column_int64(stmt_, col);
                        cell.text = {};
                        break;
                    case SQLITE_FLOAT:
                        cell.kind = Cell::Kind::Double;
                        cell.real = sqlite3_column_double(stmt_, col);
                        cell.text = {};
                        break;
                    case SQLITE_TEXT: {
                        auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
                        cell.kind = Cell::Kind::Text;
                        cell.text = batch.keep(
                            {text, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))});
                        break;
                    }
                    case SQLITE_BLOB: {
                        auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
                        cell.kind = Cell::Kind::Binary;
                        cell.text = batch.keep(
                            {bytes, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))});
                        break;
                    }
                    default:
                        cell.kind = Cell::Kind::Null;
                        cell.text = {};
                        break;
                }
            }
        }
        return batch.rows() > 0;
    }

    void interrupt() override {
        watch_.interrupt();
        std::lock_guard<std::mutex> lock(dbMutex_);
        if (db_) sqlite3_interrupt(db_);
    }

    std::string serverVersion() const override {
        return std::string("SQLite ") + sqlite3_libversion();
    }

  private:
    void connect() {
        const std::string database = source_.connection.Get("Database").value_or("");
        if (database.find_first_not_of(" \t") == std::string::npos)
            raiseConnect(source_, "the connection string names no database file (Database=)");
        // An absolute path is never read as a "file:" URI, whose options could ask for a
        // writable or newly created database.
        std::error_code ec;
        const std::filesystem::path path = std::filesystem::absolute(database, ec);
        if (ec || !std::filesystem::exists(path, ec))
            throw libraryError(liberr::kConnect, "The database file '" + source_.scrub(database) +
                                                     "' does not exist");
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(path.c_str(), &db,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                                 nullptr);
        {
            std::lock_guard<std::mutex> lock(dbMutex_);
            db_ = db;
        }
        if (rc != SQLITE_OK) raiseConnect(source_, message(rc));
        sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
        sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        // Functions named in the file's views and triggers run only when they are harmless.
        sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        // Reading the schema now tells a file that is no database (or cannot be read) as a
        // connection failure rather than a fault of the query.
        rc = sqlite3_exec(db_, "PRAGMA query_only = 1; SELECT count(*) FROM sqlite_schema", nullptr,
                          nullptr, nullptr);
        if (rc != SQLITE_OK) raiseConnect(source_, message(rc));
        sqlite3_set_authorizer(db_, authorize, nullptr);
        sqlite3_progress_handler(db_, kProgressSteps, &SqliteRowSource::progress, this);
    }

    void prepare(const std::string& sql) {
        if (source_.cancelledFromOutside()) raiseCancelled();
        const char* end = sql.data() + sql.size();
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail);
        if (rc != SQLITE_OK) fail(rc);
        if (!stmt_) raiseQuery(source_, "the SQL text holds no statement");
        // Whatever follows must be blank: SQLite's own parser says so when it finds nothing
        // more than blanks, comments and semicolons.
        while (tail && tail < end) {
            sqlite3_stmt* extra = nullptr;
            const char* after = nullptr;
            rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &extra, &after);
            sqlite3_finalize(extra);
            if (rc != SQLITE_OK || extra) raiseSeveralStatements();
            if (!after || after <= tail) break;
            tail = after;
        }
        if (!sqlite3_stmt_readonly(stmt_))
            raiseQuery(source_, "the statement would change the database");
        const int count = sqlite3_column_count(stmt_);
        columns_.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            columns_.push_back(
                describe(sqlite3_column_name(stmt_, i), sqlite3_column_decltype(stmt_, i)));
    }

    static int progress(void* self) {
        auto* source = static_cast<SqliteRowSource*>(self);
        // A row since the last look is progress; only a silent statement runs into the limit.
        if (source->rows_ != source->rowsSeen_) {
            source->rowsSeen_ = source->rows_;
            source->watch_.stamp();
        }
        return source->watch_.check() != StopWatch::Reason::None;
    }

    std::string message(int rc) const {
        const char* text = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        return std::string(text ? text : sqlite3_errstr(rc)) + " (SQLite " + std::to_string(rc) +
               ")";
    }

    [[noreturn]] void fail(int rc) {
        done_ = true;
        if ((rc & 0xff) == SQLITE_INTERRUPT) {
            watch_.check();
            watch_.raise();
        }
        raiseQuery(source_, message(rc));
    }

    SourceContext source_;
    StopWatch watch_;
    std::mutex dbMutex_;  // interrupt() against the close
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    std::vector<SourceColumn> columns_;
    bool done_ = false;
    uint64_t rows_ = 0;
    uint64_t rowsSeen_ = 0;
};

}  // namespace

std::unique_ptr<RowSource> openSqliteSource(const SourceContext& source, const std::string& sql) {
    auto rows = std::make_unique<SqliteRowSource>(source);
    rows->open(sql);
    return rows;
}

}  // namespace qel::sources
