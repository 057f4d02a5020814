#include "toolkit/settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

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

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Values with blanks at either end or already in quotes are written in quotes so that they
// come back exactly; so are values with a comma or a semicolon, which other INI readers would
// take for a list or a comment.
std::string quoteIfNeeded(const std::string& v) {
    if (v.empty()) return v;
    bool blanks = isBlank(v.front()) || isBlank(v.back());
    bool quoted = v.size() >= 2 && v.front() == '"' && v.back() == '"';
    bool special = v.find_first_of(",;") != std::string::npos;
    return blanks || quoted || special ? "\"" + v + "\"" : v;
}

std::string unquoted(std::string_view v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(v);
}

// The file as lines, each kept byte for byte so that a save changes only the line it owns.
struct IniLine {
    size_t begin = 0, end = 0;  // the line's bytes, without its '\n'
    bool isSection = false, isKey = false;
    std::string_view name;      // section or key name, trimmed
    size_t valueBegin = 0;      // where the value starts (after '=' and blanks), for keys
    size_t valueEnd = 0;        // where it ends (before trailing blanks and '\r')
    size_t section = SIZE_MAX;  // index of the section line a key belongs to
};

struct IniText {
    std::string bytes;
    std::vector<IniLine> lines;

    // Parses text that wellFormed accepted. The lines' names point into `bytes`.
    IniText(const IniText&) = delete;
    IniText& operator=(const IniText&) = delete;
    explicit IniText(std::string data) : bytes(std::move(data)) {
        std::string_view all(bytes);
        size_t pos = all.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
        size_t currentSection = SIZE_MAX;
        while (pos < all.size()) {
            size_t nl = all.find('\n', pos);
            IniLine l;
            l.begin = pos;
            l.end = nl == std::string_view::npos ? all.size() : nl;
            pos = nl == std::string_view::npos ? all.size() : nl + 1;
            std::string_view raw = all.substr(l.begin, l.end - l.begin);
            std::string_view line = trim(raw);
            if (!line.empty() && line.front() == '[') {
                l.isSection = true;
                l.name = trim(line.substr(1, line.size() - 2));
                currentSection = lines.size();
            } else if (!line.empty() && line.front() != ';' && line.front() != '#') {
                size_t eq = raw.find('=');
                l.isKey = true;
                l.name = trim(raw.substr(0, eq));
                l.section = currentSection;
                size_t vb = eq + 1;
                while (vb < raw.size() && isBlank(raw[vb])) ++vb;
                size_t ve = raw.size();
                while (ve > vb && (isBlank(raw[ve - 1]) || raw[ve - 1] == '\r')) --ve;
                l.valueBegin = l.begin + vb;
                l.valueEnd = l.begin + ve;
            }
            lines.push_back(l);
        }
    }

    bool inSection(const IniLine& key, std::string_view section) const {
        return key.section != SIZE_MAX && sameName(lines[key.section].name, section);
    }

    // The last line that sets the key: the one that wins when the file is read.
    const IniLine* find(std::string_view section, std::string_view key) const {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->isKey && sameName(it->name, key) && inSection(*it, section)) return &*it;
        return nullptr;
    }

    std::string value(const IniLine& l) const {
        return unquoted(std::string_view(bytes).substr(l.valueBegin, l.valueEnd - l.valueBegin));
    }

    // The line end the file uses.
    std::string newline() const {
        size_t nl = bytes.find('\n');
        return nl != std::string::npos && nl > 0 && bytes[nl - 1] == '\r' ? "\r\n" : "\n";
    }

    // The text with the key set: its last line rewritten in place, else a line added at the
    // end of the section's last block, else a new section at the end. Everything else stays.
    std::string with(std::string_view section, std::string_view key,
                     const std::string& storedValue) const {
        if (const IniLine* l = find(section, key))
            return bytes.substr(0, l->valueBegin) + storedValue + bytes.substr(l->valueEnd);
        const std::string nl = newline();
        const std::string entry = std::string(key) + "=" + storedValue;
        // The last section of that name; the new line goes after its last key (or its header).
        size_t sec = SIZE_MAX;
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].isSection && sameName(lines[i].name, section)) sec = i;
        if (sec != SIZE_MAX) {
            size_t last = sec;
            for (size_t i = sec + 1; i < lines.size() && !lines[i].isSection; ++i)
                if (lines[i].isKey) last = i;
            size_t at = lines[last].end;
            if (at == bytes.size()) return bytes + nl + entry + nl;
            return bytes.substr(0, at + 1) + entry + nl + bytes.substr(at + 1);
        }
        std::string out = bytes;
        if (!out.empty() && out.back() != '\n') out += nl;
        if (!lines.empty()) out += nl;
        return out + "[" + std::string(section) + "]" + nl + entry + nl;
    }
};

struct Loaded {
    bool present = false;  // a file is there
    bool usable = false;   // and it could be read as INI
    std::string bytes;
};

Loaded loadFile(const std::string& path) {
    Loaded l;
    try {
        l.bytes = readFileBytes(path);
        l.present = true;
    } catch (const Error& e) {
        // Missing: an empty store. Present but unreadable: also empty, never an error here.
        l.present = e.Number() != err::kFileNotFound && e.Number() != err::kPathNotFound;
        return l;
    }
    l.usable = wellFormed(l.bytes);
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
    // Each on its own: the file joins the application and section names with "/", so halves of
    // one character in two names would make it unreadable.
    if (!validUtf8(appName) || !validUtf8(section) || !validUtf8(key) || !validUtf8(value))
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
    Loaded l = loadFile(path_);
    if (!l.usable) return defaultValue;
    IniText ini(std::move(l.bytes));
    const IniLine* line = ini.find(sectionName(appName, section), key);
    return line ? ini.value(*line) : defaultValue;
}

void IniSettingsStore::SaveSetting(const std::string& appName, const std::string& section,
                                   const std::string& key, const std::string& value) {
    checkSettingNames(appName, section, key, value);
    Loaded l = loadFile(path_);
    if (l.present && !l.usable && !l.bytes.empty()) {
        // Keep what could not be read before a fresh file takes its place.
        writeFileAtomically(path_ + ".bad", l.bytes);
    }
    IniText ini(l.usable ? std::move(l.bytes) : std::string());
    std::string out = ini.with(sectionName(appName, section), key, quoteIfNeeded(value));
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
