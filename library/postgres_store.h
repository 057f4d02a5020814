#pragma once
// A catalogue shared by a team: the same tables as the SQLite store on a PostgreSQL server,
// through libpq.
//
// libpq rather than SOCI's PostgreSQL backend: the store needs the server's SQLSTATE and the
// connection's state to tell "busy", "refused" and "connection lost" apart and to reconnect, it
// fills the record sets' typed vectors straight from the result (as the SQLite store does with
// the C API), and it sends a report's columns or a link set as arrays in one statement (SOCI's
// bulk use runs one statement per row there, one round trip each).
//
// Behaviour the callers rely on, the same as the SQLite store:
// - Opened by "postgresql://user@host:port/dbname" (libpq's URI; query parameters such as
//   ?options=-csearch_path%3Dteam keep their meaning). The password comes from PGPASSWORD or
//   ~/.pgpass by libpq's own rules; an address holding one is refused, and no error text ever
//   shows a password.
// - A new catalogue (no tables in the current schema) gets its schema and version, an older one
//   is migrated in one transaction, under an advisory lock, so two programs opening a new
//   catalogue at once do not both create it. A catalogue written by a newer library is refused.
// - Names sort bytewise (COLLATE "C") and Nulls first, as in SQLite, so every list comes back in
//   the same order from both stores.
// - Writes run in READ COMMITTED transactions; lockRow() is SELECT ... FOR NO KEY UPDATE, so
//   writers of one row take turns while foreign-key checks of other rows pointing at it do not
//   wait. A lock held longer than the busy timeout (lock_timeout), a deadlock or a serialisation
//   failure give "catalogue busy"; nothing of the transaction is kept.
// - A connection lost in a write transaction gives "connection lost"; the server has rolled the
//   transaction back. The next operation reconnects. An operation outside a transaction that
//   finds the connection gone reconnects and runs once more, since nothing was done yet.
#include <chrono>
#include <memory>
#include <string>

#include "library/store.h"

namespace qel {

class PostgresStore : public Store {
  public:
    inline static constexpr int32_t kSchemaVersion = 4;

    explicit PostgresStore(const std::string& address,
                           std::chrono::milliseconds busyTimeout = std::chrono::milliseconds(5000));
    ~PostgresStore() override;
    PostgresStore(const PostgresStore&) = delete;
    PostgresStore& operator=(const PostgresStore&) = delete;

    // The schema steps, oldest first; step i brings a catalogue from version i to i + 1.
    static const std::vector<std::string>& migrations();
    // The address with any password taken out, as messages show it.
    static std::string shownAddress(const std::string& address);
    int32_t schemaVersion();
    // The server process of this store's connection (to end it in tests of a lost connection).
    int backendPid();

    void beginWrite() override;
    void commit() override;
    void rollback() override;
    std::optional<LockedRow> lockRow(RowKind kind, int32_t id) override;
    std::optional<RowStamp> rowStamp(RowKind kind, int32_t id) override;

    int32_t storageMode() override;
    void setStorageMode(int32_t mode) override;
    std::optional<UserRecord> user(int32_t id) override;
    int32_t insertUser(const UserRecord& user) override;
    RecordSetPtr users() override;

    std::optional<CategoryRecord> category(int32_t id) override;
    int32_t insertCategory(const CategoryRecord& category) override;
    void updateCategory(const CategoryRecord& category) override;
    void deleteCategory(int32_t id) override;
    int32_t countCategoryChildren(int32_t id) override;
    bool isInSubtree(int32_t id, int32_t ancestor) override;
    RecordSetPtr categories(int32_t idRoot, int32_t maxDepth) override;

    std::optional<ReportRecord> report(int32_t id) override;
    std::optional<int32_t> documentType(int32_t id) override;
    std::optional<int32_t> checkedOutBy(int32_t id) override;
    int32_t insertDocument(const ReportRecord& report) override;
    void updateDocument(const ReportRecord& report) override;
    void replaceColumns(int32_t idReport, const std::vector<ColumnRecord>& columns) override;
    void replaceDataSettings(int32_t idReport,
                             const std::optional<DataSettingsRecord>& data) override;
    void setDocumentCategory(int32_t id, int32_t idCateg) override;
    void setDocumentType(int32_t id, int32_t documentType) override;
    void setCheckedOutBy(int32_t id, int32_t idUser) override;
    void deleteDocument(int32_t id) override;
    RecordSetPtr documents(int32_t idCateg) override;

    RecordSetPtr linkedDocuments(LinkKind kind, int32_t id) override;
    RecordSetPtr linkCandidates(LinkKind kind, int32_t id) override;
    void replaceLinks(LinkKind kind, int32_t id, const std::vector<int32_t>& linked) override;
    void deleteLinks(LinkKind kind, int32_t id, const std::vector<int32_t>& linked) override;

    std::vector<DataSourceRecord> dataSources() override;
    std::optional<DataSourceRecord> dataSource(int32_t id) override;
    int32_t insertDataSource(const DataSourceRecord& ds) override;
    bool updateDataSource(const DataSourceRecord& ds) override;
    bool deleteDataSource(int32_t id) override;

    std::vector<IdName> macroCategories() override;
    bool macroCategoryExists(int32_t id) override;
    int32_t insertMacroCategory(const std::string& name) override;
    bool renameMacroCategory(int32_t id, const std::string& name) override;
    bool deleteMacroCategory(int32_t id) override;
    int32_t countMacros(int32_t idCateg) override;
    std::vector<IdName> macros(int32_t idCateg) override;
    int32_t insertMacro(int32_t idCateg, const std::string& name) override;
    bool updateMacro(int32_t id, const std::string& name, int32_t idCateg) override;
    bool deleteMacro(int32_t id) override;
    std::optional<std::string> macroText(int32_t id) override;
    bool setMacroText(int32_t id, const std::string& text, const RowStamp& change) override;
    bool ownerExists(OwnerKind kind, int32_t id) override;
    std::vector<IdName> macroReferences(OwnerKind kind, int32_t ownerId) override;
    void replaceMacroReferences(OwnerKind kind, int32_t ownerId,
                                const std::vector<int32_t>& macroIds) override;

    // The connection and its prepared statements; public only so the file's helpers can take it.
    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qel
