/*
 * Carries out the catalogue's reads and writes as SQL over one SqlConnection and turns the rows
 * into records, id and name lists or column-wise RecordSets. Columns are read by position, so a
 * SELECT list and its reader must change together. The caller brackets changes with beginWrite and
 * commit or rollback; a change made of several statements, such as replaceLinks, is whole only
 * inside such a write. The session's rights are read when first needed and kept until
 * refreshRights or a new connection. Where they are enforced, checkChanged turns an update that
 * touched no row into a refusal naming the item.
 */
#include "library/sql_store.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "library/library_error.h"
#include "library/record_layouts.h"
#include "library/tab_fields.h"

namespace qel {

namespace {

using FieldType = RecordSet::FieldType;
using Rows = std::unique_ptr<SqlRows>;

// The letters are stored in document_links.kind and compared there, so another letter would no
// longer find the links already saved. Whatever is not Related gets W.
const char* kindCode(LinkKind kind) { return kind == LinkKind::Related ? "R" : "W"; }

// A table name cannot be a bound parameter, so it is pasted into the query text; it comes from
// these literals and not from input. The return after the switch serves a value outside the enum.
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

// Ids of users and parents: 0 is none, stored as Null.
SqlValue idOrNull(int32_t id) { return id > 0 ? SqlValue(id) : SqlValue(); }

// A Null reads as 0, which undoes idOrNull: a folder without a parent comes back with parent 0.
int32_t i32(const SqlRows& r, int col) { return static_cast<int32_t>(r.integer(col)); }
bool flag(const SqlRows& r, int col) { return r.integer(col) != 0; }
std::string str(const SqlRows& r, int col) { return std::string(r.text(col)); }
// Keeps Null apart from an empty text, which str would both give as "".
std::optional<std::string> optStr(const SqlRows& r, int col) {
    if (r.isNull(col)) return std::nullopt;
    return str(r, col);
}
// row_version, changed_by, changed_at from `col` on.
RowStamp stampAt(const SqlRows& r, int col) {
    return RowStamp{r.integer(col), i32(r, col + 1), r.real(col + 2)};
}

// The id an INSERT ... RETURNING id gave.
int32_t newId(SqlRows& r) {
    // No row, an id of 0 or less and an id above 2147483647 all end in the same error. The INSERT
    // has run by then, so it is the caller's rollback that takes the row away again.
    int64_t id = r.next() ? r.integer(0) : 0;
    if (id <= 0 || id > std::numeric_limits<int32_t>::max())
        throw libraryError(liberr::kCatalogue, "The catalogue has run out of 32-bit ids.");
    return static_cast<int32_t>(id);
}

// The first column of the one row of an aggregate.
int64_t scalar(SqlRows& r) { return r.next() ? r.integer(0) : 0; }

// Fills a RecordSet column by column. Field i takes its name and type from entry i of the layout
// and its values from column i of the query, so the layout has to list the columns in the order of
// the SELECT.
RecordSetPtr readSet(SqlRows& r, const layouts::Layout& layout) {
    std::vector<RecordSet::Field> fields(layout.size());
    const int64_t hint = r.sizeHint();
    for (size_t i = 0; i < layout.size(); ++i) {
        RecordSet::Field& f = fields[i];
        f.name = layout[i].first;
        f.type = layout[i].second;
        // A hint of -1 means the row count is unknown; cast to size_t it would ask for an enormous
        // reservation. The vectors then simply grow as rows arrive.
        if (hint < 0) continue;
        const auto n = static_cast<size_t>(hint);
        f.null.reserve(n);
        switch (f.type) {
            case FieldType::Long:
                f.longs.reserve(n);
                break;
            case FieldType::Date:
                f.dates.reserve(n);
                break;
            case FieldType::String:
                f.ends.reserve(n);
                break;
        }
    }
    while (r.next()) {
        for (size_t i = 0; i < fields.size(); ++i) {
            RecordSet::Field& f = fields[i];
            const int col = static_cast<int>(i);
            bool present = false;
            switch (f.type) {
                case FieldType::Long: {
                    int64_t v = 0;
                    // For a Null, v stays 0 and is pushed all the same, here and in the other two
                    // cases. The values and the null flags thus keep one entry per row, and row n
                    // is entry n in both.
                    present = r.readInteger(col, v);
                    f.longs.push_back(static_cast<int32_t>(v));
                    break;
                }
                case FieldType::Date: {
                    double v = 0;
                    present = r.readReal(col, v);
                    f.dates.push_back(v);
                    break;
                }
                case FieldType::String: {
                    std::string_view v;
                    present = r.readText(col, v);
                    f.addText(v);
                    break;
                }
            }
            f.null.push_back(present ? 0 : 1);
        }
    }
    return std::make_shared<RecordSet>(std::move(fields));
}

// Expects the id in column 0 and the name in column 1, and keeps the order of the query.
std::vector<IdName> readIdNames(SqlRows& r) {
    std::vector<IdName> out;
    if (r.sizeHint() > 0) out.reserve(static_cast<size_t>(r.sizeHint()));
    while (r.next()) out.push_back({i32(r, 0), str(r, 1)});
    return out;
}

// Reads that span several statements see one snapshot; inside a write they are already in one.
class ReadSnapshot {
  public:
    // own_ is settled once, at construction, so the destructor ends only a snapshot this object
    // began and leaves a surrounding write alone.
    explicit ReadSnapshot(SqlConnection& db) : db_(db), own_(!db.inWrite()) {
        if (own_) db_.beginRead();
    }
    ~ReadSnapshot() {
        if (own_) db_.endRead();
    }
    // A copy would end the same snapshot a second time.
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

  private:
    SqlConnection& db_;
    bool own_;
};

// The (owner, linked) pairs of a link or reference set, for the bulk statements.
SqlBatch pairs(std::vector<SqlBatch::Column> columns, const std::vector<SqlValue>& fixed,
               const std::vector<int32_t>& ids) {
    // Each row is the fixed values followed by one id: fixed {"R", 7} with ids {3, 5} gives R, 7,
    // 3, R, 7, 5. There must be one column more than fixed values, or the batch would be divided
    // into rows at the wrong places. Texts in fixed are referred to, so they have to outlive the
    // bulk statement.
    SqlBatch b;
    b.columns = std::move(columns);
    b.values.reserve(ids.size() * b.columns.size());
    for (int32_t id : ids) {
        b.values.insert(b.values.end(), fixed.begin(), fixed.end());
        b.values.emplace_back(id);
    }
    return b;
}

constexpr SqlBatch::Type kInt = SqlBatch::Type::Integer;
constexpr SqlBatch::Type kText = SqlBatch::Type::Text;

}  // namespace

SqlStore::SqlStore(std::unique_ptr<SqlConnection> connection) : db_(std::move(connection)) {}

SqlStore::~SqlStore() = default;

// --- transactions and row versions ---

void SqlStore::beginWrite() {
    // Writes do not nest: the commit of an inner one would end the outer one early, so a second
    // begin is refused here before it reaches the connection.
    if (db_->inWrite())
        throw libraryError(liberr::kCatalogue, "A write to the catalogue is already under way.");
    db_->beginWrite();
}

void SqlStore::commit() { db_->commit(); }

void SqlStore::rollback() { db_->rollback(); }

// Gives a row's stamp and check-out and, where the session may change the row, holds it until the
// end of the write, so what the caller compares cannot change before its update. Empty means the
// row is not there for this session. checkedOutBy is 0 when nobody has the row checked out.
std::optional<LockedRow> SqlStore::lockRow(RowKind kind, int32_t id) {
    // Kinds without a check-out select a Null in its place, so column 3 exists for all of them and
    // reads as 0. The CAST gives that Null a type.
    const std::string select =
        std::string("SELECT row_version, changed_by, changed_at, ") +
        (kind == RowKind::Document ? "checked_out_by" : "CAST(NULL AS integer)") + " FROM " +
        tableOf(kind) + " WHERE id = ?1";
    const SessionRights& may = rights();
    // Locking a row asks for the right to change it; without the group the server refuses the
    // statement, and the transaction with it, so the refusal comes first and names the row.
    if (may.enforced && !(kind == RowKind::DataSource ? may.dataSources : may.edit)) {
        // Looked up without a lock first: an id that does not exist comes back as empty, and only
        // a row that is there is refused.
        if (!db_->query(select, {id})->next()) return std::nullopt;
        refuse(kind, id);
    }
    Rows r = db_->query(select + std::string(db_->rowLockSuffix()), {id});
    if (r->next()) return LockedRow{stampAt(*r, 0), i32(*r, 3)};
    // Without enforced rights nothing hides a row from the lock, so no row means no such id.
    if (!may.enforced) return std::nullopt;
    // The row-level security leaves out of the lock the rows this session may not change. One
    // checked out by someone else is given (unlocked) for the caller to refuse as such.
    Rows seen = db_->query(select, {id});
    if (!seen->next()) return std::nullopt;
    // With the session's user being 4, a report checked out by 9 is returned for the caller to
    // refuse; one checked out by 4, or by nobody, was held back by the rights of its folder and is
    // refused here. The returned row is not locked, so the caller must look at checkedOutBy before
    // it writes.
    LockedRow row{stampAt(*seen, 0), i32(*seen, 3)};
    if (kind == RowKind::Document && row.checkedOutBy != 0 && row.checkedOutBy != may.idUser)
        return row;
    // refuse ends in a throw on each path, so nothing is returned from here.
    refuse(kind, id);
}

// Reads the stamp without locking, so it may be out of date a moment later; a change that depends
// on the version goes through lockRow.
std::optional<RowStamp> SqlStore::rowStamp(RowKind kind, int32_t id) {
    Rows r = db_->query(std::string("SELECT row_version, changed_by, changed_at FROM ") +
                            tableOf(kind) + " WHERE id = ?1",
                        {id});
    if (!r->next()) return std::nullopt;
    return stampAt(*r, 0);
}

// --- settings and users ---

int32_t SqlStore::storageMode() {
    Rows r =
        db_->query("SELECT CAST(value AS integer) FROM settings WHERE key = 'storage_mode'", {});
    // A catalogue where the mode was never set has no such row and reads as mode 0.
    return r->next() ? i32(*r, 0) : 0;
}

void SqlStore::setStorageMode(int32_t mode) {
    // The settings table holds texts, so the mode is stored in digits and storageMode casts it
    // back.
    const std::string value = std::to_string(mode);
    db_->execute(
        "INSERT INTO settings (key, value) VALUES ('storage_mode', ?1) "
        "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
        {value});
}

// Empty means the key was never set, which differs from a key set to an empty text.
std::optional<std::string> SqlStore::setting(const std::string& key) {
    Rows r = db_->query("SELECT value FROM settings WHERE key = ?1", {key});
    if (!r->next()) return std::nullopt;
    return str(*r, 0);
}

void SqlStore::setSetting(const std::string& key, const std::string& value) {
    // One statement covers both a new key and an existing one, so no look-up is needed beforehand
    // and two writers of a new key do not collide.
    db_->execute(
        "INSERT INTO settings (key, value) VALUES (?1, ?2) "
        "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
        {key, value});
}

// Lists the connection strings of the data sources first and then the copies that reports hold.
// The first field says which of the two a row is, and with it whether the id that follows is a
// data source's or a report's; updateConnectionRow relies on both to find the row again.
std::vector<ConnectionRow> SqlStore::connectionRows() {
    std::vector<ConnectionRow> rows;
    Rows r = db_->query(
        "SELECT id, connection_string, connection_string_net FROM data_sources"
        " ORDER BY id",
        {});
    while (r->next()) rows.push_back({false, i32(*r, 0), i32(*r, 0), str(*r, 1), str(*r, 2)});
    r = db_->query("SELECT report_id, ds_id, ds_connection FROM report_data ORDER BY report_id",
                   {});
    while (r->next()) rows.push_back({true, i32(*r, 0), i32(*r, 1), str(*r, 2), ""});
    return rows;
}

// The counterpart of connectionRows. A report's copy is found by its report id and has no second
// string, so connectionStringNet counts only for data sources. Row versions and change stamps stay
// as they are, so replacing a string this way does not show as an edit.
void SqlStore::updateConnectionRow(const ConnectionRow& row) {
    if (row.reportCopy)
        db_->execute("UPDATE report_data SET ds_connection = ?1 WHERE report_id = ?2",
                     {row.connectionString, row.id});
    else
        db_->execute(
            "UPDATE data_sources SET connection_string = ?1, connection_string_net = ?2"
            " WHERE id = ?3",
            {row.connectionString, row.connectionStringNet, row.id});
}

namespace {
// The value refers to the text inside the optional, so the record passed in has to live until the
// statement has run.
SqlValue textOrNull(const std::optional<std::string>& s) { return s ? SqlValue(*s) : SqlValue(); }
}  // namespace

std::optional<UserRecord> SqlStore::user(int32_t id) {
    Rows r = db_->query("SELECT first_name, last_name, removed FROM users WHERE id = ?1", {id});
    if (!r->next()) return std::nullopt;
    return UserRecord{id, optStr(*r, 0), optStr(*r, 1), flag(*r, 2)};
}

// The id and the removed mark in u are not used; the database gives the id, which is returned.
int32_t SqlStore::insertUser(const UserRecord& u) {
    Rows r = db_->query("INSERT INTO users (first_name, last_name) VALUES (?1, ?2) RETURNING id",
                        {textOrNull(u.firstName), textOrNull(u.lastName)});
    return newId(*r);
}

// False means that no row changed. The removed mark is left alone, so renaming a removed user does
// not bring them back.
bool SqlStore::updateUser(const UserRecord& u) {
    return db_->execute("UPDATE users SET first_name = ?1, last_name = ?2 WHERE id = ?3",
                        {textOrNull(u.firstName), textOrNull(u.lastName), u.id}) > 0;
}

// Only marks the row. The name stays available to the joins that show who ran a report or has it
// checked out, and user() still gives the record with its mark, while users() and userLogins()
// leave it out. Removing a user twice gives true both times, since the row still matches.
bool SqlStore::removeUser(int32_t id) {
    return db_->execute("UPDATE users SET removed = 1 WHERE id = ?1", {id}) > 0;
}

std::vector<IdName> SqlStore::checkedOutDocuments(int32_t idUser) {
    Rows r = db_->query(
        "SELECT id, name FROM documents WHERE checked_out_by = ?1 ORDER BY name, id", {idUser});
    return readIdNames(*r);
}

RecordSetPtr SqlStore::users() {
    // NULLS FIRST is spelled out because SQLite sorts Null first by default and PostgreSQL last.
    // The id at the end fixes the order of people with the same name.
    Rows r = db_->query(
        "SELECT id, first_name, last_name FROM users WHERE removed = 0 "
        "ORDER BY last_name NULLS FIRST, first_name NULLS FIRST, id",
        {});
    return readSet(*r, layouts::kUsers);
}

// --- categories ---

std::optional<CategoryRecord> SqlStore::category(int32_t id) {
    Rows r = db_->query(
        "SELECT parent_id, name, description, row_version, changed_by, changed_at"
        " FROM categories WHERE id = ?1",
        {id});
    if (!r->next()) return std::nullopt;
    return CategoryRecord{id, i32(*r, 0), str(*r, 1), str(*r, 2), stampAt(*r, 3)};
}

// The row version is not among the columns, so it is the schema that sets it for a new folder.
int32_t SqlStore::insertCategory(const CategoryRecord& c) {
    Rows r = db_->query(
        "INSERT INTO categories (parent_id, name, description, changed_by, changed_at)"
        " VALUES (?1, ?2, ?3, ?4, ?5) RETURNING id",
        {idOrNull(c.idParent), c.name, c.description, c.stamp.changedBy, c.stamp.changedAt});
    return newId(*r);
}

// The version is raised from the stored value inside the statement, whatever c.stamp.version says;
// only the user and the time come from c. When rights are not enforced, an id that does not exist
// changes nothing and raises no error, so the caller has to establish first that the folder
// exists, for instance with lockRow.
void SqlStore::updateCategory(const CategoryRecord& c) {
    checkChanged(
        db_->execute(
            "UPDATE categories SET parent_id = ?1, name = ?2, description = ?3,"
            " row_version = row_version + 1, changed_by = ?4, changed_at = ?5 WHERE id = ?6",
            {idOrNull(c.idParent), c.name, c.description, c.stamp.changedBy, c.stamp.changedAt,
             c.id}),
        RowKind::Category, c.id);
}

void SqlStore::deleteCategory(int32_t id) {
    checkChanged(db_->execute("DELETE FROM categories WHERE id = ?1", {id}), RowKind::Category, id,
                 "delete");
}

// Counts direct children only, folders and documents together: a folder with 2 subfolders and 3
// reports gives 5, however much the subfolders hold.
int32_t SqlStore::countCategoryChildren(int32_t id) {
    Rows r = db_->query(
        "SELECT (SELECT count(*) FROM categories WHERE parent_id = ?1) + "
        "(SELECT count(*) FROM documents WHERE category_id = ?1)",
        {id});
    return static_cast<int32_t>(scalar(*r));
}

// Climbs from id towards the root and looks for ancestor on the way. With 5 under 3 under 1 the
// way is 5, 3, 1, so ancestor 3 gives true and 8 gives false. The start counts too, so a folder is
// in its own subtree. UNION drops ids already met, so the climb ends even if parents form a loop.
bool SqlStore::isInSubtree(int32_t id, int32_t ancestor) {
    Rows r = db_->query(
        "WITH RECURSIVE up(id) AS (SELECT CAST(?1 AS integer) UNION SELECT c.parent_id"
        " FROM categories c JOIN up ON c.id = up.id WHERE c.parent_id IS NOT NULL) "
        "SELECT CASE WHEN EXISTS (SELECT 1 FROM up WHERE id = ?2) THEN 1 ELSE 0 END",
        {id, ancestor});
    return scalar(*r) != 0;
}

// idRoot -1 starts from all folders without a parent, another id from that folder itself, at depth
// 1 in both cases. maxDepth 0 sets no limit; 2 gives the starting folders and their direct
// children. Sorting by depth puts a parent before its children, so a reader can build the tree in
// one pass. UNION ALL keeps no record of ids met, so an unlimited walk relies on parents forming
// no loop.
RecordSetPtr SqlStore::categories(int32_t idRoot, int32_t maxDepth) {
    Rows r = db_->query(
        "WITH RECURSIVE tree(id, depth) AS ("
        " SELECT id, 1 FROM categories"
        "  WHERE (?1 = -1 AND parent_id IS NULL) OR id = ?1"
        " UNION ALL SELECT c.id, t.depth + 1 FROM categories c"
        "  JOIN tree t ON c.parent_id = t.id WHERE ?2 = 0 OR t.depth < ?2) "
        "SELECT c.id, c.name, c.parent_id FROM tree t JOIN categories c ON c.id = t.id "
        "ORDER BY t.depth, c.name, c.id",
        {idRoot, maxDepth});
    return readSet(*r, layouts::kCategories);
}

// --- documents ---

std::optional<ReportRecord> SqlStore::report(int32_t id) {
    // A report is read with three statements. Without one snapshot, a save between them could pair
    // the fields of one version with the columns or the query of the next.
    ReadSnapshot snapshot(*db_);
    ReportRecord rec;
    {
        // The inner join means a document is given only together with its folder; if the folder's
        // row cannot be read, the report reads as missing. The braces around each part release its
        // rows before the next query starts.
        Rows r = db_->query(
            "SELECT d.category_id, c.name, d.doc_type, d.name, d.file_path, d.version,"
            " d.description, d.modified, d.delete_existing_sheets, d.id_store_document,"
            " d.exchange_location, d.store_info, d.checked_out_by, d.macro_text,"
            " d.report_title, d.sheet_name, d.font_name, d.font_size, d.grid_lines,"
            " d.tool_tips, d.auto_filter, d.freeze_panes, d.group_cols, d.row_version,"
            " d.changed_by, d.changed_at "
            "FROM documents d JOIN categories c ON c.id = d.category_id WHERE d.id = ?1",
            {id});
        if (!r->next()) return std::nullopt;
        rec.id = id;
        rec.idCateg = i32(*r, 0);
        rec.categoryName = str(*r, 1);
        rec.documentType = i32(*r, 2);
        rec.name = str(*r, 3);
        rec.filePath = str(*r, 4);
        rec.version = str(*r, 5);
        rec.description = str(*r, 6);
        rec.modified = r->real(7);
        rec.deleteExistingSheets = i32(*r, 8);
        rec.idStoreDocument = i32(*r, 9);
        rec.exchangeLocation = str(*r, 10);
        rec.storeInfo = str(*r, 11);
        rec.checkedOutBy = i32(*r, 12);
        ExcelRecord& x = rec.excel;
        x.macroText = str(*r, 13);
        x.reportTitle = str(*r, 14);
        x.sheetName = str(*r, 15);
        x.fontName = str(*r, 16);
        x.fontSize = static_cast<int16_t>(r->integer(17));
        x.gridLines = flag(*r, 18);
        x.toolTips = flag(*r, 19);
        x.autoFilter = flag(*r, 20);
        x.freezePanes = str(*r, 21);
        x.groupCols = str(*r, 22);
        rec.stamp = stampAt(*r, 23);
    }
    {
        Rows r = db_->query(
            "SELECT name, col_type, width, hide, autosum FROM report_columns "
            "WHERE report_id = ?1 ORDER BY position",
            {id});
        if (r->sizeHint() > 0) rec.columns.reserve(static_cast<size_t>(r->sizeHint()));
        while (r->next())
            rec.columns.push_back({str(*r, 0), str(*r, 1), i32(*r, 2), flag(*r, 3), flag(*r, 4)});
    }
    {
        Rows r = db_->query(
            "SELECT has_query, sql_text, query_id_report, has_data_source, ds_id, ds_name,"
            " ds_connection, ds_description FROM report_data WHERE report_id = ?1",
            {id});
        // Without a row here rec.data stays empty, which is the form replaceDataSettings turns
        // back into no row.
        if (r->next()) {
            DataSettingsRecord d;
            d.hasQuery = flag(*r, 0);
            d.sqlString = str(*r, 1);
            d.queryIdReport = i32(*r, 2);
            d.hasDataSource = flag(*r, 3);
            d.dataSource.id = i32(*r, 4);
            d.dataSource.name = str(*r, 5);
            d.dataSource.connectionString = str(*r, 6);
            d.dataSource.description = str(*r, 7);
            rec.data = std::move(d);
        }
    }
    return rec;
}

// Also serves as the test whether a document exists, as it reads one column instead of the whole
// report.
std::optional<int32_t> SqlStore::documentType(int32_t id) {
    Rows r = db_->query("SELECT doc_type FROM documents WHERE id = ?1", {id});
    if (!r->next()) return std::nullopt;
    return i32(*r, 0);
}

// Empty means no such document; 0 means it exists and nobody has it checked out.
std::optional<int32_t> SqlStore::checkedOutBy(int32_t id) {
    Rows r = db_->query("SELECT checked_out_by FROM documents WHERE id = ?1", {id});
    if (!r->next()) return std::nullopt;
    return i32(*r, 0);
}

namespace {

// A report's own fields in documents, in the order its update and its kept versions bind them.
std::vector<SqlValue> reportRowFields(const ReportRecord& d) {
    // These are 19 values, bound as ?1 to ?19 by updateDocument and as ?5 to ?23 by
    // keepReportVersion. Adding, dropping or moving one shifts the placeholders after it in both
    // statements. The texts are referred to, not copied, so d must outlive the vector's use.
    const ExcelRecord& x = d.excel;
    return {d.name,
            d.filePath,
            d.version,
            d.description,
            d.modified,
            d.deleteExistingSheets,
            d.idStoreDocument,
            d.exchangeLocation,
            d.storeInfo,
            x.macroText,
            x.reportTitle,
            x.sheetName,
            x.fontName,
            int32_t{x.fontSize},
            int32_t{x.gridLines},
            int32_t{x.toolTips},
            int32_t{x.autoFilter},
            x.freezePanes,
            x.groupCols};
}

}  // namespace

// Creates the row with its folder, type, name and stamp only. The other fields of d are not
// written here; they need updateDocument, replaceColumns and replaceDataSettings with the id
// returned.
int32_t SqlStore::insertDocument(const ReportRecord& d) {
    Rows r = db_->query(
        "INSERT INTO documents (category_id, doc_type, name, modified, changed_by, changed_at)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6) RETURNING id",
        {d.idCateg, d.documentType, d.name, d.modified, d.stamp.changedBy, d.stamp.changedAt});
    return newId(*r);
}

// Writes the report's content and stamp. The folder, the type and the check-out in d are ignored:
// each has a setter of its own, so saving a report can neither move it nor check it in.
void SqlStore::updateDocument(const ReportRecord& d) {
    std::vector<SqlValue> params = reportRowFields(d);
    // These follow the 19 fields as ?20, ?21 and ?22.
    params.insert(params.end(), {d.stamp.changedBy, d.stamp.changedAt, d.id});
    checkChanged(
        db_->execute(
            "UPDATE documents SET name = ?1, file_path = ?2, version = ?3, description = ?4,"
            " modified = ?5, delete_existing_sheets = ?6, id_store_document = ?7,"
            " exchange_location = ?8, store_info = ?9, macro_text = ?10, report_title = ?11,"
            " sheet_name = ?12, font_name = ?13, font_size = ?14, grid_lines = ?15,"
            " tool_tips = ?16, auto_filter = ?17, freeze_panes = ?18, group_cols = ?19,"
            " row_version = row_version + 1, changed_by = ?20, changed_at = ?21 WHERE id = ?22",
            params),
        RowKind::Document, d.id);
}

// Replaces the whole list, so columns holds all of the report's columns and not just the changed
// ones. Their order in the vector becomes the stored position, counted from 1, by which report()
// sorts them again. An empty list leaves the report without columns.
void SqlStore::replaceColumns(int32_t idReport, const std::vector<ColumnRecord>& columns) {
    db_->execute("DELETE FROM report_columns WHERE report_id = ?1", {idReport});
    if (columns.empty()) return;
    SqlBatch b;
    b.columns = {{"report_id", kInt}, {"position", kInt}, {"name", kText},  {"col_type", kText},
                 {"width", kInt},     {"hide", kInt},     {"autosum", kInt}};
    b.values.reserve(columns.size() * b.columns.size());
    int32_t position = 0;
    for (const ColumnRecord& c : columns) {
        // Values in braces are evaluated from left to right and must follow the order of b.columns
        // above. The names and types are referred to in the caller's vector, which lives until
        // insertRows returns.
        b.values.insert(b.values.end(), {idReport, ++position, c.name, c.colType, c.width,
                                         int32_t{c.hide}, int32_t{c.autosum}});
    }
    // Duplicates are not skipped: the old rows are gone and the positions are all different, so a
    // clash would be an error worth hearing of.
    db_->insertRows("report_columns", b, false);
}

void SqlStore::replaceDataSettings(int32_t idReport,
                                   const std::optional<DataSettingsRecord>& data) {
    // No settings are stored as no row, not as a row of empty values, so report() can tell the two
    // apart.
    if (!data) {
        db_->execute("DELETE FROM report_data WHERE report_id = ?1", {idReport});
        return;
    }
    // In place rather than deleted and inserted again, so the search index is touched only
    // when the SQL text changes.
    db_->execute(
        "INSERT INTO report_data (report_id, has_query, sql_text, query_id_report,"
        " has_data_source, ds_id, ds_name, ds_connection, ds_description)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT (report_id) DO UPDATE SET"
        " has_query = excluded.has_query, sql_text = excluded.sql_text,"
        " query_id_report = excluded.query_id_report, has_data_source = excluded.has_data_source,"
        " ds_id = excluded.ds_id, ds_name = excluded.ds_name, ds_connection = "
        "excluded.ds_connection,"
        " ds_description = excluded.ds_description",
        {idReport, int32_t{data->hasQuery}, data->sqlString, data->queryIdReport,
         int32_t{data->hasDataSource}, data->dataSource.id, data->dataSource.name,
         data->dataSource.connectionString, data->dataSource.description});
}

// Sets the folder and deletedFrom together, so an ordinary move passes 0, which clears a folder
// remembered earlier. The row version and the stamp are not raised: a move does not count as a new
// version of the content.
void SqlStore::setDocumentCategory(int32_t id, int32_t idCateg, int32_t deletedFrom) {
    checkChanged(
        db_->execute("UPDATE documents SET category_id = ?1, deleted_from = ?2 WHERE id = ?3",
                     {idCateg, idOrNull(deletedFrom), id}),
        RowKind::Document, id, "move");
}

// There are two ways of having nothing: empty when the document does not exist, 0 when it exists
// without a remembered folder.
std::optional<int32_t> SqlStore::deletedFrom(int32_t id) {
    Rows r = db_->query("SELECT deleted_from FROM documents WHERE id = ?1", {id});
    if (!r->next()) return std::nullopt;
    return r->isNull(0) ? 0 : i32(*r, 0);
}

void SqlStore::setDocumentType(int32_t id, int32_t documentType) {
    checkChanged(
        db_->execute("UPDATE documents SET doc_type = ?1 WHERE id = ?2", {documentType, id}),
        RowKind::Document, id);
}

// An idUser of 0 stores Null, which checks the report in, and it also picks the verb used if the
// change is refused.
void SqlStore::setCheckedOutBy(int32_t id, int32_t idUser) {
    checkChanged(db_->execute("UPDATE documents SET checked_out_by = ?1 WHERE id = ?2",
                              {idOrNull(idUser), id}),
                 RowKind::Document, id, idUser ? "check out" : "check in");
}

void SqlStore::deleteDocument(int32_t id) {
    checkChanged(db_->execute("DELETE FROM documents WHERE id = ?1", {id}), RowKind::Document, id,
                 "delete");
}

// idCateg -1 lists the documents of all folders. The left join keeps documents nobody has checked
// out, with Null for the person's names.
RecordSetPtr SqlStore::documents(int32_t idCateg) {
    // Two texts rather than "?1 = -1 OR ...", so each keeps a plan that fits it.
    Rows r = idCateg == -1
                 ? db_->query(
                       "SELECT d.id, d.name, d.category_id, d.doc_type, d.modified, u.first_name,"
                       " u.last_name FROM documents d LEFT JOIN users u ON u.id = d.checked_out_by"
                       " ORDER BY d.name, d.id",
                       {})
                 : db_->query(
                       "SELECT d.id, d.name, d.category_id, d.doc_type, d.modified, u.first_name,"
                       " u.last_name FROM documents d LEFT JOIN users u ON u.id = d.checked_out_by"
                       " WHERE d.category_id = ?1 ORDER BY d.name, d.id",
                       {idCateg});
    return readSet(*r, layouts::kDocuments);
}

// --- versions of reports and macro texts ---

namespace {

// A kept version holds its columns in one text, a line per column with the fields apart by tabs
// (a backslash, tab, line feed or carriage return inside a field escaped): one row per save, read
// and written whole, however many columns the report has.
std::string packColumns(const std::vector<ColumnRecord>& columns) {
    // A column Sum of type N, 12 wide, shown and summed becomes Sum, N, 12, 0, 1 with tabs between
    // and a line feed at the end. The line feed belongs after the last column too, since
    // unpackColumns takes only lines that end in one. No columns give an empty text.
    std::string out;
    for (const ColumnRecord& c : columns) {
        appendTabField(out, c.name);
        out += '\t';
        appendTabField(out, c.colType);
        out += '\t';
        out += std::to_string(c.width);
        out += c.hide ? "\t1" : "\t0";
        out += c.autosum ? "\t1\n" : "\t0\n";
    }
    return out;
}

// Reads back what packColumns wrote. Line feeds inside a field were escaped, so a plain one is the
// end of a column. An empty text gives no columns.
std::vector<ColumnRecord> unpackColumns(std::string_view text) {
    std::vector<ColumnRecord> out;
    for (size_t end; (end = text.find('\n')) != std::string_view::npos;
         text.remove_prefix(end + 1)) {
        // A line that cannot be split, or that has other than five fields, stops the whole read:
        // an error is raised rather than a version with columns missing. A sixth field would
        // therefore need a way to accept the five-field lines already stored.
        std::optional<std::vector<std::string>> fields = splitTabFields(text.substr(0, end));
        if (!fields || fields->size() != 5)
            throw libraryError(liberr::kCatalogue,
                               "A kept version of a report holds a damaged column list.");
        std::vector<std::string>& f = *fields;
        out.push_back(
            {std::move(f[0]), std::move(f[1]), std::atoi(f[2].c_str()), f[3] == "1", f[4] == "1"});
    }
    return out;
}

// Ends inside the WHERE clause with ?1 taken by the report, so callers can append a further AND or
// an ORDER BY. The order of the columns is the one readVersion counts on.
const char* kVersionColumns =
    "SELECT version, changed_by, changed_at, name, file_path, version_text, description,"
    " modified, delete_existing_sheets, id_store_document, exchange_location, store_info,"
    " macro_text, report_title, sheet_name, font_name, font_size, grid_lines, tool_tips,"
    " auto_filter, freeze_panes, group_cols, columns, has_data, has_query, sql_text,"
    " query_id_report, has_data_source, ds_id, ds_name, ds_connection, ds_description"
    " FROM report_versions WHERE report_id = ?1";

// Rebuilds a report from a kept row. Its folder, type and check-out are not part of a version and
// stay at their defaults, so the result is the content of a report and not a full record of where
// it stands.
ReportRecord readVersion(const SqlRows& r, int32_t idReport) {
    ReportRecord rec;
    rec.id = idReport;
    rec.stamp = stampAt(r, 0);
    rec.name = str(r, 3);
    rec.filePath = str(r, 4);
    rec.version = str(r, 5);
    rec.description = str(r, 6);
    rec.modified = r.real(7);
    rec.deleteExistingSheets = i32(r, 8);
    rec.idStoreDocument = i32(r, 9);
    rec.exchangeLocation = str(r, 10);
    rec.storeInfo = str(r, 11);
    ExcelRecord& x = rec.excel;
    x.macroText = str(r, 12);
    x.reportTitle = str(r, 13);
    x.sheetName = str(r, 14);
    x.fontName = str(r, 15);
    x.fontSize = static_cast<int16_t>(r.integer(16));
    x.gridLines = flag(r, 17);
    x.toolTips = flag(r, 18);
    x.autoFilter = flag(r, 19);
    x.freezePanes = str(r, 20);
    x.groupCols = str(r, 21);
    rec.columns = unpackColumns(r.text(22));
    // Without this mark the query and data source columns hold only filler, and rec.data stays
    // empty as it was when the version was kept.
    if (flag(r, 23)) {
        DataSettingsRecord d;
        d.hasQuery = flag(r, 24);
        d.sqlString = str(r, 25);
        d.queryIdReport = i32(r, 26);
        d.hasDataSource = flag(r, 27);
        d.dataSource.id = i32(r, 28);
        d.dataSource.name = str(r, 29);
        d.dataSource.connectionString = str(r, 30);
        d.dataSource.description = str(r, 31);
        rec.data = std::move(d);
    }
    return rec;
}

}  // namespace

// Stores d under the version number in its own stamp, with the person and time of that version. It
// has to be given the report as it was before the change, with the stamp it was read with; after
// an update the old content could no longer be kept.
void SqlStore::keepReportVersion(const ReportRecord& d) {
    // Held in a variable because the bound value only refers to the text, which must last until
    // execute returns.
    const std::string columns = packColumns(d.columns);
    // Stands in for missing settings so that all 33 placeholders are bound in either case;
    // has_data, bound as 0, tells readVersion to ignore them.
    static const DataSettingsRecord kNoData;
    const DataSettingsRecord& data = d.data ? *d.data : kNoData;
    std::vector<SqlValue> params{d.id, d.stamp.version, idOrNull(d.stamp.changedBy),
                                 d.stamp.changedAt};
    const std::vector<SqlValue> fields = reportRowFields(d);
    params.insert(params.end(), fields.begin(), fields.end());
    // These follow the 4 leading values and the 19 fields, so they are ?24 to ?33.
    params.insert(params.end(), {columns, int32_t{d.data.has_value()}, int32_t{data.hasQuery},
                                 data.sqlString, data.queryIdReport, int32_t{data.hasDataSource},
                                 data.dataSource.id, data.dataSource.name,
                                 data.dataSource.connectionString, data.dataSource.description});
    db_->execute(
        "INSERT INTO report_versions (report_id, version, changed_by, changed_at, name, file_path,"
        " version_text, description, modified, delete_existing_sheets, id_store_document,"
        " exchange_location, store_info, macro_text, report_title, sheet_name, font_name,"
        " font_size, grid_lines, tool_tips, auto_filter, freeze_panes, group_cols, columns,"
        " has_data, has_query, sql_text, query_id_report, has_data_source, ds_id, ds_name,"
        " ds_connection, ds_description) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11,"
        " ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28,"
        " ?29, ?30, ?31, ?32, ?33)",
        params);
}

// The newest version comes first.
std::vector<ReportRecord> SqlStore::reportVersions(int32_t idReport) {
    Rows r = db_->query(std::string(kVersionColumns) + " ORDER BY version DESC", {idReport});
    std::vector<ReportRecord> out;
    while (r->next()) out.push_back(readVersion(*r, idReport));
    return out;
}

std::optional<ReportRecord> SqlStore::reportVersion(int32_t idReport, int64_t version) {
    Rows r = db_->query(std::string(kVersionColumns) + " AND version = ?2", {idReport, version});
    if (!r->next()) return std::nullopt;
    return readVersion(*r, idReport);
}

// Copies the current text and stamp inside the database, so a large text does not travel through
// the program. It must run before setMacroText in the same write: afterwards the row already holds
// the new text and version, and the old text would be lost. An id that does not exist copies
// nothing and raises no error.
void SqlStore::keepMacroTextVersion(int32_t id) {
    db_->execute(
        "INSERT INTO macro_text_versions (macro_id, version, changed_by, changed_at, macro_text)"
        " SELECT id, row_version, changed_by, changed_at, macro_text FROM macros WHERE id = ?1",
        {id});
}

std::vector<MacroTextVersionRecord> SqlStore::macroTextVersions(int32_t id) {
    Rows r = db_->query(
        "SELECT version, changed_by, changed_at, macro_text FROM macro_text_versions"
        " WHERE macro_id = ?1 ORDER BY version DESC",
        {id});
    std::vector<MacroTextVersionRecord> out;
    while (r->next()) out.push_back({stampAt(*r, 0), str(*r, 3)});
    return out;
}

// --- links ---

RecordSetPtr SqlStore::linkedDocuments(LinkKind kind, int32_t id) {
    Rows r = db_->query(
        "SELECT d.id, d.name, d.modified, u.first_name, u.last_name "
        "FROM document_links l JOIN documents d ON d.id = l.linked_id "
        "LEFT JOIN users u ON u.id = d.checked_out_by "
        "WHERE l.kind = ?1 AND l.document_id = ?2 ORDER BY d.name, d.id",
        {kindCode(kind), id});
    return readSet(*r, layouts::kLinkedDocuments);
}

// Lists what the document may be linked to: documents outside folder 2 and the folders below it,
// and not the document itself. The last column holds the id where a link of this kind exists
// already and Null where none does. The link's conditions stand in the ON clause, since in the
// WHERE they would drop the documents not yet linked.
RecordSetPtr SqlStore::linkCandidates(LinkKind kind, int32_t id) {
    Rows r = db_->query(
        "WITH RECURSIVE bin(id) AS (SELECT 2 UNION ALL SELECT c.id FROM categories c"
        " JOIN bin ON c.parent_id = bin.id) "
        "SELECT d.id, d.name, d.category_id, u.first_name, u.last_name, l.linked_id "
        "FROM documents d LEFT JOIN users u ON u.id = d.checked_out_by "
        "LEFT JOIN document_links l"
        " ON l.kind = ?1 AND l.document_id = ?2 AND l.linked_id = d.id "
        "WHERE d.category_id NOT IN (SELECT id FROM bin) AND d.id <> ?2 "
        "ORDER BY d.name, d.id",
        {kindCode(kind), id});
    return readSet(*r, layouts::kLinkCandidates);
}

// Stores exactly the given set in place of the old one; an empty list just removes the links.
// Duplicates are skipped, so an id given twice makes one link instead of failing the save.
void SqlStore::replaceLinks(LinkKind kind, int32_t id, const std::vector<int32_t>& linked) {
    db_->execute("DELETE FROM document_links WHERE kind = ?1 AND document_id = ?2",
                 {kindCode(kind), id});
    if (linked.empty()) return;
    db_->insertRows("document_links",
                    pairs({{"kind", kText}, {"document_id", kInt}, {"linked_id", kInt}},
                          {kindCode(kind), id}, linked),
                    true);
}

// Removes only the named links and leaves the others. A pair that is not there matches nothing and
// is no error.
void SqlStore::deleteLinks(LinkKind kind, int32_t id, const std::vector<int32_t>& linked) {
    if (linked.empty()) return;
    db_->deleteRows("document_links",
                    pairs({{"kind", kText}, {"document_id", kInt}, {"linked_id", kInt}},
                          {kindCode(kind), id}, linked));
}

// The opposite direction of linkedDocuments: the documents that have id as their target, for
// instance to name them before it is deleted.
std::vector<IdName> SqlStore::documentsLinkingTo(LinkKind kind, int32_t id) {
    Rows r = db_->query(
        "SELECT d.id, d.name FROM document_links l JOIN documents d ON d.id = l.document_id "
        "WHERE l.kind = ?1 AND l.linked_id = ?2 ORDER BY d.name, d.id",
        {kindCode(kind), id});
    return readIdNames(*r);
}

// --- data sources ---

namespace {
// The column numbers follow kDataSourceColumns below, which both readers of data sources use.
DataSourceRecord readDataSource(const SqlRows& r) {
    return DataSourceRecord{i32(r, 0),    str(r, 1), str(r, 2),
                            str(r, 3),    str(r, 4), static_cast<int16_t>(r.integer(5)),
                            stampAt(r, 6)};
}
// Ends in a blank so that a WHERE or an ORDER BY can be appended directly.
const char* kDataSourceColumns =
    "SELECT id, name, connection_string, connection_string_net, description, jet,"
    " row_version, changed_by, changed_at FROM data_sources ";
}  // namespace

std::vector<DataSourceRecord> SqlStore::dataSources() {
    Rows r = db_->query(std::string(kDataSourceColumns) + "ORDER BY name, id", {});
    std::vector<DataSourceRecord> out;
    while (r->next()) out.push_back(readDataSource(*r));
    return out;
}

std::optional<DataSourceRecord> SqlStore::dataSource(int32_t id) {
    Rows r = db_->query(std::string(kDataSourceColumns) + "WHERE id = ?1", {id});
    if (!r->next()) return std::nullopt;
    return readDataSource(*r);
}

int32_t SqlStore::insertDataSource(const DataSourceRecord& ds) {
    Rows r = db_->query(
        "INSERT INTO data_sources (name, connection_string, connection_string_net, description,"
        " jet, changed_by, changed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) RETURNING id",
        {ds.name, ds.connectionString, ds.connectionStringNet, ds.description, int32_t{ds.jet},
         ds.stamp.changedBy, ds.stamp.changedAt});
    return newId(*r);
}

// Unlike the updates of folders and documents, this reports an untouched row as false instead of
// going through checkChanged, so the caller decides what to tell the person. deleteDataSource does
// the same.
bool SqlStore::updateDataSource(const DataSourceRecord& ds) {
    return db_->execute(
               "UPDATE data_sources SET name = ?1, connection_string = ?2,"
               " connection_string_net = ?3, description = ?4, jet = ?5,"
               " row_version = row_version + 1, changed_by = ?6, changed_at = ?7 WHERE id = ?8",
               {ds.name, ds.connectionString, ds.connectionStringNet, ds.description,
                int32_t{ds.jet}, ds.stamp.changedBy, ds.stamp.changedAt, ds.id}) > 0;
}

bool SqlStore::deleteDataSource(int32_t id) {
    return db_->execute("DELETE FROM data_sources WHERE id = ?1", {id}) > 0;
}

// --- macros ---

std::vector<IdName> SqlStore::macroCategories() {
    Rows r = db_->query("SELECT id, name FROM macro_categories ORDER BY name, id", {});
    return readIdNames(*r);
}

bool SqlStore::macroCategoryExists(int32_t id) {
    return db_->query("SELECT 1 FROM macro_categories WHERE id = ?1", {id})->next();
}

int32_t SqlStore::insertMacroCategory(const std::string& name) {
    Rows r = db_->query("INSERT INTO macro_categories (name) VALUES (?1) RETURNING id", {name});
    return newId(*r);
}

bool SqlStore::renameMacroCategory(int32_t id, const std::string& name) {
    return db_->execute("UPDATE macro_categories SET name = ?1 WHERE id = ?2", {name, id}) > 0;
}

// The test for macros and the deletion are one statement, so no separate count has to be trusted
// in between. False covers both a category that does not exist and one that still holds macros;
// macroCategoryExists and countMacros tell them apart.
bool SqlStore::deleteMacroCategory(int32_t id) {
    return db_->execute(
               "DELETE FROM macro_categories WHERE id = ?1 AND NOT EXISTS"
               " (SELECT 1 FROM macros WHERE category_id = ?1)",
               {id}) > 0;
}

int32_t SqlStore::countMacros(int32_t idCateg) {
    Rows r = db_->query("SELECT count(*) FROM macros WHERE category_id = ?1", {idCateg});
    return static_cast<int32_t>(scalar(*r));
}

namespace {
// Category 0 means the macros of all categories. Shared by macros and macroList, so the two give
// the same rows in the same order.
Rows macroRows(SqlConnection& db, int32_t idCateg) {
    return idCateg == 0
               ? db.query("SELECT id, name FROM macros ORDER BY name, id", {})
               : db.query("SELECT id, name FROM macros WHERE category_id = ?1 ORDER BY name, id",
                          {idCateg});
}
}  // namespace

std::vector<IdName> SqlStore::macros(int32_t idCateg) {
    Rows r = macroRows(*db_, idCateg);
    return readIdNames(*r);
}

// The same list as macros, built from the row's own text without making a string for each name on
// the way.
IdNameList SqlStore::macroList(int32_t idCateg) {
    Rows r = macroRows(*db_, idCateg);
    IdNameList out;
    if (r->sizeHint() > 0) out.reserve(static_cast<size_t>(r->sizeHint()));
    while (r->next()) out.add(i32(*r, 0), r->text(1));
    return out;
}

int32_t SqlStore::insertMacro(int32_t idCateg, const std::string& name) {
    Rows r = db_->query("INSERT INTO macros (category_id, name) VALUES (?1, ?2) RETURNING id",
                        {idCateg, name});
    return newId(*r);
}

// A category of 0 keeps the present one, so a macro can be renamed without knowing where it is.
// The row version is not raised here; it counts changes of the text, which go through
// setMacroText.
bool SqlStore::updateMacro(int32_t id, const std::string& name, int32_t idCateg) {
    return db_->execute(
               "UPDATE macros SET name = ?1, category_id ="
               " CASE WHEN ?2 = 0 THEN category_id ELSE ?2 END WHERE id = ?3",
               {name, idCateg, id}) > 0;
}

bool SqlStore::deleteMacro(int32_t id) {
    // The references from and to it go with it (ON DELETE CASCADE).
    return db_->execute("DELETE FROM macros WHERE id = ?1", {id}) > 0;
}

std::optional<std::string> SqlStore::macroText(int32_t id) {
    Rows r = db_->query("SELECT macro_text FROM macros WHERE id = ?1", {id});
    if (!r->next()) return std::nullopt;
    return str(*r, 0);
}

// Takes only the person and the time from change; the version goes up by one from the stored
// value. The old text is overwritten, so keepMacroTextVersion has to come first if it is to be
// kept.
bool SqlStore::setMacroText(int32_t id, const std::string& text, const RowStamp& change) {
    return db_->execute(
               "UPDATE macros SET macro_text = ?1, row_version = row_version + 1,"
               " changed_by = ?2, changed_at = ?3 WHERE id = ?4",
               {text, change.changedBy, change.changedAt, id}) > 0;
}

// The same id can belong to a report and to a macro, so the kind decides which table is asked.
bool SqlStore::ownerExists(OwnerKind kind, int32_t id) {
    return db_
        ->query(kind == OwnerKind::Report ? "SELECT 1 FROM documents WHERE id = ?1"
                                          : "SELECT 1 FROM macros WHERE id = ?1",
                {id})
        ->next();
}

// Gives the macros that the owner refers to; the kind says whether ownerId is a report or a macro,
// as their references are in separate tables.
std::vector<IdName> SqlStore::macroReferences(OwnerKind kind, int32_t ownerId) {
    Rows r = db_->query(kind == OwnerKind::Report
                            ? "SELECT m.id, m.name FROM report_macro_refs r JOIN macros m"
                              " ON m.id = r.macro_id WHERE r.report_id = ?1 ORDER BY m.name, m.id"
                            : "SELECT m.id, m.name FROM macro_macro_refs r JOIN macros m"
                              " ON m.id = r.macro_id WHERE r.owner_id = ?1 ORDER BY m.name, m.id",
                        {ownerId});
    return readIdNames(*r);
}

// The opposite direction: who refers to idMacro. The kind chooses whether reports or macros are
// looked for, so finding all referrers takes one call for each.
std::vector<IdName> SqlStore::macroReferrers(OwnerKind kind, int32_t idMacro) {
    Rows r = db_->query(kind == OwnerKind::Report
                            ? "SELECT d.id, d.name FROM report_macro_refs r JOIN documents d"
                              " ON d.id = r.report_id WHERE r.macro_id = ?1 ORDER BY d.name, d.id"
                            : "SELECT m.id, m.name FROM macro_macro_refs r JOIN macros m"
                              " ON m.id = r.owner_id WHERE r.macro_id = ?1 ORDER BY m.name, m.id",
                        {idMacro});
    return readIdNames(*r);
}

// Replaces the owner's whole set, with the kind choosing both the table and the name of its owner
// column. As with links, a macro given twice is stored once and an empty list only clears.
void SqlStore::replaceMacroReferences(OwnerKind kind, int32_t ownerId,
                                      const std::vector<int32_t>& macroIds) {
    const bool report = kind == OwnerKind::Report;
    db_->execute(report ? "DELETE FROM report_macro_refs WHERE report_id = ?1"
                        : "DELETE FROM macro_macro_refs WHERE owner_id = ?1",
                 {ownerId});
    if (macroIds.empty()) return;
    db_->insertRows(
        report ? "report_macro_refs" : "macro_macro_refs",
        pairs({{report ? "report_id" : "owner_id", kInt}, {"macro_id", kInt}}, {ownerId}, macroIds),
        true);
}

// --- run history ---

namespace {

// These words are stored in the catalogue, and stateOf has to know each of them; a changed word
// would make older runs read as failed.
const char* stateCode(RunState state) {
    switch (state) {
        case RunState::Running:
            return "running";
        case RunState::Done:
            return "done";
        case RunState::Failed:
            return "failed";
        case RunState::Cancelled:
            return "cancelled";
        case RunState::DidNotFinish:
            return "unfinished";
    }
    return "failed";
}

// The inverse of stateCode. A word it does not know reads as Failed, so an unreadable state does
// not pass for a success or for a run still going on.
RunState stateOf(std::string_view code) {
    if (code == "running") return RunState::Running;
    if (code == "done") return RunState::Done;
    if (code == "cancelled") return RunState::Cancelled;
    if (code == "unfinished") return RunState::DidNotFinish;
    return RunState::Failed;
}

// The left join keeps runs without a user, whose names are then Null. The text ends in a blank so
// that a WHERE can follow.
constexpr const char* kRunColumns =
    "SELECT r.id, r.report_id, r.report_row_version, r.user_id, u.first_name, u.last_name,"
    " r.started, r.heartbeat, r.seconds, r.row_count, r.sheets, r.state, r.error_code, "
    "r.error_text,"
    " r.warnings, r.output_path, r.host_name, r.pid "
    "FROM report_runs r LEFT JOIN users u ON u.id = r.user_id ";

// Gives the state as it is stored. A run whose process was killed still reads Running here;
// Application's resolved() decides from the host, the process and the heartbeat whether it did not
// finish.
RunRecord runAt(const SqlRows& r) {
    RunRecord run;
    run.id = r.integer(0);
    run.idReport = i32(r, 1);
    run.reportRowVersion = r.integer(2);
    run.idUser = i32(r, 3);
    run.userFirstName = optStr(r, 4);
    run.userLastName = optStr(r, 5);
    run.started = r.real(6);
    run.heartbeat = r.real(7);
    run.seconds = r.real(8);
    run.rows = r.integer(9);
    run.sheets = i32(r, 10);
    run.state = stateOf(r.text(11));
    run.errorCode = i32(r, 12);
    run.errorText = str(r, 13);
    run.warnings = i32(r, 14);
    run.outputPath = str(r, 15);
    run.hostName = str(r, 16);
    run.pid = r.integer(17);
    return run;
}

}  // namespace

// Writes what is known at the start. The duration, counts, error and warnings are not among the
// columns and come with finishRun.
int64_t SqlStore::insertRun(const RunRecord& run) {
    Rows r = db_->query(
        "INSERT INTO report_runs (report_id, report_row_version, user_id, started, heartbeat,"
        " state, output_path, host_name, pid) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"
        " RETURNING id",
        {run.idReport, run.reportRowVersion, idOrNull(run.idUser), run.started, run.heartbeat,
         stateCode(run.state), run.outputPath, run.hostName, run.pid});
    // Run ids are 64 bits wide, so newId with its 32-bit limit is not used here.
    const int64_t id = r->next() ? r->integer(0) : 0;
    if (id <= 0) throw libraryError(liberr::kCatalogue, "The run was not recorded.");
    return id;
}

// False means that no row changed, because the run does not exist or because the row-level
// security left it out; the caller has to look further to tell which.
bool SqlStore::touchRun(int64_t id, double heartbeat) {
    return db_->execute("UPDATE report_runs SET heartbeat = ?1 WHERE id = ?2", {heartbeat, id}) > 0;
}

// Records the end of a run and its warnings together. The count in run.warnings is stored as
// given, not taken from the list, so the caller must keep the two equal, as Application::FinishRun
// does.
bool SqlStore::finishRun(const RunRecord& run, const std::vector<RunWarningRecord>& warnings) {
    const int64_t changed = db_->execute(
        "UPDATE report_runs SET state = ?1, seconds = ?2, row_count = ?3, sheets = ?4,"
        " error_code = ?5, error_text = ?6, warnings = ?7, output_path = ?8, heartbeat = ?9"
        " WHERE id = ?10",
        {stateCode(run.state), run.seconds, run.rows, run.sheets, run.errorCode, run.errorText,
         run.warnings, run.outputPath, run.heartbeat, run.id});
    // Leaves before the warnings are touched, so a run that may not be changed keeps those it has
    // and a missing one gets none.
    if (changed == 0) return false;
    // Finishing a run a second time replaces its warnings instead of adding to them, with
    // positions counted from 1 again.
    db_->execute("DELETE FROM report_run_warnings WHERE run_id = ?1", {run.id});
    int32_t position = 0;
    for (const RunWarningRecord& w : warnings)
        db_->execute(
            "INSERT INTO report_run_warnings (run_id, position, kind, first_cell, count, text)"
            " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
            {run.id, ++position, w.kind, w.firstCell, w.count, w.text});
    return true;
}

std::optional<RunRecord> SqlStore::run(int64_t id) {
    Rows r = db_->query(std::string(kRunColumns) + "WHERE r.id = ?1", {id});
    if (!r->next()) return std::nullopt;
    return runAt(*r);
}

// The latest start comes first, so the limit cuts off the oldest runs; the higher id goes first
// where two started at the same moment.
std::vector<RunRecord> SqlStore::runs(int32_t idReport, int32_t limit) {
    Rows r = db_->query(std::string(kRunColumns) +
                            "WHERE r.report_id = ?1 ORDER BY r.started DESC, r.id DESC LIMIT ?2",
                        {idReport, limit});
    std::vector<RunRecord> out;
    while (r->next()) out.push_back(runAt(*r));
    return out;
}

std::vector<RunWarningRecord> SqlStore::runWarnings(int64_t idRun) {
    Rows r = db_->query(
        "SELECT kind, first_cell, count, text FROM report_run_warnings WHERE run_id = ?1"
        " ORDER BY position",
        {idRun});
    std::vector<RunWarningRecord> out;
    while (r->next()) out.push_back({str(*r, 0), str(*r, 1), r->integer(2), str(*r, 3)});
    return out;
}

// --- search ---

namespace {

// Folds A to Z only. The bytes of other UTF-8 characters stay as they are, so an accented capital
// does not match its small letter. No length changes, so a position found is a position in the
// original text.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Gives the byte position of the first match regardless of ASCII case, or npos: sql in "My SQL" is
// found at 3. An empty term matches at 0.
size_t findFolded(std::string_view text, std::string_view term) {
    if (term.empty()) return 0;
    if (term.size() > text.size()) return std::string_view::npos;
    // The first character is folded once and compared first, so most positions are passed over
    // without entering the inner loop.
    const char first = asciiLower(term[0]);
    // The bound keeps i + j inside the text; written as a sum, it avoids subtracting sizes.
    for (size_t i = 0; i + term.size() <= text.size(); ++i) {
        if (asciiLower(text[i]) != first) continue;
        size_t j = 1;
        while (j < term.size() && asciiLower(text[i + j]) == asciiLower(term[j])) ++j;
        if (j == term.size()) return i;
    }
    return std::string_view::npos;
}

// An item matches when each term is in at least one of its texts, not necessarily the same one:
// with terms a and b, a in the name and b in the SQL is enough.
std::vector<SearchRecord> SqlStore::search(const std::vector<std::string>& terms, int32_t limit) {
    std::vector<SearchRecord> out;
    if (terms.empty() || limit <= 0) return out;
    Rows r = db_->searchRows(terms, limit);
    // The limit counts items that passed the check below, not rows read, so rows the engine gave
    // in excess do not use it up. The size is tested first, so no row is fetched once the list is
    // full.
    while (static_cast<int32_t>(out.size()) < limit && r->next()) {
        // The index only narrows the rows down; each term must be in one of the item's texts.
        const std::string_view texts[] = {r->text(3), r->text(4), r->text(5), r->text(6)};
        bool all = true;
        for (const std::string& term : terms) {
            bool found = false;
            for (std::string_view t : texts)
                found = found || findFolded(t, term) != std::string_view::npos;
            if (!found) {
                all = false;
                break;
            }
        }
        if (!all) continue;
        // The texts were only views, valid until the next row, and are copied here. The cast needs
        // the values of ItemKind to agree with the kinds searchRows gives: 0 folder, 1 document, 2
        // macro.
        out.push_back({static_cast<ItemKind>(r->integer(0)), i32(*r, 1), i32(*r, 2),
                       std::string(texts[0]), std::string(texts[1]), std::string(texts[2]),
                       std::string(texts[3])});
    }
    return out;
}

// --- rights ---

namespace {

// Expects Read or Edit. Anything but Edit is written as read, so None does not remove a right
// here; leaving the grant out of the list does.
const char* accessCode(FolderAccess level) { return level == FolderAccess::Edit ? "edit" : "read"; }

// A folder right's grantee as stored: "@" and the group's name, or the login.
std::string granteeOf(const FolderGrant& g) {
    // The sign keeps the two apart in one column: @edit is the group and edit is a login of that
    // name.
    return g.group ? std::string("@") + groupName(*g.group) : g.login;
}

}  // namespace

// The default rights are not enforced and hold every group, so the checks in lockRow and
// checkChanged step aside.
SessionRights SqlStore::readRights() { return SessionRights{}; }

// Reads the rights once and keeps them, since lockRow and each change that touched no row ask for
// them. The reference points at the kept copy, so it is not to be held across refreshRights.
const SessionRights& SqlStore::rights() {
    // A connection made again is a new session, so rights read over the earlier one are not
    // trusted: kept at count 1, they are read again when connects() gives 2.
    if (!rights_ || rightsConnection_ != db_->connects()) {
        rights_ = readRights();
        rightsConnection_ = db_->connects();
    }
    return *rights_;
}

SessionRights SqlStore::sessionRights() { return rights(); }

// Only drops the kept rights; the next call of rights() reads them. To be called after a change of
// logins, groups or folder rights, which would otherwise not show until a new connection.
void SqlStore::refreshRights() { rights_.reset(); }

// Row-level security does not raise an error for a row the session may not change: the statement
// just skips it and reports 0 rows. Where rights are enforced, 0 is therefore taken as a refusal;
// elsewhere it passes without a word.
void SqlStore::checkChanged(int64_t rows, RowKind kind, int32_t id, const char* verb) {
    if (rows == 0 && rights().enforced) refuse(kind, id, verb);
}

// Always throws, after looking up a name for the message, such as: You may not delete folder 12
// (Sales): ask a catalogue administrator. The look-up needs a transaction that still accepts
// queries, which is why lockRow refuses before the server does.
void SqlStore::refuse(RowKind kind, int32_t id, const char* verb) {
    const std::string n = std::to_string(id);
    std::string what;
    switch (kind) {
        case RowKind::Document: {
            Rows r = db_->query(
                "SELECT c.name FROM documents d LEFT JOIN categories c ON c.id = d.category_id"
                " WHERE d.id = ?1",
                {id});
            what = "report " + n;
            // For a report the folder is named and not the report, since it is the folder whose
            // rights decide. If no name can be read, the number stands alone.
            if (r->next() && !r->isNull(0)) what += " (folder " + str(*r, 0) + ")";
            break;
        }
        case RowKind::Category: {
            Rows r = db_->query("SELECT name FROM categories WHERE id = ?1", {id});
            what = "folder " + n + (r->next() ? " (" + str(*r, 0) + ")" : std::string());
            break;
        }
        case RowKind::DataSource: {
            Rows r = db_->query("SELECT name FROM data_sources WHERE id = ?1", {id});
            what = "data source " + n + (r->next() ? " (" + str(*r, 0) + ")" : std::string());
            break;
        }
        case RowKind::Macro: {
            Rows r = db_->query("SELECT name FROM macros WHERE id = ?1", {id});
            what = "macro " + n + (r->next() ? " (" + str(*r, 0) + ")" : std::string());
            break;
        }
    }
    throw libraryError(liberr::kNotAllowed, std::string("You may not ") + verb + " " + what +
                                                ": ask a catalogue administrator.");
}

// Gives one entry for each user not removed, including those without a login or groups, and then
// hands the groups out to them from a second query.
std::vector<UserLogin> SqlStore::userLogins() {
    std::vector<UserLogin> out;
    Rows r = db_->query(
        "SELECT id, coalesce(role_name, '') FROM users WHERE removed = 0 ORDER BY id", {});
    while (r->next()) out.push_back({i32(*r, 0), str(*r, 1), {}});
    Rows g = db_->query(
        "SELECT g.user_id, g.group_name FROM user_groups g JOIN users u ON u.id = g.user_id"
        " WHERE u.removed = 0 ORDER BY g.user_id",
        {});
    while (g->next()) {
        const int32_t idUser = i32(*g, 0);
        // A group name this program does not know gives an empty value and is left out instead of
        // failing the list.
        auto group = groupFromName(str(*g, 1));
        for (UserLogin& u : out)
            if (u.idUser == idUser && group) u.groups.push_back(*group);
    }
    // The query orders by user only, so the groups are put in enum order here.
    for (UserLogin& u : out) std::sort(u.groups.begin(), u.groups.end());
    return out;
}

void SqlStore::setUserLogin(int32_t idUser, const std::string& login) {
    // An empty login takes the mapping away, and any number of users may be without one, so the
    // test for a second owner is skipped.
    if (!login.empty()) {
        // A login stands for one user. The person being changed is excluded, so saving an
        // unchanged login succeeds. Removed users are not excluded, so their logins stay taken
        // until they are cleared.
        Rows r =
            db_->query("SELECT id FROM users WHERE role_name = ?1 AND id <> ?2", {login, idUser});
        if (r->next())
            throw libraryError(liberr::kInvalidValue, "The login " + login +
                                                          " is already that of user " +
                                                          std::to_string(i32(*r, 0)) + ".");
    }
    db_->execute("UPDATE users SET role_name = ?1 WHERE id = ?2",
                 {login.empty() ? SqlValue() : SqlValue(login), idUser});
}

// Sets the exact list: groups not given are lost, and an empty list takes them all away. A group
// given twice is stored once.
void SqlStore::setUserGroups(int32_t idUser, const std::vector<RightsGroup>& groups) {
    db_->execute("DELETE FROM user_groups WHERE user_id = ?1", {idUser});
    for (RightsGroup g : groups)
        db_->execute(
            "INSERT INTO user_groups (user_id, group_name) VALUES (?1, ?2) ON CONFLICT DO NOTHING",
            {idUser, groupName(g)});
}

std::vector<FolderGrant> SqlStore::folderGrants(int32_t idCateg) {
    std::vector<FolderGrant> out;
    Rows r = db_->query(
        "SELECT grantee, level FROM folder_acl WHERE category_id = ?1 ORDER BY grantee", {idCateg});
    while (r->next()) {
        FolderGrant g;
        const std::string grantee = str(*r, 0);
        // The reverse of granteeOf: with the leading sign cut off, @admin is looked up as admin,
        // and a text without it is a login as it stands.
        if (!grantee.empty() && grantee[0] == '@')
            g.group = groupFromName(grantee.substr(1));
        else
            g.login = grantee;
        // Any level other than edit reads as Read, so an unknown one gives the lesser right.
        g.level = r->text(1) == "edit" ? FolderAccess::Edit : FolderAccess::Read;
        // A group name that is not known leaves both fields empty; such a row names nobody and is
        // dropped.
        if (g.group || !g.login.empty()) out.push_back(std::move(g));
    }
    // Groups come before logins, since true sorts above false here, and the stable sort keeps the
    // order by grantee within each part.
    std::stable_sort(out.begin(), out.end(), [](const FolderGrant& a, const FolderGrant& b) {
        return a.group.has_value() > b.group.has_value();
    });
    return out;
}

// Replaces all rights of the folder. An empty list leaves it without rights of its own, so the
// nearest folder above that has some decides again.
void SqlStore::replaceFolderGrants(int32_t idCateg, const std::vector<FolderGrant>& grants) {
    db_->execute("DELETE FROM folder_acl WHERE category_id = ?1", {idCateg});
    for (const FolderGrant& g : grants) {
        // Kept in a variable because the bound value refers to its text. If a grantee occurs twice
        // in the list, the level of the later entry stands.
        const std::string grantee = granteeOf(g);
        db_->execute(
            "INSERT INTO folder_acl (category_id, grantee, level) VALUES (?1, ?2, ?3)"
            " ON CONFLICT (category_id, grantee) DO UPDATE SET level = excluded.level",
            {idCateg, grantee, accessCode(g.level)});
    }
}

// This store has no server logins to look through, so there are none to offer.
std::vector<std::string> SqlStore::unmappedLogins() { return {}; }

// The second condition makes the result tell whether there was a check-out to break: false for a
// report that nobody had checked out and for one that does not exist. The content and its row
// version stay as they are.
bool SqlStore::breakCheckOut(int32_t idReport) {
    return db_->execute(
               "UPDATE documents SET checked_out_by = NULL WHERE id = ?1 AND checked_out_by IS NOT "
               "NULL",
               {idReport}) > 0;
}

// Refuses whatever user id is given and changes nothing, so the rights recorded so far stay as
// they are.
std::string SqlStore::enableRights(int32_t) {
    throw libraryError(liberr::kNeedsSharedCatalogue,
                       "Rights are enforced only in a shared catalogue (PostgreSQL); this "
                       "catalogue records them, and every right is held.");
}

}  // namespace qel
