/*
 * Links in front of three libpq calls, notes what they send, and sends the same again while
 * reading the results. The __wrap_ functions feed two file-wide stores: the map of prepared texts,
 * filled whether or not a capture is alive, and the list behind `recording`, which exists only
 * from PgCapture's constructor to its destructor. The replay calls the __real_ functions directly,
 * so its own statements enter neither. statements() refers into that list, so the caller copies it
 * before the capture ends.
 */
#include "bench/support/pg_replay.h"

#include <stdexcept>
#include <utility>

// The linker's --wrap gives these names: __real_X is libpq's X, __wrap_X is called in its place.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming)
extern "C" {
PGresult* __real_PQprepare(PGconn*, const char*, const char*, int, const Oid*);
PGresult* __real_PQexecPrepared(PGconn*, const char*, int, const char* const*, const int*,
                                const int*, int);
PGresult* __real_PQexec(PGconn*, const char*);
}
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)

namespace qel::bench {

namespace {

// The connection is part of the key because PostgreSQL keeps prepared names per session: two
// connections may use one name for different texts.
std::map<std::pair<const PGconn*, std::string>, std::string>& preparedTexts() {
    static std::map<std::pair<const PGconn*, std::string>, std::string> texts;
    return texts;
}

std::vector<PgStatement>* recording = nullptr;
const PGconn* ignoredConn = nullptr;
std::string recordingError;

bool recorded(const PGconn* conn) { return recording && conn != ignoredConn; }

// Frees `r` only when it throws; after a good result the caller still owns it.
void checkResult(PGresult* r, const std::string& sql) {
    const ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return;
    // Copied before PQclear, since libpq's message lives inside the result.
    std::string message = PQresultErrorMessage(r);
    PQclear(r);
    throw std::runtime_error("replaying " + sql + ": " + message);
}

}  // namespace

PgCapture::PgCapture(const PGconn* ignored) {
    if (recording) throw std::logic_error("one PostgreSQL capture at a time");
    recording = new std::vector<PgStatement>();
    ignoredConn = ignored;
    // The error outlives the capture that met it, so without this an old failure would make
    // statements() throw for the new one.
    recordingError.clear();
}

PgCapture::~PgCapture() {
    delete recording;
    recording = nullptr;
    ignoredConn = nullptr;
}

const std::vector<PgStatement>& PgCapture::statements() const {
    // The wrappers note a failure and let the call go on; it surfaces here, so an incomplete list
    // is not handed out.
    if (!recordingError.empty())
        throw std::runtime_error("the PostgreSQL capture failed: " + recordingError);
    return *recording;
}

std::string PgCapture::describe() const {
    std::string out;
    for (const PgStatement& s : *recording) out += s.sql + "\n";
    return out;
}

PgReplay::PgReplay(PGconn* conn, std::vector<PgStatement> statements)
    : conn_(conn), statements_(std::move(statements)) {
    std::map<std::string, std::string> byText;
    for (const PgStatement& s : statements_) {
        if (s.simple) {
            names_.emplace_back();
            continue;
        }
        std::string& name = byText[s.sql];
        // operator[] has just made an empty entry for a new text, so empty means not yet prepared.
        // Texts A, BEGIN, A give the names "replay1", "", "replay1" in a first replay.
        if (name.empty()) {
            // Names of their own, apart from the benchmark's other statements on this connection.
            static int made = 0;
            name = "replay" + std::to_string(++made);
            checkResult(__real_PQprepare(conn_, name.c_str(), s.sql.c_str(),
                                         static_cast<int>(s.params.size()), nullptr),
                        s.sql);
        }
        names_.push_back(name);
    }
}

int64_t PgReplay::run() {
    int64_t touched = 0;
    std::vector<const char*> values;
    for (size_t i = 0; i < statements_.size(); ++i) {
        const PgStatement& s = statements_[i];
        PGresult* r;
        if (s.simple) {
            r = __real_PQexec(conn_, s.sql.c_str());
        } else {
            values.clear();
            // The pointers lead into statements_, which stays unchanged during the run.
            for (const auto& p : s.params) values.push_back(p ? p->c_str() : nullptr);
            r = __real_PQexecPrepared(conn_, names_[i].c_str(), static_cast<int>(values.size()),
                                      values.data(), nullptr, nullptr, 0);
        }
        checkResult(r, s.sql);
        const int rows = PQntuples(r), cols = PQnfields(r);
        // Adds length plus first byte for each value: "42" adds 2 + 52 = 54, and an empty text or
        // NULL adds nothing.
        for (int row = 0; row < rows; ++row)
            for (int col = 0; col < cols; ++col)
                if (!PQgetisnull(r, row, col))
                    touched += PQgetlength(r, row, col) + *PQgetvalue(r, row, col);
        PQclear(r);
    }
    return touched;
}

}  // namespace qel::bench

// The library's calls (and the benchmark's own) arrive here first.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming)
extern "C" {

PGresult* __wrap_PQprepare(PGconn* conn, const char* name, const char* query, int nParams,
                           const Oid* types) {
    PGresult* r = __real_PQprepare(conn, name, query, nParams, types);
    // A failed prepare leaves the remembered text alone, as the server made no statement from it.
    if (PQresultStatus(r) == PGRES_COMMAND_OK)
        qel::bench::preparedTexts()[{conn, name ? name : ""}] = query;
    return r;
}

PGresult* __wrap_PQexecPrepared(PGconn* conn, const char* name, int nParams,
                                const char* const* values, const int* lengths, const int* formats,
                                int resultFormat) {
    using namespace qel::bench;
    if (recorded(conn)) {
        auto it = preparedTexts().find({conn, name ? name : ""});
        if (it == preparedTexts().end()) {
            recordingError = std::string("a statement prepared out of sight: ") + name;
        } else if (formats || resultFormat) {
            recordingError = "binary parameters or results, which the replay does not send";
        } else {
            PgStatement s;
            s.sql = it->second;
            // Values are copied because the caller's buffers need only last for the call.
            for (int i = 0; i < nParams; ++i)
                s.params.push_back(values[i] ? std::optional<std::string>(values[i])
                                             : std::nullopt);
            recording->push_back(std::move(s));
        }
    }
    return __real_PQexecPrepared(conn, name, nParams, values, lengths, formats, resultFormat);
}

PGresult* __wrap_PQexec(PGconn* conn, const char* query) {
    using namespace qel::bench;
    // Noted before it is sent, so a statement that fails is in the list too.
    if (recorded(conn)) recording->push_back(PgStatement{true, query, {}});
    return __real_PQexec(conn, query);
}
}
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)
