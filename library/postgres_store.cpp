/*
 * Keeps the catalogue in a PostgreSQL database through libpq. The store's methods hand SQL and
 * Param values to Impl::run, which prepares each text once per connection and returns a Result;
 * its rows are then copied by column position into records or a RecordSet. Impl holds the one
 * connection, its prepared statements and the flags inWrite and inRead, which decide whether a
 * lost connection may be replaced. The constructor connects and brings the schema up to date
 * first. Changes made of several statements belong between beginWrite and commit, with rollback
 * after a failure.
 */
#include "library/postgres_store.h"

#include "library/record_layouts.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "library/catalogue_address.h"
#include "library/library_error.h"

namespace qel {

namespace {

using FieldType = RecordSet::FieldType;

// The code is stored in document_links.kind, whose CHECK allows just R and W. A further LinkKind
// would need a migration as well as a case here, since everything but Related maps to W.
const char* kindCode(LinkKind kind) { return kind == LinkKind::Related ? "R" : "W"; }

// The name is pasted into the SQL because a table cannot be a bound parameter; it comes from these
// literals alone. Each table named here has the columns id, row_version, changed_by and changed_at
// that lockRow and rowStamp select.
const char* tableOf(RowKind kind) {
    switch (kind) {
        case RowKind::Document:
            return "documents";
        case RowKind::Category:
            return "categories";
        case RowKind::DataSource:
            return "data_sources";
        case RowKind::Macro:
            return "macros";
    }
    return "documents";
}

// A bound value in text form, or Null. Text of the caller is referred to, not copied (SQL and
// macro texts may be 16 MB).
struct Param {
    // Text made here, such as numbers and array literals; sent when isView is false.
    std::string own;
    // Must outlive the call of run and end in a NUL, because only its data() is passed on, without
    // a length.
    std::string_view view;
    bool isView = false;
    // Wins over both texts: run passes a null pointer, which libpq sends as SQL NULL.
    bool null = false;
};

// Takes flags and narrower integers too, since they widen to int64: true is sent as "1", which
// fits the integer columns that hold flags. The server derives the parameter's type from the
// statement, so the text form is enough.
Param num(int64_t v) {
    Param p;
    p.own = std::to_string(v);
    return p;
}
Param real(double v) {
    // The shortest form of a double needs at most 24 characters, so 40 are enough and the error
    // code needs no check. to_chars writes no NUL, hence the copy up to r.ptr.
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest form that reads back exactly
    Param p;
    p.own.assign(buf, r.ptr);
    return p;
}
// Give it a whole std::string or a literal. A view of the middle of a longer string would be sent
// up to that string's own end.
Param txt(std::string_view v) {
    Param p;
    p.view = v;
    p.isView = true;
    return p;
}
Param nul() {
    Param p;
    p.null = true;
    return p;
}
// Ids of users and parents: 0 is none, stored as Null.
Param idOrNull(int32_t v) { return v > 0 ? num(v) : nul(); }

// Array literals for unnest(): {1,2,3} and {"a","b \"c\""}.
Param intArray(const std::vector<int32_t>& values) {
    // An empty vector gives "{}", which the server reads as an array without elements, so unnest
    // yields no rows.
    Param p;
    p.own = "{";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) p.own += ',';
        p.own += std::to_string(values[i]);
    }
    p.own += '}';
    return p;
}
Param textArray(const std::vector<const std::string*>& values) {
    Param p;
    p.own = "{";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) p.own += ',';
        // Each element is quoted, even a plain one: without quotes an empty text would be
        // malformed, the word NULL would become a null element, and a comma or brace would be read
        // as part of the array's syntax.
        p.own += '"';
        for (char c : *values[i]) {
            // Inside the quotes only these two characters are special. The text a"b\c goes out as
            // "a\"b\\c".
            if (c == '"' || c == '\\') p.own += '\\';
            p.own += c;
        }
        p.own += '"';
    }
    p.own += '}';
    return p;
}

// Reads no further than len, so the text needs no NUL. Text that does not start with a number
// leaves 0; a boolean column, which arrives as "t" or "f", would therefore read as 0 either way,
// and the queries cast such values to int.
int32_t parseI32(const char* s, int len) {
    int64_t v = 0;
    std::from_chars(s, s + len, v);
    return static_cast<int32_t>(v);
}

// Sole owner of a PGresult, which it clears in its destructor. Rows and columns count from 0. The
// getters for text copy the bytes, so records filled from a Result stay valid after it is gone.
class Result {
  public:
    Result() = default;
    explicit Result(PGresult* r) : r_(r) {}
    ~Result() {
        if (r_) PQclear(r_);
    }
    Result(Result&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
    Result& operator=(Result&& o) noexcept {
        // The swap leaves the old result with the source, whose destructor clears it, so nothing
        // leaks and nothing is cleared twice.
        std::swap(r_, o.r_);
        return *this;
    }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;

    int rows() const { return PQntuples(r_); }
    bool isNull(int row, int col) const { return PQgetisnull(r_, row, col) != 0; }
    // Null reads as 0, the counterpart of idOrNull: a Null parent_id or checked_out_by comes back
    // as id 0, meaning none.
    int32_t i32(int row, int col) const {
        return isNull(row, col) ? 0 : parseI32(PQgetvalue(r_, row, col), PQgetlength(r_, row, col));
    }
    int64_t i64(int row, int col) const {
        int64_t v = 0;
        // For Null libpq returns an empty text, from which nothing is parsed, so v stays 0. A
        // caller that must tell Null from 0 asks isNull first, as readSet does before dbl.
        const char* s = PQgetvalue(r_, row, col);
        std::from_chars(s, s + PQgetlength(r_, row, col), v);
        return v;
    }
    double dbl(int row, int col) const {
        double v = 0;
        const char* s = PQgetvalue(r_, row, col);
        std::from_chars(s, s + PQgetlength(r_, row, col), v);
        return v;
    }
    // Null comes back as an empty string; optText keeps the two apart.
    std::string text(int row, int col) const {
        return std::string(PQgetvalue(r_, row, col),
                           static_cast<size_t>(PQgetlength(r_, row, col)));
    }
    std::optional<std::string> optText(int row, int col) const {
        if (isNull(row, col)) return std::nullopt;
        return text(row, col);
    }
    // Reads three neighbouring columns, starting at col, which the SELECT must list in the order
    // row_version, changed_by, changed_at. In category the stamp starts at column 3, so it takes
    // columns 3, 4 and 5.
    RowStamp stamp(int row, int col) const {
        return RowStamp{i64(row, col), i32(row, col + 1), dbl(row, col + 2)};
    }
    // The count arrives as text. It is the number of rows that matched, so an UPDATE that writes
    // the values already there still counts its row. A command without a count gives an empty text
    // and thus 0.
    int affected() const { return std::atoi(PQcmdTuples(r_)); }

  private:
    PGresult* r_ = nullptr;
};

// Expects the single row of an INSERT with RETURNING id. The id is read as 64 bits and checked
// before it is narrowed, so an id outside 1 to 2147483647 raises an error and does not wrap into
// another row's id.
int32_t toId(const Result& r) {
    int64_t id = r.i64(0, 0);
    if (id <= 0 || id > std::numeric_limits<int32_t>::max())
        throw libraryError(liberr::kCatalogue, "The catalogue has run out of 32-bit ids.");
    return static_cast<int32_t>(id);
}

// The address's parts that name a password: the user information's ":secret" and a
// "password=" query parameter. Both are only looked for, to refuse them and to keep them out of
// every message.
struct AddressPassword {
    std::string inUserInfo;  // as written, percent-encoded
    std::string inQuery;
};

AddressPassword passwordsIn(const std::string& address) {
    AddressPassword out;
    size_t start = address.find("://");
    if (start == std::string::npos) return out;
    start += 3;
    size_t end = address.find_first_of("/?", start);
    std::string authority =
        address.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The last @ ends the user information, so a password that itself holds an unencoded @ is
    // still taken whole.
    size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        size_t colon = authority.find(':');
        if (colon != std::string::npos && colon < at)
            out.inUserInfo = authority.substr(colon + 1, at - colon - 1);
    }
    size_t q = address.find('?');
    while (q != std::string::npos) {
        size_t next = address.find('&', q + 1);
        std::string pair =
            address.substr(q + 1, next == std::string::npos ? std::string::npos : next - q - 1);
        // The name is compared exactly, and 9 is the length of "password=". Should the parameter
        // occur more than once, the last one is kept.
        if (pair.rfind("password=", 0) == 0) out.inQuery = pair.substr(9);
        q = next;
    }
    return out;
}

// Turns %41 into A. Anything that is not a percent sign with two hex digits stays as written, such
// as the end of "50%".
std::string percentDecoded(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int v = 0;
            auto r = std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
            // Checking r.ptr makes sure that both digits were used: for "%4z" from_chars succeeds
            // after the first one, and the text must then stay unchanged.
            if (r.ec == std::errc() && r.ptr == s.data() + i + 3) {
                out += static_cast<char>(v);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
    // An empty text is found at every position, so the loop would insert without end. scrub relies
    // on this, because a secret that the address does not hold is empty.
    if (what.empty()) return;
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again.
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
        text.replace(at, what.size(), with);
}

// The index is the schema version a script starts from: a catalogue at version 2 runs entry 2 and
// those after it. A script that catalogues have already run is not run again, so a change of the
// schema goes into a new entry at the end, together with a higher kSchemaVersion. The first script
// inserts the categories 1 and 2 with fixed ids, which is why that identity starts at 3. Each
// script may hold several statements and runs inside the constructor's transaction.
const std::vector<std::string> kMigrations = {
    // 0 -> 1: the catalogue's tables, with the root folder and the recycle bin. Names sort
    // bytewise, as SQLite sorts them.
    R"sql(
CREATE TABLE settings (key text PRIMARY KEY, value text NOT NULL);
INSERT INTO settings (key, value) VALUES ('storage_mode', '3');
CREATE TABLE users (
  id integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  first_name text COLLATE "C",
  last_name text COLLATE "C"
);
CREATE TABLE categories (
  id integer GENERATED BY DEFAULT AS IDENTITY (START WITH 3) PRIMARY KEY,
  parent_id integer REFERENCES categories (id),
  name text COLLATE "C" NOT NULL,
  description text NOT NULL DEFAULT ''
);
INSERT INTO categories (id, parent_id, name) VALUES (1, NULL, 'Reports'), (2, NULL, 'Recycle Bin');
CREATE TABLE documents (
  id integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  category_id integer NOT NULL REFERENCES categories (id),
  doc_type integer NOT NULL DEFAULT 0 CHECK (doc_type IN (0, 1)),
  name text COLLATE "C" NOT NULL,
  file_path text NOT NULL DEFAULT '',
  version text NOT NULL DEFAULT '',
  description text NOT NULL DEFAULT '',
  modified double precision NOT NULL,
  delete_existing_sheets integer NOT NULL DEFAULT 0,
  id_store_document integer NOT NULL DEFAULT 0,
  exchange_location text NOT NULL DEFAULT '',
  store_info text NOT NULL DEFAULT '',
  checked_out_by integer REFERENCES users (id),
  macro_text text NOT NULL DEFAULT '',
  report_title text NOT NULL DEFAULT '',
  sheet_name text NOT NULL DEFAULT '',
  font_name text NOT NULL DEFAULT 'Arial',
  font_size integer NOT NULL DEFAULT 10,
  grid_lines integer NOT NULL DEFAULT 0,
  tool_tips integer NOT NULL DEFAULT 0,
  auto_filter integer NOT NULL DEFAULT 0,
  freeze_panes text NOT NULL DEFAULT '',
  group_cols text NOT NULL DEFAULT ''
);
CREATE TABLE report_columns (
  report_id integer NOT NULL REFERENCES documents (id) ON DELETE CASCADE,
  position integer NOT NULL,
  name text NOT NULL,
  col_type text NOT NULL,
  width integer NOT NULL,
  hide integer NOT NULL,
  autosum integer NOT NULL,
  PRIMARY KEY (report_id, position)
);
CREATE TABLE report_data (
  report_id integer PRIMARY KEY REFERENCES documents (id) ON DELETE CASCADE,
  has_query integer NOT NULL,
  sql_text text NOT NULL,
  query_id_report integer NOT NULL,
  has_data_source integer NOT NULL,
  ds_id integer NOT NULL,
  ds_name text NOT NULL,
  ds_connection text NOT NULL,
  ds_description text NOT NULL
);
CREATE TABLE data_sources (
  id integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  name text COLLATE "C" NOT NULL,
  connection_string text NOT NULL,
  connection_string_net text NOT NULL DEFAULT '',
  description text NOT NULL DEFAULT '',
  jet integer NOT NULL DEFAULT 0 CHECK (jet IN (0, 1))
);
CREATE TABLE document_links (
  kind text NOT NULL CHECK (kind IN ('R', 'W')),
  document_id integer NOT NULL REFERENCES documents (id) ON DELETE CASCADE,
  linked_id integer NOT NULL REFERENCES documents (id) ON DELETE CASCADE,
  PRIMARY KEY (kind, document_id, linked_id),
  CHECK (document_id <> linked_id)
);
CREATE TABLE macro_categories (
  id integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  name text COLLATE "C" NOT NULL
);
CREATE TABLE macros (
  id integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  category_id integer NOT NULL REFERENCES macro_categories (id),
  name text COLLATE "C" NOT NULL,
  macro_text text NOT NULL DEFAULT ''
);
CREATE TABLE report_macro_refs (
  report_id integer NOT NULL REFERENCES documents (id) ON DELETE CASCADE,
  macro_id integer NOT NULL REFERENCES macros (id) ON DELETE CASCADE,
  PRIMARY KEY (report_id, macro_id)
);
CREATE TABLE macro_macro_refs (
  owner_id integer NOT NULL REFERENCES macros (id) ON DELETE CASCADE,
  macro_id integer NOT NULL REFERENCES macros (id) ON DELETE CASCADE,
  PRIMARY KEY (owner_id, macro_id)
);
)sql",
    // 1 -> 2: indexes for the ordered lists and for the cascades of deleted rows.
    R"sql(
CREATE INDEX categories_parent ON categories (parent_id, name, id);
CREATE INDEX documents_category ON documents (category_id, name, id);
CREATE INDEX documents_name ON documents (name, id);
CREATE INDEX documents_checked_out ON documents (checked_out_by);
CREATE INDEX document_links_linked ON document_links (linked_id);
CREATE INDEX data_sources_name ON data_sources (name, id);
CREATE INDEX macro_categories_name ON macro_categories (name, id);
CREATE INDEX macros_category ON macros (category_id, name, id);
CREATE INDEX macros_name ON macros (name, id);
CREATE INDEX report_macro_refs_macro ON report_macro_refs (macro_id);
CREATE INDEX macro_macro_refs_macro ON macro_macro_refs (macro_id);
)sql",
    // 2 -> 3: the picker's list in name order from the index alone.
    R"sql(
DROP INDEX documents_name;
CREATE INDEX documents_pick ON documents (name, id, category_id, checked_out_by, modified);
)sql",
    // 3 -> 4: row versions, so that a save based on an old read is refused, not lost.
    R"sql(
ALTER TABLE documents ADD COLUMN row_version bigint NOT NULL DEFAULT 1,
  ADD COLUMN changed_by integer, ADD COLUMN changed_at double precision NOT NULL DEFAULT 0;
ALTER TABLE categories ADD COLUMN row_version bigint NOT NULL DEFAULT 1,
  ADD COLUMN changed_by integer, ADD COLUMN changed_at double precision NOT NULL DEFAULT 0;
ALTER TABLE data_sources ADD COLUMN row_version bigint NOT NULL DEFAULT 1,
  ADD COLUMN changed_by integer, ADD COLUMN changed_at double precision NOT NULL DEFAULT 0;
ALTER TABLE macros ADD COLUMN row_version bigint NOT NULL DEFAULT 1,
  ADD COLUMN changed_by integer, ADD COLUMN changed_at double precision NOT NULL DEFAULT 0;
)sql",
};

// Nothing is stored in these cases because PostgreSQL gives up the whole transaction when one of
// its statements fails.
const char* kBusyText =
    "The catalogue is busy: another program is writing to it. Your changes were not stored; try "
    "again in a moment.";

}  // namespace

// The connection and all state that depends on it. There is one connection with at most one
// transaction and no locking of its own, so calls from several threads must not overlap.
struct PostgresStore::Impl {
    std::string address;  // holds no password: refused before
    std::string shown;
    // Given to the server as lock_timeout: how long a statement waits for another program's lock
    // before it fails as busy.
    std::chrono::milliseconds busyTimeout{5000};
    AddressPassword secrets;
    PGconn* conn = nullptr;
    // Belongs to the current connection, so connect empties it. Each different text stays prepared
    // while the connection lasts; values should therefore be bound as parameters, since pasting
    // them into the text would add a statement for every value.
    std::unordered_map<std::string, std::string> prepared;  // text -> statement name
    // Goes on counting after a reconnect; a name only has to be unique within its connection.
    int named = 0;
    // Set from beginWrite until commit or rollback. While it is set a lost connection is not
    // replaced: on a new one the remaining statements would run outside any transaction and be
    // stored one by one.
    bool inWrite = false;
    bool inRead = false;  // a read-only snapshot of several statements

    ~Impl() {
        if (conn) PQfinish(conn);
    }

    // Blanks each secret both as written in the address and percent-decoded, since a message may
    // quote either form. The trailing line breaks that libpq adds are cut off, so that the text
    // fits into a sentence.
    std::string scrub(std::string message) const {
        replaceAll(message, secrets.inUserInfo, "***");
        replaceAll(message, percentDecoded(secrets.inUserInfo), "***");
        replaceAll(message, secrets.inQuery, "***");
        replaceAll(message, percentDecoded(secrets.inQuery), "***");
        while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
            message.pop_back();
        return message;
    }

    // commit recognises this error by its number and replaces the text, because a COMMIT that got
    // no answer leaves the outcome unknown.
    [[noreturn]] void lost(const std::string& detail) const {
        throw libraryError(liberr::kConnectionLost,
                           "The connection to the catalogue server " + shown +
                               " was lost; nothing of this step was stored (" + detail +
                               "). The next step connects again.");
    }

    void connect() {
        // The old session takes its prepared statements and its settings with it, so the map is
        // emptied here and lock_timeout is set again at the end.
        if (conn) PQfinish(conn);
        conn = nullptr;
        prepared.clear();
        // The address comes after the defaults, so what it says wins; the encoding comes last,
        // since every text of the library is UTF-8.
        const char* keys[] = {"connect_timeout", "fallback_application_name", "dbname",
                              "client_encoding", nullptr};
        const char* values[] = {"10", "qeldocprop", address.c_str(), "UTF8", nullptr};
        // The 1 lets libpq expand the dbname value, so that a whole address may stand there. Of
        // two settings for the same keyword the later one counts, which gives the order of the
        // arrays its meaning. The connect_timeout of 10 is in seconds.
        conn = PQconnectdbParams(keys, values, 1);
        if (!conn) throw libraryError(liberr::kCatalogue, "Out of memory connecting to " + shown);
        // A failed attempt still returns a connection object that has to be finished. Its message
        // is copied first, because PQfinish frees it, and conn is set to null so that the
        // destructor does not free it again.
        if (PQstatus(conn) != CONNECTION_OK) {
            std::string message = scrub(PQerrorMessage(conn));
            PQfinish(conn);
            conn = nullptr;
            throw libraryError(liberr::kCatalogue,
                               "The catalogue server " + shown + " cannot be reached: " + message);
        }
        const char* encoding = PQparameterStatus(conn, "server_encoding");
        // client_encoding only makes the server convert. A database in a narrower encoding could
        // not hold every UTF-8 text, so it is refused on connecting and not at the first save that
        // fails. The name is copied before PQfinish frees it.
        if (!encoding || std::string_view(encoding) != "UTF8") {
            std::string got = encoding ? encoding : "unknown";
            PQfinish(conn);
            conn = nullptr;
            throw libraryError(liberr::kCatalogue,
                               "The catalogue database " + shown + " stores texts as " + got +
                                   "; it must be created with the encoding UTF8.");
        }
        // A number without a unit is taken as milliseconds. The connection is good at this point,
        // so ready returns at once inside simple and does not call connect again.
        simple("SET lock_timeout = " + std::to_string(busyTimeout.count()));
    }

    // Chooses the library's error by the SQLSTATE, and frees the result before it throws. The
    // state and the message live inside the result, so both are copied first. When libpq returned
    // no result at all, or one without a message, the connection's own message is used.
    [[noreturn]] void fail(PGresult* res) {
        const char* st = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
        std::string state = st ? st : "";
        std::string message = scrub(res && *PQresultErrorMessage(res) ? PQresultErrorMessage(res)
                                                                      : PQerrorMessage(conn));
        if (res) PQclear(res);
        // Class 08 means a connection failure, and the codes 57P01 onwards tell of a shutdown or
        // crash of the server. They are tested besides PQstatus because the server's last message
        // can arrive while the connection still looks good.
        if (PQstatus(conn) != CONNECTION_OK || state.rfind("08", 0) == 0 ||
            state.rfind("57P0", 0) == 0)
            lost(message);
        // A serialization failure, a deadlock and a lock not granted within lock_timeout. All
        // three come from other programs at work, so the same step may succeed when it is
        // repeated.
        if (state == "40001" || state == "40P01" || state == "55P03")
            throw libraryError(liberr::kCatalogueBusy, kBusyText);
        // Class 23 covers broken constraints: not null, foreign key, unique and check. Deleting a
        // category that still holds documents ends here, for example.
        if (state.rfind("23", 0) == 0)
            throw libraryError(liberr::kInvalidValue,
                               "The catalogue refused the change: " + message);
        throw libraryError(liberr::kCatalogue,
                           "The catalogue could not be read or written: " + message);
    }

    // A SELECT without rows still counts as PGRES_TUPLES_OK, so finding nothing is no failure. For
    // a null result libpq reports a fatal error, so that case gives false.
    static bool ok(PGresult* r) {
        ExecStatusType s = PQresultStatus(r);
        return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
    }

    // Before a step: outside a transaction a lost connection is made again; inside one the
    // transaction went with it.
    void ready() {
        // PQstatus only knows what libpq has noticed so far. A connection dropped while idle still
        // looks good here and shows itself when the next statement fails, which is the case retry
        // handles.
        if (conn && PQstatus(conn) == CONNECTION_OK) return;
        // The flag stays set until rollback or the end of the ReadTransaction, so later steps of
        // the same transaction are refused as well.
        if (inWrite || inRead) lost("the server closed it");
        connect();
    }
    // After a failed step outside a transaction: true when it is worth one more try.
    bool retry(PGresult* r, int attempt) {
        // A connection that is still good means that the server refused the statement itself, and
        // a second try would be refused again. With attempt limited to 0 a server that keeps
        // dropping connections cannot hold the caller in a loop.
        if (attempt > 0 || inWrite || inRead || PQstatus(conn) == CONNECTION_OK) return false;
        // Freed here because the caller's loop goes on without the result; when this returns
        // false, fail frees it instead.
        if (r) PQclear(r);
        return true;
    }

    // A statement without parameters through the simple protocol (transaction control, the
    // schema scripts with several statements).
    void simple(const std::string& sql) {
        // PQexec accepts several statements in one text, which a prepared statement does not.
        // BEGIN and COMMIT pass through here too, and the flags decide whether they may be tried
        // again: BEGIN runs before its flag is set, COMMIT while inWrite is still set.
        for (int attempt = 0;; ++attempt) {
            ready();
            PGresult* r = PQexec(conn, sql.c_str());
            if (ok(r)) {
                PQclear(r);
                return;
            }
            if (retry(r, attempt)) continue;
            fail(r);
        }
    }

    // The way for every statement with parameters. The first use of a text prepares it under a new
    // name and later uses only send the values. Returns the owned result or throws through fail,
    // so callers need not check for errors, only for missing rows.
    Result run(const std::string& sql, const std::vector<Param>& params = {}) {
        // libpq reads a text parameter up to its NUL: every view is of a std::string or a
        // literal, and the library refuses texts that hold a NUL of their own.
        std::vector<const char*> values(params.size());
        // The pointers refer into params, which stays unchanged until the statement has run, so
        // they hold for the second attempt too.
        for (size_t i = 0; i < params.size(); ++i) {
            const Param& p = params[i];
            values[i] = p.null ? nullptr : (p.isView ? p.view.data() : p.own.c_str());
        }
        for (int attempt = 0;; ++attempt) {
            ready();
            // Looked up again on each attempt and only after ready: a reconnect empties the map,
            // and an iterator or name from before would belong to the old connection.
            auto it = prepared.find(sql);
            if (it == prepared.end()) {
                std::string name = "q" + std::to_string(++named);
                PGresult* p = PQprepare(conn, name.c_str(), sql.c_str(),
                                        static_cast<int>(params.size()), nullptr);
                if (!ok(p)) {
                    if (retry(p, attempt)) continue;
                    fail(p);
                }
                PQclear(p);
                // Recorded only once the server has accepted it, so a text that failed to prepare
                // is prepared anew next time.
                it = prepared.emplace(sql, name).first;
            }
            PGresult* r = PQexecPrepared(conn, it->second.c_str(), static_cast<int>(params.size()),
                                         values.data(), nullptr, nullptr, 0);
            if (ok(r)) return Result(r);
            if (retry(r, attempt)) continue;
            fail(r);
        }
    }
};

namespace {

// Builds a RecordSet column by column. The specs must follow the order of the SELECT list, because
// fields are matched by position; their names come from the specs and not from the SQL. A query
// without rows still gives all its fields, with empty vectors.
RecordSetPtr readSet(PostgresStore::Impl& impl, const std::string& sql,
                     const std::vector<Param>& params,
                     const std::vector<std::pair<const char*, FieldType>>& specs) {
    Result r = impl.run(sql, params);
    const int rows = r.rows();
    std::vector<RecordSet::Field> fields(specs.size());
    for (size_t i = 0; i < specs.size(); ++i) {
        RecordSet::Field& f = fields[i];
        f.name = specs[i].first;
        f.type = specs[i].second;
        const int col = static_cast<int>(i);
        f.null.resize(static_cast<size_t>(rows));
        // Only the vector that fits the field's type is given a size; the other two stay empty.
        switch (f.type) {
            case FieldType::Long:
                f.longs.resize(static_cast<size_t>(rows));
                break;
            case FieldType::Date:
                f.dates.resize(static_cast<size_t>(rows));
                break;
            case FieldType::String:
                f.strings.resize(static_cast<size_t>(rows));
                break;
        }
        for (int row = 0; row < rows; ++row) {
            const auto at = static_cast<size_t>(row);
            if (r.isNull(row, col)) {
                // The value keeps its default at this index, so all vectors stay aligned by row,
                // and the flag marks it as Null.
                f.null[at] = 1;
                continue;
            }
            switch (f.type) {
                case FieldType::Long:
                    f.longs[at] = r.i32(row, col);
                    break;
                case FieldType::Date:
                    f.dates[at] = r.dbl(row, col);
                    break;
                case FieldType::String:
                    f.strings[at] = r.text(row, col);
                    break;
            }
        }
    }
    return std::make_shared<RecordSet>(std::move(fields));
}

// The SQL must select the id first and the name second; the order of the list is that of its ORDER
// BY.
std::vector<IdName> readIdNames(PostgresStore::Impl& impl, const std::string& sql,
                                const std::vector<Param>& params) {
    Result r = impl.run(sql, params);
    std::vector<IdName> out;
    out.reserve(static_cast<size_t>(r.rows()));
    for (int i = 0; i < r.rows(); ++i) out.push_back({r.i32(i, 0), r.text(i, 1)});
    return out;
}

// Reads that span several statements see one snapshot; inside a write they are already in one
// transaction, and the rows they read are locked.
class ReadTransaction {
  public:
    // Starts a transaction of its own only outside a write. These objects must not be nested: own_
    // looks at inWrite alone, so an inner one would end the outer one's snapshot with its COMMIT.
    explicit ReadTransaction(PostgresStore::Impl& impl) : impl_(impl), own_(!impl.inWrite) {
        if (!own_) return;
        impl_.simple("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        // Set after BEGIN, so that BEGIN itself may still reconnect. From here on a new connection
        // would lose the snapshot, and ready and retry refuse it.
        impl_.inRead = true;
    }
    ~ReadTransaction() {
        if (!own_) return;
        // Cleared first and whatever the state of the connection, so that the next step can
        // connect again. PQexec is called directly because simple may throw, which a destructor
        // must not do while another error is on its way. After a failed statement the server
        // treats COMMIT as a rollback.
        impl_.inRead = false;
        if (impl_.conn && PQstatus(impl_.conn) == CONNECTION_OK)
            PQclear(PQexec(impl_.conn, "COMMIT"));
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

  private:
    PostgresStore::Impl& impl_;
    bool own_;
};

}  // namespace

std::string PostgresStore::shownAddress(const std::string& address) {
    return shownCatalogueAddress(address);
}

PostgresStore::PostgresStore(const std::string& address, std::chrono::milliseconds busyTimeout)
    : impl_(std::make_unique<Impl>()) {
    const CatalogueAddress read = readCatalogueAddress(address);
    // Secrets and shown are set before the checks, since every message from here on is built with
    // them.
    impl_->secrets = passwordsIn(address);
    impl_->shown = read.shown;
    impl_->busyTimeout = busyTimeout;
    if (!read.readable)
        throw libraryError(liberr::kCatalogue, "The catalogue address " + impl_->shown +
                                                   " is not valid: " + read.fault);
    if (read.holdsPassword)
        throw libraryError(liberr::kCatalogue,
                           "The catalogue address " + impl_->shown +
                               " holds a password. Give the address without it and put the "
                               "password in PGPASSWORD or in ~/.pgpass.");
    impl_->address = address;
    impl_->connect();

    // A first look without any lock, so that opening an up-to-date catalogue writes nothing. The
    // version is read once more below before it is acted on.
    int32_t version = schemaVersion();
    if (version > kSchemaVersion)
        throw libraryError(liberr::kSchemaTooNew, "The catalogue " + impl_->shown +
                                                      " was written by a newer version (schema " +
                                                      std::to_string(version) +
                                                      "); this one reads up to schema " +
                                                      std::to_string(kSchemaVersion) + ".");
    if (version < kSchemaVersion) {
        // All steps share one transaction, and PostgreSQL rolls back changes of tables as well: if
        // the last script fails, the earlier ones and the version number are undone with it.
        beginWrite();
        try {
            // Another program may be creating or migrating it too: one at a time.
            impl_->run(
                "SELECT pg_advisory_xact_lock(hashtext('qeldocprop schema ' ||"
                " coalesce(current_schema(), '')))");
            impl_->simple("CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL)");
            // Read again under the lock, because another program may have finished the migration
            // while this one waited. In that case v already equals kSchemaVersion and the loop
            // below runs nothing.
            Result r = impl_->run("SELECT version FROM schema_version");
            if (r.rows() == 0) impl_->run("INSERT INTO schema_version (version) VALUES (0)");
            // r still shows the table as it was before the INSERT, so a table without a row has to
            // be taken as version 0 here.
            int32_t v = r.rows() == 0 ? 0 : r.i32(0, 0);
            if (v > kSchemaVersion)
                throw libraryError(liberr::kSchemaTooNew,
                                   "The catalogue " + impl_->shown +
                                       " was written by a newer version (schema " +
                                       std::to_string(v) + ").");
            // From version 2 this runs the scripts at index 2, 3 and so on up to kSchemaVersion -
            // 1, so the list needs an entry for each of them.
            for (; v < kSchemaVersion; ++v) impl_->simple(kMigrations[static_cast<size_t>(v)]);
            impl_->run("UPDATE schema_version SET version = $1", {num(kSchemaVersion)});
            commit();
        } catch (...) {
            // Also clears inWrite. The advisory lock belongs to the transaction and is released
            // with it, here as after a commit.
            rollback();
            throw;
        }
    }
}

PostgresStore::~PostgresStore() = default;

const std::vector<std::string>& PostgresStore::migrations() { return kMigrations; }

int32_t PostgresStore::schemaVersion() {
    // to_regclass gives Null for a missing table where a plain SELECT would fail. The cast to int
    // is needed because i32 cannot read the text form of a boolean.
    Result exists = impl_->run("SELECT (to_regclass('schema_version') IS NOT NULL)::int");
    if (exists.i32(0, 0) == 0) return 0;
    // max over no rows is Null, so coalesce lets a table that is still empty count as version 0.
    Result r = impl_->run("SELECT coalesce(max(version), 0) FROM schema_version");
    return r.i32(0, 0);
}

int PostgresStore::backendPid() {
    // Makes sure there is a live connection first. The number changes whenever the store connects
    // again.
    impl_->ready();
    return PQbackendPID(impl_->conn);
}

// Each successful call must be followed by commit or rollback, for until then a further beginWrite
// is refused and a lost connection is not replaced. Writes do not nest.
void PostgresStore::beginWrite() {
    if (impl_->inWrite)
        throw libraryError(liberr::kCatalogue, "A write to the catalogue is already under way.");
    impl_->simple("BEGIN");
    // Set only after BEGIN has succeeded, so a failed BEGIN leaves the store ready for the next
    // attempt.
    impl_->inWrite = true;
}

// When this throws, inWrite is still set, and the caller has to call rollback before the store can
// be used for another write.
void PostgresStore::commit() {
    try {
        impl_->simple("COMMIT");
    } catch (const Error& e) {
        // Other errors are definite answers from the server and go on unchanged. Only a lost
        // connection leaves it open whether the COMMIT was carried out.
        if (e.Number() != liberr::kConnectionLost) throw;
        throw libraryError(liberr::kConnectionLost,
                           "The connection to the catalogue server " + impl_->shown +
                               " was lost while the change was being committed: it may or may "
                               "not be stored. Read it again to see. The next step connects "
                               "again.");
    }
    impl_->inWrite = false;
}

// Throws nothing for a failing ROLLBACK, so it can be called from a catch block without hiding the
// first error. It may also be called when no transaction is open, since the status is checked
// before anything is sent.
void PostgresStore::rollback() {
    // After a lost connection the server has rolled back already.
    impl_->inWrite = false;
    if (impl_->conn && PQstatus(impl_->conn) == CONNECTION_OK &&
        PQtransactionStatus(impl_->conn) != PQTRANS_IDLE)
        PQclear(PQexec(impl_->conn, "ROLLBACK"));
}

// Locks the row until the transaction ends, so it has an effect only between beginWrite and
// commit. The returned stamp can then be compared with the one read earlier, and no other program
// can change the row in between. FOR NO KEY UPDATE stops other writers of the row but still lets
// them insert rows that refer to it. A wait longer than lock_timeout ends as busy.
std::optional<LockedRow> PostgresStore::lockRow(RowKind kind, int32_t id) {
    Result r = impl_->run(std::string("SELECT row_version, changed_by, changed_at, ") +
                              (kind == RowKind::Document ? "checked_out_by" : "NULL::integer") +
                              " FROM " + tableOf(kind) + " WHERE id = $1 FOR NO KEY UPDATE",
                          {num(id)});
    if (r.rows() == 0) return std::nullopt;
    // Column 3 is there for every kind: only documents can be checked out, and for the others the
    // typed Null reads as 0.
    return LockedRow{r.stamp(0, 0), r.i32(0, 3)};
}

// The same stamp as lockRow gives, but without a lock, so the row may have changed by the time the
// caller uses it.
std::optional<RowStamp> PostgresStore::rowStamp(RowKind kind, int32_t id) {
    Result r = impl_->run(std::string("SELECT row_version, changed_by, changed_at FROM ") +
                              tableOf(kind) + " WHERE id = $1",
                          {num(id)});
    if (r.rows() == 0) return std::nullopt;
    return r.stamp(0, 0);
}

// --- settings and users ---

int32_t PostgresStore::storageMode() {
    // The value column is text, so the number is parsed here. A missing row gives 0.
    Result r = impl_->run("SELECT value FROM settings WHERE key = 'storage_mode'");
    if (r.rows() == 0) return 0;
    std::string v = r.text(0, 0);
    return parseI32(v.data(), static_cast<int>(v.size()));
}

void PostgresStore::setStorageMode(int32_t mode) {
    // Inserts the row or overwrites the one that is there, so it works whether or not the setting
    // exists.
    impl_->run(
        "INSERT INTO settings (key, value) VALUES ('storage_mode', $1) "
        "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
        {num(mode)});
}

// A missing user gives no record at all, while a user without a first or last name has that field
// unset, which is different from an empty name.
std::optional<UserRecord> PostgresStore::user(int32_t id) {
    Result r = impl_->run("SELECT first_name, last_name FROM users WHERE id = $1", {num(id)});
    if (r.rows() == 0) return std::nullopt;
    return UserRecord{id, r.optText(0, 0), r.optText(0, 1)};
}

// The id in the record is ignored; the server assigns one, which is returned. An unset name is
// stored as Null.
int32_t PostgresStore::insertUser(const UserRecord& u) {
    return toId(impl_->run(
        "INSERT INTO users (first_name, last_name) VALUES ($1, $2) RETURNING id",
        {u.firstName ? txt(*u.firstName) : nul(), u.lastName ? txt(*u.lastName) : nul()}));
}

RecordSetPtr PostgresStore::users() {
    // PostgreSQL puts Nulls last in ascending order unless told otherwise, while SQLite puts them
    // first; NULLS FIRST gives the SQLite order. The id settles ties, so that equal names keep a
    // fixed order.
    return readSet(*impl_,
                   "SELECT id, first_name, last_name FROM users "
                   "ORDER BY last_name NULLS FIRST, first_name NULLS FIRST, id",
                   {}, layouts::kUsers);
}

// --- categories ---

std::optional<CategoryRecord> PostgresStore::category(int32_t id) {
    // A folder at the top has a Null parent_id, which comes back as idParent 0.
    Result r = impl_->run(
        "SELECT parent_id, name, description, row_version, changed_by, changed_at"
        " FROM categories WHERE id = $1",
        {num(id)});
    if (r.rows() == 0) return std::nullopt;
    return CategoryRecord{id, r.i32(0, 0), r.text(0, 1), r.text(0, 2), r.stamp(0, 3)};
}

// parent_id refers to categories, so 0 has to become Null or the foreign key would refuse it.
// changed_by has no such reference and stores 0 as it is. row_version takes its default of 1.
int32_t PostgresStore::insertCategory(const CategoryRecord& c) {
    return toId(
        impl_->run("INSERT INTO categories (parent_id, name, description, changed_by, changed_at)"
                   " VALUES ($1, $2, $3, $4, $5) RETURNING id",
                   {idOrNull(c.idParent), txt(c.name), txt(c.description), num(c.stamp.changedBy),
                    real(c.stamp.changedAt)}));
}

// The version is raised by the server from its stored value, whatever the record holds. The WHERE
// clause does not compare versions: that is done beforehand, with lockRow in the same transaction.
void PostgresStore::updateCategory(const CategoryRecord& c) {
    impl_->run(
        "UPDATE categories SET parent_id = $1, name = $2, description = $3,"
        " row_version = row_version + 1, changed_by = $4, changed_at = $5 WHERE id = $6",
        {idOrNull(c.idParent), txt(c.name), txt(c.description), num(c.stamp.changedBy),
         real(c.stamp.changedAt), num(c.id)});
}

// The references to categories have no cascade, so a folder that still has subfolders or documents
// is refused by the server, and fail reports it as kInvalidValue.
void PostgresStore::deleteCategory(int32_t id) {
    impl_->run("DELETE FROM categories WHERE id = $1", {num(id)});
}

int32_t PostgresStore::countCategoryChildren(int32_t id) {
    // Counts the direct children only, subfolders and documents together; what lies deeper is not
    // included.
    return impl_
        ->run(
            "SELECT (SELECT count(*) FROM categories WHERE parent_id = $1) + "
            "(SELECT count(*) FROM documents WHERE category_id = $1)",
            {num(id)})
        .i32(0, 0);
}

// Walks from id up to the top and looks for ancestor on the way. If 7 lies in 4 and 4 in 1, the
// walk gives 7, 4, 1, so ancestor 4 is true and 9 is false. The start belongs to it, so an id is
// in its own subtree. UNION drops ids already seen, which ends the walk even if parents formed a
// loop.
bool PostgresStore::isInSubtree(int32_t id, int32_t ancestor) {
    return impl_
               ->run(
                   "WITH RECURSIVE up(id) AS (SELECT $1::integer UNION SELECT c.parent_id"
                   " FROM categories c JOIN up ON c.id = up.id WHERE c.parent_id IS NOT NULL) "
                   "SELECT (EXISTS (SELECT 1 FROM up WHERE id = $2::integer))::int",
                   {num(id), num(ancestor)})
               .i32(0, 0) != 0;
}

RecordSetPtr PostgresStore::categories(int32_t idRoot, int32_t maxDepth) {
    // An idRoot of -1 starts from all folders without a parent, another id from that folder
    // itself. Starting folders have depth 1, so maxDepth 1 gives only them, 2 adds their direct
    // subfolders and 0 sets no limit. Sorting by depth puts each parent before its children. UNION
    // ALL does not stop at a loop, so parents must form a tree.
    return readSet(
        *impl_,
        "WITH RECURSIVE tree(id, depth) AS ("
        " SELECT id, 1 FROM categories"
        "  WHERE ($1::integer = -1 AND parent_id IS NULL) OR id = $1::integer"
        " UNION ALL SELECT c.id, t.depth + 1 FROM categories c"
        "  JOIN tree t ON c.parent_id = t.id WHERE $2::integer = 0 OR t.depth < $2::integer) "
        "SELECT c.id, c.name, c.parent_id FROM tree t JOIN categories c ON c.id = t.id "
        "ORDER BY t.depth, c.name, c.id",
        {num(idRoot), num(maxDepth)}, layouts::kCategories);
}

// --- documents ---

std::optional<ReportRecord> PostgresStore::report(int32_t id) {
    // The record is put together from three queries. Without a common snapshot, a save by another
    // program between them could pair the old document with new columns or settings.
    ReadTransaction snapshot(*impl_);
    ReportRecord rec;
    {
        // The indexes below follow this list by position. A new column is best added so that the
        // others keep their places, and row_version, changed_by and changed_at must stay together
        // for stamp.
        Result r = impl_->run(
            "SELECT d.category_id, c.name, d.doc_type, d.name, d.file_path, d.version,"
            " d.description, d.modified, d.delete_existing_sheets, d.id_store_document,"
            " d.exchange_location, d.store_info, d.checked_out_by, d.macro_text,"
            " d.report_title, d.sheet_name, d.font_name, d.font_size, d.grid_lines,"
            " d.tool_tips, d.auto_filter, d.freeze_panes, d.group_cols, d.row_version,"
            " d.changed_by, d.changed_at "
            "FROM documents d JOIN categories c ON c.id = d.category_id WHERE d.id = $1",
            {num(id)});
        if (r.rows() == 0) return std::nullopt;
        rec.id = id;
        rec.idCateg = r.i32(0, 0);
        rec.categoryName = r.text(0, 1);
        rec.documentType = r.i32(0, 2);
        rec.name = r.text(0, 3);
        rec.filePath = r.text(0, 4);
        rec.version = r.text(0, 5);
        rec.description = r.text(0, 6);
        rec.modified = r.dbl(0, 7);
        rec.deleteExistingSheets = r.i32(0, 8);
        rec.idStoreDocument = r.i32(0, 9);
        rec.exchangeLocation = r.text(0, 10);
        rec.storeInfo = r.text(0, 11);
        // A document that nobody has checked out holds Null, which reads as 0.
        rec.checkedOutBy = r.i32(0, 12);
        ExcelRecord& x = rec.excel;
        x.macroText = r.text(0, 13);
        x.reportTitle = r.text(0, 14);
        x.sheetName = r.text(0, 15);
        x.fontName = r.text(0, 16);
        x.fontSize = static_cast<int16_t>(r.i32(0, 17));
        x.gridLines = r.i32(0, 18) != 0;
        x.toolTips = r.i32(0, 19) != 0;
        x.autoFilter = r.i32(0, 20) != 0;
        x.freezePanes = r.text(0, 21);
        x.groupCols = r.text(0, 22);
        rec.stamp = r.stamp(0, 23);
    }
    {
        Result r = impl_->run(
            "SELECT name, col_type, width, hide, autosum FROM report_columns "
            "WHERE report_id = $1 ORDER BY position",
            {num(id)});
        // The order by position restores the one given to replaceColumns.
        rec.columns.reserve(static_cast<size_t>(r.rows()));
        for (int i = 0; i < r.rows(); ++i)
            rec.columns.push_back(
                {r.text(i, 0), r.text(i, 1), r.i32(i, 2), r.i32(i, 3) != 0, r.i32(i, 4) != 0});
    }
    {
        Result r = impl_->run(
            "SELECT has_query, sql_text, query_id_report, has_data_source, ds_id, ds_name,"
            " ds_connection, ds_description FROM report_data WHERE report_id = $1",
            {num(id)});
        // A report without a row here leaves rec.data unset, which differs from settings whose
        // hasQuery and hasDataSource are both false. replaceDataSettings stores the same
        // distinction.
        if (r.rows() > 0) {
            DataSettingsRecord d;
            d.hasQuery = r.i32(0, 0) != 0;
            d.sqlString = r.text(0, 1);
            d.queryIdReport = r.i32(0, 2);
            d.hasDataSource = r.i32(0, 3) != 0;
            d.dataSource.id = r.i32(0, 4);
            d.dataSource.name = r.text(0, 5);
            d.dataSource.connectionString = r.text(0, 6);
            d.dataSource.description = r.text(0, 7);
            rec.data = std::move(d);
        }
    }
    return rec;
}

std::optional<int32_t> PostgresStore::documentType(int32_t id) {
    Result r = impl_->run("SELECT doc_type FROM documents WHERE id = $1", {num(id)});
    if (r.rows() == 0) return std::nullopt;
    return r.i32(0, 0);
}

// No value means that the document does not exist; 0 means that it exists and is not checked out.
std::optional<int32_t> PostgresStore::checkedOutBy(int32_t id) {
    Result r = impl_->run("SELECT checked_out_by FROM documents WHERE id = $1", {num(id)});
    if (r.rows() == 0) return std::nullopt;
    return r.i32(0, 0);
}

// Stores only the columns listed here and lets the others take their defaults. The remaining
// properties are written by updateDocument under the returned id, and columns and data settings by
// their own methods.
int32_t PostgresStore::insertDocument(const ReportRecord& d) {
    return toId(impl_->run(
        "INSERT INTO documents (category_id, doc_type, name, modified, changed_by, changed_at)"
        " VALUES ($1, $2, $3, $4, $5, $6) RETURNING id",
        {num(d.idCateg), num(d.documentType), txt(d.name), real(d.modified), num(d.stamp.changedBy),
         real(d.stamp.changedAt)}));
}

// Leaves the category, the document type and the check-out alone, whatever the record holds; they
// have setters of their own. The values must stand in the order of the numbers $1 to $22, since
// nothing but the position connects them.
void PostgresStore::updateDocument(const ReportRecord& d) {
    const ExcelRecord& x = d.excel;
    impl_->run(
        "UPDATE documents SET name = $1, file_path = $2, version = $3, description = $4,"
        " modified = $5, delete_existing_sheets = $6, id_store_document = $7,"
        " exchange_location = $8, store_info = $9, macro_text = $10, report_title = $11,"
        " sheet_name = $12, font_name = $13, font_size = $14, grid_lines = $15,"
        " tool_tips = $16, auto_filter = $17, freeze_panes = $18, group_cols = $19,"
        " row_version = row_version + 1, changed_by = $20, changed_at = $21 WHERE id = $22",
        {txt(d.name),
         txt(d.filePath),
         txt(d.version),
         txt(d.description),
         real(d.modified),
         num(d.deleteExistingSheets),
         num(d.idStoreDocument),
         txt(d.exchangeLocation),
         txt(d.storeInfo),
         txt(x.macroText),
         txt(x.reportTitle),
         txt(x.sheetName),
         txt(x.fontName),
         num(x.fontSize),
         num(x.gridLines),
         num(x.toolTips),
         num(x.autoFilter),
         txt(x.freezePanes),
         txt(x.groupCols),
         num(d.stamp.changedBy),
         real(d.stamp.changedAt),
         num(d.id)});
}

void PostgresStore::replaceColumns(int32_t idReport, const std::vector<ColumnRecord>& columns) {
    // Old rows go first, or the new positions would collide with them in the primary key. Deleting
    // and inserting are two statements, so the call belongs inside a write; otherwise a failure in
    // between would leave the report without columns.
    impl_->run("DELETE FROM report_columns WHERE report_id = $1", {num(idReport)});
    if (columns.empty()) return;
    // Five parallel lists with one entry per column. For texts only pointers are kept, so columns
    // must stay unchanged until the literals are built.
    std::vector<const std::string*> names, types;
    std::vector<int32_t> widths, hides, sums;
    for (const ColumnRecord& c : columns) {
        names.push_back(&c.name);
        types.push_back(&c.colType);
        widths.push_back(c.width);
        // Flags become 1 or 0, as the integer columns expect.
        hides.push_back(c.hide);
        sums.push_back(c.autosum);
    }
    // One statement for every column: the arrays travel together, positions from their order.
    impl_->run(
        "INSERT INTO report_columns (report_id, position, name, col_type, width, hide, autosum)"
        " SELECT $1::integer, u.pos, u.n, u.t, u.w, u.h, u.s FROM unnest($2::text[],"
        " $3::text[], $4::integer[], $5::integer[], $6::integer[]) WITH ORDINALITY"
        " AS u(n, t, w, h, s, pos)",
        {num(idReport), textArray(names), textArray(types), intArray(widths), intArray(hides),
         intArray(sums)});
}

void PostgresStore::replaceDataSettings(int32_t idReport,
                                        const std::optional<DataSettingsRecord>& data) {
    // Without data the row is only removed, and report then returns no settings. The data source
    // is stored as a copy of its fields, not as a reference, so later changes to data_sources do
    // not reach the report.
    impl_->run("DELETE FROM report_data WHERE report_id = $1", {num(idReport)});
    if (!data) return;
    impl_->run(
        "INSERT INTO report_data (report_id, has_query, sql_text, query_id_report,"
        " has_data_source, ds_id, ds_name, ds_connection, ds_description)"
        " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
        {num(idReport), num(data->hasQuery), txt(data->sqlString), num(data->queryIdReport),
         num(data->hasDataSource), num(data->dataSource.id), txt(data->dataSource.name),
         txt(data->dataSource.connectionString), txt(data->dataSource.description)});
}

// Like the two setters after it, this leaves row_version and the change stamp as they are, so a
// stamp read earlier still matches afterwards.
void PostgresStore::setDocumentCategory(int32_t id, int32_t idCateg) {
    impl_->run("UPDATE documents SET category_id = $1 WHERE id = $2", {num(idCateg), num(id)});
}

// The table accepts only 0 and 1; the server refuses other values, which fail reports as
// kInvalidValue.
void PostgresStore::setDocumentType(int32_t id, int32_t documentType) {
    impl_->run("UPDATE documents SET doc_type = $1 WHERE id = $2", {num(documentType), num(id)});
}

// An idUser of 0 checks the document in again. An id that is not in users is refused by the
// foreign key.
void PostgresStore::setCheckedOutBy(int32_t id, int32_t idUser) {
    impl_->run("UPDATE documents SET checked_out_by = $1 WHERE id = $2",
               {idOrNull(idUser), num(id)});
}

// Columns, data settings, macro references and the links in both directions go with it through ON
// DELETE CASCADE.
void PostgresStore::deleteDocument(int32_t id) {
    impl_->run("DELETE FROM documents WHERE id = $1", {num(id)});
}

RecordSetPtr PostgresStore::documents(int32_t idCateg) {
    const layouts::Layout& specs = layouts::kDocuments;
    // The LEFT JOIN keeps documents that nobody has checked out; their user names are Null.
    const std::string columns =
        "SELECT d.id, d.name, d.category_id, d.doc_type, d.modified, u.first_name,"
        " u.last_name FROM documents d LEFT JOIN users u ON u.id = d.checked_out_by ";
    // Two texts rather than "$1 = -1 OR ...", so each keeps a plan that fits it.
    if (idCateg == -1) return readSet(*impl_, columns + "ORDER BY d.name, d.id", {}, specs);
    return readSet(*impl_, columns + "WHERE d.category_id = $1 ORDER BY d.name, d.id",
                   {num(idCateg)}, specs);
}

// --- links ---

RecordSetPtr PostgresStore::linkedDocuments(LinkKind kind, int32_t id) {
    // Follows the links from document_id to linked_id only; documents that link to this one are
    // not listed.
    return readSet(*impl_,
                   "SELECT d.id, d.name, d.modified, u.first_name, u.last_name "
                   "FROM document_links l JOIN documents d ON d.id = l.linked_id "
                   "LEFT JOIN users u ON u.id = d.checked_out_by "
                   "WHERE l.kind = $1 AND l.document_id = $2 ORDER BY d.name, d.id",
                   {txt(kindCode(kind)), num(id)}, layouts::kLinkedDocuments);
}

RecordSetPtr PostgresStore::linkCandidates(LinkKind kind, int32_t id) {
    // bin collects folder 2, the recycle bin made by the first migration, with everything below
    // it, and documents in there are left out. linked_id is Null for a document not linked yet, so
    // one list shows the candidates and the links already set. The conditions on l stand in ON,
    // since in WHERE they would drop the unlinked ones. The document itself is excluded, as the
    // table's CHECK forbids a link to itself.
    return readSet(*impl_,
                   "WITH RECURSIVE bin(id) AS (SELECT 2 UNION ALL SELECT c.id FROM categories c"
                   " JOIN bin ON c.parent_id = bin.id) "
                   "SELECT d.id, d.name, d.category_id, u.first_name, u.last_name, l.linked_id "
                   "FROM documents d LEFT JOIN users u ON u.id = d.checked_out_by "
                   "LEFT JOIN document_links l"
                   " ON l.kind = $1 AND l.document_id = $2 AND l.linked_id = d.id "
                   "WHERE d.category_id NOT IN (SELECT id FROM bin) AND d.id <> $2 "
                   "ORDER BY d.name, d.id",
                   {txt(kindCode(kind)), num(id)}, layouts::kLinkCandidates);
}

void PostgresStore::replaceLinks(LinkKind kind, int32_t id, const std::vector<int32_t>& linked) {
    // Removes the links of this kind only. As with replaceColumns, the two statements belong
    // inside one write.
    impl_->run("DELETE FROM document_links WHERE kind = $1 AND document_id = $2",
               {txt(kindCode(kind)), num(id)});
    if (linked.empty()) return;
    // Repeated ids do no harm: {5,5,7} stores two links, because the second 5 meets the primary
    // key and is skipped. An id that is no document still fails on the foreign key.
    impl_->run(
        "INSERT INTO document_links (kind, document_id, linked_id)"
        " SELECT $1::text, $2::integer, u FROM unnest($3::integer[]) AS u"
        " ON CONFLICT DO NOTHING",
        {txt(kindCode(kind)), num(id), intArray(linked)});
}

void PostgresStore::deleteLinks(LinkKind kind, int32_t id, const std::vector<int32_t>& linked) {
    // Without ids there is nothing to delete, so the server is not asked. Ids that are not linked
    // are passed over without an error.
    if (linked.empty()) return;
    impl_->run(
        "DELETE FROM document_links WHERE kind = $1 AND document_id = $2"
        " AND linked_id = ANY ($3::integer[])",
        {txt(kindCode(kind)), num(id), intArray(linked)});
}

// --- data sources ---

namespace {
// Relies on the column order of kDataSourceColumns, so the two have to be changed together.
DataSourceRecord readDataSource(const Result& r, int row) {
    return DataSourceRecord{r.i32(row, 0),  r.text(row, 1), r.text(row, 2),
                            r.text(row, 3), r.text(row, 4), static_cast<int16_t>(r.i32(row, 5)),
                            r.stamp(row, 6)};
}
// Ends in a space so that callers can append their WHERE or ORDER BY.
const char* kDataSourceColumns =
    "SELECT id, name, connection_string, connection_string_net, description, jet,"
    " row_version, changed_by, changed_at FROM data_sources ";
}  // namespace

std::vector<DataSourceRecord> PostgresStore::dataSources() {
    Result r = impl_->run(std::string(kDataSourceColumns) + "ORDER BY name, id");
    std::vector<DataSourceRecord> out;
    for (int i = 0; i < r.rows(); ++i) out.push_back(readDataSource(r, i));
    return out;
}

std::optional<DataSourceRecord> PostgresStore::dataSource(int32_t id) {
    Result r = impl_->run(std::string(kDataSourceColumns) + "WHERE id = $1", {num(id)});
    if (r.rows() == 0) return std::nullopt;
    return readDataSource(r, 0);
}

int32_t PostgresStore::insertDataSource(const DataSourceRecord& ds) {
    return toId(impl_->run(
        "INSERT INTO data_sources (name, connection_string, connection_string_net, description,"
        " jet, changed_by, changed_at) VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING id",
        {txt(ds.name), txt(ds.connectionString), txt(ds.connectionStringNet), txt(ds.description),
         num(ds.jet), num(ds.stamp.changedBy), real(ds.stamp.changedAt)}));
}

// False means that no data source has this id. Saving unchanged values still returns true and
// raises row_version.
bool PostgresStore::updateDataSource(const DataSourceRecord& ds) {
    return impl_
               ->run(
                   "UPDATE data_sources SET name = $1, connection_string = $2,"
                   " connection_string_net = $3, description = $4, jet = $5,"
                   " row_version = row_version + 1, changed_by = $6, changed_at = $7"
                   " WHERE id = $8",
                   {txt(ds.name), txt(ds.connectionString), txt(ds.connectionStringNet),
                    txt(ds.description), num(ds.jet), num(ds.stamp.changedBy),
                    real(ds.stamp.changedAt), num(ds.id)})
               .affected() > 0;
}

bool PostgresStore::deleteDataSource(int32_t id) {
    return impl_->run("DELETE FROM data_sources WHERE id = $1", {num(id)}).affected() > 0;
}

// --- macros ---

std::vector<IdName> PostgresStore::macroCategories() {
    return readIdNames(*impl_, "SELECT id, name FROM macro_categories ORDER BY name, id", {});
}

// The constant 1 is selected because only the number of rows matters.
bool PostgresStore::macroCategoryExists(int32_t id) {
    return impl_->run("SELECT 1 FROM macro_categories WHERE id = $1", {num(id)}).rows() > 0;
}

int32_t PostgresStore::insertMacroCategory(const std::string& name) {
    return toId(
        impl_->run("INSERT INTO macro_categories (name) VALUES ($1) RETURNING id", {txt(name)}));
}

bool PostgresStore::renameMacroCategory(int32_t id, const std::string& name) {
    return impl_->run("UPDATE macro_categories SET name = $1 WHERE id = $2", {txt(name), num(id)})
               .affected() > 0;
}

bool PostgresStore::deleteMacroCategory(int32_t id) {
    // The check for macros is part of the DELETE itself, so no separate count is needed
    // beforehand. False covers two cases, a category that does not exist and one that still has
    // macros; macroCategoryExists tells them apart.
    return impl_
               ->run(
                   "DELETE FROM macro_categories WHERE id = $1 AND NOT EXISTS"
                   " (SELECT 1 FROM macros WHERE category_id = $1)",
                   {num(id)})
               .affected() > 0;
}

int32_t PostgresStore::countMacros(int32_t idCateg) {
    return impl_->run("SELECT count(*) FROM macros WHERE category_id = $1", {num(idCateg)})
        .i32(0, 0);
}

std::vector<IdName> PostgresStore::macros(int32_t idCateg) {
    // 0 stands for the macros of all categories.
    if (idCateg == 0)
        return readIdNames(*impl_, "SELECT id, name FROM macros ORDER BY name, id", {});
    return readIdNames(*impl_,
                       "SELECT id, name FROM macros WHERE category_id = $1 ORDER BY name, id",
                       {num(idCateg)});
}

int32_t PostgresStore::insertMacro(int32_t idCateg, const std::string& name) {
    // The macro starts with an empty text, the column's default; setMacroText fills it.
    return toId(impl_->run("INSERT INTO macros (category_id, name) VALUES ($1, $2) RETURNING id",
                           {num(idCateg), txt(name)}));
}

bool PostgresStore::updateMacro(int32_t id, const std::string& name, int32_t idCateg) {
    // An idCateg of 0 keeps the category, so a macro can be renamed without knowing it.
    // row_version does not change here; for macros it is setMacroText that raises it.
    return impl_
               ->run(
                   "UPDATE macros SET name = $1, category_id ="
                   " CASE WHEN $2::integer = 0 THEN category_id ELSE $2::integer END"
                   " WHERE id = $3",
                   {txt(name), num(idCateg), num(id)})
               .affected() > 0;
}

bool PostgresStore::deleteMacro(int32_t id) {
    // The references from and to it go with it (ON DELETE CASCADE).
    return impl_->run("DELETE FROM macros WHERE id = $1", {num(id)}).affected() > 0;
}

// No value means that the macro does not exist; an existing macro without code gives an empty
// string.
std::optional<std::string> PostgresStore::macroText(int32_t id) {
    Result r = impl_->run("SELECT macro_text FROM macros WHERE id = $1", {num(id)});
    if (r.rows() == 0) return std::nullopt;
    return r.text(0, 0);
}

// Takes the user and the time from change but ignores its version, which the server counts up
// itself. False means that there is no such macro.
bool PostgresStore::setMacroText(int32_t id, const std::string& text, const RowStamp& change) {
    return impl_
               ->run(
                   "UPDATE macros SET macro_text = $1, row_version = row_version + 1,"
                   " changed_by = $2, changed_at = $3 WHERE id = $4",
                   {txt(text), num(change.changedBy), real(change.changedAt), num(id)})
               .affected() > 0;
}

// Reports and macros have separate ids, so the kind decides which table is asked. For a Report any
// row of documents counts, whatever its type.
bool PostgresStore::ownerExists(OwnerKind kind, int32_t id) {
    return impl_
               ->run(kind == OwnerKind::Report ? "SELECT 1 FROM documents WHERE id = $1"
                                               : "SELECT 1 FROM macros WHERE id = $1",
                     {num(id)})
               .rows() > 0;
}

std::vector<IdName> PostgresStore::macroReferences(OwnerKind kind, int32_t ownerId) {
    // Lists the macros that the owner refers to directly; references of those macros are not
    // followed.
    return readIdNames(*impl_,
                       kind == OwnerKind::Report
                           ? "SELECT m.id, m.name FROM report_macro_refs r JOIN macros m"
                             " ON m.id = r.macro_id WHERE r.report_id = $1 ORDER BY m.name, m.id"
                           : "SELECT m.id, m.name FROM macro_macro_refs r JOIN macros m"
                             " ON m.id = r.macro_id WHERE r.owner_id = $1 ORDER BY m.name, m.id",
                       {num(ownerId)});
}

void PostgresStore::replaceMacroReferences(OwnerKind kind, int32_t ownerId,
                                           const std::vector<int32_t>& macroIds) {
    bool report = kind == OwnerKind::Report;
    // The references of reports and macros live in two tables that differ in the name of the
    // owner's column, hence the pairs of texts. Both statements belong inside one write, as the
    // old references are gone after the first.
    impl_->run(report ? "DELETE FROM report_macro_refs WHERE report_id = $1"
                      : "DELETE FROM macro_macro_refs WHERE owner_id = $1",
               {num(ownerId)});
    if (macroIds.empty()) return;
    // Ids given twice are stored once. An id that is not in macros breaks the foreign key and is
    // reported as kInvalidValue.
    impl_->run(report ? "INSERT INTO report_macro_refs (report_id, macro_id) SELECT $1::integer,"
                        " u FROM unnest($2::integer[]) AS u ON CONFLICT DO NOTHING"
                      : "INSERT INTO macro_macro_refs (owner_id, macro_id) SELECT $1::integer,"
                        " u FROM unnest($2::integer[]) AS u ON CONFLICT DO NOTHING",
               {num(ownerId), intArray(macroIds)});
}

}  // namespace qel
