#include "toolkit/textfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "toolkit/error.h"

namespace qel {

namespace {

constexpr const char* kSource = "QELDocProp.Toolkit";

std::string parentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

[[noreturn]] void raiseFor(int errnum, const std::string& what, const std::string& path) {
    int32_t number = err::kFileAccess;
    std::string head = "Path/File access error";
    if (errnum == ENOENT || errnum == ENOTDIR) {
        if (isDirectory(parentOf(path))) {
            number = err::kFileNotFound;
            head = "File not found";
        } else {
            number = err::kPathNotFound;
            head = "Path not found";
        }
    }
    throw Error(number,
                head + ": cannot " + what + " '" + path + "' (" + std::strerror(errnum) + ")",
                kSource);
}

class Converter {
  public:
    Converter(const std::string& to, const std::string& from) {
        cd_ = ::iconv_open(to.c_str(), from.c_str());
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw Error(err::kInvalidCall,
                        "Unknown code page '" + (to == "UTF-8" ? from : to) + "'", kSource);
    }
    ~Converter() { ::iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts as much as it can; stops at a sequence it cannot convert and leaves `in` there.
    // Returns false when it stopped early.
    bool run(std::string_view& in, std::string& out) {
        ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // fresh shift state
        char buf[4096];
        while (!in.empty()) {
            char* inp = const_cast<char*>(in.data());
            size_t inLeft = in.size();
            char* outp = buf;
            size_t outLeft = sizeof buf;
            size_t r = ::iconv(cd_, &inp, &inLeft, &outp, &outLeft);
            out.append(buf, static_cast<size_t>(outp - buf));
            in.remove_prefix(in.size() - inLeft);
            if (r == static_cast<size_t>(-1)) {
                if (errno == E2BIG) continue;
                // EILSEQ or EINVAL: a sequence this side cannot take. What came before it goes
                // out first.
                flush(out);
                return false;
            }
        }
        flush(out);
        return true;
    }

  private:
    // Some code pages (Windows-1255, Windows-1258) hold a letter back until they see whether a
    // combining mark follows; the end of the text, or of a stretch, lets it out.
    void flush(std::string& out) {
        char buf[64];
        char* outp = buf;
        size_t outLeft = sizeof buf;
        ::iconv(cd_, nullptr, nullptr, &outp, &outLeft);
        out.append(buf, static_cast<size_t>(outp - buf));
    }

    iconv_t cd_;
};

// Length of the UTF-8 sequence that starts with `lead`, 1 for a stray byte.
size_t utf8Length(std::string_view s) {
    auto lead = static_cast<unsigned char>(s[0]);
    size_t n = lead < 0xC2 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 1;
    if (n > s.size()) return 1;
    for (size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
    // Overlong forms, surrogates and code points past U+10FFFF are no characters.
    if (n > 2) {
        auto second = static_cast<unsigned char>(s[1]);
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
            (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90))
            return 1;
    }
    return n;
}

// True when the code page gives this single byte no character.
bool undefinedByte(unsigned char b, const std::string& codePage) {
    Converter c("UTF-8", codePage);
    char byte = static_cast<char>(b);
    std::string_view in(&byte, 1);
    std::string out;
    return !c.run(in, out);
}

// The temporary files of writeFileAtomically are named "<target>.tmp<pid>-<n>". One is left
// behind only when its writer died between creating and renaming it; such a file is removed
// once its writer is gone for a while (a writer on another machine sharing the folder has a
// process id that means nothing here, so a fresh file is left alone), and any of them once it
// is so old that no write can still be going on.
constexpr double kGoneWriterAge = 10 * 60;
constexpr double kAbandonedAge = 12 * 60 * 60;

std::optional<pid_t> temporaryWriter(std::string_view name) {
    size_t tmp = name.rfind(".tmp");
    if (tmp == std::string_view::npos || tmp == 0) return std::nullopt;
    std::string_view rest = name.substr(tmp + 4);
    size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return std::nullopt;
    auto digits = [](std::string_view d) {
        return d.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1))) return std::nullopt;
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + dash, pid);
    if (ec != std::errc() || end != rest.data() + dash || pid <= 0) return std::nullopt;
    return pid;
}

bool processGone(pid_t pid) { return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

void removeStaleTemporaries(const std::string& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    const int dfd = ::dirfd(d);
    const uid_t me = ::geteuid();
    const std::time_t now = std::time(nullptr);
    while (dirent* e = ::readdir(d)) {
        auto pid = temporaryWriter(e->d_name);
        if (!pid) continue;
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != me)
            continue;
        const double age = std::difftime(now, st.st_mtime);
        if ((age > kGoneWriterAge && processGone(*pid)) || age > kAbandonedAge)
            ::unlinkat(dfd, e->d_name, 0);
    }
    ::closedir(d);
}

}  // namespace

std::string toCodePage(std::string_view utf8, const std::string& codePage) {
    Converter conv(codePage, "UTF-8");
    std::string out;
    out.reserve(utf8.size());
    while (!conv.run(utf8, out)) {
        size_t n = utf8Length(utf8);
        // U+0080..U+00FF that the code page cannot hold come from the bytes it leaves undefined
        // (fromCodePage reads those so); give them back.
        auto lead = static_cast<unsigned char>(utf8[0]);
        if (n == 2 && (lead == 0xC2 || lead == 0xC3)) {
            auto b = static_cast<unsigned char>(((lead & 0x1F) << 6) |
                                                (static_cast<unsigned char>(utf8[1]) & 0x3F));
            if (undefinedByte(b, codePage)) {
                out.push_back(static_cast<char>(b));
                utf8.remove_prefix(n);
                continue;
            }
        }
        out.push_back('?');
        utf8.remove_prefix(n);
    }
    return out;
}

std::string fromCodePage(std::string_view bytes, const std::string& codePage) {
    Converter conv("UTF-8", codePage);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    while (!conv.run(bytes, out)) {
        // An undefined byte reads as the character of the same number (U+0080..U+00FF).
        auto b = static_cast<unsigned char>(bytes[0]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
        bytes.remove_prefix(1);
    }
    return out;
}

std::string readFileBytes(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) raiseFor(errno, "read", path);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) raiseFor(errno, "read", path);
    if (!S_ISREG(st.st_mode))
        throw Error(err::kFileAccess,
                    "Path/File access error: '" + path + "' is a folder or no regular file",
                    kSource);
    std::string out;
    out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            raiseFor(errno, "read", path);
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::string textFromFileBytes(std::string_view bytes, const std::string& codePage) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (!bytes.starts_with(kBom)) return fromCodePage(bytes, codePage);
    bytes.remove_prefix(kBom.size());
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        size_t n = utf8Length(bytes);
        // A stray byte (or the lead of a broken sequence) is a byte of the code page.
        if (n == 1 && static_cast<unsigned char>(bytes[0]) >= 0x80)
            out += fromCodePage(bytes.substr(0, 1), codePage);
        else
            out.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
    return out;
}

std::string readTextFile(const std::string& path, const std::string& codePage) {
    return textFromFileBytes(readFileBytes(path), codePage);
}

bool knownCodePage(const std::string& codePage) {
    if (codePage.empty()) return false;
    iconv_t cd = ::iconv_open("UTF-8", codePage.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    ::iconv_close(cd);
    return true;
}

void writeTextFile(const std::string& path, std::string_view utf8, const std::string& codePage) {
    writeFileAtomically(path, toCodePage(utf8, codePage));
}

void writeFileAtomically(const std::string& path, std::string_view bytes) {
    if (path.empty() || path.back() == '/')
        throw Error(err::kFileAccess, "Path/File access error: no file name in '" + path + "'",
                    kSource);
    struct stat old {};
    bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode))
        throw Error(err::kFileAccess,
                    "Path/File access error: '" + path + "' is a folder or no regular file",
                    kSource);

    removeStaleTemporaries(parentOf(path));
    // A name no other writer uses: the process and a counter.
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) raiseFor(errno, "write", path);
    }
    if (fd < 0) raiseFor(EEXIST, "write", path);

    auto failWith = [&](int errnum) {
        ::close(fd);
        ::unlink(temp.c_str());
        raiseFor(errnum, "write", path);
    };
    if (exists && ::fchmod(fd, old.st_mode & 07777) != 0) failWith(errno);
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            failWith(errno);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) failWith(errno);
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(temp.c_str());
        raiseFor(e, "write", path);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(temp.c_str());
        raiseFor(e, "write", path);
    }
    // The rename itself reaches the disk with the folder.
    int dir = ::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void deleteFile(const std::string& path) {
    if (isDirectory(path))
        throw Error(err::kFileAccess, "Path/File access error: '" + path + "' is a folder",
                    kSource);
    if (::unlink(path.c_str()) != 0) raiseFor(errno, "delete", path);
}

}  // namespace qel
