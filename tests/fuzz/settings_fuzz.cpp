// The settings file as the store reads it: any bytes in the file, then a value saved into it.
// Reading never fails; a saved value reads back exactly under any case of its names; the values
// that could be read before the save read the same after it; and a file that could not be read is
// kept beside the new one as "<path>.bad".
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "tests/fuzz/fuzz_check.h"
#include "toolkit/error.h"
#include "toolkit/settings.h"
#include "toolkit/textfile.h"

using namespace qel;
using qel::fuzz::shown;

namespace {

// The file of this run (in TMPDIR, else in memory where the system offers it), removed after
// each input.
const std::string& settingsPath() {
    static const std::string& path = *new std::string([] {
        const char* t = getenv("TMPDIR");
        std::string base = t && *t ? t : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return base + "/qeldocprop-fuzz-settings-" + std::to_string(getpid()) + ".ini";
    }());
    return path;
}

struct RemovedAfterwards {
    ~RemovedAfterwards() {
        ::unlink(settingsPath().c_str());
        ::unlink((settingsPath() + ".bad").c_str());
    }
};

std::string swapCase(std::string s) {
    for (char& c : s) {
        auto u = static_cast<unsigned char>(c);
        c = static_cast<char>(std::islower(u) ? std::toupper(u) : std::tolower(u));
    }
    return s;
}

struct Name {
    std::string app, section, key;
};

bool storable(const Name& n, const std::string& value) {
    try {
        checkSettingNames(n.app, n.section, n.key, value);
        return true;
    } catch (const Error& e) {
        QEL_FUZZ_CHECK(e.Number() == err::kInvalidCall, e.Description());
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // Short names from the fuzzer, or names the seed files use.
    auto name = [&](const char* usual) {
        return in.ConsumeBool() ? std::string(usual) : in.ConsumeRandomLengthString(12);
    };
    const Name saved{name("QELDocProp"), name("Settings"), name("frmMacrosLeft")};
    const std::string value = in.ConsumeRandomLengthString(64);
    const Name other{name("QELDocProp"), name("Settings"), name("frmMacrosTop")};
    const std::string file = in.ConsumeRemainingBytesAsString();

    const std::string& path = settingsPath();
    RemovedAfterwards removed;
    writeFileAtomically(path, file);
    IniSettingsStore store(path);

    const std::string missing = "\x01missing";
    const std::string before = store.GetSetting(other.app, other.section, other.key, missing);
    QEL_FUZZ_CHECK(store.GetSetting(swapCase(other.app), swapCase(other.section),
                                    swapCase(other.key), missing) == before,
                   shown(file));
    // Reading leaves the file as it was.
    QEL_FUZZ_CHECK(readFileBytes(path) == file, shown(file));

    if (!storable(saved, value) || !storable(other, "")) return 0;
    // Whether the file could be read at all: a value that cannot be missing tells.
    const bool readable = store.GetSetting(saved.app, saved.section, saved.key, "\x01") != "\x01" ||
                          store.GetSetting(saved.app, saved.section, saved.key, "\x02") != "\x02" ||
                          before != missing;
    try {
        store.SaveSetting(saved.app, saved.section, saved.key, value);
    } catch (const Error& e) {
        qel::fuzz::fail(__FILE__, __LINE__, "SaveSetting failed",
                        e.Description() + " for " + shown(value) + " in " + shown(file));
    }
    QEL_FUZZ_CHECK(store.GetSetting(saved.app, saved.section, saved.key, missing) == value,
                   shown(value) + " in " + shown(file) + " -> " + shown(readFileBytes(path)));
    QEL_FUZZ_CHECK(store.GetSetting(swapCase(saved.app), swapCase(saved.section),
                                    swapCase(saved.key), missing) == value,
                   shown(value));
    const bool same = swapCase(saved.app) == swapCase(other.app) &&
                      swapCase(saved.section) == swapCase(other.section) &&
                      swapCase(saved.key) == swapCase(other.key);
    const std::string after = store.GetSetting(other.app, other.section, other.key, missing);
    if (same)
        QEL_FUZZ_CHECK(after == value, shown(value));
    else if (readable)
        QEL_FUZZ_CHECK(after == before, shown(before) + " became " + shown(after) + " in " +
                                            shown(file) + " -> " + shown(readFileBytes(path)));
    // A file with content that could not be read is kept whole beside the new one.
    if (!readable && !file.empty() && fileExists(path + ".bad"))
        QEL_FUZZ_CHECK(readFileBytes(path + ".bad") == file, shown(file));
    return 0;
}
