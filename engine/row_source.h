#pragma once
// Where a report's rows come from: one read-only query on a data source, streamed in batches of
// typed cells. The engine's sheet writer reads only this interface; each database client has one
// implementation (the SQLite C API, libpq, unixODBC), chosen by openRowSource() from the data
// source's connection string.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

class ConnectionString;

// What the database says a result column holds. Number columns of the report turn Integer, Float
// and Decimal values into numbers and Date/DateTime values into date serials; Text columns write
// the database's own text of every value.
enum class SqlType : uint8_t {
    Unknown,
    Integer,
    Float,
    Decimal,
    Boolean,
    Date,
    DateTime,
    Time,
    Text,
    Binary
};

struct SourceColumn {
    std::string label;  // the SQL column label, UTF-8
    SqlType type = SqlType::Unknown;
    int32_t scale = -1;  // decimal places of a Decimal column, -1 when the database gives none
};

// One value of a row. Text-carrying kinds keep the database's exact text in `text`: Decimal
// (e.g. "00123.4500"), Date ("2024-03-01"), DateTime ("2024-03-01 13:45:00[.ffffff]"), Time,
// Text and Binary (raw bytes). The view points into the batch (RowBatch::keep) and stays valid
// until the batch is filled again, so a source may fill another batch meanwhile.
struct Cell {
    enum class Kind : uint8_t {
        Null,
        Integer,
        Double,
        Boolean,
        Decimal,
        Date,
        DateTime,
        Time,
        Text,
        Binary
    };
    Kind kind = Kind::Null;
    int64_t integer = 0;  // Integer; Boolean as 0 or 1
    double real = 0;      // Double
    std::string_view text;
};

// Up to `capacity` rows of `columns` cells, row after row. A source reuses the batch's storage
// from one call to the next, so a run allocates nothing per row once it is going.
class RowBatch {
  public:
    static constexpr size_t kDefaultCapacity = 1024;

    explicit RowBatch(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

    size_t rows() const { return rows_; }
    size_t columns() const { return columns_; }
    size_t capacity() const { return capacity_; }
    const Cell& at(size_t row, size_t column) const { return cells_[row * columns_ + column]; }

    // For sources: start a new fill of `columns` cells per row, then append rows.
    void reset(size_t columns);
    bool full() const { return rows_ == capacity_; }
    // The cells of the next row, to be set by the source; the row counts once it is returned.
    Cell* appendRow() { return &cells_[rows_++ * columns_]; }
    // Keeps a copy of `bytes` that lives until the next reset(), for sources whose client
    // buffers do not outlive the call. Copies go into blocks that are kept from one fill to the
    // next, so a steady run allocates nothing here either.
    std::string_view keep(std::string_view bytes);

  private:
    static constexpr size_t kBlockSize = size_t{256} * 1024;
    struct Block {
        std::unique_ptr<char[]> data;
        size_t size = 0;
    };
    size_t capacity_;
    size_t columns_ = 0;
    size_t rows_ = 0;
    std::vector<Cell> cells_;
    std::vector<Block> blocks_;
    size_t block_ = 0;  // the block being filled
    size_t used_ = 0;   // bytes used in it
};

class RowSource {
  public:
    virtual ~RowSource() = default;
    // The result's columns, known once the query has started (after openRowSource returns).
    virtual const std::vector<SourceColumn>& columns() const = 0;
    // Fills `batch` with the next rows (at most its capacity); false when no row was left.
    // Raises the library's error (kQuery, kCancelled, ...) when the database fails.
    virtual bool next(RowBatch& batch) = 0;
    // Asks the database to stop the running statement; safe from any thread, also while next()
    // runs. The interrupted call raises kCancelled.
    virtual void interrupt() = 0;
    // The database's product and version, e.g. "SQLite 3.40.1", "PostgreSQL 15.18".
    virtual std::string serverVersion() const = 0;
};

struct SourceOptions {
    std::chrono::seconds connectTimeout{15};
    // No row for this long while the query runs: the statement is cancelled with kQuery
    // "no row for N s". 0 means no limit.
    std::chrono::seconds noProgressTimeout{300};
    // Set by another thread to stop the run; checked while connecting and executing as well.
    const std::atomic<bool>* cancelled = nullptr;
};

// Connects to the data source the connection string names and starts `sql`, a single read-only
// statement. `sourceName` (the data source's Name) names it in messages; no message holds a
// secret value of the string, whatever the driver says. Refuses, before any library is loaded,
// a Driver= holding a path, a driver that is not registered, LoadExt, FILEDSN and SAVEFILE.
std::unique_ptr<RowSource> openRowSource(const std::string& sourceName,
                                         const std::string& connectionString,
                                         const std::string& sql, const SourceOptions& options);

}  // namespace qel
