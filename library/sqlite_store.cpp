#include "library/sqlite_store.h"

#include <sqlite3.h>

#include <iterator>
#include <string_view>
#include <unordered_map>

#include "library/connection_string.h"
#include "library/library_error.h"

namespace qel {

namespace {

const char* const kSteps[] = {
    // 0 -> 1: the catalogue's tables, with the root folder and the recycle bin.
    R"sql(
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
INSERT INTO settings (key, value) VALUES ('storage_mode', '3');
CREATE TABLE users (
  id INTEGER PRIMARY KEY,
  first_name TEXT,
  last_name TEXT
);
CREATE TABLE categories (
  id INTEGER PRIMARY KEY,
  parent_id INTEGER REFERENCES categories (id),
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT ''
);
INSERT INTO categories (id, parent_id, name) VALUES (1, NULL, 'Reports'), (2, NULL, 'Recycle Bin');
CREATE TABLE documents (
  id INTEGER PRIMARY KEY,
  category_id INTEGER NOT NULL REFERENCES categories (id),
  doc_type INTEGER NOT NULL DEFAULT 0 CHECK (doc_type IN (0, 1)),
  name TEXT NOT NULL,
  file_path TEXT NOT NULL DEFAULT '',
  version TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  modified REAL NOT NULL,
  delete_existing_sheets INTEGER NOT NULL DEFAULT 0,
  id_store_document INTEGER NOT NULL DEFAULT 0,
  exchange_location TEXT NOT NULL DEFAULT '',
  store_info TEXT NOT NULL DEFAULT '',
  checked_out_by INTEGER REFERENCES users (id),
  macro_text TEXT NOT NULL DEFAULT '',
  report_title TEXT NOT NULL DEFAULT '',
  sheet_name TEXT NOT NULL DEFAULT '',
  font_name TEXT NOT NULL DEFAULT 'Arial',
  font_size INTEGER NOT NULL DEFAULT 10,
  grid_lines INTEGER NOT NULL DEFAULT 0,
  tool_tips INTEGER NOT NULL DEFAULT 0,
  auto_filter INTEGER NOT NULL DEFAULT 0,
  freeze_panes TEXT NOT NULL DEFAULT '',
  group_cols TEXT NOT NULL DEFAULT ''
);
CREATE TABLE report_columns (
  report_id INTEGER NOT NULL REFERENCES documents (id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  name TEXT NOT NULL,
  col_type TEXT NOT NULL,
  width INTEGER NOT NULL,
  hide INTEGER NOT NULL,
  autosum INTEGER NOT NULL,
  PRIMARY KEY (report_id, position)
) WITHOUT ROWID;
CREATE TABLE report_data (
  report_id INTEGER PRIMARY KEY REFERENCES documents (id) ON DELETE CASCADE,
  has_query INTEGER NOT NULL,
  sql_text TEXT NOT NULL,
  query_id_report INTEGER NOT NULL,
  has_data_source INTEGER NOT NULL,
  ds_id INTEGER NOT NULL,
  ds_name TEXT NOT NULL,
  ds_connection TEXT NOT NULL,
  ds_description TEXT NOT NULL
);
CREATE TABLE data_sources (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  connection_string TEXT NOT NULL,
  connection_string_net TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  jet INTEGER NOT NULL DEFAULT 0 CHECK (jet IN (0, 1))
);
CREATE TABLE document_links (
  kind TEXT NOT NULL CHECK (kind IN ('R', 'W')),
  document_id INTEGER NOT NULL REFERENCES documents (id) ON DELETE CASCADE,
  linked_id INTEGER NOT NULL REFERENCES documents (id) ON DELETE CASCADE,
  PRIMARY KEY (kind, document_id, linked_id),
  CHECK (document_id <> linked_id)
) WITHOUT ROWID;
CREATE TABLE macro_categories (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL
);
CREATE TABLE macros (
  id INTEGER PRIMARY KEY,
  category_id INTEGER NOT NULL REFERENCES macro_categories (id),
  name TEXT NOT NULL,
  macro_text TEXT NOT NULL DEFAULT ''
);
CREATE TABLE report_macro_refs (
  report_id INTEGER NOT NULL REFERENCES documents (id) ON DELETE CASCADE,
  macro_id INTEGER NOT NULL REFERENCES macros (id) ON DELETE CASCADE,
  PRIMARY KEY (report_id, macro_id)
) WITHOUT ROWID;
CREATE TABLE macro_macro_refs (
  owner_id INTEGER NOT NULL REFERENCES macros (id) ON DELETE CASCADE,
  macro_id INTEGER NOT NULL REFERENCES macros (id) ON DELETE CASCADE,
  PRIMARY KEY (owner_id, macro_id)
) WITHOUT ROWID;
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
    // 2 -> 3: the picker's list reads every document in name order; an index that holds all the
    // columns it needs spares a table lookup per document.
    R"sql(
DROP INDEX documents_name;
CREATE INDEX documents_pick ON documents (name, id, category_id, checked_out_by, modified);
)sql",
    // 3 -> 4: row versions, so that a save based on an old read is refused, not lost.
    R"sql(
ALTER TABLE documents ADD COLUMN row_version INTEGER NOT NULL DEFAULT 1;
ALTER TABLE documents ADD COLUMN changed_by INTEGER;
ALTER TABLE documents ADD COLUMN changed_at REAL NOT NULL DEFAULT 0;
ALTER TABLE categories ADD COLUMN row_version INTEGER NOT NULL DEFAULT 1;
ALTER TABLE categories ADD COLUMN changed_by INTEGER;
ALTER TABLE categories ADD COLUMN changed_at REAL NOT NULL DEFAULT 0;
ALTER TABLE data_sources ADD COLUMN row_version INTEGER NOT NULL DEFAULT 1;
ALTER TABLE data_sources ADD COLUMN changed_by INTEGER;
ALTER TABLE data_sources ADD COLUMN changed_at REAL NOT NULL DEFAULT 0;
ALTER TABLE macros ADD COLUMN row_version INTEGER NOT NULL DEFAULT 1;
ALTER TABLE macros ADD COLUMN changed_by INTEGER;
ALTER TABLE macros ADD COLUMN changed_at REAL NOT NULL DEFAULT 0;
)sql",
    // 4 -> 5: the run history of reports, with the warnings of each run.
    R"sql(
CREATE TABLE report_runs (
  id INTEGER PRIMARY KEY,
  report_id INTEGER NOT NULL REFERENCES documents (id) ON DELETE CASCADE,
  report_row_version INTEGER NOT NULL,
  user_id INTEGER REFERENCES users (id) ON DELETE SET NULL,
  started REAL NOT NULL,
  heartbeat REAL NOT NULL,
  seconds REAL NOT NULL DEFAULT 0,
  row_count INTEGER NOT NULL DEFAULT 0,
  sheets INTEGER NOT NULL DEFAULT 0,
  state TEXT NOT NULL CHECK (state IN ('running', 'done', 'failed', 'cancelled', 'unfinished')),
  error_code INTEGER NOT NULL DEFAULT 0,
  error_text TEXT NOT NULL DEFAULT '',
  warnings INTEGER NOT NULL DEFAULT 0,
  output_path TEXT NOT NULL DEFAULT '',
  host_name TEXT NOT NULL DEFAULT '',
  pid INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX report_runs_report ON report_runs (report_id, started, id);
CREATE INDEX report_runs_user ON report_runs (user_id);
CREATE TABLE report_run_warnings (
  run_id INTEGER NOT NULL REFERENCES report_runs (id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  kind TEXT NOT NULL,
  first_cell TEXT NOT NULL,
  count INTEGER NOT NULL,
  text TEXT NOT NULL,
  PRIMARY KEY (run_id, position)
) WITHOUT ROWID;
)sql",
    // 5 -> 6: the job queue is kept only in a shared catalogue on PostgreSQL, where many
    // workers claim its jobs; an SQLite catalogue runs its reports on the desktop that asks.
    R"sql(
SELECT 1;
)sql",
    // 6 -> 7: the catalogue tree reads every document with its type in name order; the picker's
    // index holds the type as well, so neither list reads the table row by row.
    R"sql(
DROP INDEX documents_pick;
CREATE INDEX documents_pick ON documents (name, id, category_id, checked_out_by, modified, doc_type);
)sql",
    // 7 -> 8: the folder a document in the recycle bin came from, so it can go back there; users
    // are removed by a mark, since documents and changes keep naming them.
    R"sql(
ALTER TABLE documents ADD COLUMN deleted_from INTEGER REFERENCES categories (id) ON DELETE SET NULL;
CREATE INDEX documents_deleted_from ON documents (deleted_from);
ALTER TABLE users ADD COLUMN removed INTEGER NOT NULL DEFAULT 0 CHECK (removed IN (0, 1));
)sql",
    // 8 -> 9: deleting a document deletes the links it owns; their key starts with the kind, so
    // without an index that starts with the document every delete read every link.
    R"sql(
CREATE INDEX document_links_document ON document_links (document_id);
)sql",
    // 9 -> 10: earlier versions of reports and macro texts, each the state a save replaced, with
    // the stamp of the save that made it; a report's columns are kept as one text.
    R"sql(
CREATE TABLE report_versions (
  report_id INTEGER NOT NULL REFERENCES documents (id) ON DELETE CASCADE,
  version INTEGER NOT NULL,
  changed_by INTEGER,
  changed_at REAL NOT NULL,
  name TEXT NOT NULL,
  file_path TEXT NOT NULL,
  version_text TEXT NOT NULL,
  description TEXT NOT NULL,
  modified REAL NOT NULL,
  delete_existing_sheets INTEGER NOT NULL,
  id_store_document INTEGER NOT NULL,
  exchange_location TEXT NOT NULL,
  store_info TEXT NOT NULL,
  macro_text TEXT NOT NULL,
  report_title TEXT NOT NULL,
  sheet_name TEXT NOT NULL,
  font_name TEXT NOT NULL,
  font_size INTEGER NOT NULL,
  grid_lines INTEGER NOT NULL,
  tool_tips INTEGER NOT NULL,
  auto_filter INTEGER NOT NULL,
  freeze_panes TEXT NOT NULL,
  group_cols TEXT NOT NULL,
  columns TEXT NOT NULL,
  has_data INTEGER NOT NULL,
  has_query INTEGER NOT NULL,
  sql_text TEXT NOT NULL,
  query_id_report INTEGER NOT NULL,
  has_data_source INTEGER NOT NULL,
  ds_id INTEGER NOT NULL,
  ds_name TEXT NOT NULL,
  ds_connection TEXT NOT NULL,
  ds_description TEXT NOT NULL,
  PRIMARY KEY (report_id, version)
);
CREATE TABLE macro_text_versions (
  macro_id INTEGER NOT NULL REFERENCES macros (id) ON DELETE CASCADE,
  version INTEGER NOT NULL,
  changed_by INTEGER,
  changed_at REAL NOT NULL,
  macro_text TEXT NOT NULL,
  PRIMARY KEY (macro_id, version)
);
)sql",
    // 10 -> 11: the catalogue search's full-text index, one row per folder, document and macro
    // (rowid: the id times 4 plus the kind), of trigrams so that any part of a word is found;
    // the triggers keep it in step with every write, cascades included.
    R"sql(
CREATE VIRTUAL TABLE search_index USING fts5(
  kind UNINDEXED, item_id UNINDEXED, parent_id UNINDEXED,
  name, description, sql_text, macro_text,
  tokenize = 'trigram');
INSERT INTO search_index (rowid, kind, item_id, parent_id, name, description, sql_text, macro_text)
  SELECT id * 4, 0, id, coalesce(parent_id, 0), name, description, '', '' FROM categories;
INSERT INTO search_index (rowid, kind, item_id, parent_id, name, description, sql_text, macro_text)
  SELECT d.id * 4 + 1, 1, d.id, d.category_id, d.name, d.description, coalesce(r.sql_text, ''),
         d.macro_text
  FROM documents d LEFT JOIN report_data r ON r.report_id = d.id;
INSERT INTO search_index (rowid, kind, item_id, parent_id, name, description, sql_text, macro_text)
  SELECT id * 4 + 2, 2, id, category_id, name, '', '', macro_text FROM macros;

CREATE TRIGGER categories_search_insert AFTER INSERT ON categories BEGIN
  INSERT INTO search_index (rowid, kind, item_id, parent_id, name, description, sql_text,
                            macro_text)
  VALUES (new.id * 4, 0, new.id, coalesce(new.parent_id, 0), new.name, new.description, '', '');
END;
CREATE TRIGGER categories_search_update AFTER UPDATE OF parent_id, name, description ON categories
WHEN old.parent_id IS NOT new.parent_id OR old.name IS NOT new.name
  OR old.description IS NOT new.description BEGIN
  UPDATE search_index SET parent_id = coalesce(new.parent_id, 0), name = new.name,
    description = new.description WHERE rowid = new.id * 4;
END;
CREATE TRIGGER categories_search_delete AFTER DELETE ON categories BEGIN
  DELETE FROM search_index WHERE rowid = old.id * 4;
END;

CREATE TRIGGER documents_search_insert AFTER INSERT ON documents BEGIN
  INSERT INTO search_index (rowid, kind, item_id, parent_id, name, description, sql_text,
                            macro_text)
  VALUES (new.id * 4 + 1, 1, new.id, new.category_id, new.name, new.description, '',
          new.macro_text);
END;
CREATE TRIGGER documents_search_update
AFTER UPDATE OF category_id, name, description, macro_text ON documents
WHEN old.category_id IS NOT new.category_id OR old.name IS NOT new.name
  OR old.description IS NOT new.description OR old.macro_text IS NOT new.macro_text BEGIN
  UPDATE search_index SET parent_id = new.category_id, name = new.name,
    description = new.description, macro_text = new.macro_text WHERE rowid = new.id * 4 + 1;
END;
CREATE TRIGGER documents_search_delete AFTER DELETE ON documents BEGIN
  DELETE FROM search_index WHERE rowid = old.id * 4 + 1;
END;

CREATE TRIGGER report_data_search_insert AFTER INSERT ON report_data BEGIN
  UPDATE search_index SET sql_text = new.sql_text WHERE rowid = new.report_id * 4 + 1;
END;
CREATE TRIGGER report_data_search_update AFTER UPDATE OF sql_text ON report_data
WHEN old.sql_text IS NOT new.sql_text BEGIN
  UPDATE search_index SET sql_text = new.sql_text WHERE rowid = new.report_id * 4 + 1;
END;
CREATE TRIGGER report_data_search_delete AFTER DELETE ON report_data BEGIN
  UPDATE search_index SET sql_text = '' WHERE rowid = old.report_id * 4 + 1;
END;

CREATE TRIGGER macros_search_insert AFTER INSERT ON macros BEGIN
  INSERT INTO search_index (rowid, kind, item_id, parent_id, name, description, sql_text,
                            macro_text)
  VALUES (new.id * 4 + 2, 2, new.id, new.category_id, new.name, '', '', new.macro_text);
END;
CREATE TRIGGER macros_search_update AFTER UPDATE OF category_id, name, macro_text ON macros
WHEN old.category_id IS NOT new.category_id OR old.name IS NOT new.name
  OR old.macro_text IS NOT new.macro_text BEGIN
  UPDATE search_index SET parent_id = new.category_id, name = new.name,
    macro_text = new.macro_text WHERE rowid = new.id * 4 + 2;
END;
CREATE TRIGGER macros_search_delete AFTER DELETE ON macros BEGIN
  DELETE FROM search_index WHERE rowid = old.id * 4 + 2;
END;
)sql",
    // 11 -> 12: connection strings are kept without their secrets, which go to each person's
    // own credential store. The catalogue gets an id of its own to key them by, and refuses a
    // secret in any connection-string column (the checks are triggers, since SQLite adds no
    // check to a table that exists); the first program to open it moves the secrets already in
    // it out (secrets_in_catalogue).
    R"sql(
INSERT OR IGNORE INTO settings (key, value) VALUES ('catalogue_id', lower(hex(randomblob(16))));
INSERT OR IGNORE INTO settings (key, value) VALUES ('secrets_in_catalogue', '1');
CREATE TRIGGER data_sources_no_secret_insert BEFORE INSERT ON data_sources
  WHEN qel_holds_secret(NEW.connection_string) OR qel_holds_secret(NEW.connection_string_net)
  BEGIN SELECT RAISE(ABORT, 'CHECK constraint failed: data_sources_no_secret'); END;
CREATE TRIGGER data_sources_no_secret_update BEFORE UPDATE ON data_sources
  WHEN qel_holds_secret(NEW.connection_string) OR qel_holds_secret(NEW.connection_string_net)
  BEGIN SELECT RAISE(ABORT, 'CHECK constraint failed: data_sources_no_secret'); END;
CREATE TRIGGER report_data_no_secret_insert BEFORE INSERT ON report_data
  WHEN qel_holds_secret(NEW.ds_connection)
  BEGIN SELECT RAISE(ABORT, 'CHECK constraint failed: report_data_no_secret'); END;
CREATE TRIGGER report_data_no_secret_update BEFORE UPDATE ON report_data
  WHEN qel_holds_secret(NEW.ds_connection)
  BEGIN SELECT RAISE(ABORT, 'CHECK constraint failed: report_data_no_secret'); END;
)sql",
    // 12 -> 13: rights, recorded (one person works here, with every right): each user's login
    // on a shared server and groups, and the folders' own rights, so that a catalogue moved to
    // a shared server keeps them.
    R"sql(
ALTER TABLE users ADD COLUMN role_name TEXT;
CREATE UNIQUE INDEX users_role_name ON users (role_name);
CREATE TABLE user_groups (
  user_id INTEGER NOT NULL REFERENCES users (id),
  group_name TEXT NOT NULL CHECK (group_name IN ('read', 'edit', 'datasources', 'admin')),
  PRIMARY KEY (user_id, group_name)
) WITHOUT ROWID;
CREATE TABLE folder_acl (
  category_id INTEGER NOT NULL REFERENCES categories (id) ON DELETE CASCADE,
  grantee TEXT NOT NULL,
  level TEXT NOT NULL CHECK (level IN ('read', 'edit')),
  PRIMARY KEY (category_id, grantee)
) WITHOUT ROWID;
)sql",
};
static_assert(std::size(kSteps) == kCatalogueSchemaVersion,
              "every schema version needs its SQLite step");

[[noreturn]] void raiseSqlite(int rc, const std::string& message) {
    int primary = rc & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        throw libraryError(liberr::kCatalogueBusy,
                           "The catalogue is busy: another program is writing to it. Your changes "
                           "were not stored; try again in a moment.");
    if (primary == SQLITE_CONSTRAINT)
        throw libraryError(liberr::kInvalidValue, "The catalogue refused the change: " + message);
    throw libraryError(liberr::kCatalogue,
                       "The catalogue could not be read or written: " + message);
}

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class SqliteConnection;

// One use of a statement: binds, steps, and resets it when done.
class SqliteRows final : public SqlRows {
  public:
    SqliteRows(SqliteConnection& db, sqlite3_stmt* stmt, bool kept, bool* inUse)
        : db_(db), stmt_(stmt), kept_(kept), inUse_(inUse) {}
    ~SqliteRows() override {
        if (!kept_) {
            sqlite3_finalize(stmt_);
            return;
        }
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        *inUse_ = false;
    }
    SqliteRows(const SqliteRows&) = delete;
    SqliteRows& operator=(const SqliteRows&) = delete;

    bool next() override;
    bool isNull(int col) const override { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
    int64_t integer(int col) const override { return sqlite3_column_int64(stmt_, col); }
    double real(int col) const override { return sqlite3_column_double(stmt_, col); }
    std::string_view text(int col) const override {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        if (!p) return {};
        return {p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))};
    }
    // The column's value is fetched once (one call that takes the connection's mutex) and its
    // type and contents are read from it; reading it unguarded is sound since a connection and
    // its statements serve one thread at a time (SqliteConnection itself is not guarded either).
    bool readInteger(int col, int64_t& v) const override {
        sqlite3_value* x = sqlite3_column_value(stmt_, col);
        if (sqlite3_value_type(x) == SQLITE_NULL) return false;
        v = sqlite3_value_int64(x);
        return true;
    }
    bool readReal(int col, double& v) const override {
        sqlite3_value* x = sqlite3_column_value(stmt_, col);
        if (sqlite3_value_type(x) == SQLITE_NULL) return false;
        v = sqlite3_value_double(x);
        return true;
    }
    bool readText(int col, std::string_view& v) const override {
        sqlite3_value* x = sqlite3_column_value(stmt_, col);
        if (sqlite3_value_type(x) == SQLITE_NULL) return false;
        auto* p = reinterpret_cast<const char*>(sqlite3_value_text(x));
        v = p ? std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(x)))
              : std::string_view();  // as text() reads it
        return true;
    }

  private:
    SqliteConnection& db_;
    sqlite3_stmt* stmt_;
    bool kept_;
    bool* inUse_;
};

class SqliteConnection final : public SqlConnection {
  public:
    using SqlConnection::execute;
    using SqlConnection::query;

    SqliteConnection(const std::string& path, std::chrono::milliseconds busyTimeout) {
        int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 nullptr);
        if (rc != SQLITE_OK) {
            std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            throw libraryError(liberr::kCatalogue,
                               "The catalogue " + path + " cannot be opened: " + message);
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, static_cast<int>(busyTimeout.count()));
        try {
            exec("PRAGMA foreign_keys = ON");
            exec("PRAGMA journal_mode = WAL");
            exec("PRAGMA synchronous = FULL");
            // Room for the pages of a 100,000-document catalogue's lists (SQLite's default is
            // 2 MiB), so reading them again finds them in the connection's own cache.
            exec("PRAGMA cache_size = -16384");
            // The catalogue's refusal of a secret in a connection string reads it with the one
            // connection-string parser.
            int fn = sqlite3_create_function_v2(
                db_, "qel_holds_secret", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                nullptr, &holdsSecret, nullptr, nullptr, nullptr);
            if (fn != SQLITE_OK) fail(fn);
            upgrade(path);
        } catch (...) {
            close();
            throw;
        }
    }
    ~SqliteConnection() override { close(); }
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    [[noreturn]] void fail(int rc) { raiseSqlite(rc, sqlite3_errmsg(db_)); }

    int32_t schemaVersion() {
        auto r = query("PRAGMA user_version", {});
        return r->next() ? static_cast<int32_t>(r->integer(0)) : 0;
    }

    void beginWrite() override {
        exec("BEGIN IMMEDIATE");
        inWrite_ = true;
    }
    void commit() override {
        exec("COMMIT");
        inWrite_ = false;
    }
    void rollback() override {
        // A failed statement may already have ended the transaction; rolling back then is
        // harmless.
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        inWrite_ = false;
    }
    void beginRead() override { exec("BEGIN"); }
    void endRead() override { sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); }
    // The write transaction already holds the catalogue's one write lock.
    std::string_view rowLockSuffix() const override { return {}; }

    std::unique_ptr<SqlRows> query(std::string_view sql, SqlParams params) override {
        auto rows = start(sql);
        bind(rows.second, params);
        return std::move(rows.first);
    }

    int64_t execute(std::string_view sql, SqlParams params) override {
        auto rows = start(sql);
        bind(rows.second, params);
        while (rows.first->next()) {
        }
        return sqlite3_changes64(db_);
    }

    void insertRows(std::string_view table, const SqlBatch& batch, bool skipDuplicates) override {
        std::string sql = "INSERT INTO " + std::string(table) + " (";
        std::string values;
        for (size_t i = 0; i < batch.columns.size(); ++i) {
            sql += (i ? ", " : "") + std::string(batch.columns[i].name);
            values += (i ? ", ?" : "?") + std::to_string(i + 1);
        }
        sql += ") VALUES (" + values + ")";
        if (skipDuplicates) sql += " ON CONFLICT DO NOTHING";
        eachRow(sql, batch);
    }

    // Terms of three characters or more go to the trigram index, each a quoted string (a quote
    // inside doubled), so no text of the person is read as the index's query syntax; shorter
    // ones the index cannot find, and without a long one every row is read. The store checks
    // each row, so no limit is set here.
    std::unique_ptr<SqlRows> searchRows(const std::vector<std::string>& terms, int32_t) override {
        std::string match;
        for (const std::string& term : terms) {
            size_t chars = 0;
            for (unsigned char c : term) chars += (c & 0xC0) != 0x80;
            if (chars < 3) continue;
            if (!match.empty()) match += " AND ";
            match += '"';
            for (char c : term) {
                if (c == '"') match += '"';
                match += c;
            }
            match += '"';
        }
        if (match.empty())
            return query(
                "SELECT kind, item_id, parent_id, name, description, sql_text, macro_text"
                " FROM search_index ORDER BY kind, name, item_id",
                {});
        return query(
            "SELECT kind, item_id, parent_id, name, description, sql_text, macro_text"
            " FROM search_index WHERE search_index MATCH ?1 ORDER BY kind, name, item_id",
            {match});
    }

    void deleteRows(std::string_view table, const SqlBatch& batch) override {
        std::string sql = "DELETE FROM " + std::string(table) + " WHERE ";
        for (size_t i = 0; i < batch.columns.size(); ++i)
            sql += (i ? " AND " : "") + std::string(batch.columns[i].name) + " = ?" +
                   std::to_string(i + 1);
        eachRow(sql, batch);
    }

  private:
    struct Kept {
        sqlite3_stmt* stmt = nullptr;
        bool inUse = false;
    };

    void close() {
        for (auto& entry : kept_) sqlite3_finalize(entry.second.stmt);
        kept_.clear();
        sqlite3_close(db_);
        db_ = nullptr;
    }

    void exec(const char* script) {
        char* msg = nullptr;
        int rc = sqlite3_exec(db_, script, nullptr, nullptr, &msg);
        if (rc != SQLITE_OK) {
            std::string text = msg ? msg : sqlite3_errstr(rc);
            sqlite3_free(msg);
            raiseSqlite(rc, text);
        }
    }

    sqlite3_stmt* prepare(std::string_view sql, unsigned flags) {
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &stmt,
                                    nullptr);
        if (rc != SQLITE_OK) fail(rc);
        return stmt;
    }

    // The rows of a kept statement, or of one of its own while the kept one is still being read.
    std::pair<std::unique_ptr<SqliteRows>, sqlite3_stmt*> start(std::string_view sql) {
        auto it = kept_.find(sql);
        if (it == kept_.end())
            it = kept_.emplace(std::string(sql), Kept{prepare(sql, SQLITE_PREPARE_PERSISTENT)})
                     .first;
        Kept& k = it->second;
        if (k.inUse) {
            sqlite3_stmt* own = prepare(sql, 0);
            return {std::make_unique<SqliteRows>(*this, own, false, nullptr), own};
        }
        k.inUse = true;
        return {std::make_unique<SqliteRows>(*this, k.stmt, true, &k.inUse), k.stmt};
    }

    void bind(sqlite3_stmt* stmt, SqlParams params) {
        int i = 1;
        for (const SqlValue& v : params) {
            int rc = SQLITE_OK;
            switch (v.kind()) {
                case SqlValue::Kind::Null:
                    rc = sqlite3_bind_null(stmt, i);
                    break;
                case SqlValue::Kind::Integer:
                    rc = sqlite3_bind_int64(stmt, i, v.integer());
                    break;
                case SqlValue::Kind::Real:
                    rc = sqlite3_bind_double(stmt, i, v.real());
                    break;
                case SqlValue::Kind::Text:
                    // Copied: a statement may read its values again on a later step.
                    rc = sqlite3_bind_text64(stmt, i, v.text(), v.size(), SQLITE_TRANSIENT,
                                             SQLITE_UTF8);
                    break;
            }
            if (rc != SQLITE_OK) fail(rc);
            ++i;
        }
    }

    // One statement run once per row of the batch; inside the caller's transaction this costs
    // no more than one round trip would.
    void eachRow(const std::string& sql, const SqlBatch& batch) {
        const size_t width = batch.columns.size();
        for (size_t row = 0; row < batch.rows(); ++row)
            execute(sql, SqlParams(batch.values.data() + row * width, width));
    }

    static void holdsSecret(sqlite3_context* context, int, sqlite3_value** argv) {
        const unsigned char* text = sqlite3_value_text(argv[0]);
        int size = sqlite3_value_bytes(argv[0]);
        bool holds = text && ConnectionString::HoldsSecret(std::string_view(
                                 reinterpret_cast<const char*>(text), static_cast<size_t>(size)));
        sqlite3_result_int(context, holds ? 1 : 0);
    }

    void upgrade(const std::string& path) {
        int32_t version = schemaVersion();
        if (version > kCatalogueSchemaVersion)
            throw libraryError(liberr::kSchemaTooNew,
                               "The catalogue " + path +
                                   " was written by a newer version (schema " +
                                   std::to_string(version) + "); this one reads up to schema " +
                                   std::to_string(kCatalogueSchemaVersion) + ".");
        if (version == kCatalogueSchemaVersion) return;
        beginWrite();
        try {
            // Another program may have brought it up to date while we waited for the lock.
            for (int32_t v = schemaVersion(); v < kCatalogueSchemaVersion; ++v) {
                exec(kSteps[v]);
                exec(("PRAGMA user_version = " + std::to_string(v + 1)).c_str());
            }
            commit();
        } catch (...) {
            rollback();
            throw;
        }
    }

    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, Kept, StringHash, std::equal_to<>> kept_;
};

bool SqliteRows::next() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    db_.fail(rc);
}

}  // namespace

SqliteStore::SqliteStore(const std::string& path, std::chrono::milliseconds busyTimeout)
    : SqlStore(std::make_unique<SqliteConnection>(path, busyTimeout)) {}

const std::vector<std::string>& SqliteStore::migrations() {
    static const std::vector<std::string> steps(std::begin(kSteps), std::end(kSteps));
    return steps;
}

int32_t SqliteStore::schemaVersion() {
    return static_cast<SqliteConnection&>(connection()).schemaVersion();
}

}  // namespace qel
