#pragma once
// The report library's application object: one per catalogue, shared by the panel and every
// dialog. Objects it hands out keep the catalogue alive, so their Save and Delete work after the
// application object is gone.
//
// Decisions the callers can rely on:
// - Links. Related and where-used are two independent, directed link sets: A's related documents
//   and A's where-used documents are separate lists, and neither changes the lists of the linked
//   documents. Save...Documents replaces the whole set of the given document with the given ids;
//   Delete...Documents removes the given ids and ignores ids that are not linked. A document is
//   never linked to itself, and the picker's list (AllReports True) leaves it out, together with
//   everything in the recycle bin (category 2) and below it. A document moved to the recycle bin
//   keeps its links; saving the picker's set drops them, since the picker cannot offer it.
//   Deleting a document for good removes every link from and to it.
// - Recycle bin. A document moved there (DeleteReport, or MoveReport from outside it) remembers
//   the folder it came from; RestoreReport puts it back there, or in the root when that folder
//   was deleted since or lies in the recycle bin itself. EmptyRecycleBin deletes for good what
//   the bin holds, except documents checked out by another user (and the folders holding them).
// - Users are removed by a mark, never their row: documents and changes keep naming them, and
//   a removed user is no longer listed and cannot be worked as. A user who still has documents
//   checked out, and the current user, cannot be removed (an error says why).
// - Macros. DeleteMacro removes the macro, its text, its own references and every reference that
//   points at it, from reports and from other macros, in one transaction: no reference is left
//   pointing at nothing, and the owners' lists simply no longer show it.
//   DeleteMacroCategory refuses (False) while the category holds macros.
// - The current user. IdCurrentUser is 0 until the host sets it; 0 is nobody, so while it is 0
//   every checked-out document counts as locked. IsReportLocked is True exactly when the document
//   is checked out by a user other than the current user. Saving a locked report is refused with
//   an error (not False), so the person learns why.
// - GetReport and GetCategory give nothing for an unknown id when the flag is False; with True
//   they raise "not found" instead.
// - Every text the library stores must be valid UTF-8. SQL and macro texts may hold up to
//   kMaxLongText bytes (16 MiB), every other text kMaxShortText (64 KiB); longer ones are refused.
//   Names (reports, folders, data sources, macros, macro categories) must not contain "#$#".
// - No lost update. Reports, folders, data sources and macro texts carry a version. An object
//   remembers the version it was read at (GetMacroText: the application remembers it per macro);
//   its save, inside the save's transaction, compares it with the stored one and refuses with the
//   "changed" error (liberr::kChanged), naming who changed it and when, if someone saved since.
//   A successful save moves the object to the new version, so saving it again works. Renaming or
//   moving a folder counts as a change of it; check-out, links and moves of documents do not
//   change a report's version.
// - Check-out and every read-then-write decision run on a row locked for the transaction
//   (Store::lockRow), so two users checking out at once end with exactly one owner, and two
//   replacements of one link or reference set give one of the sets whole.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/collection.h"
#include "library/credential_store.h"
#include "library/data_settings.h"
#include "library/excel_settings.h"
#include "library/history.h"
#include "library/launcher.h"
#include "library/library_error.h"
#include "library/recordset.h"
#include "library/report.h"
#include "library/rights.h"
#include "library/search.h"
#include "library/store.h"

namespace qel {

struct Catalogue;

class Application {
  public:
    // A launcher of nothing uses the desktop's (xdg-open).
    explicit Application(std::shared_ptr<Store> store,
                         std::shared_ptr<Launcher> launcher = nullptr);
    // Opens the catalogue at an address ("sqlite:PATH", "sqlite::memory:",
    // "postgresql://user@host:port/dbname").
    static std::shared_ptr<Application> open(const std::string& address,
                                             std::shared_ptr<Launcher> launcher = nullptr);
    ~Application();

    // Blank objects, not yet in the catalogue.
    std::shared_ptr<Report> NewReport() const;
    std::shared_ptr<Category> NewCategory() const;
    std::shared_ptr<qel::DataSettings> NewDataSettings() const;
    std::shared_ptr<qel::Query> NewQuery() const;
    std::shared_ptr<qel::DataSource> NewDataSource() const;
    std::shared_ptr<ColumnList> NewColumnList() const;

    // Documents and folders.
    std::shared_ptr<Report> GetReport(int32_t idReport, bool mustExist);
    std::shared_ptr<Category> GetCategory(int32_t idCateg, bool mustExist);
    // 0 report, 1 stored document; an unknown id raises "not found".
    int32_t GetDocumentType(int32_t idReport);
    // False for an unknown id (nobody has it checked out).
    bool IsReportLocked(int32_t idReport);

    // Opens a workbook for the person: an empty path raises "nothing to open", a missing file
    // error 53.
    void OpenReportFile(const std::string& path);
    // Writes a new, empty workbook (one empty sheet) at the path, replacing a file there.
    void CreateReportTemplate(const std::string& path);

    // 2 Exchange document store, 3 file server, anything else no store. A catalogue setting.
    int32_t StorageMode();
    void setStorageMode(int32_t mode);
    // The user on whose behalf documents are opened, checked out and saved; 0 (nobody) at start.
    // A user id the catalogue does not know raises "not found".
    int32_t IdCurrentUser() const;
    void setIdCurrentUser(int32_t idUser);

    // Empty, or the one message for the person after this Application moved the passwords of
    // an older catalogue out of it into the person's credential store (or could not).
    const std::string& SecretsNote() const { return secretsNote_; }
    // Where this person's secrets for a data source are kept in their store: under the data
    // source's id (for a report's copy of no catalogue entry, `idReport`'s own) and the user name
    // `connection` logs in as.
    CredentialKey CredentialKeyOf(int32_t idDataSource, const std::string& connection,
                                  int32_t idReport = 0) const;

    // Data source catalogue, by name, then id. Each entry's strings carry this person's own
    // secrets, from their credential store; the catalogue holds none.
    std::vector<std::shared_ptr<qel::DataSource>> DataSources();
    std::shared_ptr<qel::DataSource> GetDataSource(int32_t idDataSource);

    // Links. With allReports False: IdReport, Name, Modified, UserFName, UserLName of the linked
    // documents, by name, then id (an unknown id has none). With True: IdReport, Name, IdCateg,
    // UserFName, UserLName, IdDocRelated of every document that can be linked.
    RecordSetPtr GetRelatedDocuments(int32_t idReport, bool allReports);
    RecordSetPtr GetWhereUsedDocuments(int32_t idReport, bool allReports);
    // `documents` holds document ids; an unknown owner or a value that is no id raises an error.
    void DeleteRelatedDocuments(int32_t idReport, const Collection& documents);
    void DeleteWhereUsedDocuments(int32_t idReport, const Collection& documents);
    void SaveRelatedDocuments(const Collection& documents, int32_t idReport);
    void SaveWhereUsedDocuments(const Collection& documents, int32_t idReport);

    // IdCateg, Name, IdParent, parents before children. `idRoot` -1 gives every category, an id
    // that folder's subtree; `maxDepth` 0 no limit (1: the root level only); `reserved` must be 0.
    RecordSetPtr GetCategories(int32_t idRoot, int32_t maxDepth, int32_t reserved);

    // Macro library. Lists are packed "id#$#name" strings, by name, then id, without keys.
    // Owner codes: "r" a report, "m" a library macro.
    Collection GetMacroReferences(int32_t ownerId, const std::string& ownerCode);
    // Replaces the owner's references with the macro ids that are the items of `macroIds`.
    void SaveMacroReferences(int32_t ownerId, const Collection& macroIds,
                             const std::string& ownerCode);
    Collection GetMacroCategories();
    Collection GetMacros(int32_t idCateg);  // 0: every macro
    // The same two lists as typed rows, in the same order, for the windows that list them.
    std::vector<IdName> MacroCategoryRows();
    std::vector<IdName> MacroRows(int32_t idCateg);  // 0: every macro
    // Id 0 creates and gives the new id; an id renames and gives the id back.
    int32_t SaveMacroCategory(const std::string& name, int32_t idCateg);
    bool DeleteMacroCategory(int32_t idCateg);
    // Id 0 creates the macro in `idCateg`; an id renames it and, unless `idCateg` is 0, moves it.
    int32_t SaveMacro(const std::string& name, int32_t idCateg, int32_t idMacro);
    bool DeleteMacro(int32_t idMacro);
    std::string GetMacroText(int32_t idMacro);
    bool SaveMacroText(int32_t idMacro, const std::string& text);

    // History. The versions of a report (or a macro text), newest first: the stored one, marked
    // current, then every kept one; an unknown id raises "not found".
    std::vector<ReportVersion> GetReportHistory(int32_t idReport);
    std::vector<MacroTextVersion> GetMacroTextHistory(int32_t idMacro);
    // Saves kept version `version` as the report's (or text's) newest version, based on
    // `basedOnVersion`, the version the person saw as current: a save by someone else since
    // then is refused with the "changed" error, and so is a report checked out by another user.
    // A version that is not kept raises "not found". The restored report's change time is now.
    void RestoreReportVersion(int32_t idReport, int64_t version, int64_t basedOnVersion);
    void RestoreMacroTextVersion(int32_t idMacro, int64_t version, int64_t basedOnVersion);

    // Catalogue search: the places where the items holding every term of `text` matched (see
    // searchTerms and Store::search), at most `maxItems` items, folders first, then documents,
    // then macros, each by name. An empty text finds nothing; bad text raises an error.
    std::vector<SearchHit> Search(const std::string& text, int32_t maxItems = 500);

    // Administration for the host.
    int32_t CreateCategory(int32_t idParent, const std::string& name,
                           const std::string& description = "");
    void RenameCategory(int32_t idCateg, const std::string& name);
    // Refuses (error) to move a folder below itself or to move categories 1 and 2.
    void MoveCategory(int32_t idCateg, int32_t idNewParent);
    // False while the folder holds folders or documents; categories 1 and 2 raise an error.
    bool DeleteCategory(int32_t idCateg);
    // A new document of type 0 (report) or 1 (stored document), changed now.
    int32_t CreateReport(int32_t idCateg, const std::string& name, int32_t documentType);
    void SetDocumentType(int32_t idReport, int32_t documentType);
    void MoveReport(int32_t idReport, int32_t idCateg);
    // Moves the document to the recycle bin; one already there is deleted for good, with its
    // links and macro references. False when it is checked out by another user.
    bool DeleteReport(int32_t idReport);
    // Takes a document out of the recycle bin (see the top): gives the folder it is in now, 0
    // when it is checked out by another user. One that is not in the bin raises an error.
    int32_t RestoreReport(int32_t idReport);
    struct EmptiedBin {
        int32_t deleted = 0;  // documents and folders deleted for good
        int32_t kept = 0;     // documents checked out by another user, left in the bin
    };
    EmptiedBin EmptyRecycleBin();
    // What would lose a link if the document went: the documents that list it as related, and
    // those that list it as where-used, each by name. An unknown id raises "not found".
    struct LinksTo {
        std::vector<IdName> related;
        std::vector<IdName> whereUsed;
    };
    LinksTo GetLinksTo(int32_t idReport);
    // The reports and the library macros that reference the macro, each by name.
    struct MacroUsers {
        std::vector<IdName> reports;
        std::vector<IdName> macros;
    };
    MacroUsers GetMacroUsers(int32_t idMacro);
    // By the current user (who must be set). False when another user has it.
    bool CheckOut(int32_t idReport);
    // False when another user has it; True also when nobody had it.
    bool CheckIn(int32_t idReport);
    // The user who has the document checked out, 0 when nobody.
    int32_t CheckedOutBy(int32_t idReport);
    // A user needs a first or a last name.
    int32_t CreateUser(const std::optional<std::string>& firstName,
                       const std::optional<std::string>& lastName);
    void RenameUser(int32_t idUser, const std::optional<std::string>& firstName,
                    const std::optional<std::string>& lastName);
    // Removes the user (see the top); raises an error for an unknown or removed user, the
    // current user and a user who still has documents checked out (naming them).
    void RemoveUser(int32_t idUser);
    // IdUser, UserFName, UserLName of the users not removed.
    RecordSetPtr GetUsers();
    // IdReport, Name, IdCateg, DocumentType, Modified, UserFName, UserLName; idCateg -1 for all.
    RecordSetPtr GetDocuments(int32_t idCateg);

    // Run history. StartRun records a run of the report's stored version `reportRowVersion`
    // as running, by the current user on this host and process, in a transaction of its own,
    // and gives it as recorded (its id and start); TouchRun renews its heartbeat while it goes
    // on; FinishRun records how it ended (`run.state`, seconds, rows, sheets, error, output
    // path) with its warnings. Error texts are kept to the short limit and made valid UTF-8
    // rather than refused, since they come from databases and drivers.
    RunRecord StartRun(int32_t idReport, int64_t reportRowVersion, const std::string& outputPath);
    void TouchRun(int64_t idRun);
    void FinishRun(const RunRecord& run, const std::vector<RunWarningRecord>& warnings);
    // The runs of a report, newest first, at most `maxRuns`. A run still recorded as running
    // whose process is gone (this process: a run it finished, or tried to; another process of
    // this host: no such process; another host: no heartbeat for kRunHeartbeatLimitMinutes)
    // reads DidNotFinish.
    std::vector<RunRecord> GetRunHistory(int32_t idReport, int32_t maxRuns = 200);
    RunRecord GetRun(int64_t idRun);  // "not found" for an unknown id
    std::vector<RunWarningRecord> GetRunWarnings(int64_t idRun);
    static constexpr int32_t kRunHeartbeatLimitMinutes = 15;
    // The heartbeat's clock: UTC as a date serial, so that hosts in other time zones compare.
    static double utcSerial();

    // The job queue of a shared catalogue (PostgreSQL): reports run by the team's workers
    // (job_queue.cpp). On any other catalogue each of these raises kNeedsSharedCatalogue.
    bool HasJobQueue();
    // Queues a run of the stored report into `target` (absolute; the caller checked it as a run
    // would), asked by the current user; its id.
    int64_t QueueReport(int32_t idReport, const std::string& target, int32_t priority = 0,
                        int32_t maxAttempts = 3);
    JobRecord GetJob(int64_t idJob);  // "not found" for an unknown id
    // The newest jobs first, at most `maxJobs`; `activeOnly`: only queued and running ones.
    std::vector<JobRecord> GetJobs(int32_t maxJobs = 200, bool activeOnly = false);
    // A queued job ends cancelled at once; a running one is asked to stop, which its worker
    // hears at once. The state after (Cancelled or Running); "not found" for an unknown id,
    // kInvalidValue for a job that has ended already.
    JobState CancelJob(int64_t idJob);
    // What a worker does. ClaimJob takes the next due job whose data source has room, as
    // `worker`; BeatJob renews its heartbeat with the rows written so far and gives whether a
    // cancel was asked (nothing: the job is no longer this worker's); FinishJob records its end
    // (state, result) and GiveBackJob puts it back, both false when it is no longer the
    // worker's; RequeueStaleJobs deals with jobs whose worker stopped giving a heartbeat.
    JobClaim ClaimJob(const std::string& worker);
    std::optional<bool> BeatJob(const JobRecord& job, int64_t rows);
    bool FinishJob(const JobRecord& job);
    bool GiveBackJob(const JobRecord& job);
    int32_t RequeueStaleJobs(int32_t staleSeconds = kJobHeartbeatLimitSeconds);
    // How many jobs of a data source may run at once: its own setting, else the default.
    int32_t GetSourceJobLimit(int32_t idDataSource);
    // 0 sets it back to the default.
    void SetSourceJobLimit(int32_t idDataSource, int32_t limit);
    // News of the queue on this application's connection: a job queued, ended, or asked to stop.
    void ListenForJobs();
    bool WaitForJobNews(std::chrono::milliseconds timeout);
    static constexpr int32_t kDefaultSourceJobLimit = 4;
    static constexpr int32_t kJobHeartbeatLimitSeconds = 60;

    // Rights (library/rights.h). What this session may do, as read when the catalogue was
    // opened (again after its connection was made again); RefreshRights reads it now. Where
    // rights are enforced the current user is the one mapped to the session's login, set when
    // the catalogue is opened and by RefreshRights, and setIdCurrentUser refuses any other.
    // On SQLite, and before rights are enforced, every right is held.
    SessionRights Rights();
    SessionRights RefreshRights();
    // The administration of rights (the Users window). Where rights are enforced, only an
    // administrator may change them (kNotAllowed otherwise); on SQLite they are recorded.
    // Every user not removed, by id, with their login and groups.
    std::vector<UserLogin> GetUserLogins();
    // The server's login roles no user is mapped to yet, by name (none on SQLite).
    std::vector<std::string> GetUnmappedLogins();
    // Maps a user to a login ("" for none). Where rights are enforced, the login must be one
    // of the server's login roles; a login mapped to another user is refused.
    void SetUserLogin(int32_t idUser, const std::string& login);
    // A new user for a login (which must exist where rights are enforced); its id.
    int32_t CreateUserForLogin(const std::string& login,
                               const std::optional<std::string>& firstName,
                               const std::optional<std::string>& lastName);
    // Makes the user's login a member of exactly these groups (enforced: granted and revoked
    // in the server, which needs the user to have a login).
    void SetUserGroups(int32_t idUser, const std::vector<RightsGroup>& groups);
    // The folder's own rights; none: the folder above decides. An unknown folder: "not found".
    std::vector<FolderGrant> GetFolderRights(int32_t idCateg);
    // Replaces the folder's own rights; an empty list lets the folder above decide again.
    void SetFolderRights(int32_t idCateg, const std::vector<FolderGrant>& grants);
    // Checks the document in, whoever has it (administrators); false when nobody had it.
    bool BreakCheckOut(int32_t idReport);
    // Enforces rights in this shared catalogue from now on, run by the login that owns its
    // tables (see rights.h): the current user (or, with none, a new user named after the login)
    // becomes its administrator. The text says what was made. On SQLite: kNeedsSharedCatalogue.
    std::string EnableRights();

    const std::shared_ptr<Store>& store() const;

  private:
    void saveMacroText(int32_t idMacro, const std::string& text, int64_t readVersion);
    std::string moveSecretsOut();
    DataSourceRecord withSecrets(DataSourceRecord r) const;

    std::shared_ptr<Catalogue> catalogue_;
    std::string secretsNote_;
};

}  // namespace qel
