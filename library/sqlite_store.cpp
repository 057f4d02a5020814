#include "library/sqlite_store.h"

#include "library/record_layouts.h"

// SOCI includes sqlite3.h inside its namespace sqlite_api, so the C API is reached through it.
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <limits>
#include <unordered_map>
#include <variant>

#include "library/catalogue_address.h"
#include "library/library_error.h"
#include "library/postgres_store.h"

namespace qel {

using namespace sqlite_api;

namespace {

using FieldType = RecordSet::FieldType;
using Bind = std::variant<int64_t, std::string>;

const char* kindCode(LinkKind kind) { return kind == LinkKind::Related ? "R" : "W"; }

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

// Runs a SOCI call and turns its exceptions into library errors.
template <class F>
auto viaSoci(F&& f) {
    try {
        return f();
    } catch (const soci::sqlite3_soci_error& e) {
        raiseSqlite(e.result(), e.what());
    } catch (const soci::soci_error& e) {
        raiseSqlite(SQLITE_ERROR, e.what());
    }
}

int32_t toId(long long rowid) {
    if (rowid <= 0 || rowid > std::numeric_limits<int32_t>::max())
        throw libraryError(liberr::kCatalogue, "The catalogue has run out of 32-bit ids.");
    return static_cast<int32_t>(rowid);
}

const std::vector<std::string> kMigrations = {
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
};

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

}  // namespace

struct SqliteStore::Impl {
    soci::session sql;
    sqlite3* db = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> cache;
    bool inWrite = false;

    ~Impl() {
        for (auto& entry : cache) sqlite3_finalize(entry.second);
    }

    [[noreturn]] void fail(int rc) { raiseSqlite(rc, sqlite3_errmsg(db)); }

    void exec(const char* script) {
        char* msg = nullptr;
        int rc = sqlite3_exec(db, script, nullptr, nullptr, &msg);
        if (rc != SQLITE_OK) {
            std::string text = msg ? msg : sqlite3_errstr(rc);
            sqlite3_free(msg);
            raiseSqlite(rc, text);
        }
    }

    sqlite3_stmt* prepare(const std::string& text) {
        auto it = cache.find(text);
        if (it != cache.end()) return it->second;
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v3(db, text.c_str(), static_cast<int>(text.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        if (rc != SQLITE_OK) fail(rc);
        cache.emplace(text, stmt);
        return stmt;
    }
};

namespace {

// One use of a kept statement: binds, steps, and resets it when done.
class Cursor {
  public:
    Cursor(SqliteStore::Impl& impl, const std::string& text, const std::vector<Bind>& binds = {})
        : impl_(impl), stmt_(impl.prepare(text)) {
        int i = 1;
        for (const Bind& b : binds) {
            int rc;
            if (auto* n = std::get_if<int64_t>(&b))
                rc = sqlite3_bind_int64(stmt_, i, *n);
            else {
                const std::string& s = std::get<std::string>(b);
                rc = sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()),
                                       SQLITE_TRANSIENT);
            }
            if (rc != SQLITE_OK) impl_.fail(rc);
            ++i;
        }
    }
    ~Cursor() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    bool step() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        impl_.fail(rc);
    }
    bool isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
    int32_t i32(int col) const { return sqlite3_column_int(stmt_, col); }
    int64_t i64(int col) const { return sqlite3_column_int64(stmt_, col); }
    RowStamp stamp(int col) const { return RowStamp{i64(col), i32(col + 1), dbl(col + 2)}; }
    double dbl(int col) const { return sqlite3_column_double(stmt_, col); }
    std::string text(int col) const {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)))
                 : std::string();
    }
    std::optional<std::string> optText(int col) const {
        if (isNull(col)) return std::nullopt;
        return text(col);
    }
    sqlite3_stmt* raw() const { return stmt_; }

  private:
    SqliteStore::Impl& impl_;
    sqlite3_stmt* stmt_;
};

RecordSetPtr readSet(SqliteStore::Impl& impl, const std::string& text,
                     const std::vector<Bind>& binds,
                     const std::vector<std::pair<const char*, FieldType>>& specs) {
    std::vector<RecordSet::Field> fields(specs.size());
    for (size_t i = 0; i < specs.size(); ++i) {
        fields[i].name = specs[i].first;
        fields[i].type = specs[i].second;
    }
    Cursor c(impl, text, binds);
    sqlite3_stmt* s = c.raw();
    while (c.step()) {
        for (size_t i = 0; i < fields.size(); ++i) {
            RecordSet::Field& f = fields[i];
            int col = static_cast<int>(i);
            bool null = sqlite3_column_type(s, col) == SQLITE_NULL;
            f.null.push_back(null ? 1 : 0);
            switch (f.type) {
                case FieldType::Long:
                    f.longs.push_back(null ? 0 : sqlite3_column_int(s, col));
                    break;
                case FieldType::Date:
                    f.dates.push_back(null ? 0 : sqlite3_column_double(s, col));
                    break;
                case FieldType::String:
                    if (null)
                        f.strings.emplace_back();
                    else
                        f.strings.emplace_back(
                            reinterpret_cast<const char*>(sqlite3_column_text(s, col)),
                            static_cast<size_t>(sqlite3_column_bytes(s, col)));
                    break;
            }
        }
    }
    auto rs = std::make_shared<RecordSet>(std::move(fields));
    return rs;
}

std::vector<IdName> readIdNames(SqliteStore::Impl& impl, const std::string& text,
                                const std::vector<Bind>& binds) {
    std::vector<IdName> out;
    Cursor c(impl, text, binds);
    while (c.step()) out.push_back({c.i32(0), c.text(1)});
    return out;
}

// Reads that span several statements see one snapshot; inside a write they are already in one.
class ReadTransaction {
  public:
    explicit ReadTransaction(SqliteStore::Impl& impl) : impl_(impl), own_(!impl.inWrite) {
        if (own_) impl_.exec("BEGIN");
    }
    ~ReadTransaction() {
        if (own_) sqlite3_exec(impl_.db, "COMMIT", nullptr, nullptr, nullptr);
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

  private:
    SqliteStore::Impl& impl_;
    bool own_;
};

std::string sociConnectString(const std::string& path) {
    // SOCI splits its connection string at blanks; a quoted value may hold them.
    if (path.find('"') != std::string::npos)
        throw libraryError(liberr::kCatalogue,
                           "A catalogue path cannot contain a double quote: " + path);
    return "db=\"" + path + "\"";
}

}  // namespace

SqliteStore::SqliteStore(const std::string& path, std::chrono::milliseconds busyTimeout)
    : impl_(std::make_unique<Impl>()) {
    viaSoci([&] {
        impl_->sql.open(*soci::factory_sqlite3(), sociConnectString(path));
        return 0;
    });
    auto* backend = static_cast<soci::sqlite3_session_backend*>(impl_->sql.get_backend());
    impl_->db = backend->conn_;
    sqlite3_busy_timeout(impl_->db, static_cast<int>(busyTimeout.count()));
    impl_->exec("PRAGMA foreign_keys = ON");
    impl_->exec("PRAGMA journal_mode = WAL");
    impl_->exec("PRAGMA synchronous = FULL");

    int version = schemaVersion();
    if (version > kSchemaVersion)
        throw libraryError(liberr::kSchemaTooNew,
                           "The catalogue " + path + " was written by a newer version (schema " +
                               std::to_string(version) + "); this one reads up to schema " +
                               std::to_string(kSchemaVersion) + ".");
    if (version < kSchemaVersion) {
        beginWrite();
        try {
            // Another program may have brought it up to date while we waited for the lock.
            for (int v = schemaVersion(); v < kSchemaVersion; ++v) {
                impl_->exec(kMigrations[static_cast<size_t>(v)].c_str());
                impl_->exec(("PRAGMA user_version = " + std::to_string(v + 1)).c_str());
            }
            commit();
        } catch (...) {
            rollback();
            throw;
        }
    }
}

SqliteStore::~SqliteStore() = default;

const std::vector<std::string>& SqliteStore::migrations() { return kMigrations; }

int32_t SqliteStore::schemaVersion() {
    Cursor c(*impl_, "PRAGMA user_version");
    c.step();
    return c.i32(0);
}

void SqliteStore::beginWrite() {
    if (impl_->inWrite)
        throw libraryError(liberr::kCatalogue, "A write to the catalogue is already under way.");
    impl_->exec("BEGIN IMMEDIATE");
    impl_->inWrite = true;
}

void SqliteStore::commit() {
    impl_->exec("COMMIT");
    impl_->inWrite = false;
}

std::optional<LockedRow> SqliteStore::lockRow(RowKind kind, int32_t id) {
    // The write transaction already holds the catalogue's one write lock.
    Cursor c(*impl_,
             std::string("SELECT row_version, changed_by, changed_at, ") +
                 (kind == RowKind::Document ? "checked_out_by" : "NULL") + " FROM " +
                 tableOf(kind) + " WHERE id = ?",
             {int64_t{id}});
    if (!c.step()) return std::nullopt;
    return LockedRow{c.stamp(0), c.isNull(3) ? 0 : c.i32(3)};
}

std::optional<RowStamp> SqliteStore::rowStamp(RowKind kind, int32_t id) {
    Cursor c(*impl_,
             std::string("SELECT row_version, changed_by, changed_at FROM ") + tableOf(kind) +
                 " WHERE id = ?",
             {int64_t{id}});
    if (!c.step()) return std::nullopt;
    return c.stamp(0);
}

void SqliteStore::rollback() {
    // A failed statement may already have ended the transaction; rolling back then is harmless.
    if (!sqlite3_get_autocommit(impl_->db))
        sqlite3_exec(impl_->db, "ROLLBACK", nullptr, nullptr, nullptr);
    impl_->inWrite = false;
}

// --- settings and users ---

int32_t SqliteStore::storageMode() {
    Cursor c(*impl_, "SELECT CAST(value AS INTEGER) FROM settings WHERE key = 'storage_mode'");
    return c.step() ? c.i32(0) : 0;
}

void SqliteStore::setStorageMode(int32_t mode) {
    viaSoci([&] {
        std::string value = std::to_string(mode);
        impl_->sql << "INSERT INTO settings (key, value) VALUES ('storage_mode', :v) "
                      "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
            soci::use(value);
        return 0;
    });
}

std::optional<UserRecord> SqliteStore::user(int32_t id) {
    Cursor c(*impl_, "SELECT first_name, last_name FROM users WHERE id = ?", {int64_t{id}});
    if (!c.step()) return std::nullopt;
    return UserRecord{id, c.optText(0), c.optText(1)};
}

int32_t SqliteStore::insertUser(const UserRecord& u) {
    return viaSoci([&] {
        soci::indicator fi = u.firstName ? soci::i_ok : soci::i_null;
        soci::indicator li = u.lastName ? soci::i_ok : soci::i_null;
        std::string first = u.firstName.value_or(""), last = u.lastName.value_or("");
        impl_->sql << "INSERT INTO users (first_name, last_name) VALUES (:f, :l)",
            soci::use(first, fi), soci::use(last, li);
        return toId(sqlite3_last_insert_rowid(impl_->db));
    });
}

RecordSetPtr SqliteStore::users() {
    return readSet(*impl_,
                   "SELECT id, first_name, last_name FROM users "
                   "ORDER BY last_name, first_name, id",
                   {}, layouts::kUsers);
}

// --- categories ---

std::optional<CategoryRecord> SqliteStore::category(int32_t id) {
    Cursor c(*impl_,
             "SELECT parent_id, name, description, row_version, changed_by, changed_at"
             " FROM categories WHERE id = ?",
             {int64_t{id}});
    if (!c.step()) return std::nullopt;
    return CategoryRecord{id, c.isNull(0) ? 0 : c.i32(0), c.text(1), c.text(2), c.stamp(3)};
}

int32_t SqliteStore::insertCategory(const CategoryRecord& cat) {
    return viaSoci([&] {
        soci::indicator pi = cat.idParent > 0 ? soci::i_ok : soci::i_null;
        int parent = cat.idParent;
        int by = cat.stamp.changedBy;
        double at = cat.stamp.changedAt;
        impl_->sql << "INSERT INTO categories (parent_id, name, description, changed_by,"
                      " changed_at) VALUES (:p, :n, :d, :by, :at)",
            soci::use(parent, pi), soci::use(cat.name), soci::use(cat.description), soci::use(by),
            soci::use(at);
        return toId(sqlite3_last_insert_rowid(impl_->db));
    });
}

void SqliteStore::updateCategory(const CategoryRecord& cat) {
    viaSoci([&] {
        soci::indicator pi = cat.idParent > 0 ? soci::i_ok : soci::i_null;
        int parent = cat.idParent, id = cat.id, by = cat.stamp.changedBy;
        double at = cat.stamp.changedAt;
        impl_->sql << "UPDATE categories SET parent_id = :p, name = :n, description = :d,"
                      " row_version = row_version + 1, changed_by = :by, changed_at = :at "
                      "WHERE id = :id",
            soci::use(parent, pi), soci::use(cat.name), soci::use(cat.description), soci::use(by),
            soci::use(at), soci::use(id);
        return 0;
    });
}

void SqliteStore::deleteCategory(int32_t id) {
    viaSoci([&] {
        impl_->sql << "DELETE FROM categories WHERE id = :id", soci::use(id);
        return 0;
    });
}

int32_t SqliteStore::countCategoryChildren(int32_t id) {
    Cursor c(*impl_,
             "SELECT (SELECT count(*) FROM categories WHERE parent_id = ?1) + "
             "(SELECT count(*) FROM documents WHERE category_id = ?1)",
             {int64_t{id}});
    c.step();
    return c.i32(0);
}

bool SqliteStore::isInSubtree(int32_t id, int32_t ancestor) {
    Cursor c(*impl_,
             "WITH RECURSIVE up(id) AS (SELECT ?1 UNION SELECT c.parent_id FROM categories c "
             "JOIN up ON c.id = up.id WHERE c.parent_id IS NOT NULL) "
             "SELECT EXISTS (SELECT 1 FROM up WHERE id = ?2)",
             {int64_t{id}, int64_t{ancestor}});
    c.step();
    return c.i32(0) != 0;
}

RecordSetPtr SqliteStore::categories(int32_t idRoot, int32_t maxDepth) {
    return readSet(*impl_,
                   "WITH RECURSIVE tree(id, depth) AS ("
                   " SELECT id, 1 FROM categories"
                   "  WHERE (?1 = -1 AND parent_id IS NULL) OR id = ?1"
                   " UNION ALL SELECT c.id, t.depth + 1 FROM categories c"
                   "  JOIN tree t ON c.parent_id = t.id WHERE ?2 = 0 OR t.depth < ?2) "
                   "SELECT c.id, c.name, c.parent_id FROM tree t JOIN categories c ON c.id = t.id "
                   "ORDER BY t.depth, c.name, c.id",
                   {int64_t{idRoot}, int64_t{maxDepth}}, layouts::kCategories);
}

// --- documents ---

std::optional<ReportRecord> SqliteStore::report(int32_t id) {
    ReadTransaction snapshot(*impl_);
    ReportRecord r;
    {
        Cursor c(*impl_,
                 "SELECT d.category_id, c.name, d.doc_type, d.name, d.file_path, d.version,"
                 " d.description, d.modified, d.delete_existing_sheets, d.id_store_document,"
                 " d.exchange_location, d.store_info, d.checked_out_by, d.macro_text,"
                 " d.report_title, d.sheet_name, d.font_name, d.font_size, d.grid_lines,"
                 " d.tool_tips, d.auto_filter, d.freeze_panes, d.group_cols, d.row_version,"
                 " d.changed_by, d.changed_at "
                 "FROM documents d JOIN categories c ON c.id = d.category_id WHERE d.id = ?",
                 {int64_t{id}});
        if (!c.step()) return std::nullopt;
        r.id = id;
        r.idCateg = c.i32(0);
        r.categoryName = c.text(1);
        r.documentType = c.i32(2);
        r.name = c.text(3);
        r.filePath = c.text(4);
        r.version = c.text(5);
        r.description = c.text(6);
        r.modified = c.dbl(7);
        r.deleteExistingSheets = c.i32(8);
        r.idStoreDocument = c.i32(9);
        r.exchangeLocation = c.text(10);
        r.storeInfo = c.text(11);
        r.checkedOutBy = c.isNull(12) ? 0 : c.i32(12);
        ExcelRecord& x = r.excel;
        x.macroText = c.text(13);
        x.reportTitle = c.text(14);
        x.sheetName = c.text(15);
        x.fontName = c.text(16);
        x.fontSize = static_cast<int16_t>(c.i32(17));
        x.gridLines = c.i32(18) != 0;
        x.toolTips = c.i32(19) != 0;
        x.autoFilter = c.i32(20) != 0;
        x.freezePanes = c.text(21);
        x.groupCols = c.text(22);
        r.stamp = c.stamp(23);
    }
    {
        Cursor c(*impl_,
                 "SELECT name, col_type, width, hide, autosum FROM report_columns "
                 "WHERE report_id = ? ORDER BY position",
                 {int64_t{id}});
        while (c.step())
            r.columns.push_back({c.text(0), c.text(1), c.i32(2), c.i32(3) != 0, c.i32(4) != 0});
    }
    {
        Cursor c(*impl_,
                 "SELECT has_query, sql_text, query_id_report, has_data_source, ds_id, ds_name,"
                 " ds_connection, ds_description FROM report_data WHERE report_id = ?",
                 {int64_t{id}});
        if (c.step()) {
            DataSettingsRecord d;
            d.hasQuery = c.i32(0) != 0;
            d.sqlString = c.text(1);
            d.queryIdReport = c.i32(2);
            d.hasDataSource = c.i32(3) != 0;
            d.dataSource.id = c.i32(4);
            d.dataSource.name = c.text(5);
            d.dataSource.connectionString = c.text(6);
            d.dataSource.description = c.text(7);
            r.data = std::move(d);
        }
    }
    return r;
}

std::optional<int32_t> SqliteStore::documentType(int32_t id) {
    Cursor c(*impl_, "SELECT doc_type FROM documents WHERE id = ?", {int64_t{id}});
    if (!c.step()) return std::nullopt;
    return c.i32(0);
}

std::optional<int32_t> SqliteStore::checkedOutBy(int32_t id) {
    Cursor c(*impl_, "SELECT checked_out_by FROM documents WHERE id = ?", {int64_t{id}});
    if (!c.step()) return std::nullopt;
    return c.isNull(0) ? 0 : c.i32(0);
}

int32_t SqliteStore::insertDocument(const ReportRecord& r) {
    return viaSoci([&] {
        int idCateg = r.idCateg, type = r.documentType, by = r.stamp.changedBy;
        double modified = r.modified, at = r.stamp.changedAt;
        impl_->sql << "INSERT INTO documents (category_id, doc_type, name, modified, changed_by,"
                      " changed_at) VALUES (:c, :t, :n, :m, :by, :at)",
            soci::use(idCateg), soci::use(type), soci::use(r.name), soci::use(modified),
            soci::use(by), soci::use(at);
        return toId(sqlite3_last_insert_rowid(impl_->db));
    });
}

void SqliteStore::updateDocument(const ReportRecord& r) {
    viaSoci([&] {
        const ExcelRecord& x = r.excel;
        int id = r.id, del = r.deleteExistingSheets, store = r.idStoreDocument;
        int fontSize = x.fontSize, grid = x.gridLines, tips = x.toolTips, filter = x.autoFilter;
        int by = r.stamp.changedBy;
        double modified = r.modified, at = r.stamp.changedAt;
        impl_->sql << "UPDATE documents SET name = :name, file_path = :path, version = :ver,"
                      " description = :descr, modified = :mod, delete_existing_sheets = :del,"
                      " id_store_document = :store, exchange_location = :loc,"
                      " store_info = :info, macro_text = :macro, report_title = :title,"
                      " sheet_name = :sheet, font_name = :font, font_size = :size,"
                      " grid_lines = :grid, tool_tips = :tips, auto_filter = :filter,"
                      " freeze_panes = :freeze, group_cols = :groupcols,"
                      " row_version = row_version + 1, changed_by = :by, changed_at = :at"
                      " WHERE id = :id",
            soci::use(r.name), soci::use(r.filePath), soci::use(r.version),
            soci::use(r.description), soci::use(modified), soci::use(del), soci::use(store),
            soci::use(r.exchangeLocation), soci::use(r.storeInfo), soci::use(x.macroText),
            soci::use(x.reportTitle), soci::use(x.sheetName), soci::use(x.fontName),
            soci::use(fontSize), soci::use(grid), soci::use(tips), soci::use(filter),
            soci::use(x.freezePanes), soci::use(x.groupCols), soci::use(by), soci::use(at),
            soci::use(id);
        return 0;
    });
}

void SqliteStore::replaceColumns(int32_t idReport, const std::vector<ColumnRecord>& columns) {
    viaSoci([&] {
        int id = idReport;
        impl_->sql << "DELETE FROM report_columns WHERE report_id = :id", soci::use(id);
        if (columns.empty()) return 0;
        std::vector<int> ids(columns.size(), id), pos, widths, hides, sums;
        std::vector<std::string> names, types;
        for (size_t i = 0; i < columns.size(); ++i) {
            pos.push_back(static_cast<int>(i + 1));
            names.push_back(columns[i].name);
            types.push_back(columns[i].colType);
            widths.push_back(columns[i].width);
            hides.push_back(columns[i].hide);
            sums.push_back(columns[i].autosum);
        }
        impl_->sql << "INSERT INTO report_columns (report_id, position, name, col_type, width,"
                      " hide, autosum) VALUES (:r, :p, :n, :t, :w, :h, :s)",
            soci::use(ids), soci::use(pos), soci::use(names), soci::use(types), soci::use(widths),
            soci::use(hides), soci::use(sums);
        return 0;
    });
}

void SqliteStore::replaceDataSettings(int32_t idReport,
                                      const std::optional<DataSettingsRecord>& data) {
    viaSoci([&] {
        int id = idReport;
        impl_->sql << "DELETE FROM report_data WHERE report_id = :id", soci::use(id);
        if (!data) return 0;
        int hasQuery = data->hasQuery, qid = data->queryIdReport, hasDs = data->hasDataSource,
            dsId = data->dataSource.id;
        impl_->sql << "INSERT INTO report_data (report_id, has_query, sql_text, query_id_report,"
                      " has_data_source, ds_id, ds_name, ds_connection, ds_description)"
                      " VALUES (:r, :hq, :sqltext, :qid, :hd, :dsid, :dsname, :dsconn, :dsdesc)",
            soci::use(id), soci::use(hasQuery), soci::use(data->sqlString), soci::use(qid),
            soci::use(hasDs), soci::use(dsId), soci::use(data->dataSource.name),
            soci::use(data->dataSource.connectionString), soci::use(data->dataSource.description);
        return 0;
    });
}

void SqliteStore::setDocumentCategory(int32_t id, int32_t idCateg) {
    viaSoci([&] {
        impl_->sql << "UPDATE documents SET category_id = :c WHERE id = :id", soci::use(idCateg),
            soci::use(id);
        return 0;
    });
}

void SqliteStore::setDocumentType(int32_t id, int32_t documentType) {
    viaSoci([&] {
        impl_->sql << "UPDATE documents SET doc_type = :t WHERE id = :id", soci::use(documentType),
            soci::use(id);
        return 0;
    });
}

void SqliteStore::setCheckedOutBy(int32_t id, int32_t idUser) {
    viaSoci([&] {
        soci::indicator ui = idUser > 0 ? soci::i_ok : soci::i_null;
        impl_->sql << "UPDATE documents SET checked_out_by = :u WHERE id = :id",
            soci::use(idUser, ui), soci::use(id);
        return 0;
    });
}

void SqliteStore::deleteDocument(int32_t id) {
    viaSoci([&] {
        impl_->sql << "DELETE FROM documents WHERE id = :id", soci::use(id);
        return 0;
    });
}

RecordSetPtr SqliteStore::documents(int32_t idCateg) {
    return readSet(*impl_,
                   "SELECT d.id, d.name, d.category_id, d.doc_type, d.modified, u.first_name,"
                   " u.last_name FROM documents d LEFT JOIN users u ON u.id = d.checked_out_by "
                   "WHERE ?1 = -1 OR d.category_id = ?1 ORDER BY d.name, d.id",
                   {int64_t{idCateg}}, layouts::kDocuments);
}

// --- links ---

RecordSetPtr SqliteStore::linkedDocuments(LinkKind kind, int32_t id) {
    return readSet(*impl_,
                   "SELECT d.id, d.name, d.modified, u.first_name, u.last_name "
                   "FROM document_links l JOIN documents d ON d.id = l.linked_id "
                   "LEFT JOIN users u ON u.id = d.checked_out_by "
                   "WHERE l.kind = ?1 AND l.document_id = ?2 ORDER BY d.name, d.id",
                   {std::string(kindCode(kind)), int64_t{id}}, layouts::kLinkedDocuments);
}

RecordSetPtr SqliteStore::linkCandidates(LinkKind kind, int32_t id) {
    return readSet(*impl_,
                   "WITH RECURSIVE bin(id) AS (SELECT 2 UNION ALL SELECT c.id FROM categories c"
                   " JOIN bin ON c.parent_id = bin.id) "
                   "SELECT d.id, d.name, d.category_id, u.first_name, u.last_name, l.linked_id "
                   "FROM documents d LEFT JOIN users u ON u.id = d.checked_out_by "
                   "LEFT JOIN document_links l"
                   " ON l.kind = ?1 AND l.document_id = ?2 AND l.linked_id = d.id "
                   "WHERE d.category_id NOT IN (SELECT id FROM bin) AND d.id <> ?2 "
                   "ORDER BY d.name, d.id",
                   {std::string(kindCode(kind)), int64_t{id}}, layouts::kLinkCandidates);
}

void SqliteStore::replaceLinks(LinkKind kind, int32_t id, const std::vector<int32_t>& linked) {
    viaSoci([&] {
        std::string k = kindCode(kind);
        impl_->sql << "DELETE FROM document_links WHERE kind = :k AND document_id = :id",
            soci::use(k), soci::use(id);
        if (linked.empty()) return 0;
        std::vector<std::string> kinds(linked.size(), k);
        std::vector<int> ids(linked.size(), id), others(linked.begin(), linked.end());
        impl_->sql << "INSERT OR IGNORE INTO document_links (kind, document_id, linked_id) "
                      "VALUES (:k, :d, :l)",
            soci::use(kinds), soci::use(ids), soci::use(others);
        return 0;
    });
}

void SqliteStore::deleteLinks(LinkKind kind, int32_t id, const std::vector<int32_t>& linked) {
    if (linked.empty()) return;
    viaSoci([&] {
        std::vector<std::string> kinds(linked.size(), kindCode(kind));
        std::vector<int> ids(linked.size(), id), others(linked.begin(), linked.end());
        impl_->sql << "DELETE FROM document_links WHERE kind = :k AND document_id = :d"
                      " AND linked_id = :l",
            soci::use(kinds), soci::use(ids), soci::use(others);
        return 0;
    });
}

// --- data sources ---

namespace {
DataSourceRecord readDataSource(const Cursor& c) {
    return DataSourceRecord{c.i32(0),  c.text(1), c.text(2),
                            c.text(3), c.text(4), static_cast<int16_t>(c.i32(5)),
                            c.stamp(6)};
}
const char* kDataSourceColumns =
    "SELECT id, name, connection_string, connection_string_net, description, jet,"
    " row_version, changed_by, changed_at FROM data_sources ";
}  // namespace

std::vector<DataSourceRecord> SqliteStore::dataSources() {
    std::vector<DataSourceRecord> out;
    Cursor c(*impl_, std::string(kDataSourceColumns) + "ORDER BY name, id");
    while (c.step()) out.push_back(readDataSource(c));
    return out;
}

std::optional<DataSourceRecord> SqliteStore::dataSource(int32_t id) {
    Cursor c(*impl_, std::string(kDataSourceColumns) + "WHERE id = ?", {int64_t{id}});
    if (!c.step()) return std::nullopt;
    return readDataSource(c);
}

int32_t SqliteStore::insertDataSource(const DataSourceRecord& ds) {
    return viaSoci([&] {
        int jet = ds.jet, by = ds.stamp.changedBy;
        double at = ds.stamp.changedAt;
        impl_->sql << "INSERT INTO data_sources (name, connection_string, connection_string_net,"
                      " description, jet, changed_by, changed_at)"
                      " VALUES (:n, :c, :cn, :d, :j, :by, :at)",
            soci::use(ds.name), soci::use(ds.connectionString), soci::use(ds.connectionStringNet),
            soci::use(ds.description), soci::use(jet), soci::use(by), soci::use(at);
        return toId(sqlite3_last_insert_rowid(impl_->db));
    });
}

bool SqliteStore::updateDataSource(const DataSourceRecord& ds) {
    return viaSoci([&] {
        int jet = ds.jet, id = ds.id, by = ds.stamp.changedBy;
        double at = ds.stamp.changedAt;
        soci::statement st =
            (impl_->sql.prepare << "UPDATE data_sources SET name = :n, connection_string = :c,"
                                   " connection_string_net = :cn, description = :d, jet = :j,"
                                   " row_version = row_version + 1, changed_by = :by,"
                                   " changed_at = :at WHERE id = :id",
             soci::use(ds.name), soci::use(ds.connectionString), soci::use(ds.connectionStringNet),
             soci::use(ds.description), soci::use(jet), soci::use(by), soci::use(at),
             soci::use(id));
        st.execute(true);
        return st.get_affected_rows() > 0;
    });
}

bool SqliteStore::deleteDataSource(int32_t id) {
    return viaSoci([&] {
        soci::statement st =
            (impl_->sql.prepare << "DELETE FROM data_sources WHERE id = :id", soci::use(id));
        st.execute(true);
        return st.get_affected_rows() > 0;
    });
}

// --- macros ---

std::vector<IdName> SqliteStore::macroCategories() {
    return readIdNames(*impl_, "SELECT id, name FROM macro_categories ORDER BY name, id", {});
}

bool SqliteStore::macroCategoryExists(int32_t id) {
    Cursor c(*impl_, "SELECT 1 FROM macro_categories WHERE id = ?", {int64_t{id}});
    return c.step();
}

int32_t SqliteStore::insertMacroCategory(const std::string& name) {
    return viaSoci([&] {
        impl_->sql << "INSERT INTO macro_categories (name) VALUES (:n)", soci::use(name);
        return toId(sqlite3_last_insert_rowid(impl_->db));
    });
}

bool SqliteStore::renameMacroCategory(int32_t id, const std::string& name) {
    return viaSoci([&] {
        soci::statement st =
            (impl_->sql.prepare << "UPDATE macro_categories SET name = :n WHERE id = :id",
             soci::use(name), soci::use(id));
        st.execute(true);
        return st.get_affected_rows() > 0;
    });
}

bool SqliteStore::deleteMacroCategory(int32_t id) {
    return viaSoci([&] {
        soci::statement st =
            (impl_->sql.prepare << "DELETE FROM macro_categories WHERE id = :id AND NOT EXISTS"
                                   " (SELECT 1 FROM macros WHERE category_id = :id2)",
             soci::use(id), soci::use(id));
        st.execute(true);
        return st.get_affected_rows() > 0;
    });
}

int32_t SqliteStore::countMacros(int32_t idCateg) {
    Cursor c(*impl_, "SELECT count(*) FROM macros WHERE category_id = ?", {int64_t{idCateg}});
    c.step();
    return c.i32(0);
}

std::vector<IdName> SqliteStore::macros(int32_t idCateg) {
    if (idCateg == 0)
        return readIdNames(*impl_, "SELECT id, name FROM macros ORDER BY name, id", {});
    return readIdNames(*impl_,
                       "SELECT id, name FROM macros WHERE category_id = ? ORDER BY name, id",
                       {int64_t{idCateg}});
}

int32_t SqliteStore::insertMacro(int32_t idCateg, const std::string& name) {
    return viaSoci([&] {
        impl_->sql << "INSERT INTO macros (category_id, name) VALUES (:c, :n)", soci::use(idCateg),
            soci::use(name);
        return toId(sqlite3_last_insert_rowid(impl_->db));
    });
}

bool SqliteStore::updateMacro(int32_t id, const std::string& name, int32_t idCateg) {
    return viaSoci([&] {
        soci::statement st =
            (impl_->sql.prepare << "UPDATE macros SET name = :n, category_id ="
                                   " CASE WHEN :c = 0 THEN category_id ELSE :c2 END"
                                   " WHERE id = :id",
             soci::use(name), soci::use(idCateg), soci::use(idCateg), soci::use(id));
        st.execute(true);
        return st.get_affected_rows() > 0;
    });
}

bool SqliteStore::deleteMacro(int32_t id) {
    // The references from and to it go with it (ON DELETE CASCADE).
    return viaSoci([&] {
        soci::statement st =
            (impl_->sql.prepare << "DELETE FROM macros WHERE id = :id", soci::use(id));
        st.execute(true);
        return st.get_affected_rows() > 0;
    });
}

std::optional<std::string> SqliteStore::macroText(int32_t id) {
    Cursor c(*impl_, "SELECT macro_text FROM macros WHERE id = ?", {int64_t{id}});
    if (!c.step()) return std::nullopt;
    return c.text(0);
}

bool SqliteStore::setMacroText(int32_t id, const std::string& text, const RowStamp& change) {
    return viaSoci([&] {
        int by = change.changedBy;
        double at = change.changedAt;
        soci::statement st =
            (impl_->sql.prepare << "UPDATE macros SET macro_text = :t,"
                                   " row_version = row_version + 1, changed_by = :by,"
                                   " changed_at = :at WHERE id = :id",
             soci::use(text), soci::use(by), soci::use(at), soci::use(id));
        st.execute(true);
        return st.get_affected_rows() > 0;
    });
}

bool SqliteStore::ownerExists(OwnerKind kind, int32_t id) {
    Cursor c(*impl_,
             kind == OwnerKind::Report ? "SELECT 1 FROM documents WHERE id = ?"
                                       : "SELECT 1 FROM macros WHERE id = ?",
             {int64_t{id}});
    return c.step();
}

std::vector<IdName> SqliteStore::macroReferences(OwnerKind kind, int32_t ownerId) {
    return readIdNames(*impl_,
                       kind == OwnerKind::Report
                           ? "SELECT m.id, m.name FROM report_macro_refs r JOIN macros m"
                             " ON m.id = r.macro_id WHERE r.report_id = ? ORDER BY m.name, m.id"
                           : "SELECT m.id, m.name FROM macro_macro_refs r JOIN macros m"
                             " ON m.id = r.macro_id WHERE r.owner_id = ? ORDER BY m.name, m.id",
                       {int64_t{ownerId}});
}

void SqliteStore::replaceMacroReferences(OwnerKind kind, int32_t ownerId,
                                         const std::vector<int32_t>& macroIds) {
    viaSoci([&] {
        bool report = kind == OwnerKind::Report;
        if (report)
            impl_->sql << "DELETE FROM report_macro_refs WHERE report_id = :o", soci::use(ownerId);
        else
            impl_->sql << "DELETE FROM macro_macro_refs WHERE owner_id = :o", soci::use(ownerId);
        if (macroIds.empty()) return 0;
        std::vector<int> owners(macroIds.size(), ownerId), ids(macroIds.begin(), macroIds.end());
        if (report)
            impl_->sql << "INSERT OR IGNORE INTO report_macro_refs (report_id, macro_id)"
                          " VALUES (:o, :m)",
                soci::use(owners), soci::use(ids);
        else
            impl_->sql << "INSERT OR IGNORE INTO macro_macro_refs (owner_id, macro_id)"
                          " VALUES (:o, :m)",
                soci::use(owners), soci::use(ids);
        return 0;
    });
}

std::shared_ptr<Store> openStore(const std::string& address) {
    const std::string prefix = "sqlite:";
    if (address.rfind(prefix, 0) == 0) {
        std::string path = address.substr(prefix.size());
        if (path.empty())
            throw libraryError(liberr::kCatalogue,
                               "The catalogue address names no file: " + address);
        return std::make_shared<SqliteStore>(path);
    }
    if (address.rfind("postgresql://", 0) == 0) return std::make_shared<PostgresStore>(address);
    throw libraryError(liberr::kCatalogue, "Unknown catalogue address '" +
                                               shownCatalogueAddress(address) +
                                               "': expected sqlite:PATH, sqlite::memory: or "
                                               "postgresql://user@host:port/dbname.");
}

}  // namespace qel
