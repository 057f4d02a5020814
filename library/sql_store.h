#pragma once
// The catalogue store: every query of the library, written once over a SqlConnection. The SQLite
// and the PostgreSQL stores are this store on their own connection; they add only what is theirs
// (opening, the schema steps, the engine's figures the tests look at).
//
// Adding a table or a query: its schema step goes at the end of each engine's list of steps
// (sqlite_store.cpp, postgres_store.cpp) and kCatalogueSchemaVersion goes up by one; the compiler
// refuses an engine whose list is not that long. The query goes here once, in the placeholder
// style of sql_connection.h, with its record mapping beside it.
#include <memory>
#include <string_view>

#include "library/sql_connection.h"
#include "library/store.h"

namespace qel {

// The schema both engines are at; each engine has exactly this many schema steps.
inline constexpr int32_t kCatalogueSchemaVersion = 13;

// Where `term` first occurs in `text`, letters compared without regard to ASCII case; npos when
// it does not. The catalogue search's one notion of a match.
size_t findFolded(std::string_view text, std::string_view term);

class SqlStore : public Store {
  public:
    explicit SqlStore(std::unique_ptr<SqlConnection> connection);
    ~SqlStore() override;
    SqlStore(const SqlStore&) = delete;
    SqlStore& operator=(const SqlStore&) = delete;

    void beginWrite() override;
    void commit() override;
    void rollback() override;
    std::optional<LockedRow> lockRow(RowKind kind, int32_t id) override;
    std::optional<RowStamp> rowStamp(RowKind kind, int32_t id) override;

    int32_t storageMode() override;
    void setStorageMode(int32_t mode) override;
    std::optional<std::string> setting(const std::string& key) override;
    void setSetting(const std::string& key, const std::string& value) override;
    std::vector<ConnectionRow> connectionRows() override;
    void updateConnectionRow(const ConnectionRow& row) override;
    std::optional<UserRecord> user(int32_t id) override;
    int32_t insertUser(const UserRecord& user) override;
    bool updateUser(const UserRecord& user) override;
    bool removeUser(int32_t id) override;
    RecordSetPtr users() override;
    std::vector<IdName> checkedOutDocuments(int32_t idUser) override;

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
    void setDocumentCategory(int32_t id, int32_t idCateg, int32_t deletedFrom) override;
    std::optional<int32_t> deletedFrom(int32_t id) override;
    void setDocumentType(int32_t id, int32_t documentType) override;
    void setCheckedOutBy(int32_t id, int32_t idUser) override;
    void deleteDocument(int32_t id) override;
    RecordSetPtr documents(int32_t idCateg) override;
    void keepReportVersion(const ReportRecord& replaced) override;
    std::vector<ReportRecord> reportVersions(int32_t idReport) override;
    std::optional<ReportRecord> reportVersion(int32_t idReport, int64_t version) override;

    RecordSetPtr linkedDocuments(LinkKind kind, int32_t id) override;
    RecordSetPtr linkCandidates(LinkKind kind, int32_t id) override;
    void replaceLinks(LinkKind kind, int32_t id, const std::vector<int32_t>& linked) override;
    void deleteLinks(LinkKind kind, int32_t id, const std::vector<int32_t>& linked) override;
    std::vector<IdName> documentsLinkingTo(LinkKind kind, int32_t id) override;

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
    IdNameList macroList(int32_t idCateg) override;
    int32_t insertMacro(int32_t idCateg, const std::string& name) override;
    bool updateMacro(int32_t id, const std::string& name, int32_t idCateg) override;
    bool deleteMacro(int32_t id) override;
    std::optional<std::string> macroText(int32_t id) override;
    bool setMacroText(int32_t id, const std::string& text, const RowStamp& change) override;
    void keepMacroTextVersion(int32_t id) override;
    std::vector<MacroTextVersionRecord> macroTextVersions(int32_t id) override;
    bool ownerExists(OwnerKind kind, int32_t id) override;
    std::vector<IdName> macroReferences(OwnerKind kind, int32_t ownerId) override;
    std::vector<IdName> macroReferrers(OwnerKind kind, int32_t idMacro) override;
    void replaceMacroReferences(OwnerKind kind, int32_t ownerId,
                                const std::vector<int32_t>& macroIds) override;
    std::vector<SearchRecord> search(const std::vector<std::string>& terms, int32_t limit) override;

    // Rights: recorded here; the PostgreSQL store enforces them once enabled.
    SessionRights sessionRights() override;
    void refreshRights() override;
    std::vector<UserLogin> userLogins() override;
    void setUserLogin(int32_t idUser, const std::string& login) override;
    void setUserGroups(int32_t idUser, const std::vector<RightsGroup>& groups) override;
    std::vector<FolderGrant> folderGrants(int32_t idCateg) override;
    void replaceFolderGrants(int32_t idCateg, const std::vector<FolderGrant>& grants) override;
    std::vector<std::string> unmappedLogins() override;
    bool breakCheckOut(int32_t idReport) override;
    std::string enableRights(int32_t idUser) override;

    int64_t insertRun(const RunRecord& run) override;
    bool touchRun(int64_t id, double heartbeat) override;
    bool finishRun(const RunRecord& run, const std::vector<RunWarningRecord>& warnings) override;
    std::optional<RunRecord> run(int64_t id) override;
    std::vector<RunRecord> runs(int32_t idReport, int32_t limit) override;
    std::vector<RunWarningRecord> runWarnings(int64_t idRun) override;

    // The job queue (job_store.cpp).
    bool sharedQueue() override;
    int64_t insertJob(const JobRecord& job) override;
    std::optional<JobRecord> job(int64_t id) override;
    std::vector<JobRecord> jobs(int32_t limit, bool activeOnly) override;
    std::optional<JobState> cancelJob(int64_t id) override;
    JobClaim claimJob(const std::string& worker, int32_t defaultSourceLimit) override;
    std::optional<bool> beatJob(int64_t id, const std::string& worker, int32_t attempt,
                                int64_t rows) override;
    bool finishJob(const JobRecord& job) override;
    bool giveBackJob(int64_t id, const std::string& worker, int32_t attempt) override;
    int32_t requeueStaleJobs(int32_t staleSeconds) override;
    std::optional<int32_t> sourceJobLimit(int32_t idDataSource) override;
    void setSourceJobLimit(int32_t idDataSource, std::optional<int32_t> limit) override;
    void listenForJobs() override;
    bool waitForJobNews(std::chrono::milliseconds timeout) override;

  protected:
    SqlConnection& connection() { return *db_; }
    // The engine's reading of the session's rights (not cached); this store's: every right.
    virtual SessionRights readRights();
    // The rights of this connection, read once per connection.
    const SessionRights& rights();
    // Refuses, when rights are enforced, a change the row-level security filtered to no row:
    // the rows a write changed, and the row it was for. `verb`: "change", "delete".
    void checkChanged(int64_t rows, RowKind kind, int32_t id, const char* verb = "change");
    // The refusal of `verb` on the row, naming it and its folder as the session can read them.
    [[noreturn]] void refuse(RowKind kind, int32_t id, const char* verb = "change");

  private:
    std::unique_ptr<SqlConnection> db_;
    std::optional<SessionRights> rights_;
    int64_t rightsConnection_ = 0;
};

}  // namespace qel
