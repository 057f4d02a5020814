/*
 * Runs a stored report or a queue command from the command line and turns its outcome into an exit
 * code. runFromCommandLine parses the arguments, installs the signal handlers and starts a watcher
 * thread, then runs the command on the calling thread. A signal only sets a flag; the watcher
 * polls it and cancels the token, which runCommand has passed on to the report runner. Progress
 * goes to the error stream, the summary and the warnings to the output stream.
 */
#include "host/run_command.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/report_runner.h"
#include "host/queue_command.h"
#include "library/application.h"
#include "library/catalogue_address.h"
#include "library/library_error.h"
#include "toolkit/command_line.h"
#include "toolkit/settings.h"

namespace qel::host {

namespace {

// A signal handler may do very little, so it only stores 1 here and leaves Cancel to the watcher
// thread. Nothing sets it back to 0.
volatile sig_atomic_t interrupted = 0;

extern "C" void onInterrupt(int) { interrupted = 1; }

// Drops fractions and does not fold minutes into hours: 75.9 gives "1:15" and 3700 gives "61:40".
std::string clock(double seconds) {
    long s = static_cast<long>(seconds);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

std::string progressLine(const RunProgress& p) {
    switch (p.phase) {
        case RunPhase::Connecting:
            return "Connecting...";
        case RunPhase::Querying:
            return "Querying...";
        case RunPhase::Writing: {
            std::string line =
                withSeparators(p.rows) + " rows (sheet " + std::to_string(p.sheet) + ")";
            // No rate in the first half second, which also keeps a zero time out of the division.
            // 12000 rows in 1.5 s give 8000 rows/s.
            if (p.seconds > 0.5) {
                const double perSecond = static_cast<double>(p.rows) / p.seconds;
                line += ", " + withSeparators(static_cast<int64_t>(perSecond)) + " rows/s";
            }
            return line + ", " + clock(p.seconds);
        }
        case RunPhase::Packing:
            return "Compressing the workbook...";
        case RunPhase::Done:
            return "Done.";
    }
    return "";
}

}  // namespace

// options.runReport must hold a value: it is dereferenced before the try block.
int runCommand(const Options& options, std::FILE* out, std::FILE* err, const CancelToken& cancel) {
    const std::string address =
        options.address.empty() ? "sqlite:" + defaultCataloguePath() : options.address;
    const bool terminal = ::isatty(::fileno(err)) != 0;
    std::string name = "report " + std::to_string(*options.runReport);
    // True while a progress line without a newline stands on the terminal. Success erases that
    // line; failure ends it with a newline, so the message starts on a line of its own.
    bool lineOpen = false;
    try {
        OpenedCatalogue catalogue = openCatalogue(address);
        if (catalogue.sample)
            std::fprintf(err, "Created the catalogue %s with a sample.\n",
                         shownCatalogueAddress(address).c_str());
        IniSettingsStore settings;
        if (auto user = chosenUser(*catalogue.app, settings, options.user))
            catalogue.app->setIdCurrentUser(*user);
        if (auto report = catalogue.app->GetReport(*options.runReport, false))
            name = report->Name();

        RunOptions run;
        run.targetPath = options.output;
        run.overflow = options.overflowStop ? Overflow::Stop : Overflow::ContinueOnNewSheet;
        run.strict = options.strict;
        ReportRunner runner(catalogue.app);
        auto show = [&](const RunProgress& p) {
            if (p.phase == RunPhase::Done) return;
            const std::string line = "Running '" + name + "': " + progressLine(p);
            if (terminal) {
                // Back to the first column and erase to the end of the line, so a shorter text
                // leaves no remains of a longer one.
                std::fprintf(err, "\r\033[K%s", line.c_str());
                lineOpen = true;
            } else {
                std::fprintf(err, "%s\n", line.c_str());
            }
            std::fflush(err);
        };
        RunResult r = runner.RunReport(*options.runReport, run, show, cancel);
        if (lineOpen) std::fprintf(err, "\r\033[K");
        std::fprintf(out, "%s: %s rows on %d %s in %.1f s, %zu %s\n%s\n", name.c_str(),
                     withSeparators(r.rows).c_str(), r.sheets, r.sheets == 1 ? "sheet" : "sheets",
                     r.seconds, r.warnings.size(), r.warnings.size() == 1 ? "warning" : "warnings",
                     r.path.c_str());
        for (const RunWarning& w : r.warnings) std::fprintf(out, "Warning: %s\n", w.text.c_str());
        std::fflush(out);
        return 0;
    } catch (const std::exception&) {
        if (lineOpen) std::fprintf(err, "\n");
        // 130 is the shell's 128 + 2 for SIGINT; a run cancelled through SIGTERM returns it too.
        return sayFailure(err) == liberr::kCancelled ? 130 : 1;
    }
}

bool runFromCommandLine(int argc, char** argv, int& code) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!namesAny(args, {"--run", "--queue", "--jobs", "--cancel-job", "--job-limit"}))
        return false;
    // Answered here, before any window system is touched: there may be no display.
    Options options;
    if (std::optional<int> end = readOptions(args, options)) {
        code = *end;
        return true;
    }

    // Ctrl-C cancels: the handler only raises a flag; a watcher turns it into the token's
    // Cancel, which interrupts the database.
    CancelToken cancel;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    struct sigaction previousInt {
    }, previousTerm{};
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        while (!done.load()) {
            if (interrupted) {
                cancel.Cancel();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    code = options.asksQueue() ? queueCommand(options, stdout, stderr, cancel)
                               : runCommand(options, stdout, stderr, cancel);
    // The watcher holds references to cancel and done, so it must be joined before they go out of
    // scope. Its sleep can delay the exit by about 50 ms.
    done.store(true);
    watcher.join();
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
    return true;
}

}  // namespace qel::host
