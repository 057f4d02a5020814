#include "library/credential_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "library/library_error.h"
#include "library/tab_fields.h"

namespace qel {

// ---- memory --------------------------------------------------------------------------------

std::optional<SecretParts> MemoryCredentialStore::find(const CredentialKey& key) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = kept_.find(key);
    if (it == kept_.end()) return std::nullopt;
    return it->second;
}

void MemoryCredentialStore::save(const CredentialKey& key, const SecretParts& secrets) {
    forget(key);
    std::lock_guard<std::mutex> hold(lock_);
    if (!secrets.empty()) kept_[key] = secrets;
}

void MemoryCredentialStore::forget(const CredentialKey& key) {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = kept_.begin(); it != kept_.end();) {
        if (it->first.catalogue == key.catalogue && it->first.dataSource == key.dataSource)
            it = kept_.erase(it);
        else
            ++it;
    }
}

// ---- file ----------------------------------------------------------------------------------

namespace {

constexpr const char* kHeader =
    "# QELDocProp data source credentials: keep this file private (mode 600)";

Error credentialsError(std::string text) {
    return libraryError(liberr::kCredentials, std::move(text));
}

std::string systemReason() { return std::strerror(errno); }

std::optional<int64_t> wholeNumber(const std::string& text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".")
                                      : (slash == 0 ? "/" : path.substr(0, slash));
}

// Creates the folders on the way to `folder` that are missing, each for its owner alone.
void makeFolders(const std::string& folder) {
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        std::string step = folder.substr(0, at);
        if (::mkdir(step.c_str(), 0700) != 0 && errno != EEXIST)
            throw credentialsError(
                "The folder " + step +
                " for the credentials file cannot be created: " + systemReason());
    }
}

// Holds an exclusive lock on the folder's lock file while a writer reads, changes and replaces
// the file, so two programs saving at once do not lose each other's change.
class WriteLock {
  public:
    explicit WriteLock(const std::string& path) {
        std::string lock = path + ".lock";
        fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) {
            std::string reason = systemReason();
            if (fd_ >= 0) ::close(fd_);
            throw credentialsError("The credentials file " + path + " cannot be locked: " + reason);
        }
    }
    ~WriteLock() { ::close(fd_); }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace

std::vector<FileCredentialStore::Record> FileCredentialStore::read() const {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        throw credentialsError("The credentials file " + path_ +
                               " cannot be read: " + systemReason());
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw credentialsError("The credentials file " + path_ +
                               " is not a plain file; it is not used.");
    }
    const bool givenByRoot = access_ == Access::ReadOnly && st.st_uid == 0;
    if (st.st_uid != ::geteuid() && !givenByRoot) {
        ::close(fd);
        throw credentialsError("The credentials file " + path_ +
                               " belongs to another user; it is not used.");
    }
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
        throw credentialsError("The credentials file " + path_ +
                               " can be read by other users (mode " + mode +
                               "); it is not used. Make it private with: chmod 600 " + path_);
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            std::string reason = systemReason();
            ::close(fd);
            throw credentialsError("The credentials file " + path_ + " cannot be read: " + reason);
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);

    std::vector<Record> records;
    size_t lineNo = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        ++lineNo;
        if (line.empty() || line.front() == '#') continue;
        // Fields are separated by tabs and escaped, so any byte of a secret survives the trip.
        std::optional<std::vector<std::string>> parsed = splitTabFields(line);
        const bool sound = parsed.has_value();
        std::vector<std::string> fields = parsed.value_or(std::vector<std::string>{});
        std::optional<int64_t> id, index;
        if (sound && fields.size() == 5) {
            id = wholeNumber(fields[1]);
            index = wholeNumber(fields[3]);
        }
        if (!id || !index)
            throw credentialsError("The credentials file " + path_ + " is damaged at line " +
                                   std::to_string(lineNo) + "; it is not used.");
        records.push_back({{fields[0], *id, fields[2]}, {static_cast<size_t>(*index), fields[4]}});
    }
    return records;
}

std::optional<SecretParts> FileCredentialStore::find(const CredentialKey& key) {
    SecretParts found;
    for (const Record& r : read())
        if (r.key == key) found.push_back(r.part);
    if (found.empty()) return std::nullopt;
    return found;
}

void FileCredentialStore::save(const CredentialKey& key, const SecretParts& secrets) {
    replace(key, secrets);
}

void FileCredentialStore::forget(const CredentialKey& key) { replace(key, {}); }

void FileCredentialStore::replace(const CredentialKey& key, const SecretParts& secrets) {
    if (access_ == Access::ReadOnly)
        throw credentialsError("The credentials file " + path_ +
                               " is given to this program to read only; nothing is kept in it.");
    const std::string folder = folderOf(path_);
    makeFolders(folder);
    WriteLock lock(path_);
    std::vector<Record> records = read();

    std::string text = std::string(kHeader) + "\n";
    auto add = [&](const CredentialKey& k, const ConnectionString::SecretPart& part) {
        text += escapedTabField(k.catalogue) + '\t' + std::to_string(k.dataSource) + '\t' +
                escapedTabField(k.uid) + '\t' + std::to_string(part.index) + '\t' +
                escapedTabField(part.text) + '\n';
    };
    for (const Record& r : records)
        if (r.key.catalogue != key.catalogue || r.key.dataSource != key.dataSource)
            add(r.key, r.part);
    for (const auto& part : secrets) add(key, part);

    std::string temporary = path_ + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());  // created for its owner alone (0600)
    if (fd < 0)
        throw credentialsError("The credentials file " + path_ +
                               " cannot be written: " + systemReason());
    auto fail = [&](const char* what) {
        std::string reason = systemReason();
        ::close(fd);
        ::unlink(temporary.c_str());
        throw credentialsError("The credentials file " + path_ + " cannot be " + what + ": " +
                               reason);
    };
    if (::fchmod(fd, 0600) != 0) fail("written");
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("written");
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) fail("written");
    if (::close(fd) != 0) {
        std::string reason = systemReason();
        ::unlink(temporary.c_str());
        throw credentialsError("The credentials file " + path_ + " cannot be written: " + reason);
    }
    if (::rename(temporary.c_str(), path_.c_str()) != 0) {
        std::string reason = systemReason();
        ::unlink(temporary.c_str());
        throw credentialsError("The credentials file " + path_ + " cannot be replaced: " + reason);
    }
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// ---- the person's store ----------------------------------------------------------------------

PersonalCredentials::PersonalCredentials(std::shared_ptr<CredentialStore> kept, std::string why,
                                         std::shared_ptr<CredentialStore> readOnly)
    : kept_(std::move(kept)), why_(std::move(why)), readOnly_(std::move(readOnly)) {}

std::string PersonalCredentials::describe() const {
    std::string text = kept_ ? kept_->describe()
                             : "nowhere: passwords are asked for when they are needed and kept "
                               "until the program ends";
    if (!kept_ && !why_.empty()) text += " (" + why_ + ")";
    if (readOnly_) text += ", and read from " + readOnly_->describe();
    return text;
}

std::optional<SecretParts> PersonalCredentials::find(const CredentialKey& key) {
    if (auto answered = session_.find(key)) return answered;
    if (readOnly_)
        if (auto given = readOnly_->find(key)) return given;
    if (!kept_) return std::nullopt;
    return kept_->find(key);
}

void PersonalCredentials::save(const CredentialKey& key, const SecretParts& secrets) {
    session_.forget(key);
    if (!kept_)
        throw credentialsError("Passwords are not kept on this computer" +
                               (why_.empty() ? std::string(".") : ": " + why_ + "."));
    kept_->save(key, secrets);
}

void PersonalCredentials::forget(const CredentialKey& key) {
    session_.forget(key);
    if (kept_) kept_->forget(key);
}

void PersonalCredentials::keepForThisRun(const CredentialKey& key, const SecretParts& secrets) {
    session_.save(key, secrets);
}

namespace {
std::mutex personalLock;
std::shared_ptr<CredentialStore>& personal() {
    static std::shared_ptr<CredentialStore> store = std::make_shared<MemoryCredentialStore>();
    return store;
}
}  // namespace

void setPersonalCredentialStore(std::shared_ptr<CredentialStore> store) {
    std::lock_guard<std::mutex> hold(personalLock);
    personal() = store ? std::move(store) : std::make_shared<MemoryCredentialStore>();
}

std::shared_ptr<CredentialStore> personalCredentialStore() {
    std::lock_guard<std::mutex> hold(personalLock);
    return personal();
}

std::string usePersonalCredentialsFile() {
    std::shared_ptr<CredentialStore> given;
    if (std::string path = ServiceCredentialsPath(); !path.empty())
        given = std::make_shared<FileCredentialStore>(path, FileCredentialStore::Access::ReadOnly);
    try {
        setPersonalCredentialStore(std::make_shared<PersonalCredentials>(
            std::make_shared<FileCredentialStore>(DefaultCredentialsPath()), "", given));
        return "";
    } catch (const Error& e) {
        setPersonalCredentialStore(
            std::make_shared<PersonalCredentials>(nullptr, e.Description(), given));
        return e.Description();
    }
}

std::string ServiceCredentialsPath() {
    const char* folder = std::getenv("CREDENTIALS_DIRECTORY");
    if (!folder || folder[0] != '/') return "";
    std::string path = std::string(folder) + "/credentials";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "";
    return path;
}

void keepCredentialForThisRun(const CredentialKey& key, const SecretParts& secrets) {
    std::shared_ptr<CredentialStore> store = personalCredentialStore();
    if (auto* personal = dynamic_cast<PersonalCredentials*>(store.get()))
        personal->keepForThisRun(key, secrets);
    else
        store->save(key, secrets);
}

SecretParts PasswordParts(const std::string& connection, const std::string& password) {
    ConnectionString cs = ConnectionString::Parse(connection);
    const bool dotNet = cs.Has("User ID") && !cs.Has("Uid");
    std::string pair = (dotNet ? "Password=" : "Pwd=") + ConnectionString::QuoteValue(password);
    return {{cs.parts().size(), pair}};
}

std::string CredentialUser(const ConnectionString& cs) {
    for (const char* key : {"Uid", "User ID", "User"})
        if (auto v = cs.Get(key)) return *v;
    return "";
}

std::string DefaultCredentialsPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/')
            throw credentialsError(
                "No folder for the credentials file: neither XDG_CONFIG_HOME nor HOME names one.");
        base = std::string(home) + "/.config";
    }
    return base + "/QELDocProp/credentials";
}

}  // namespace qel
