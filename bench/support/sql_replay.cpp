/*
 * Records the statements SQLite starts, with their bound values, and runs them again on a raw
 * connection. An automatic extension puts a trace callback on connections as they open; the
 * callback matches the prepared text against SQLite's expanded text to recover the values, and
 * appends to the list of the live SqlCapture. So installSqlCapture has to run before the library
 * opens its connection, while the capture may start later. SqlReplay prepares its statements once
 * and binds, steps and resets them on each run.
 */
#include "bench/support/sql_replay.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "library/connection_string.h"

namespace qel::bench {

namespace {

// Null while no capture is alive, which is how the callback knows to record nothing.
std::vector<RawStatement>* recording = nullptr;
std::string* recordingError = nullptr;  // no exception may cross SQLite's C frames

// Reads one literal of an expanded text at `e` (NULL, a number, 'text' with doubled quotes).
RawStatement::Value literalAt(const char*& e) {
    // `e` is the caller's own position and is left just past the literal, ready for the text that
    // follows. NULL returns the value as constructed.
    RawStatement::Value v;
    if (std::strncmp(e, "NULL", 4) == 0) {
        e += 4;
        return v;
    }
    if (*e == '\'') {
        v.kind = RawStatement::Value::Kind::Text;
        for (++e; *e; ++e) {
            // A doubled quote stands for one: at the first quote of 'it''s' the next character is
            // a quote too, so one is skipped and the text becomes it's.
            if (*e == '\'') {
                if (e[1] != '\'') break;
                ++e;
            }
            v.text += *e;
        }
        if (*e != '\'') throw std::runtime_error("unterminated text in an expanded statement");
        ++e;
        return v;
    }
    const char* start = e;
    if (*e == '-' || *e == '+') ++e;
    bool real = false;
    // A sign inside the number counts only straight after an exponent letter, so 1.5e-3 is read
    // whole while 5-3 stops after the 5. A leading sign was passed before, so -7 stays an integer.
    while (std::isdigit(static_cast<unsigned char>(*e)) || *e == '.' || *e == 'e' || *e == 'E' ||
           ((*e == '-' || *e == '+') && (e[-1] == 'e' || e[-1] == 'E'))) {
        if (!std::isdigit(static_cast<unsigned char>(*e))) real = true;
        ++e;
    }
    if (e == start) throw std::runtime_error("a bound value the replay cannot read (a blob?)");
    std::string digits(start, e);
    if (real) {
        v.kind = RawStatement::Value::Kind::Real;
        v.real = std::strtod(digits.c_str(), nullptr);
    } else {
        v.kind = RawStatement::Value::Kind::Integer;
        v.integer = std::strtoll(digits.c_str(), nullptr, 10);
    }
    return v;
}

// Walks the prepared text and the expanded text together: they are equal but where a ?N stands
// in the first and its literal in the second.
RawStatement parse(const char* sql, const char* expanded) {
    RawStatement st;
    st.sql = sql;
    const char* s = sql;
    const char* e = expanded;
    int next = 1;
    while (*s) {
        if (*s == '\'' || *s == '"') {
            const char quote = *s;
            // Quoted stretches are stepped over whole, so a ? inside them is not taken for a
            // parameter. A doubled quote needs no case of its own: 'it''s' passes as two
            // stretches, 'it' and 's'.
            do {
                if (*s != *e) throw std::runtime_error("expanded text out of step");
                ++s, ++e;
            } while (*s && *s != quote);
            if (*s) ++s, ++e;
            continue;
        }
        if (*s == '?') {
            ++s;
            // A plain ? takes the number after the last one read: ?3 followed by ? gives 3 and 4.
            int n = next;
            if (std::isdigit(static_cast<unsigned char>(*s))) {
                char* end = nullptr;
                n = static_cast<int>(std::strtol(s, &end, 10));
                s = end;
            }
            next = n + 1;
            RawStatement::Value v = literalAt(e);
            // Numbers may come out of order or repeat: ?2 before ?1 makes two slots and fills the
            // second first, and a repeated number writes the same value again.
            if (st.params.size() < static_cast<size_t>(n)) st.params.resize(static_cast<size_t>(n));
            st.params[static_cast<size_t>(n - 1)] = std::move(v);
            continue;
        }
        if (*s != *e) throw std::runtime_error("expanded text out of step at: " + std::string(s));
        ++s, ++e;
    }
    return st;
}

int onTrace(unsigned type, void*, void* p, void* x) {
    if (type != SQLITE_TRACE_STMT || !recording) return 0;
    const char* text = static_cast<const char*>(x);
    // Replaying the outer statement fires the trigger again, so recording its inner statements
    // would do their work twice.
    if (text && text[0] == '-' && text[1] == '-') return 0;  // a trigger's statement
    auto* stmt = static_cast<sqlite3_stmt*>(p);
    char* expanded = sqlite3_expanded_sql(stmt);
    if (!expanded) {
        *recordingError = "SQLite could not expand a statement";
        return 0;
    }
    try {
        recording->push_back(parse(sqlite3_sql(stmt), expanded));
    } catch (const std::exception& e) {
        *recordingError = e.what();
    }
    // Reached after a caught failure as well; the expanded text is SQLite's memory and has to be
    // freed by the caller.
    sqlite3_free(expanded);
    return 0;
}

// Per thread, so that a connection opened on another thread at the same moment is still traced.
thread_local bool openingRaw = false;

// SQLite calls this for each connection it opens once the extension is registered; a result other
// than SQLITE_OK would make the opening fail.
int traceEveryConnection(sqlite3* db, const char**, const sqlite3_api_routines*) {
    if (!openingRaw) sqlite3_trace_v2(db, SQLITE_TRACE_STMT, onTrace, nullptr);
    return SQLITE_OK;
}

void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db));
}

}  // namespace

// Statements that name qel_holds_secret can be prepared only on a connection where it is
// registered, so the replay calls this before preparing.
void addCatalogueFunctions(sqlite3* db) {
    auto holdsSecret = [](sqlite3_context* context, int, sqlite3_value** argv) {
        // The text is asked for before its size, since the first call may convert the value to
        // UTF-8 and the size has to be that of the converted text. A NULL argument gives a null
        // pointer and the answer 0.
        const unsigned char* text = sqlite3_value_text(argv[0]);
        const auto size = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
        const bool holds = text && ConnectionString::HoldsSecret(
                                       std::string_view(reinterpret_cast<const char*>(text), size));
        sqlite3_result_int(context, holds ? 1 : 0);
    };
    check(sqlite3_create_function_v2(db, "qel_holds_secret", 1,
                                     SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                     holdsSecret, nullptr, nullptr, nullptr),
          db);
}

void installSqlCapture() {
    static bool done = false;
    if (done) return;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceEveryConnection));
    done = true;
}

SqlCapture::SqlCapture() {
    // The callback has a single list to write to, so a second capture would take over the first
    // one's.
    if (recording) throw std::logic_error("one SQL capture at a time");
    recording = new std::vector<RawStatement>();
    recordingError = new std::string();
}

SqlCapture::~SqlCapture() {
    delete recording;
    recording = nullptr;
    delete recordingError;
    recordingError = nullptr;
}

const std::vector<RawStatement>& SqlCapture::statements() const {
    // A statement that could not be read is missing from the list, so the list is refused whole.
    if (!recordingError->empty())
        throw std::runtime_error("the SQL capture failed: " + *recordingError);
    return *recording;
}

std::string SqlCapture::describe() const {
    std::string out;
    for (const RawStatement& s : *recording) out += s.sql + "\n";
    return out;
}

SqlReplay::SqlReplay(const std::string& path, std::vector<RawStatement> statements)
    : statements_(std::move(statements)) {
    openingRaw = true;
    // Without SQLITE_OPEN_CREATE a missing file is an error and not a new, empty database.
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    // Cleared before the check, as a throw with the flag still set would leave this thread's later
    // connections untraced.
    openingRaw = false;
    check(rc, db_);
    addCatalogueFunctions(db_);
    // The connection settings the library's connection runs with.
    check(sqlite3_exec(db_,
                       "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;"
                       " PRAGMA synchronous = FULL; PRAGMA cache_size = -16384",
                       nullptr, nullptr, nullptr),
          db_);
    // One handle per statement, repeats included, so prepared_[i] matches statements_[i]. The
    // tables have to exist by now, because preparing looks them up.
    for (const RawStatement& s : statements_) {
        sqlite3_stmt* st = nullptr;
        check(sqlite3_prepare_v3(db_, s.sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr),
              db_);
        prepared_.push_back(st);
    }
}

SqlReplay::~SqlReplay() {
    // Finalized before the close, since sqlite3_close refuses a connection that still has
    // statements.
    for (sqlite3_stmt* st : prepared_) sqlite3_finalize(st);
    sqlite3_close(db_);
}

// Recorded writes are really carried out on the file, again at each run.
int64_t SqlReplay::run() {
    int64_t touched = 0;
    for (size_t i = 0; i < prepared_.size(); ++i) {
        sqlite3_stmt* st = prepared_[i];
        const RawStatement& s = statements_[i];
        for (size_t p = 0; p < s.params.size(); ++p) {
            const RawStatement::Value& v = s.params[p];
            // SQLite numbers parameters from 1: params[0] goes to ?1.
            const int at = static_cast<int>(p + 1);
            switch (v.kind) {
                case RawStatement::Value::Kind::Null:
                    sqlite3_bind_null(st, at);
                    break;
                case RawStatement::Value::Kind::Integer:
                    sqlite3_bind_int64(st, at, v.integer);
                    break;
                case RawStatement::Value::Kind::Real:
                    sqlite3_bind_double(st, at, v.real);
                    break;
                case RawStatement::Value::Kind::Text:
                    // SQLITE_STATIC makes SQLite keep the pointer without copying, which holds
                    // because the text belongs to statements_ and does not change during the run.
                    sqlite3_bind_text(st, at, v.text.data(), static_cast<int>(v.text.size()),
                                      SQLITE_STATIC);
                    break;
            }
        }
        const int cols = sqlite3_column_count(st);
        int rc;
        // A row of 5, 2.9 and 'ab' adds 5 + 2 + 2 + 97 = 106: the real is cut to a whole number,
        // and a text gives its length and first byte. NULLs and blobs add nothing.
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            for (int c = 0; c < cols; ++c) {
                switch (sqlite3_column_type(st, c)) {
                    case SQLITE_INTEGER:
                        touched += sqlite3_column_int64(st, c);
                        break;
                    case SQLITE_FLOAT:
                        touched += static_cast<int64_t>(sqlite3_column_double(st, c));
                        break;
                    case SQLITE_TEXT:
                        touched += sqlite3_column_bytes(st, c);
                        touched += *sqlite3_column_text(st, c);
                        break;
                    default:
                        break;
                }
            }
        }
        check(rc, db_);
        // A statement that has been stepped takes no new bindings until it is reset, so the next
        // run depends on this.
        sqlite3_reset(st);
    }
    return touched;
}

}  // namespace qel::bench
