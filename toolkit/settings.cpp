#include "toolkit/settings.h"

#include <sys/stat.h>

// Text is checked as UTF-8 here before it reaches the parser, so it needs no converter.
#define SI_NO_CONVERSION
// The Debian header keeps the template bodies behind this switch.
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "toolkit/error.h"
#include "toolkit/textfile.h"

namespace qel {

namespace {

constexpr const char* kSource = "QELDocProp.Settings";

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (isBlank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (isBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool validUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80                ? 1
                   : c >= 0xC2 && c < 0xE0 ? 2
                   : c >= 0xE0 && c < 0xF0 ? 3
                   : c >= 0xF0 && c < 0xF5 ? 4
                                           : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        if (n == 3) {
            auto c1 = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) return false;
        } else if (n == 4) {
            auto c1 = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) return false;
        }
        i += n;
    }
    return true;
}

// The INI grammar this store writes and accepts; anything else means the file is damaged
// (or is not ours), and it is then treated as empty rather than half-read.
bool wellFormed(std::string_view data) {
    if (data.find('\0') != std::string_view::npos) return false;
    if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
    if (!validUtf8(data)) return false;
    while (!data.empty()) {
        size_t end = data.find('\n');
        std::string_view line = trim(data.substr(0, end));
        data.remove_prefix(end == std::string_view::npos ? data.size() : end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 3) return false;
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string_view::npos || trim(line.substr(0, eq)).empty()) return false;
    }
    return true;
}

std::string sectionName(const std::string& app, const std::string& section) {
    return app + "/" + section;
}

// Values with blanks at either end, or already in quotes, are written in quotes so that they
// come back exactly.
std::string quoteIfNeeded(const std::string& v) {
    if (v.empty()) return v;
    bool blanks = isBlank(v.front()) || isBlank(v.back());
    bool quoted = v.size() >= 2 && v.front() == '"' && v.back() == '"';
    return blanks || quoted ? "\"" + v + "\"" : v;
}

struct Loaded {
    bool present = false;  // a file is there
    bool usable = false;   // and it could be read as INI
    std::string bytes;
};

Loaded loadFile(const std::string& path, CSimpleIniA& ini) {
    Loaded l;
    try {
        l.bytes = readFileBytes(path);
        l.present = true;
    } catch (const Error& e) {
        // Missing: an empty store. Present but unreadable: also empty, never an error here.
        l.present = e.Number() != err::kFileNotFound && e.Number() != err::kPathNotFound;
        return l;
    }
    if (!wellFormed(l.bytes)) return l;
    l.usable = ini.LoadData(l.bytes) >= 0;
    if (!l.usable) ini.Reset();
    return l;
}

void makeFolders(const std::string& path) {
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        std::string dir = path.substr(0, pos);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            throw Error(err::kPathNotFound,
                        "Path not found: cannot create the settings folder '" + dir + "'", kSource);
    }
}

void configure(CSimpleIniA& ini) {
    ini.SetUnicode(true);
    ini.SetMultiKey(false);
    ini.SetMultiLine(false);
    ini.SetQuotes(true);
}

}  // namespace

void checkSettingNames(const std::string& appName, const std::string& section,
                       const std::string& key, const std::string& value) {
    auto badName = [](const std::string& n) {
        if (n.empty() || isBlank(n.front()) || isBlank(n.back())) return true;
        if (n.front() == ';' || n.front() == '#') return true;
        return n.find_first_of(std::string("\r\n=[]\0", 6)) != std::string::npos;
    };
    const char* what = badName(appName)   ? "application name"
                       : badName(section) ? "section"
                       : badName(key)     ? "key"
                                          : nullptr;
    if (what)
        throw Error(err::kInvalidCall,
                    std::string("Invalid procedure call or argument: the settings ") + what + " '" +
                        (what[0] == 'a'   ? appName
                         : what[0] == 's' ? section
                                          : key) +
                        "' cannot be stored",
                    kSource);
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw Error(err::kInvalidCall,
                    "Invalid procedure call or argument: the value of the setting '" + key +
                        "' holds a line break",
                    kSource);
    if (!validUtf8(appName + section + key + value))
        throw Error(
            err::kInvalidCall,
            "Invalid procedure call or argument: the setting '" + key + "' is not valid text",
            kSource);
}

// --- IniSettingsStore ---

IniSettingsStore::IniSettingsStore() : path_(defaultPath()) {}
IniSettingsStore::IniSettingsStore(std::string path) : path_(std::move(path)) {}

std::string IniSettingsStore::defaultPath() {
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') {
        base = x;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && home[0] ? home : "/tmp") + "/.config";
    }
    return base + "/QELDocProp/settings.ini";
}

std::string IniSettingsStore::GetSetting(const std::string& appName, const std::string& section,
                                         const std::string& key, const std::string& defaultValue) {
    CSimpleIniA ini;
    configure(ini);
    Loaded l = loadFile(path_, ini);
    if (!l.usable) return defaultValue;
    const char* v =
        ini.GetValue(sectionName(appName, section).c_str(), key.c_str(), nullptr, nullptr);
    return v ? std::string(v) : defaultValue;
}

void IniSettingsStore::SaveSetting(const std::string& appName, const std::string& section,
                                   const std::string& key, const std::string& value) {
    checkSettingNames(appName, section, key, value);
    CSimpleIniA ini;
    configure(ini);
    Loaded l = loadFile(path_, ini);
    if (l.present && !l.usable && !l.bytes.empty()) {
        // Keep what could not be read before a fresh file takes its place.
        writeFileAtomically(path_ + ".bad", l.bytes);
    }
    if (ini.SetValue(sectionName(appName, section).c_str(), key.c_str(),
                     quoteIfNeeded(value).c_str()) < 0)
        throw Error(err::kOutOfMemory, "Out of memory while storing the setting '" + key + "'",
                    kSource);
    std::string out;
    if (ini.Save(out, false) < 0)
        throw Error(err::kFileAccess, "Path/File access error: cannot write '" + path_ + "'",
                    kSource);
    makeFolders(path_);
    writeFileAtomically(path_, out);
}

// --- MemorySettingsStore ---

std::string MemorySettingsStore::GetSetting(const std::string& appName, const std::string& section,
                                            const std::string& key,
                                            const std::string& defaultValue) {
    auto it = values_.find({lower(appName), lower(section), lower(key)});
    return it == values_.end() ? defaultValue : it->second;
}

void MemorySettingsStore::SaveSetting(const std::string& appName, const std::string& section,
                                      const std::string& key, const std::string& value) {
    checkSettingNames(appName, section, key, value);
    values_[{lower(appName), lower(section), lower(key)}] = value;
}

bool MemorySettingsStore::has(const std::string& appName, const std::string& section,
                              const std::string& key) const {
    return values_.count({lower(appName), lower(section), lower(key)}) != 0;
}

}  // namespace qel
