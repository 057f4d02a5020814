#pragma once
// The per-user settings store: text values addressed by application, section and key.
//
// IniSettingsStore keeps them in one INI file, by default $XDG_CONFIG_HOME/QELDocProp/settings.ini
// (~/.config/QELDocProp/settings.ini when XDG_CONFIG_HOME is unset or not absolute). Each
// application and section pair is one INI section named "application/section". Names are compared
// without regard to case, as the Windows registry compares them.
//
// The file is read afresh on every call and rewritten atomically after every SaveSetting, so two
// programs sharing it see each other's last writes and a crash never leaves half a file. A save
// changes only the value of the key it stores (or adds that one line): every other line,
// comment, quote and line end of the file stays byte for byte as it was. A value in double
// quotes reads without them.
//
// A file that cannot be read as INI (text that is not UTF-8, a NUL byte, a line that is neither
// blank, a comment, a [section] nor a key=value pair) or cannot be read at all is treated as
// empty: GetSetting gives the defaults and the file is left untouched. The next SaveSetting
// first copies the unreadable file to "<path>.bad" (replacing an older copy) and then writes a
// fresh file holding only the new value, so a dialog never fails because of it and the old
// content stays at hand for whoever wants to look at it.
#include <map>
#include <string>
#include <tuple>

namespace qel {

class SettingsStore {
  public:
    virtual ~SettingsStore() = default;
    // The stored text, or `defaultValue` when the key is missing.
    virtual std::string GetSetting(const std::string& appName, const std::string& section,
                                   const std::string& key,
                                   const std::string& defaultValue = "") = 0;
    // Stores the text. Names must not be empty and no name or value may hold a line break (nor
    // a name "=", "[" or "]"): those raise Error 5 and store nothing. A store that cannot be
    // written raises Error 75 and keeps what it held.
    virtual void SaveSetting(const std::string& appName, const std::string& section,
                             const std::string& key, const std::string& value) = 0;
};

// Checks the names and the value as SaveSetting requires; raises Error 5.
void checkSettingNames(const std::string& appName, const std::string& section,
                       const std::string& key, const std::string& value);

class IniSettingsStore : public SettingsStore {
  public:
    // The per-user file.
    IniSettingsStore();
    // A file of the caller's choice (tests, portable installs).
    explicit IniSettingsStore(std::string path);

    static std::string defaultPath();
    const std::string& path() const { return path_; }

    std::string GetSetting(const std::string& appName, const std::string& section,
                           const std::string& key, const std::string& defaultValue = "") override;
    void SaveSetting(const std::string& appName, const std::string& section, const std::string& key,
                     const std::string& value) override;

  private:
    std::string path_;
};

// Keeps the values in memory, for tests: the same rules as the file store, nothing on disk.
class MemorySettingsStore : public SettingsStore {
  public:
    std::string GetSetting(const std::string& appName, const std::string& section,
                           const std::string& key, const std::string& defaultValue = "") override;
    void SaveSetting(const std::string& appName, const std::string& section, const std::string& key,
                     const std::string& value) override;

    bool has(const std::string& appName, const std::string& section, const std::string& key) const;
    size_t size() const { return values_.size(); }
    void clear() { values_.clear(); }
    // Every value, keyed by the lower-cased (application, section, key).
    const std::map<std::tuple<std::string, std::string, std::string>, std::string>& values() const {
        return values_;
    }

  private:
    std::map<std::tuple<std::string, std::string, std::string>, std::string> values_;
};

}  // namespace qel
