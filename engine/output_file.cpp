/*
 * Saves a workbook by way of a hidden temporary in the target's own folder. The constructor only
 * picks the names; the caller fills the file at temporary() and then calls commit(), and without a
 * successful commit the destructor deletes it. The temporary's name carries the process id, which
 * removeStaleTemporaries() reads back to tell whether the run that made it still exists.
 */
#include "engine/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "library/library_error.h"

namespace qel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMarker = ".qelrun-";

[[noreturn]] void writeFailed(const std::string& what, int error) {
    throw libraryError(liberr::kWorkbookWrite, what + ": " + std::strerror(error) + ".");
}

void syncPath(const std::string& path, int flags, const std::string& what) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) writeFailed(what, errno);
    if (::fsync(fd) != 0) {
        // close() may overwrite errno, so the fsync error is kept first.
        int e = errno;
        ::close(fd);
        writeFailed(what, e);
    }
    ::close(fd);
}

}  // namespace

std::string userCacheDir() {
    fs::path base;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // An empty or relative value counts as unset, and HOME is tried next.
    if (xdg && *xdg && fs::path(xdg).is_absolute()) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home && *home ? home : "/tmp") / ".cache";
    }
    fs::path dir = base / "qeldocprop";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        throw libraryError(liberr::kWorkbookWrite, "The cache folder " + dir.string() +
                                                       " could not be made: " + ec.message() + ".");
    return dir.string();
}

bool isRunTemporary(const std::string& name) {
    if (name.size() <= 14 || name[0] != '.' || name.find(kMarker) == std::string::npos)
        return false;
    if (name.compare(name.size() - 5, 5, ".xlsx") == 0) return true;
    // libzip writes a package as "<name>.XXXXXX" and renames it when complete.
    return name.size() > 12 && name.compare(name.size() - 12, 6, ".xlsx.") == 0;
}

void removeStaleTemporaries(const std::string& dir) {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    // A folder that can't be read ends the loop through ec instead of throwing.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!isRunTemporary(name)) continue;
        size_t at = name.rfind(kMarker) + std::strlen(kMarker);
        // strtol stops at the dash: "4321-0000beef.xlsx" gives 4321.
        long pid = std::strtol(name.c_str() + at, nullptr, 10);
        // Signal 0 only probes. EPERM means the process exists under another user, so ESRCH alone
        // counts as gone.
        bool gone = pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
        std::error_code tec;
        auto written = fs::last_write_time(it->path(), tec);
        bool old = !tec && now - written > std::chrono::hours(24);
        if (gone || old) fs::remove(it->path(), tec);
    }
}

OutputFile::OutputFile(std::string target) : target_(std::move(target)) {
    fs::path t(target_);
    std::random_device rd;
    std::mt19937_64 rng((static_cast<uint64_t>(rd()) << 32) ^ rd());
    char tail[24];
    std::snprintf(tail, sizeof tail, "%08llx",
                  static_cast<unsigned long long>(rng() & 0xffffffffull));
    std::string name =
        "." + t.filename().string() + kMarker + std::to_string(::getpid()) + "-" + tail + ".xlsx";
    // A bare "Sales.xlsx" has no parent path and gets "."; sharing the target's folder lets
    // rename() replace it in one step.
    temp_ = (t.parent_path().empty() ? fs::path(".") / name : t.parent_path() / name).string();
}

OutputFile::~OutputFile() {
    if (!committed_) ::unlink(temp_.c_str());
}

void OutputFile::commit() {
    // Must precede the rename, or a power cut could leave the target's name on data that never
    // reached the disk.
    syncPath(temp_, O_RDONLY, "The workbook " + target_ + " could not be written to disk");
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        writeFailed("The workbook " + target_ + " could not be replaced", errno);
    // If either step above throws, this stays false and the destructor removes the temporary.
    committed_ = true;
    // The rename is done; flushing the folder only makes it survive a power cut sooner.
    fs::path parent = fs::path(target_).parent_path();
    int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace qel
