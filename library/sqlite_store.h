#pragma once
// The embedded catalogue: one SQLite file (or a private in-memory database).
//
// The file runs in WAL mode with synchronous=FULL, so a save the person was told succeeded
// survives a power loss, and readers never block the writer. Foreign keys are on. Write
// transactions begin IMMEDIATE: a deferred transaction that reads and then writes would fail with
// "busy" at its first write despite the busy timeout. Another program holding the write lock for
// longer than the busy timeout gives the "catalogue busy" error.
//
// Writes go through SOCI with bound values (bulk use() for columns and links). Reads use the
// SQLite C API on the same connection, with statements prepared once and kept for the life of
// the store, filling the record set's typed column vectors straight from the row. The library
// benchmark measures SOCI's bulk into() at about the same cost for the fill (within about 10%,
// either way), so the C API is chosen for the kept statements and the direct typed Null handling,
// not for speed.
#include <chrono>
#include <memory>
#include <string>

#include "library/store.h"

namespace qel {

class SqliteStore : public Store {
  public:
    inline static constexpr int32_t kSchemaVersion = 4;

    // Opens or creates the catalogue at `path` (":memory:" for a private one) and brings its
    // schema up to date. A catalogue written by a newer library is refused.
    explicit SqliteStore(const std::string& path,
                         std::chrono::milliseconds busyTimeout = std::chrono::milliseconds(5000));
    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    // The schema steps, oldest first; step i brings a catalogue from version i to i + 1.
    static const std::vector<std::string>& migrations();
    int32_t schemaVersion();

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

    // The connection and its kept statements; public only so the file's helpers can take it.
    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qel
