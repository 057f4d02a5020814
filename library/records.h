#pragma once
// The catalogue's rows as the library reads and writes them. The Store takes and gives these
// records, and the library objects keep theirs as their state, so a field is named once here and
// then only where it is stored (the schema steps, one reader and one writer in sql_store.cpp) and
// where callers reach it (the object's getter and setter).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// A versioned row's last change. `version` is read from the store; `changedBy` and `changedAt`
// are what a write records (the store adds one to the version itself).
struct RowStamp {
    int64_t version = 0;
    int32_t changedBy = 0;  // user id, 0 for nobody
    double changedAt = 0;   // date serial, 0 when not known
};

struct ColumnRecord {
    std::string name;
    std::string colType;
    int32_t width = 0;
    bool hide = false;
    bool autosum = false;
};

struct ExcelRecord {
    std::string macroText;
    std::string reportTitle;
    std::string sheetName;
    std::string fontName = "Arial";
    int16_t fontSize = 10;
    bool gridLines = false;
    bool toolTips = false;
    bool autoFilter = false;
    std::string freezePanes;
    std::string groupCols;
};

// A connection string as the catalogue holds it: a data source's two strings, or a report's copy
// of its data source's string (connectionStringNet unused).
struct ConnectionRow {
    bool reportCopy = false;
    int32_t id = 0;          // the data source's id, or the report's
    int32_t dataSource = 0;  // the data source it names
    std::string connectionString;
    std::string connectionStringNet;
};

struct DataSourceRecord {
    int32_t id = 0;
    std::string name;
    std::string connectionString;
    std::string connectionStringNet;
    std::string description;
    int16_t jet = 0;
    RowStamp stamp;
};

// A report's database part. The data source is the report's own copy of a catalogue entry (id,
// name, connection string and description).
struct DataSettingsRecord {
    bool hasQuery = false;
    std::string sqlString;
    int32_t queryIdReport = 0;
    bool hasDataSource = false;
    DataSourceRecord dataSource;
};

struct ReportRecord {
    int32_t id = 0;
    int32_t idCateg = 0;
    std::string categoryName;
    int32_t documentType = 0;  // 0 report, 1 stored document
    std::string name;
    std::string filePath;
    std::string version;
    std::string description;
    double modified = 0;  // date serial
    int32_t deleteExistingSheets = 0;
    int32_t idStoreDocument = 0;
    std::string exchangeLocation;
    std::string storeInfo;
    int32_t checkedOutBy = 0;  // user id, 0 when nobody has it
    RowStamp stamp;
    ExcelRecord excel;
    std::vector<ColumnRecord> columns;
    std::optional<DataSettingsRecord> data;
};

struct CategoryRecord {
    int32_t id = 0;
    int32_t idParent = 0;  // 0 at the top level
    std::string name;
    std::string description;
    RowStamp stamp;
};

struct IdName {
    int32_t id = 0;
    std::string name;
};

// Id/name rows of a long list that is read once and handed on: the ids in one array and the
// names one after another in one text, so reading 500,000 rows costs three growing arrays rather
// than an object a row.
class IdNameList {
  public:
    void add(int32_t id, std::string_view name) {
        ids_.push_back(id);
        names_.append(name);
        ends_.push_back(names_.size());
    }
    void reserve(size_t rows) {
        ids_.reserve(rows);
        ends_.reserve(rows);
    }
    size_t size() const { return ids_.size(); }
    int32_t id(size_t i) const { return ids_[i]; }
    std::string_view name(size_t i) const {
        const size_t begin = i ? ends_[i - 1] : 0;
        return std::string_view(names_).substr(begin, ends_[i] - begin);
    }

  private:
    std::vector<int32_t> ids_;
    std::vector<size_t> ends_;
    std::string names_;
};

// A macro text as a save left it, with that save's stamp.
struct MacroTextVersionRecord {
    RowStamp stamp;
    std::string text;
};

// What the catalogue search looks in: a folder, a document or a library macro.
enum class ItemKind : uint8_t { Folder = 0, Report = 1, Macro = 2 };

// An item that holds every searched term, with the texts the search looks in (empty where the
// kind has none: a folder's SQL and macro text, a macro's description and SQL).
struct SearchRecord {
    ItemKind kind = ItemKind::Report;
    int32_t id = 0;
    int32_t idParent = 0;  // the folder of a folder or document (0 at the top), a macro's category
    std::string name;
    std::string description;
    std::string sqlText;
    std::string macroText;
};

struct UserRecord {
    int32_t id = 0;
    std::optional<std::string> firstName;
    std::optional<std::string> lastName;
    // A removed user stays as a row, so the documents and changes that name them still read
    // their name; they are no longer listed and nobody can work as them.
    bool removed = false;
};

// One run of a report, as the run history keeps it. A run is written as Running when it starts
// (its own short transaction) and finished at its end; one that never finishes (a killed
// process) is told apart by its process: the host and process id, and a heartbeat the run
// renews while it goes on.
enum class RunState { Running, Done, Failed, Cancelled, DidNotFinish };

struct RunWarningRecord {
    std::string kind;
    std::string firstCell;
    int64_t count = 0;
    std::string text;
};

struct RunRecord {
    int64_t id = 0;
    int32_t idReport = 0;
    int64_t reportRowVersion = 0;
    int32_t idUser = 0;                                      // 0: nobody
    std::optional<std::string> userFirstName, userLastName;  // read only
    double started = 0;                                      // date serial
    double heartbeat = 0;                                    // date serial of the last sign of life
    double seconds = 0;
    int64_t rows = 0;
    int32_t sheets = 0;
    RunState state = RunState::Running;
    int32_t errorCode = 0;
    std::string errorText;
    int32_t warnings = 0;
    std::string outputPath;
    std::string hostName;
    int64_t pid = 0;
};

// A job of the shared catalogue's queue: a report to run on one of the team's workers. A job
// holds no connection string: the worker reads the report and its data source from the
// catalogue when it runs it. Times are the server's (seconds since 1970, UTC).
enum class JobState { Queued, Running, Done, Failed, Cancelled };

struct JobRecord {
    int64_t id = 0;
    int32_t idReport = 0;
    std::string reportName;  // read only
    int64_t reportRowVersion = 0;
    int32_t requestedBy = 0;  // user id, 0: nobody
    double requestedAt = 0;
    double runAfter = 0;
    int32_t priority = 0;
    JobState state = JobState::Queued;
    int32_t attempt = 0;
    int32_t maxAttempts = 3;
    std::string worker;
    double heartbeatAt = 0;  // 0: none yet
    bool cancelRequested = false;
    std::string target;        // the workbook, absolute, in a folder the workers and desktops share
    int32_t idDataSource = 0;  // the data source it counts against while running, 0: none
    int64_t rows = 0;
    int32_t sheets = 0;
    double seconds = 0;
    int32_t warnings = 0;
    int32_t errorCode = 0;
    std::string errorText;  // redacted: never a secret of a connection string
    int64_t idRun = 0;      // its last run's row in the run history, 0: none
    double finishedAt = 0;
    // Progress while running, as the worker last told it.
    int64_t progressRows = 0;
};

// What a worker's claim gives: the job, or why there was none.
struct JobClaim {
    std::optional<JobRecord> job;
    // True when a job was passed over only because another worker was claiming on its data
    // source at that moment: worth trying again at once.
    bool contended = false;
};

}  // namespace qel
