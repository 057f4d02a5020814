#pragma once
// The raw SQL an operation really runs, captured from the library's own SQLite connection and
// replayed on a raw connection of the benchmark's, so that a baseline is exactly the statements
// (texts and bound values) the operation sends, with nothing of the library around them.
//
// Capture: every SQLite connection the process opens after installSqlCapture() is traced
// (sqlite3_trace_v2, SQLITE_TRACE_STMT). While a SqlCapture is alive, every statement started
// on a traced connection is recorded with its text as prepared and the values bound to it (read
// back from the expanded text). Statements run by triggers are left out, as SQLite runs them
// inside the statement that fired them.
//
// Replay: a SqlReplay opens its own connection to the catalogue file (not traced), with the
// pragmas the library sets, keeps each text prepared, and per run binds, steps through every row
// touching every column (the least any reader does) and resets each statement in order.
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qel::bench {

// One recorded statement: its text with its ?N placeholders and the values bound to them.
struct RawStatement {
    struct Value {
        enum class Kind { Null, Integer, Real, Text } kind = Kind::Null;
        int64_t integer = 0;
        double real = 0;
        std::string text;
    };
    std::string sql;
    std::vector<Value> params;  // params[i] binds ?(i + 1)
};

// Must run before the library opens the connection to be captured.
void installSqlCapture();

// Gives a raw connection the SQL functions the catalogue's triggers call (the library's
// connection defines them), so that writes through it are checked as the library's are.
void addCatalogueFunctions(sqlite3* db);

// Records the statements of every traced connection while alive (one capture at a time).
class SqlCapture {
  public:
    SqlCapture();
    ~SqlCapture();
    SqlCapture(const SqlCapture&) = delete;
    SqlCapture& operator=(const SqlCapture&) = delete;
    const std::vector<RawStatement>& statements() const;
    // The texts, one a line, for a message.
    std::string describe() const;
};

class SqlReplay {
  public:
    SqlReplay(const std::string& path, std::vector<RawStatement> statements);
    ~SqlReplay();
    SqlReplay(const SqlReplay&) = delete;
    SqlReplay& operator=(const SqlReplay&) = delete;
    // Runs every statement once; the sum of what the rows touched, to keep.
    int64_t run();
    size_t size() const { return statements_.size(); }

  private:
    sqlite3* db_ = nullptr;
    std::vector<RawStatement> statements_;
    std::vector<sqlite3_stmt*> prepared_;
};

}  // namespace qel::bench
