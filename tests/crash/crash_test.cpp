// A writer killed at any moment leaves the catalogue whole: a child process saves reports (500
// columns, the macro text, the data settings) and link sets in a loop on a SQLite catalogue and
// is killed with SIGKILL at a random moment, again and again. After each kill the file passes
// SQLite's integrity check, the report is entirely one generation, each link set is one whole
// set, and nothing the writer was told is committed has been lost.
//
// QELDOCPROP_CRASH_KILLS sets the number of kills (default 30); QELDOCPROP_CRASH_SEED repeats a
// run's random moments (each run prints its seed).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/crash/generation.h"

extern char** environ;

namespace qel::crash {
namespace {

namespace fs = std::filesystem;

int64_t fromEnvironment(const char* name, int64_t otherwise) {
    const char* v = std::getenv(name);
    return v && *v ? std::stoll(v) : otherwise;
}

// The writer, started with its standard output on a pipe and its errors in a file.
class Writer {
  public:
    Writer(const std::string& catalogue, int64_t first, const std::string& errors) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        std::string firstText = std::to_string(first);
        std::vector<char*> argv = {const_cast<char*>(QEL_CRASH_WRITER),
                                   const_cast<char*>(catalogue.c_str()), firstText.data(), nullptr};
        int rc = posix_spawn(&pid_, QEL_CRASH_WRITER, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        if (rc != 0) throw std::runtime_error("posix_spawn: " + std::to_string(rc));
    }
    ~Writer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }

    // Waits for the "ready" line; false when the writer ended first.
    bool waitReady() {
        while (buffer_.find("ready\n") == std::string::npos)
            if (!readSome()) return false;
        return true;
    }
    // Kills it; true when the kill ended it (not an exit of its own before).
    bool kill() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        while (readSome()) {
        }
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    // The last generation the writer reported for "r" or "l", or `otherwise`.
    int64_t last(char what, int64_t otherwise) const {
        std::istringstream lines(buffer_);
        std::string line;
        int64_t g = otherwise;
        while (std::getline(lines, line))
            if (line.size() > 2 && line[0] == what && line[1] == ' ' && lines.good())
                g = std::stoll(line.substr(2));  // only whole lines, ended by their "\n"
        return g;
    }

  private:
    bool readSome() {
        char buf[4096];
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        buffer_.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// SQLite's own checks of the file, outside the library: "ok", and no foreign key left dangling.
std::string integrityOf(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::string e = db ? sqlite3_errmsg(db) : "cannot open";
        sqlite3_close(db);
        return e;
    }
    std::string result;
    auto collect = [](void* out, int n, char** values, char**) {
        auto& r = *static_cast<std::string*>(out);
        for (int i = 0; i < n; ++i) r += std::string(values[i] ? values[i] : "NULL") + " ";
        r += "\n";
        return 0;
    };
    char* error = nullptr;
    if (sqlite3_exec(db, "PRAGMA integrity_check", collect, &result, &error) != SQLITE_OK)
        result = std::string("integrity_check failed: ") + (error ? error : "");
    std::string dangling;
    if (sqlite3_exec(db, "PRAGMA foreign_key_check", collect, &dangling, &error) != SQLITE_OK)
        dangling = std::string("foreign_key_check failed: ") + (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    if (result == "ok \n" && dangling.empty()) return "ok";
    return result + dangling;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CrashTest, AWriterKilledAtAnyMomentLeavesOneWholeGeneration) {
    const int64_t kills = fromEnvironment("QELDOCPROP_CRASH_KILLS", 30);
    const auto seed =
        static_cast<uint64_t>(fromEnvironment("QELDOCPROP_CRASH_SEED", std::random_device{}()));
    std::printf("crash test: %lld kills, QELDOCPROP_CRASH_SEED=%llu\n",
                static_cast<long long>(kills), static_cast<unsigned long long>(seed));
    std::mt19937_64 random(seed);

    std::string dirTemplate = (fs::temp_directory_path() / "qeldocprop-crash.XXXXXX").string();
    ASSERT_NE(::mkdtemp(dirTemplate.data()), nullptr);
    const fs::path dir = dirTemplate;
    const std::string path = (dir / "catalogue.db").string();
    const std::string errors = (dir / "writer.log").string();

    Subject subject;
    {
        auto app = Application::open("sqlite:" + path);
        subject = prepare(*app);
    }
    const auto n = static_cast<int64_t>(subject.others.size());
    int64_t report = 1, related = 1, whereUsed = 1;  // the generations the catalogue holds
    int inFlight = 0, early = 0;  // kills that caught a commit not yet told; kills at any time

    for (int64_t k = 0; k < kills; ++k) {
        SCOPED_TRACE("kill " + std::to_string(k + 1) + ", seed " + std::to_string(seed) +
                     ", catalogue " + path);
        const int64_t first = std::max({report, related, whereUsed}) + 1;
        Writer writer(path, first, errors);
        // Mostly in the middle of the saves; now and then while the writer opens the catalogue.
        if (std::uniform_int_distribution<int>(0, 7)(random) == 0) {
            ++early;
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 40)(random)));
        } else {
            ASSERT_TRUE(writer.waitReady()) << slurp(errors);
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<int>(0, 400000)(random)));
        }
        ASSERT_TRUE(writer.kill()) << "the writer ended before it was killed:\n" << slurp(errors);
        const int64_t toldReport = writer.last('r', report);
        const int64_t toldLinks = writer.last('l', -1);
        const int64_t toldRelated = toldLinks >= 0 ? toldLinks : related;
        const int64_t toldWhereUsed = toldLinks >= 0 ? toldLinks : whereUsed;
        // The generation the writer was saving when it died: the one after its last, or its
        // first when it had saved none yet.
        const int64_t nextReport = writer.last('r', first - 1) + 1;
        const int64_t nextLinks = writer.last('l', first - 1) + 1;

        ASSERT_EQ(integrityOf(path), "ok");
        auto app = Application::open("sqlite:" + path);
        std::string fault;
        const int64_t g = reportGeneration(*app, subject, fault);
        ASSERT_GE(g, 0) << fault;
        // Every save the writer told of is there; at most the one under way when it died is
        // there too, though it could not tell.
        ASSERT_TRUE(g == toldReport || g == nextReport)
            << "the report holds generation " << g << ", the writer had saved " << toldReport;
        const int64_t storedRelated = relatedGeneration(*app, subject, fault);
        ASSERT_GE(storedRelated, 0) << fault;
        const int64_t storedWhereUsed = whereUsedGeneration(*app, subject, fault);
        ASSERT_GE(storedWhereUsed, 0) << fault;
        // Each set is the one last told of or the one under way; related is saved first, so
        // where-used is the one under way only when related is too.
        ASSERT_TRUE(storedRelated == toldRelated % n || storedRelated == nextLinks % n)
            << "related " << storedRelated << ", told " << toldRelated << ", next " << nextLinks;
        ASSERT_TRUE(storedWhereUsed == toldWhereUsed % n ||
                    (storedWhereUsed == nextLinks % n && storedRelated == nextLinks % n))
            << "where-used " << storedWhereUsed << ", related " << storedRelated << ", told "
            << toldWhereUsed << ", next " << nextLinks;
        if (g != toldReport || storedRelated != toldRelated % n) ++inFlight;
        report = g;
        related = storedRelated == toldRelated % n ? toldRelated : nextLinks;
        whereUsed = storedWhereUsed == toldWhereUsed % n ? toldWhereUsed : nextLinks;
    }
    std::printf(
        "crash test: reached generation %lld; %d kills caught a commit the writer could "
        "not tell of, %d were at any moment from its start\n",
        static_cast<long long>(report), inFlight, early);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qel::crash
