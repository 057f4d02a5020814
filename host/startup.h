#pragma once
// What qeldocprop does before it shows a window: reading its command line, finding and opening
// the catalogue (seeding a new one with the sample), and choosing the user it works as.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/sample_catalogue.h"

namespace qel {
class Application;
class SettingsStore;
}  // namespace qel

namespace qel::host {

struct Options {
    std::string address;  // empty: the default catalogue
    std::optional<int32_t> user;
    std::string screenshotDir;  // empty: no screenshots, the window stays up
    bool help = false;
    // --run ID: runs the report into its workbook without a window, then exits.
    std::optional<int32_t> runReport;
    std::string output;         // --output FILE: the workbook to write instead of the report's
    bool overflowStop = false;  // --overflow stop: more rows than a sheet holds is an error
    bool strict = false;        // --strict: cut or mistyped values are errors
    // The job queue of a shared catalogue, without a window.
    std::optional<int32_t> queueReport;  // --queue ID: queues a run for the team's workers
    int32_t priority = 0;                // --priority N: with --queue, higher runs first
    bool wait = false;                   // --wait: with --queue, until the job ends
    bool listJobs = false;               // --jobs: lists the jobs and their states
    std::optional<int64_t> cancelJob;    // --cancel-job ID
    // --job-limit SOURCE=N: how many jobs of a data source may run at once (0: the default).
    std::optional<std::pair<int32_t, int32_t>> jobLimit;
    bool asksQueue() const { return queueReport || listJobs || cancelJob || jobLimit; }
    // The catalogue's users without a window: --users lists them, --add-user NAME adds one,
    // --rename-user ID NAME and --remove-user ID change one. NAME is "First Last" (see
    // splitUserName in user_admin.h).
    enum class UserAction { None, List, Add, Rename, Remove, EnableRights };
    UserAction userAction = UserAction::None;
    int32_t userId = 0;
    std::string userName;
};

// Reads the arguments after the program name. A wrong one raises std::invalid_argument with a
// message for the person.
Options parseOptions(const std::vector<std::string>& args);
std::string usage();
// Reads `args` into `options`. Gives nothing when the program goes on with them, else its exit
// code after saying a wrong argument with the usage on stderr (2) or the usage for --help on
// stdout (0).
std::optional<int> readOptions(const std::vector<std::string>& args, Options& options);
// For a command without a window, inside its catch: says the exception being handled on `err` as
// "qeldocprop: WHY" (a qel::Error's description, another exception's text) and gives the
// qel::Error's number, 0 for another exception.
int32_t sayFailure(std::FILE* err);

// $XDG_DATA_HOME/qeldocprop/catalogue.db, with ~/.local/share when XDG_DATA_HOME is unset or
// not absolute.
std::string defaultCataloguePath();

struct OpenedCatalogue {
    std::shared_ptr<Application> app;
    std::optional<SampleCatalogue> sample;  // set when the catalogue was created just now
};

// Opens the catalogue at `address` ("sqlite:PATH" or "postgresql://..."). An SQLite file that
// does not exist yet is created with its folder and seeded with the sample; the seeding is done
// in a file beside it that is renamed into place at the end, so an interrupted first start
// leaves no half-seeded catalogue behind. Errors are raised as qel::Error.
OpenedCatalogue openCatalogue(const std::string& address);

// The catalogue's users: id and "First Last", in the library's order.
std::vector<std::pair<int32_t, std::string>> catalogueUsers(Application& app);

// The user to work as: the one given on the command line (which must exist: an unknown id
// raises qel::Error), else the one remembered in the settings when the catalogue still has
// them, else nothing (the caller asks the person, or takes the only user there is). Where rights
// are enforced, the user the session's login is mapped to; a login without one, or another user
// on the command line, raises qel::Error saying so.
std::optional<int32_t> chosenUser(Application& app, SettingsStore& settings,
                                  std::optional<int32_t> fromCommandLine);
void rememberUser(SettingsStore& settings, int32_t idUser);

// The code pages a person can choose for imported and exported text files, with the name shown
// for each; the first is the default.
struct CodePageChoice {
    const char* codePage;
    const char* label;
};
const std::vector<CodePageChoice>& codePageChoices();

// The code page of text files: `fromVariable` (QELDOCPROP_CODEPAGE) when it names a code page
// this system knows, else the one the person chose in the window when it is still known, else
// `fallback`.
std::string chosenCodePage(SettingsStore& settings, const char* fromVariable,
                           const std::string& fallback);
// Remembers the person's choice; a code page this system does not know raises Error 5.
void rememberCodePage(SettingsStore& settings, const std::string& codePage);

// Where the user and the code page are remembered in the settings store.
inline constexpr const char* kSettingsApp = "QELDocProp";
inline constexpr const char* kSettingsSection = "Host";
inline constexpr const char* kUserKey = "IdUser";
inline constexpr const char* kCodePageKey = "CodePage";
// Where data-source passwords are kept: file, secret-service, prompt; blank chooses by the session.
inline constexpr const char* kCredentialsStoreKey = "CredentialsStore";
inline constexpr const char* kCodePageVariable = "QELDOCPROP_CODEPAGE";

}  // namespace qel::host
