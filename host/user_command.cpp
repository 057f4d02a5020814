/*
 * Runs one user command from the terminal and turns its outcome into an exit code. The arguments
 * are first searched for a user command; if there is one, they are read into Options, the
 * catalogue is opened and a single library call does the work. Results go to `out`, while the note
 * about a new sample catalogue and failures go to `err`, so the list can be piped on without them.
 */
#include "host/user_command.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "host/user_admin.h"
#include "library/application.h"
#include "library/catalogue_address.h"
#include "toolkit/command_line.h"
#include "toolkit/error.h"

namespace qel::host {

namespace {

// Joins the names with a blank only when both are there, so a last name alone prints without one
// in front.
std::string nameOf(const UserName& n) {
    std::string s = n.first.value_or("");
    if (n.last) s += (s.empty() ? "" : " ") + *n.last;
    return s;
}

}  // namespace

// Opening the catalogue and running the action share one try block, so a catalogue that cannot be
// opened and a refused change both end as code 1.
int runUserCommand(const Options& options, std::FILE* out, std::FILE* err) {
    const std::string address =
        options.address.empty() ? "sqlite:" + defaultCataloguePath() : options.address;
    try {
        OpenedCatalogue catalogue = openCatalogue(address);
        if (catalogue.sample)
            std::fprintf(err, "Created the catalogue %s with a sample.\n",
                         shownCatalogueAddress(address).c_str());
        Application& app = *catalogue.app;
        // Given, the user is the one working: they cannot remove themselves.
        if (options.user) app.setIdCurrentUser(*options.user);
        // Split for every action, though only Add and Rename use it; without a typed name both
        // parts are empty, and the library refuses such a user.
        const UserName name = splitUserName(options.userName);
        switch (options.userAction) {
            case Options::UserAction::List:
                for (const auto& [id, shown] : catalogueUsers(app))
                    std::fprintf(out, "%d\t%s\n", id, shown.c_str());
                break;
            case Options::UserAction::Add:
                // The arguments are evaluated before fprintf runs, so when CreateUser throws, no
                // "Added" line is printed.
                std::fprintf(out, "Added user %d, %s.\n", app.CreateUser(name.first, name.last),
                             nameOf(name).c_str());
                break;
            case Options::UserAction::Rename:
                app.RenameUser(options.userId, name.first, name.last);
                std::fprintf(out, "User %d is now %s.\n", options.userId, nameOf(name).c_str());
                break;
            case Options::UserAction::Remove:
                app.RemoveUser(options.userId);
                std::fprintf(out, "Removed user %d.\n", options.userId);
                break;
            case Options::UserAction::EnableRights:
                std::fprintf(out, "%s\n", app.EnableRights().c_str());
                break;
            case Options::UserAction::None:
                break;
        }
        // Sends the buffered lines on before success is reported to the caller.
        std::fflush(out);
        return 0;
    } catch (const std::exception&) {
        // Called inside the handler, while the exception is still the current one; it is not
        // passed along.
        sayFailure(err);
        return 1;
    }
}

// False means the arguments name no user command and `code` is untouched, so the caller goes on
// with its normal start.
bool userCommandFromCommandLine(int argc, char** argv, int& code) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!namesAny(args,
                  {"--users", "--add-user", "--rename-user", "--remove-user", "--enable-rights"}))
        return false;
    Options options;
    // A value here means that reading the arguments already settled the outcome, so its code is
    // passed on and no catalogue is opened.
    if (std::optional<int> end = readOptions(args, options)) {
        code = *end;
        return true;
    }
    code = runUserCommand(options, stdout, stderr);
    return true;
}

}  // namespace qel::host
