// Catalogue addresses: how messages show them (readCatalogueAddress), checked against libpq's own
// reading, and how openStore refuses them. Only addresses refused before any connection is tried
// are opened here (nothing reaches a server): an unknown scheme, "sqlite:" without a file, a
// PostgreSQL address libpq cannot read or one that holds a password. Each is refused with the
// catalogue error, and neither the shown address nor a message shows a secret that libpq reads
// from the address. A "sqlite:" address naming a file in the run's own folder opens exactly that
// file.
#include <libpq-fe.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "library/catalogue_address.h"
#include "library/library_error.h"
#include "library/store.h"
#include "tests/fuzz/fuzz_check.h"
#include "toolkit/error.h"

using namespace qel;
using qel::fuzz::shown;

namespace {

// libpq's own reading of a connection address: every keyword with a value, or nothing when it
// cannot read it.
std::optional<std::vector<std::pair<std::string, std::string>>> libpqReading(const std::string& a) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(a.c_str(), &error);
    if (error) PQfreemem(error);
    if (!options) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> values;
    for (PQconninfoOption* o = options; o->keyword; ++o)
        if (o->val && *o->val) values.emplace_back(o->keyword, o->val);
    PQconninfoFree(options);
    return values;
}

bool isSecretKeyword(const std::string& k) { return k == "password" || k == "sslpassword"; }

std::string refusal(const std::string& address) {
    try {
        openStore(address);
    } catch (const Error& e) {
        QEL_FUZZ_CHECK(e.Number() == liberr::kCatalogue,
                       shown(address) + ": " + std::to_string(e.Number()) + " " + e.Description());
        return e.Description();
    } catch (const std::exception& e) {
        qel::fuzz::fail(__FILE__, __LINE__, "not a library error",
                        shown(address) + ": " + e.what());
    }
    qel::fuzz::fail(__FILE__, __LINE__, "opened", shown(address));
}

// The message shows none of the secret values libpq reads, unless the same text stands in the
// address in a value that is no secret, or twice, or in the words of the message around it.
void checkNoSecretShown(const std::string& address, const std::string& text) {
    auto reading = libpqReading(address);
    if (!reading) return;
    // Each mask stands for a hidden value: a secret made of the mask's stars and the separators
    // beside it (":**") is not shown by it.
    std::string message = text;
    for (size_t at = 0; (at = message.find("***", at)) != std::string::npos;)
        message.replace(at, 3, 1, '\0');
    std::string open;  // what may be shown: the values that are no secret
    for (const auto& [k, v] : *reading)
        if (!isSecretKeyword(k)) open += v + "\n";
    for (const auto& [k, v] : *reading) {
        if (!isSecretKeyword(k) || v.size() < 3) continue;
        // A secret holding the mask cannot be told from a hidden secret beside its separator.
        if (v.find("***") != std::string::npos) continue;
        if (open.find(v) != std::string::npos) continue;
        // Written twice, the text may stand once where libpq takes it for something else.
        size_t first = address.find(v);
        if (first != std::string::npos && address.find(v, first + 1) != std::string::npos) continue;
        if (message.find(v) == std::string::npos) continue;
        // Found: fine only if the message's own words spell it ("password", "address" ...).
        std::string fixed =
            "The catalogue address holds a password. Give the address without it "
            "and put the password in PGPASSWORD or in ~/.pgpass. is not valid: "
            "Unknown catalogue address expected sqlite:PATH, sqlite::memory: or "
            "postgresql://user@host:port/dbname. (the rest is not shown) "
            "(an address that is not shown)";
        QEL_FUZZ_CHECK(fixed.find(v) != std::string::npos,
                       k + " " + shown(v) + " shown in " + shown(message));
    }
}

// The shown address reads, with libpq, as the address does but for its secrets, which read as
// "***"; or it is the scheme alone.
void checkShown(const std::string& address, const CatalogueAddress& read) {
    auto reading = libpqReading(address);
    QEL_FUZZ_CHECK(read.readable == reading.has_value(), shown(address));
    checkNoSecretShown(address, read.shown);
    checkNoSecretShown(address, read.fault);
    if (!reading) return;
    for (const auto& [k, v] : *reading)
        if (k == "password") QEL_FUZZ_CHECK(read.holdsPassword, shown(address));
    auto back = libpqReading(read.shown);
    if (!back) {
        QEL_FUZZ_CHECK(read.shown.find("(the rest is not shown)") != std::string::npos ||
                           read.shown == "(an address that is not shown)",
                       shown(address) + " -> " + shown(read.shown));
        return;
    }
    if (read.shown.find("(the rest is not shown)") != std::string::npos) return;
    QEL_FUZZ_CHECK(back->size() == reading->size(), shown(address) + " -> " + shown(read.shown));
    for (size_t i = 0; i < back->size(); ++i) {
        const auto& [k, v] = (*reading)[i];
        const auto& [bk, bv] = (*back)[i];
        QEL_FUZZ_CHECK(k == bk, shown(address) + " -> " + shown(read.shown));
        QEL_FUZZ_CHECK(isSecretKeyword(k) ? bv == "***" : bv == v,
                       k + " in " + shown(address) + " -> " + shown(read.shown));
    }
}

// The run's own folder for catalogue files, emptied after each input and removed at the end.
const std::string& folder() {
    static const std::string& dir = *new std::string([] {
        const char* t = getenv("TMPDIR");
        std::string base = t && *t ? t : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        base += "/qeldocprop-fuzz-catalogue-" + std::to_string(getpid());
        if (::mkdir(base.c_str(), 0700) != 0) std::abort();
        std::atexit([] { ::rmdir(folder().c_str()); });
        return base;
    }());
    return dir;
}

void checkSqliteFile(const std::string& name) {
    const std::string path = folder() + "/" + name;
    const std::string address = "sqlite:" + path;
    bool opened = false;
    try {
        openStore(address);
        opened = true;
    } catch (const Error& e) {
        QEL_FUZZ_CHECK(e.Number() == liberr::kCatalogue || e.Number() == liberr::kCatalogueBusy,
                       shown(address) + ": " + e.Description());
    }
    struct stat st {};
    bool there = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (opened) QEL_FUZZ_CHECK(there, shown(address) + " opened another file");
    // Nothing else is left in the folder than that file and SQLite's own beside it.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
    QEL_FUZZ_CHECK(::rmdir(folder().c_str()) == 0, shown(address) + " left other files");
    QEL_FUZZ_CHECK(::mkdir(folder().c_str(), 0700) == 0, folder());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int mode = in.ConsumeIntegralInRange(0, 3);
    std::string text = in.ConsumeRemainingBytesAsString();
    if (text.find('\0') != std::string::npos) return 0;  // a C string ends there

    if (mode == 0) {
        // A file name of the run's folder; SQLite's URI names and folders stay out.
        if (text.empty() || text.find('/') != std::string::npos || text == "." || text == "..")
            return 0;
        checkSqliteFile(text.substr(0, 200));
        return 0;
    }
    std::string address = mode == 1 ? "postgresql://" + text : text;
    const CatalogueAddress read = readCatalogueAddress(address);
    if (address.rfind("sqlite:", 0) == 0) {
        QEL_FUZZ_CHECK(read.shown == address, shown(address));  // no secrets there
        if (address != "sqlite:") return 0;                     // a file: mode 0
    } else {
        checkShown(address, read);
        // Only what is refused before connecting.
        if (address.rfind("postgresql://", 0) == 0 && read.readable && !read.holdsPassword)
            return 0;
    }
    // The refusal names the shown address, checked above; the rest is checked apart from it, so
    // that the address's end and the message's next word cannot spell a secret between them.
    std::string rest = refusal(address);
    if (!read.shown.empty())
        for (size_t at = 0; (at = rest.find(read.shown, at)) != std::string::npos; ++at)
            rest.replace(at, read.shown.size(), "\n");
    checkNoSecretShown(address, rest);
    return 0;
}
