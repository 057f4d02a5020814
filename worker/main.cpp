// qeldocprop-worker: runs the report jobs of a shared catalogue until stopped.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "library/credential_store.h"
#include "toolkit/command_line.h"
#include "worker/worker.h"

namespace {

std::atomic<int> stopRequests{0};

extern "C" void onStop(int) { stopRequests.fetch_add(1); }

}  // namespace

int main(int argc, char** argv) {
    using namespace qel::worker;
    static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs it");
    WorkerOptions options;
    if (std::optional<int> end = qel::readCommandLine("qeldocprop-worker", workerUsage, [&] {
            bool help = false;
            options = parseWorkerOptions(std::vector<std::string>(argv + 1, argv + argc), help);
            return help;
        }))
        return *end;
    // The worker connects with its own machine's credentials file (and the one its service
    // manager gives it): no job carries a password.
    if (std::string why = qel::usePersonalCredentialsFile(); !why.empty())
        std::fprintf(stderr, "qeldocprop-worker: %s\n", why.c_str());
    if (!options.setCredential.empty()) return setWorkerCredential(options, stdin, stdout, stderr);
    std::fprintf(stderr, "qeldocprop-worker: Data source passwords: %s.\n",
                 qel::personalCredentialStore()->describe().c_str());
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return runWorker(options, stdout, stopRequests);
}
