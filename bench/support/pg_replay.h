#pragma once
// The raw SQL an operation really sends to PostgreSQL, captured from the library's own libpq
// connection and replayed on a raw connection of the benchmark's, so that a baseline is exactly
// the statements (texts, parameter values, transaction control) the operation sends.
//
// Capture: the program is linked with the linker's --wrap for PQprepare, PQexecPrepared and
// PQexec (bench/CMakeLists.txt), so every call of the library's goes through this file first.
// Prepared texts are remembered by connection and name for the whole run (the library prepares
// a text once per connection, maybe before a capture starts); while a PgCapture is alive, every
// executed statement is recorded with its text and parameter values, and every simple statement
// (BEGIN, COMMIT) with its text.
//
// Replay: a PgReplay prepares each distinct text once on the benchmark's connection, as the
// library does (untyped parameters, text values), and per run sends every statement in order,
// reading every column of every row of each result (the least any reader does).
#include <libpq-fe.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qel::bench {

struct PgStatement {
    bool simple = false;  // sent with PQexec, no parameters
    std::string sql;
    std::vector<std::optional<std::string>> params;  // nullopt: NULL
};

// Records the statements of every connection but `ignored` while alive (one at a time).
class PgCapture {
  public:
    explicit PgCapture(const PGconn* ignored = nullptr);
    ~PgCapture();
    PgCapture(const PgCapture&) = delete;
    PgCapture& operator=(const PgCapture&) = delete;
    const std::vector<PgStatement>& statements() const;
    // The texts, one a line, for a message.
    std::string describe() const;
};

class PgReplay {
  public:
    PgReplay(PGconn* conn, std::vector<PgStatement> statements);
    PgReplay(const PgReplay&) = delete;
    PgReplay& operator=(const PgReplay&) = delete;
    // Sends every statement once; the sum of what the rows touched, to keep.
    int64_t run();
    size_t size() const { return statements_.size(); }

  private:
    PGconn* conn_;
    std::vector<PgStatement> statements_;
    std::vector<std::string> names_;  // per statement its prepared name ("" when simple)
};

}  // namespace qel::bench
