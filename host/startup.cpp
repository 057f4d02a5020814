/*
 * Turns the command line into an Options, opens or creates the catalogue, and settles which user
 * and which code page the program works with. Parsing needs neither the catalogue nor the
 * settings, so wrong arguments are refused before anything is opened. The Application that
 * openCatalogue gives is what catalogueUsers and chosenUser then ask. The user and the code page
 * each have one function that chooses and one that remembers, meeting in the settings store under
 * the keys in the header. Choosing never saves, so a choice lasts only when the caller also calls
 * the remembering function.
 */
#include "host/startup.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "library/application.h"
#include "library/catalogue_address.h"
#include "toolkit/command_line.h"
#include "toolkit/error.h"
#include "toolkit/settings.h"
#include "toolkit/textfile.h"

namespace qel::host {

namespace fs = std::filesystem;

namespace {

// Reads a number that must lie in 1 to 2147483647. The range is checked on the long long before
// the cast, so "2147483648" is refused instead of wrapping to a negative id. `what` opens the
// message, so it should name the option or setting the text came from.
int32_t parseId(const std::string& text, const std::string& what) {
    const std::optional<long long> v = wholeNumber(text);
    if (!v || *v <= 0 || *v > INT32_MAX)
        throw std::invalid_argument(what + " must be a positive whole number, not '" + text + "'");
    return static_cast<int32_t>(*v);
}

}  // namespace

// Builds the text at each call, because the default catalogue's path in it depends on the
// environment.
std::string usage() {
    return "Usage: qeldocprop [CATALOGUE] [--user ID] [--screenshot DIR]\n"
           "       qeldocprop [CATALOGUE] --users | --add-user NAME | --rename-user ID NAME |"
           " --remove-user ID | --enable-rights\n"
           "       qeldocprop [CATALOGUE] [--user ID] --run ID [--output FILE] [--overflow stop]"
           " [--strict]\n"
           "       qeldocprop CATALOGUE [--user ID] --queue ID [--output FILE] [--priority N]"
           " [--wait]\n"
           "       qeldocprop CATALOGUE --jobs | --cancel-job ID | --job-limit SOURCE=N\n"
           "\n"
           "  CATALOGUE        sqlite:PATH or postgresql://... (default: sqlite:" +
           defaultCataloguePath() +
           ")\n"
           "                   a new SQLite catalogue is created with a sample\n"
           "  --user ID        work as the catalogue user with this id (remembered)\n"
           "  --screenshot DIR save pictures of the main window and the dialogs in DIR, then exit\n"
           "  --run ID         run the report with this id into its workbook, without a window\n"
           "  --output FILE    with --run: write FILE instead of the report's workbook\n"
           "  --overflow stop  with --run: fail instead of going on in new sheets past 1,048,576"
           " rows\n"
           "  --strict         with --run: cut, mistyped or invalid values fail the run\n"
           "  --users          list the catalogue's users (id and name), without a window\n"
           "  --add-user NAME  add a user named NAME (\"First Last\"), without a window\n"
           "  --rename-user ID NAME\n"
           "                   give the user with this id the name NAME\n"
           "  --remove-user ID remove the user with this id (refused while they have documents\n"
           "                   checked out)\n"
           "On a shared catalogue (PostgreSQL):\n"
           "  --enable-rights  have the server enforce rights from now on (run once by the login\n"
           "                   that owns the catalogue's tables, which becomes its administrator\n"
           "                   as the --user given, or as a new user named after the login)\n"
           "For the team's workers (qeldocprop-worker), on a shared catalogue:\n"
           "  --queue ID       queue a run of the report with this id; prints the job's id\n"
           "                   (--output FILE: the workbook, in a folder the workers share)\n"
           "  --priority N     with --queue: jobs of higher priority run first (default 0)\n"
           "  --wait           with --queue: wait until the job ends and print its result\n"
           "  --jobs           list the jobs and their states, newest first\n"
           "  --cancel-job ID  cancel a queued or running job\n"
           "  --job-limit SOURCE=N  at most N running jobs on the data source with this id\n"
           "                   (0: the default)\n"
           "  --help           show this text\n";
}

// Takes the arguments one by one, each branch drawing the values its option needs from the same
// CommandLine. Combinations are checked only after the loop, so the order of the options does not
// matter. A repeated option such as --run keeps its last value, while a second user command is
// refused.
Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    for (CommandLine line(args); line.next();) {
        const std::string& a = line.arg();
        if (line.is("--help") || line.is("-h")) {
            o.help = true;
        } else if (line.is("--user", CommandLine::kOrJoined)) {
            o.user = parseId(line.value(), "--user");
        } else if (line.is("--screenshot", CommandLine::kOrJoined)) {
            o.screenshotDir = line.value();
            if (o.screenshotDir.empty()) throw std::invalid_argument("--screenshot needs a folder");
        } else if (line.is("--run")) {
            o.runReport = parseId(line.value(), "--run");
        } else if (line.is("--output")) {
            o.output = line.value();
            if (o.output.empty()) throw std::invalid_argument("--output needs a file");
        } else if (line.is("--overflow")) {
            std::string v = line.value();
            if (v != "stop" && v != "continue")
                throw std::invalid_argument("--overflow is stop or continue, not '" + v + "'");
            o.overflowStop = v == "stop";
        } else if (line.is("--strict")) {
            o.strict = true;
        } else if (line.is("--queue")) {
            o.queueReport = parseId(line.value(), "--queue");
        } else if (line.is("--priority")) {
            const std::string v = line.value();
            const std::optional<long long> n = wholeNumber(v);
            // The range is checked before the value is narrowed to int32_t. A negative priority
            // ranks a run below the default 0, as higher priorities run first.
            if (!n || *n < -1000 || *n > 1000)
                throw std::invalid_argument(
                    "--priority is a whole number from -1000 to 1000, not '" + v + "'");
            o.priority = static_cast<int32_t>(*n);
        } else if (line.is("--wait")) {
            o.wait = true;
        } else if (line.is("--jobs")) {
            o.listJobs = true;
        } else if (line.is("--cancel-job")) {
            o.cancelJob = parseId(line.value(), "--cancel-job");
        } else if (line.is("--job-limit")) {
            const std::string v = line.value();
            // Splits at the first equals sign: "3=5" gives data source 3 and the number 5.
            const size_t eq = v.find('=');
            if (eq == std::string::npos)
                throw std::invalid_argument("--job-limit is SOURCE=N, not '" + v + "'");
            const std::string n = v.substr(eq + 1);
            // A number of 0 is valid here and stands for the default limit, but parseId refuses 0,
            // so "3=0" must be recognised before parseId sees the number.
            o.jobLimit = {parseId(v.substr(0, eq), "--job-limit's data source"),
                          n == "0" ? 0 : parseId(n, "--job-limit's number")};
        } else if (line.is("--users") || line.is("--add-user") || line.is("--rename-user") ||
                   line.is("--remove-user") || line.is("--enable-rights")) {
            // Also refuses the same command given twice, because an Options holds one action with
            // one id and one name.
            if (o.userAction != Options::UserAction::None)
                throw std::invalid_argument("one user command at a time, not also " + a);
            if (a == "--users") {
                o.userAction = Options::UserAction::List;
            } else if (a == "--enable-rights") {
                o.userAction = Options::UserAction::EnableRights;
            } else if (a == "--add-user") {
                o.userAction = Options::UserAction::Add;
                o.userName = line.value();
            } else if (a == "--rename-user") {
                o.userAction = Options::UserAction::Rename;
                // The id must be drawn before the name: --rename-user 7 "First Last" gives userId
                // 7 and userName "First Last".
                o.userId = parseId(line.value(), a);
                o.userName = line.value();
            } else {
                o.userAction = Options::UserAction::Remove;
                o.userId = parseId(line.value(), a);
            }
            // An empty name fails here as well as one made of spaces and tabs, since neither has a
            // character outside that set.
            if ((a == "--add-user" || a == "--rename-user") &&
                o.userName.find_first_not_of(" \t") == std::string::npos)
                throw std::invalid_argument(a + " needs a name");
        } else if (line.isOption()) {
            // Tested before the plain arguments, so that a mistyped option is not taken for the
            // catalogue's address.
            line.unknown();
        } else if (!o.address.empty()) {
            // The address is put in its display form for the message, as it may hold a password.
            throw std::invalid_argument("only one catalogue can be opened, not also " +
                                        shownCatalogueAddress(a));
        } else {
            o.address = a;
        }
    }
    // Counts the different commands given, not how often each was given; an optional counts as
    // soon as it is set.
    const int commands = (o.runReport ? 1 : 0) + (o.queueReport ? 1 : 0) + (o.listJobs ? 1 : 0) +
                         (o.cancelJob ? 1 : 0) + (o.jobLimit ? 1 : 0);
    if (commands > 1)
        throw std::invalid_argument(
            "--run, --queue, --jobs, --cancel-job and --job-limit go one at a time");
    if (!o.runReport && !o.queueReport && !o.output.empty())
        throw std::invalid_argument("--output goes with --run or --queue");
    if (!o.runReport && (o.overflowStop || o.strict))
        throw std::invalid_argument("--overflow and --strict go with --run");
    if (!o.queueReport && (o.wait || o.priority != 0))
        throw std::invalid_argument("--priority and --wait go with --queue");
    // Screenshots need the windows, which the job commands do without.
    if (o.asksQueue() && !o.screenshotDir.empty())
        throw std::invalid_argument("the job commands and --screenshot cannot go together");
    if (o.runReport && !o.screenshotDir.empty())
        throw std::invalid_argument("--run and --screenshot cannot go together");
    if (o.userAction != Options::UserAction::None &&
        (o.runReport || o.asksQueue() || !o.screenshotDir.empty()))
        throw std::invalid_argument(
            "the user commands go with neither --run, the job commands nor --screenshot");
    return o;
}

// Hands readCommandLine the parsing as a callback whose result says whether help was asked for.
// `options` is assigned only once parseOptions has returned, so a wrong argument leaves the
// caller's options as they were.
std::optional<int> readOptions(const std::vector<std::string>& args, Options& options) {
    return readCommandLine("qeldocprop", usage, [&] {
        options = parseOptions(args);
        return options.help;
    });
}

// Rethrows the exception being handled to find its type, so it must be called inside a catch
// block: with no exception in flight, the bare throw ends the program. The 0 for a plain exception
// means only that it carries no number, not that the command succeeded. An exception of neither
// type passes on to the caller.
int32_t sayFailure(std::FILE* err) {
    try {
        throw;
    } catch (const Error& e) {
        std::fprintf(err, "qeldocprop: %s\n", e.Description().c_str());
        return e.Number();
    } catch (const std::exception& e) {
        std::fprintf(err, "qeldocprop: %s\n", e.what());
        return 0;
    }
}

// An empty variable counts as unset. With HOME=/home/me and no XDG_DATA_HOME the result is
// /home/me/.local/share/qeldocprop/catalogue.db; without HOME either, the path is relative to the
// current folder. Nothing is created here.
std::string defaultCataloguePath() {
    fs::path base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && fs::path(xdg).is_absolute()) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home && *home ? home : ".") / ".local" / "share";
    }
    return (base / "qeldocprop" / "catalogue.db").string();
}

// A missing SQLite file takes two stages: it is created, seeded and closed under a working name,
// then opened under its real name by the same call that serves every other address.
OpenedCatalogue openCatalogue(const std::string& address) {
    OpenedCatalogue out;
    const std::string prefix = "sqlite:";
    // An in-memory catalogue has no file to look for, so it skips the creation, as PostgreSQL
    // addresses do. For "sqlite:/data/team.db" the path is /data/team.db.
    if (address.rfind(prefix, 0) == 0 && address != "sqlite::memory:") {
        fs::path path = address.substr(prefix.size());
        if (!path.empty() && !fs::exists(path)) {
            std::error_code ec;
            // A bare name such as team.db has no parent and needs no folder. A folder that exists
            // already is not an error, so ec is set only when creating one failed.
            if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
            if (ec)
                throw Error(err::kPathNotFound,
                            "The folder " + path.parent_path().string() +
                                " could not be created: " + ec.message(),
                            "qeldocprop");
            // The working file lies in the same folder, team.db.new beside team.db, so the rename
            // need not move data between file systems. A leftover from an interrupted start is
            // removed first, or the sample would be seeded on top of it.
            fs::path fresh = path;
            fresh += ".new";
            fs::remove(fresh, ec);
            {
                // `app` lives only in this block, so that its hold on the store ends before the
                // rename; keep no copy of the pointer beyond it.
                auto app = Application::open(prefix + fresh.string());
                // For /data/team.db the sample gets the folder /data and the name team; for a bare
                // team.db the folder is ".".
                out.sample = seedSample(
                    *app,
                    path.parent_path().empty() ? std::string(".") : path.parent_path().string(),
                    path.stem().string());
            }
            // The store is closed now; only a finished catalogue takes the real name.
            fs::rename(fresh, path, ec);
            // After a failed rename the seeded file stays under its working name, and the next
            // start removes it and seeds afresh.
            if (ec)
                throw Error(err::kFileAccess,
                            "The new catalogue could not be put in place at " + path.string() +
                                ": " + ec.message(),
                            "qeldocprop");
        }
    }
    try {
        out.app = Application::open(address);
    } catch (const Error& e) {
        // The library names the address it could not open; a password in it stays hidden.
        std::string text = e.Description();
        const std::string shown = shownCatalogueAddress(address);
        // The search goes on behind each replacement. When the shown form equals or contains the
        // address, searching from the same place would find it again and never end. An empty
        // address is skipped because it would match everywhere.
        for (size_t p = 0; !address.empty() && (p = text.find(address, p)) != std::string::npos;
             p += shown.size())
            text.replace(p, address.size(), shown);
        // Only the text changes; number, source and help reference are carried over, so callers
        // can still tell errors apart by number.
        throw Error(e.Number(), text, e.Source(), e.HelpFile(), e.HelpContext());
    }
    return out;
}

// Joins first and last name with a space. When one of them is null or empty the other stands
// alone, without a stray space; when both are, the user is still listed, with an empty name.
std::vector<std::pair<int32_t, std::string>> catalogueUsers(Application& app) {
    std::vector<std::pair<int32_t, std::string>> users;
    RecordSetPtr rs = app.GetUsers();
    for (; !rs->Eof(); rs->MoveNext()) {
        auto text = [&](const char* f) {
            Variant v = rs->Fields(f);
            return v.isNull() ? std::string() : v.toString();
        };
        std::string first = text("UserFName"), last = text("UserLName");
        std::string name = first.empty() ? last : last.empty() ? first : first + " " + last;
        users.emplace_back(rs->Fields("IdUser").toLong(), name);
    }
    rs->Close();
    return users;
}

// Tries the login's mapping, the command line, the remembered setting and the only user there is,
// in that order. The first two raise an error when they do not fit, so that a person who named a
// user does not end up working as another; the last two fall through quietly. An empty result
// means the catalogue has no users or several, and the caller must ask.
std::optional<int32_t> chosenUser(Application& app, SettingsStore& settings,
                                  std::optional<int32_t> fromCommandLine) {
    // Where rights are enforced the login decides who works: the user it is mapped to.
    if (const SessionRights rights = app.Rights(); rights.enforced) {
        // Without this check the 0 of an unmapped login would be returned as if it were a user's
        // id.
        if (rights.idUser == 0)
            throw Error(err::kInvalidCall,
                        "The login " + rights.login +
                            " has no user in this catalogue, so it may see nothing there: ask a "
                            "catalogue administrator to add one.",
                        "qeldocprop");
        // Naming the mapped user on the command line is accepted; only a different id is refused.
        if (fromCommandLine && *fromCommandLine != rights.idUser)
            throw Error(err::kInvalidCall,
                        "The login " + rights.login + " works in this catalogue as user " +
                            std::to_string(rights.idUser) + ", not as user " +
                            std::to_string(*fromCommandLine) + ".",
                        "qeldocprop");
        return rights.idUser;
    }
    auto users = catalogueUsers(app);
    // Looks in the list just read from the catalogue, so a user removed since the last start does
    // not come back through the remembered setting.
    auto known = [&](int32_t id) {
        for (const auto& u : users)
            if (u.first == id) return true;
        return false;
    };
    if (fromCommandLine) {
        if (!known(*fromCommandLine))
            throw Error(err::kInvalidCall,
                        "The catalogue has no user " + std::to_string(*fromCommandLine) + ".",
                        "qeldocprop");
        return fromCommandLine;
    }
    std::string remembered = settings.GetSetting(kSettingsApp, kSettingsSection, kUserKey, "");
    if (!remembered.empty()) {
        try {
            int32_t id = parseId(remembered, "the remembered user");
            if (known(id)) return id;
        } catch (const std::invalid_argument&) {
            // A damaged setting is simply asked again.
        }
    }
    if (users.size() == 1) return users.front().first;
    return std::nullopt;
}

// Saved as decimal text, the form chosenUser reads back with parseId.
void rememberUser(SettingsStore& settings, int32_t idUser) {
    settings.SaveSetting(kSettingsApp, kSettingsSection, kUserKey, std::to_string(idUser));
}

// Built on the first call and kept for the rest of the run, so the reference stays valid. The
// order matters, as the first entry is the default.
const std::vector<CodePageChoice>& codePageChoices() {
    static const std::vector<CodePageChoice> choices = {
        {"WINDOWS-1252", "Windows-1252 (Western European)"},
        {"WINDOWS-1250", "Windows-1250 (Central European)"},
        {"WINDOWS-1251", "Windows-1251 (Cyrillic)"},
        {"WINDOWS-1253", "Windows-1253 (Greek)"},
        {"WINDOWS-1254", "Windows-1254 (Turkish)"},
        {"WINDOWS-1257", "Windows-1257 (Baltic)"},
        {"ISO-8859-15", "ISO-8859-15 (Latin-9)"},
        {"UTF-8", "UTF-8"},
    };
    return choices;
}

// `fromVariable` may be null, as for an unset variable. An unknown name in it is passed over
// without a message, and so is an unknown remembered one. `fallback` is returned unchecked, so the
// caller must pass a usable code page.
std::string chosenCodePage(SettingsStore& settings, const char* fromVariable,
                           const std::string& fallback) {
    if (fromVariable && knownCodePage(fromVariable)) return fromVariable;
    std::string remembered = settings.GetSetting(kSettingsApp, kSettingsSection, kCodePageKey);
    return knownCodePage(remembered) ? remembered : fallback;
}

// Checks before saving, so a wrong name leaves the earlier choice in the store. chosenCodePage
// still checks on reading, since the settings may outlast the system that knew the code page.
void rememberCodePage(SettingsStore& settings, const std::string& codePage) {
    if (!knownCodePage(codePage))
        throw Error(err::kInvalidCall, "Unknown code page '" + codePage + "'", "qeldocprop");
    settings.SaveSetting(kSettingsApp, kSettingsSection, kCodePageKey, codePage);
}

}  // namespace qel::host
