// How long the program takes to put its first window on screen, against a plain Qt program's
// first window: each iteration starts a process and takes the wall time from just before the
// exec to the first paint of its main window, flushed (both programs print the monotonic clock
// at that moment through qt/first_paint.h and exit). BM_HostFirstWindow/n starts qeldocprop on
// a seeded catalogue of n reports with QELDOCPROP_STARTUP_PROBE set, which also prints when the
// catalogue tree is whole on screen (the counter tree_filled_ms, from the exec as well);
// BM_FirstWindow_Baseline starts bench/first_window, an empty QMainWindow of the same size.
//
// QELDOCPROP_STARTUP_OTHER_HOST names another build of the program (an older one, say): it is
// then measured beside this one as BM_OtherHostFirstWindow/n, interleaved with it.
//
// Needs a display: run it under xvfb-run (see the README's benchmark section). Each process gets
// a fresh settings and data folder of its own, so the person's settings are neither read nor
// changed. Use --benchmark_repetitions=N --benchmark_enable_random_interleaving for medians of
// interleaved runs.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/seed_catalogue.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// What a started program printed: the moments it named, in monotonic nanoseconds.
struct Moments {
    int64_t started = 0;
    std::map<std::string, int64_t> at;
    double msTo(const std::string& what) const {
        auto it = at.find(what);
        if (it == at.end()) throw std::runtime_error("the program did not say " + what);
        return static_cast<double>(it->second - started) / 1e6;
    }
};

// A folder for the settings, credentials and data of the started programs, gone at the end.
const fs::path& homeDir() {
    struct Dir {
        fs::path path = fs::temp_directory_path() / ("qel_startup_" + std::to_string(getpid()));
        Dir() {
            fs::create_directories(path);
            fs::permissions(path, fs::perms::owner_all);
        }
        ~Dir() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    };
    static Dir dir;
    return dir.path;
}

// Starts the program, reads its lines until it ends and gives the moments. A program that waits
// for a person (a message box about a catalogue it cannot open) is killed after 60 s.
Moments run(const std::vector<std::string>& args) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("HOME=", 0) == 0 || v.rfind("XDG_", 0) == 0) continue;
        env.push_back(v);
    }
    const fs::path home = homeDir() / "home";
    fs::remove_all(home);
    fs::create_directories(home / ".config");
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    env.push_back("XDG_DATA_HOME=" + (home / ".local" / "share").string());
    env.push_back("XDG_RUNTIME_DIR=" + homeDir().string());
    env.push_back("QELDOCPROP_STARTUP_PROBE=1");
    std::vector<char*> envp, argv;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> owned = args;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    Moments m;
    pid_t pid = -1;
    m.started = monotonicNs();
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    }
    std::string text;
    char buf[4096];
    const int64_t deadline = m.started + 60LL * 1000000000LL;
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        const int64_t left = (deadline - monotonicNs()) / 1000000;
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " ended badly; it printed: " + text);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t space = line.find(' ');
        if (space != std::string::npos &&
            (line.rfind("first-window ", 0) == 0 || line.rfind("tree-filled ", 0) == 0))
            m.at[line.substr(0, space)] = std::stoll(line.substr(space + 1));
        start = end + 1;
    }
    return m;
}

void BM_FirstWindow_Baseline(benchmark::State& state) {
    for (auto _ : state) {
        try {
            state.SetIterationTime(run({QEL_FIRST_WINDOW_BIN}).msTo("first-window") / 1e3);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
}

void hostFirstWindow(benchmark::State& state, const std::string& program) {
    const std::string catalogue =
        "sqlite:" + qel::bench::seededCatalogue({state.range(0), 50, 50000});
    double filled = 0;
    for (auto _ : state) {
        try {
            Moments m = run({program, catalogue, "--user", "1"});
            state.SetIterationTime(m.msTo("first-window") / 1e3);
            filled += m.msTo("tree-filled");
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    state.counters["tree_filled_ms"] =
        benchmark::Counter(filled, benchmark::Counter::kAvgIterations);
}

void BM_HostFirstWindow(benchmark::State& state) { hostFirstWindow(state, QEL_HOST_BIN); }

void BM_OtherHostFirstWindow(benchmark::State& state) {
    hostFirstWindow(state, std::getenv("QELDOCPROP_STARTUP_OTHER_HOST"));
}

}  // namespace

BENCHMARK(BM_FirstWindow_Baseline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HostFirstWindow)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (const char* other = std::getenv("QELDOCPROP_STARTUP_OTHER_HOST"); other && *other)
        benchmark::RegisterBenchmark("BM_OtherHostFirstWindow", BM_OtherHostFirstWindow)
            ->Arg(10000)
            ->Arg(100000)
            ->Arg(1000000)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
