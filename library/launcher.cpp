#include "library/launcher.h"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "library/library_error.h"

extern char** environ;

namespace qel {

namespace {

// Children that were still running when open() returned; reaped at later calls so none is left
// a zombie for long.
std::mutex pendingMutex;
std::vector<pid_t> pending;

void reapFinished() {
    std::lock_guard<std::mutex> lock(pendingMutex);
    std::erase_if(pending, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

}  // namespace

void XdgLauncher::open(const std::string& target) {
    reapFinished();
    std::string program = "xdg-open";
    std::vector<char*> argv{program.data(), const_cast<char*>(target.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0)
        throw libraryError(liberr::kLaunch, "The desktop could not be asked to open " + target +
                                                ": xdg-open did not start (" + std::strerror(rc) +
                                                ").");
    // xdg-open hands the target to the desktop and usually ends at once; its failure is worth
    // reporting, but a handler that keeps running must not hold up the person.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
            throw libraryError(liberr::kLaunch,
                               "The desktop has no program to open " + target + ".");
        }
        if (done < 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> lock(pendingMutex);
    pending.push_back(pid);
}

std::shared_ptr<Launcher> defaultLauncher() { return std::make_shared<XdgLauncher>(); }

}  // namespace qel
