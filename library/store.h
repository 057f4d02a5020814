#pragma once
// The storage behind the report library. The Application and its objects do all their reading and
// writing through this interface, so every SQL text lives in a store. A write operation of the
// library is one transaction: the Application calls beginWrite(), then one or more write calls,
// then commit(); on any error it calls rollback(), so a half-finished save leaves nothing behind.
//
// The stores check foreign keys but not the library's rules (name limits, UTF-8, "#$#"): the
// Application checks those before it writes, the same for every store.
//
// Reports, folders, data sources and macro texts carry a row version: 1 when created, one more at
// every change, with who changed it and when. A save based on an older version is refused by the
// Application, which compares inside the save's transaction after lockRow().
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/records.h"
#include "library/recordset.h"
#include "library/rights.h"

namespace qel {

inline constexpr int32_t kRootCategory = 1;  // the root of the reports
inline constexpr int32_t kRecycleBin = 2;    // deleted reports go here; never offered for links

// The rows that carry a version. lockRow() also takes the document's check-out owner.
enum class RowKind { Document, Category, DataSource, Macro };

struct LockedRow {
    RowStamp stamp;
    int32_t checkedOutBy = 0;  // documents only; 0 when nobody has it
};

enum class LinkKind { Related, WhereUsed };
enum class OwnerKind { Report, Macro };

class Store {
  public:
    virtual ~Store() = default;

    // Write transactions. beginWrite takes the write lock at once (waiting up to the busy timeout)
    // and raises "catalogue busy" when another program keeps it longer.
    virtual void beginWrite() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;

    // Inside a write: locks the row against every other writer until commit or rollback, and
    // gives its version (and a document's check-out owner); nothing for an unknown id. A row
    // another writer keeps locked longer than the busy timeout gives "catalogue busy".
    virtual std::optional<LockedRow> lockRow(RowKind kind, int32_t id) = 0;
    // The row's version without locking it; nothing for an unknown id.
    virtual std::optional<RowStamp> rowStamp(RowKind kind, int32_t id) = 0;

    // Settings and users.
    virtual int32_t storageMode() = 0;
    virtual void setStorageMode(int32_t mode) = 0;
    // Any other catalogue setting by its key ("catalogue_id"); nothing when it is not set.
    virtual std::optional<std::string> setting(const std::string& key) = 0;
    virtual void setSetting(const std::string& key, const std::string& value) = 0;
    // Every connection string the catalogue holds (data sources and reports' copies), and the
    // rewrite of one of them (found by its kind and id).
    virtual std::vector<ConnectionRow> connectionRows() = 0;
    virtual void updateConnectionRow(const ConnectionRow& row) = 0;
    // Removed users too (with their mark).
    virtual std::optional<UserRecord> user(int32_t id) = 0;
    virtual int32_t insertUser(const UserRecord& user) = 0;
    // The names. False: no such user.
    virtual bool updateUser(const UserRecord& user) = 0;
    // Marks the user removed (the row stays). False: no such user.
    virtual bool removeUser(int32_t id) = 0;
    // IdUser, UserFName, UserLName of the users not removed, by last name, first name, id.
    virtual RecordSetPtr users() = 0;
    // The documents the user has checked out, by name, then id.
    virtual std::vector<IdName> checkedOutDocuments(int32_t idUser) = 0;

    // Categories (folders).
    virtual std::optional<CategoryRecord> category(int32_t id) = 0;
    virtual int32_t insertCategory(const CategoryRecord& category) = 0;
    // Name, description, parent; records category.stamp's change and adds one to the version.
    virtual void updateCategory(const CategoryRecord& category) = 0;
    virtual void deleteCategory(int32_t id) = 0;
    virtual int32_t countCategoryChildren(int32_t id) = 0;  // sub-folders plus documents
    // True when `id` is `ancestor` or lies below it.
    virtual bool isInSubtree(int32_t id, int32_t ancestor) = 0;
    // IdCateg, Name, IdParent: the subtree of `idRoot` (-1: every category), parents first, each
    // level by name, then id; `maxDepth` 0 means no limit.
    virtual RecordSetPtr categories(int32_t idRoot, int32_t maxDepth) = 0;

    // Documents (reports and stored documents).
    virtual std::optional<ReportRecord> report(int32_t id) = 0;
    virtual std::optional<int32_t> documentType(int32_t id) = 0;
    virtual std::optional<int32_t> checkedOutBy(int32_t id) = 0;
    virtual int32_t insertDocument(const ReportRecord& report) = 0;  // id 0: a new id
    // The document row: its own fields and the Excel settings, not columns or data settings;
    // records report.stamp's change and adds one to the version.
    virtual void updateDocument(const ReportRecord& report) = 0;
    virtual void replaceColumns(int32_t idReport, const std::vector<ColumnRecord>& columns) = 0;
    virtual void replaceDataSettings(int32_t idReport,
                                     const std::optional<DataSettingsRecord>& data) = 0;
    // Puts the document in the folder; `deletedFrom` is the folder a document put in the recycle
    // bin came from (0 for none).
    virtual void setDocumentCategory(int32_t id, int32_t idCateg, int32_t deletedFrom) = 0;
    // The folder the document came from into the recycle bin; 0 when none is known (or that
    // folder was deleted since), nothing for an unknown id.
    virtual std::optional<int32_t> deletedFrom(int32_t id) = 0;
    virtual void setDocumentType(int32_t id, int32_t documentType) = 0;
    virtual void setCheckedOutBy(int32_t id, int32_t idUser) = 0;  // 0: checked in
    virtual void deleteDocument(int32_t id) = 0;
    // IdReport, Name, IdCateg, DocumentType, Modified, UserFName, UserLName of the documents in
    // one category (-1: all), by name, then id.
    virtual RecordSetPtr documents(int32_t idCateg) = 0;

    // Earlier versions of a report: a save keeps the state it replaces (every part the save
    // writes, with the stamp of the save that made it) inside its own transaction. They go with
    // the report when it is deleted for good.
    virtual void keepReportVersion(const ReportRecord& replaced) = 0;
    // The kept versions, newest first; each record carries its stamp and every saved part (not
    // the folder, type or check-out, which no save changes).
    virtual std::vector<ReportRecord> reportVersions(int32_t idReport) = 0;
    virtual std::optional<ReportRecord> reportVersion(int32_t idReport, int64_t version) = 0;

    // Links between documents.
    // IdReport, Name, Modified, UserFName, UserLName of the documents linked to `id`.
    virtual RecordSetPtr linkedDocuments(LinkKind kind, int32_t id) = 0;
    // IdReport, Name, IdCateg, UserFName, UserLName, IdDocRelated: every document outside the
    // recycle bin's subtree except `id` itself; IdDocRelated is the linked id or Null.
    virtual RecordSetPtr linkCandidates(LinkKind kind, int32_t id) = 0;
    virtual void replaceLinks(LinkKind kind, int32_t id, const std::vector<int32_t>& linked) = 0;
    virtual void deleteLinks(LinkKind kind, int32_t id, const std::vector<int32_t>& linked) = 0;
    // The documents whose related (or where-used) list holds `id`, by name, then id.
    virtual std::vector<IdName> documentsLinkingTo(LinkKind kind, int32_t id) = 0;

    // Data source catalogue, by name, then id.
    virtual std::vector<DataSourceRecord> dataSources() = 0;
    virtual std::optional<DataSourceRecord> dataSource(int32_t id) = 0;
    virtual int32_t insertDataSource(const DataSourceRecord& ds) = 0;
    // Records ds.stamp's change and adds one to the version. False: no such id.
    virtual bool updateDataSource(const DataSourceRecord& ds) = 0;
    virtual bool deleteDataSource(int32_t id) = 0;  // False: no such id

    // Macro library; lists by name, then id.
    virtual std::vector<IdName> macroCategories() = 0;
    virtual bool macroCategoryExists(int32_t id) = 0;
    virtual int32_t insertMacroCategory(const std::string& name) = 0;
    virtual bool renameMacroCategory(int32_t id, const std::string& name) = 0;
    virtual bool deleteMacroCategory(int32_t id) = 0;
    virtual int32_t countMacros(int32_t idCateg) = 0;
    virtual std::vector<IdName> macros(int32_t idCateg) = 0;  // 0: every macro
    // The same rows kept compactly, for a list that is only handed on.
    virtual IdNameList macroList(int32_t idCateg) = 0;
    virtual int32_t insertMacro(int32_t idCateg, const std::string& name) = 0;
    // idCateg 0 keeps the macro's category. False: no such macro.
    virtual bool updateMacro(int32_t id, const std::string& name, int32_t idCateg) = 0;
    virtual bool deleteMacro(int32_t id) = 0;
    virtual std::optional<std::string> macroText(int32_t id) = 0;
    // Records `change` (who and when) and adds one to the text's version. False: no such macro.
    virtual bool setMacroText(int32_t id, const std::string& text, const RowStamp& change) = 0;
    // Keeps the macro's stored text with its stamp, before a save replaces it.
    virtual void keepMacroTextVersion(int32_t id) = 0;
    // The kept texts, newest first.
    virtual std::vector<MacroTextVersionRecord> macroTextVersions(int32_t id) = 0;
    virtual bool ownerExists(OwnerKind kind, int32_t id) = 0;
    virtual std::vector<IdName> macroReferences(OwnerKind kind, int32_t ownerId) = 0;
    // The reports (or library macros) that reference the macro, by name, then id.
    virtual std::vector<IdName> macroReferrers(OwnerKind kind, int32_t idMacro) = 0;
    virtual void replaceMacroReferences(OwnerKind kind, int32_t ownerId,
                                        const std::vector<int32_t>& macroIds) = 0;

    // Run history. Runs of a report are deleted with it.
    virtual int64_t insertRun(const RunRecord& run) = 0;
    // The heartbeat only. False: no such run.
    virtual bool touchRun(int64_t id, double heartbeat) = 0;
    // State, seconds, rows, sheets, error, warnings count, output path and heartbeat; the
    // warnings replace the run's. False: no such run.
    virtual bool finishRun(const RunRecord& run, const std::vector<RunWarningRecord>& warnings) = 0;
    virtual std::optional<RunRecord> run(int64_t id) = 0;
    // Newest first (start, then id), at most `limit`.
    virtual std::vector<RunRecord> runs(int32_t idReport, int32_t limit) = 0;
    virtual std::vector<RunWarningRecord> runWarnings(int64_t idRun) = 0;

    // The job queue of a shared catalogue. Only where sharedQueue() is true (PostgreSQL) are the
    // others called; the writes run inside the caller's beginWrite() / commit().
    virtual bool sharedQueue() = 0;
    // A new job, queued; idle workers hear of it at commit.
    virtual int64_t insertJob(const JobRecord& job) = 0;
    virtual std::optional<JobRecord> job(int64_t id) = 0;
    // The newest jobs first; `activeOnly`: only queued and running ones.
    virtual std::vector<JobRecord> jobs(int32_t limit, bool activeOnly) = 0;
    // A queued job is cancelled at once; a running one is asked to stop (its worker hears of it
    // at once). The state after, nothing when the job is not queued or running.
    virtual std::optional<JobState> cancelJob(int64_t id) = 0;
    // Takes the first job that is due and whose data source has fewer running jobs than its
    // limit (`defaultSourceLimit` where it has none), passing over rows other workers hold.
    virtual JobClaim claimJob(const std::string& worker, int32_t defaultSourceLimit) = 0;
    // Renews the heartbeat of a job `worker` holds at `attempt`, with the rows written so far;
    // gives whether a cancel was asked, nothing when the job is no longer the worker's.
    virtual std::optional<bool> beatJob(int64_t id, const std::string& worker, int32_t attempt,
                                        int64_t rows) = 0;
    // Records the end (state and result) of a job the worker holds; false when it is no longer
    // its. The asking host hears of it at commit.
    virtual bool finishJob(const JobRecord& job) = 0;
    // Puts a job the worker holds back in the queue without using up an attempt (cancelled
    // instead when a cancel was asked); false when it is no longer its.
    virtual bool giveBackJob(int64_t id, const std::string& worker, int32_t attempt) = 0;
    // Running jobs without a heartbeat for `staleSeconds` go back to the queue while attempts
    // are left, else end failed (cancelled when a cancel was asked); how many.
    virtual int32_t requeueStaleJobs(int32_t staleSeconds) = 0;
    virtual std::optional<int32_t> sourceJobLimit(int32_t idDataSource) = 0;
    virtual void setSourceJobLimit(int32_t idDataSource, std::optional<int32_t> limit) = 0;
    // News of the queue (a job queued, ended or asked to stop) on this store's connection.
    virtual void listenForJobs() = 0;
    // Waits up to `timeout` for news; true when some came.
    virtual bool waitForJobNews(std::chrono::milliseconds timeout) = 0;

    // Rights (rights.h). What this session may do; on a store whose rights are not enforced,
    // every right. Kept for the life of the connection: read again after it is made again, or
    // after refreshRights().
    virtual SessionRights sessionRights() = 0;
    virtual void refreshRights() = 0;
    // Every user not removed, by id, with their login and the groups it is a member of.
    virtual std::vector<UserLogin> userLogins() = 0;
    // Maps the user to a login ("" for none). Enforced: the login must be a login role of the
    // server. A login another user has is refused (invalid value).
    virtual void setUserLogin(int32_t idUser, const std::string& login) = 0;
    // The groups the user's login is a member of (enforced: granted and revoked in the server;
    // otherwise recorded).
    virtual void setUserGroups(int32_t idUser, const std::vector<RightsGroup>& groups) = 0;
    // The folder's own rights (none: the folder above decides), groups first, then logins.
    virtual std::vector<FolderGrant> folderGrants(int32_t idCateg) = 0;
    virtual void replaceFolderGrants(int32_t idCateg, const std::vector<FolderGrant>& grants) = 0;
    // The server's login roles no user is mapped to, by name (none on SQLite).
    virtual std::vector<std::string> unmappedLogins() = 0;
    // Checks the document in whoever has it; false when nobody had it. Enforced: administrators
    // only.
    virtual bool breakCheckOut(int32_t idReport) = 0;
    // Enforces rights from now on (see rights.h): makes the roles, gives the tables to the
    // owner role, and maps `idUser` (0: a new user named after the login) to the login of this
    // session as an administrator. A text saying what was made; raises kNeedsSharedCatalogue on
    // a store that cannot enforce rights.
    virtual std::string enableRights(int32_t idUser) = 0;

    // Catalogue search over the names and descriptions of folders and documents, the SQL and
    // macro texts of reports and the names and texts of library macros: the items in which each
    // term occurs in one of those texts (letters compared without regard to ASCII case), folders
    // first, then documents, then macros, each by name and id; at most `limit` of them. The
    // engines' full-text indexes find them and are kept in step by every write.
    virtual std::vector<SearchRecord> search(const std::vector<std::string>& terms,
                                             int32_t limit) = 0;
};

// Opens a catalogue by address: "sqlite:PATH" (created with its schema when new, migrated when
// older), "sqlite::memory:" (a private catalogue that lives as long as the store) or
// "postgresql://user@host:port/dbname" (a shared catalogue on a PostgreSQL server; the password
// comes from PGPASSWORD or ~/.pgpass, never from the address).
std::shared_ptr<Store> openStore(const std::string& address);

}  // namespace qel
