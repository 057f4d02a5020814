#pragma once
// What the catalogue store needs of a database connection. Every query of the library is written
// once, in sql_store.cpp, over this interface; an engine brings only its connection (connecting,
// reconnecting, its schema steps) and the mapping of its errors to the library's codes.
//
// Query texts use one placeholder style, SQLite's numbered ?1, ?2, ... (a number may appear more
// than once); the PostgreSQL connection turns them into $1, $2, .... The texts keep to the SQL both
// engines read alike: RETURNING, ON CONFLICT, NULLS FIRST, and CAST(?n AS integer) where
// PostgreSQL cannot tell a parameter's type from its place.
//
// Every failure comes out as a library Error: "catalogue busy" (a lock held longer than the busy
// timeout, a deadlock), "invalid value" (a constraint refused the change), "connection lost" or
// the catalogue's general error, with the engine's message.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// A bound value: a whole number, a real, a text or Null. A text is referred to, not copied (SQL
// and macro texts may be 16 MB), so it must outlive the call; it always ends in a NUL, since
// libpq reads a text parameter up to its NUL.
class SqlValue {
  public:
    enum class Kind : uint8_t { Null, Integer, Real, Text };

    SqlValue() = default;  // Null
    SqlValue(int32_t v) : kind_(Kind::Integer), integer_(v) {}
    SqlValue(int64_t v) : kind_(Kind::Integer), integer_(v) {}
    SqlValue(double v) : kind_(Kind::Real), real_(v) {}
    SqlValue(const std::string& v) : kind_(Kind::Text), text_(v.c_str()), size_(v.size()) {}
    SqlValue(const char* v)
        : kind_(Kind::Text), text_(v), size_(std::char_traits<char>::length(v)) {}
    SqlValue(std::nullptr_t) = delete;

    Kind kind() const { return kind_; }
    int64_t integer() const { return integer_; }
    double real() const { return real_; }
    const char* text() const { return text_; }  // NUL-terminated
    size_t size() const { return size_; }

  private:
    Kind kind_ = Kind::Null;
    int64_t integer_ = 0;
    double real_ = 0;
    const char* text_ = nullptr;
    size_t size_ = 0;
};

using SqlParams = std::span<const SqlValue>;

// The rows of a query, read forward. Column numbers start at 0; a Null reads as 0 or "".
class SqlRows {
  public:
    virtual ~SqlRows() = default;
    // Moves to the next row (the first at the first call); false after the last.
    virtual bool next() = 0;
    virtual bool isNull(int col) const = 0;
    virtual int64_t integer(int col) const = 0;
    virtual double real(int col) const = 0;
    // Valid until next() or the end of the rows.
    virtual std::string_view text(int col) const = 0;
    // A value and whether the column holds one: false for Null (and `v` is left as it was).
    // The same as isNull() and then the value, in fewer engine calls where the engine allows,
    // for readers of many rows.
    virtual bool readInteger(int col, int64_t& v) const {
        if (isNull(col)) return false;
        v = integer(col);
        return true;
    }
    virtual bool readReal(int col, double& v) const {
        if (isNull(col)) return false;
        v = real(col);
        return true;
    }
    virtual bool readText(int col, std::string_view& v) const {
        if (isNull(col)) return false;
        v = text(col);
        return true;
    }
    // The number of rows when the engine knows it before reading them, else -1.
    virtual int64_t sizeHint() const { return -1; }
};

// Rows for one bulk statement: the table's columns with the type of their values, and the values
// row after row.
struct SqlBatch {
    enum class Type : uint8_t { Integer, Text };
    struct Column {
        const char* name;
        Type type;
    };
    std::vector<Column> columns;
    std::vector<SqlValue> values;  // rows() * columns.size(), a row's values together

    size_t rows() const { return columns.empty() ? 0 : values.size() / columns.size(); }
};

class SqlConnection {
  public:
    virtual ~SqlConnection() = default;

    // A write transaction, which takes the write lock at once (waiting up to the busy timeout).
    virtual void beginWrite() = 0;
    virtual void commit() = 0;
    // Never fails: after a lost connection the server has rolled back already.
    virtual void rollback() = 0;
    bool inWrite() const { return inWrite_; }
    // One snapshot for reads that span several statements, outside a write.
    virtual void beginRead() = 0;
    virtual void endRead() = 0;

    // What a SELECT of one row appends to lock it until the end of the write: nothing where the
    // write transaction already holds the catalogue's one write lock.
    virtual std::string_view rowLockSuffix() const = 0;

    // Runs a statement kept prepared for the life of the connection.
    virtual std::unique_ptr<SqlRows> query(std::string_view sql, SqlParams params) = 0;
    // Runs a statement that returns no rows; the number of rows it changed.
    virtual int64_t execute(std::string_view sql, SqlParams params) = 0;

    // Inserts every row of `batch` into `table` in as few round trips as the engine allows
    // (PostgreSQL: one statement over arrays). `skipDuplicates`: a row whose key is already
    // there is left out rather than refused.
    virtual void insertRows(std::string_view table, const SqlBatch& batch, bool skipDuplicates) = 0;
    // Deletes the rows of `table` that equal a row of `batch` in all of its columns.
    virtual void deleteRows(std::string_view table, const SqlBatch& batch) = 0;

    // A server that many programs share, with row locks that can be passed over and news
    // between connections (PostgreSQL); the job queue needs one.
    virtual bool shared() const { return false; }
    // Hears the news of `channel` from now on, also after the connection is made again.
    virtual void listen(std::string_view /*channel*/) {}
    // Waits up to `timeout` for news of a channel listened to; true when some came (all that
    // came is taken). Outside a transaction.
    virtual bool waitForNews(std::chrono::milliseconds /*timeout*/) { return false; }

    // The engine's full-text query of the catalogue search: rows of kind (0 folder, 1 document,
    // 2 macro), id, parent, name, description, SQL text and macro text of the items in which
    // every term may occur, in the order of Store::search. It may give more rows than match (an
    // index folds more than ASCII case, or finds no short term): the store checks each row.
    // At most `limit` rows where the engine can tell its matches exactly enough, else all.
    virtual std::unique_ptr<SqlRows> searchRows(const std::vector<std::string>& terms,
                                                int32_t limit) = 0;

    std::unique_ptr<SqlRows> query(std::string_view sql, std::initializer_list<SqlValue> params) {
        return query(sql, SqlParams(params.begin(), params.size()));
    }
    int64_t execute(std::string_view sql, std::initializer_list<SqlValue> params) {
        return execute(sql, SqlParams(params.begin(), params.size()));
    }

    // How many times the connection was made: a number that changes when it is made again.
    int64_t connects() const { return connects_; }

  protected:
    bool inWrite_ = false;
    int64_t connects_ = 1;
};

}  // namespace qel
