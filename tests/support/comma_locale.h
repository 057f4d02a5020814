#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>

namespace qel::testing {

// Puts the process's numbers in a locale with a decimal comma for as long as it lives, as a host
// that takes its locale from the environment would: de_DE.UTF-8 when the machine has it, else one
// made with localedef in a folder of its own. active() is false when neither works.
class CommaLocale {
  public:
    CommaLocale() {
        const char* now = std::setlocale(LC_NUMERIC, nullptr);
        saved_ = now ? now : "C";
        if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) make();
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.1f", 1.5);
        active_ = std::string(buf) == "1,5";
    }
    ~CommaLocale() {
        std::setlocale(LC_NUMERIC, saved_.c_str());
        if (!folder_.empty()) {
            unsetenv("LOCPATH");
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool active() const { return active_; }

  private:
    void make() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qel-locale-XXXXXX");
        if (!mkdtemp(pattern.data())) return;
        folder_ = pattern;
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + folder_ + "/de_DE.UTF-8' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0 && !std::filesystem::exists(folder_ + "/de_DE.UTF-8"))
            return;
        setenv("LOCPATH", folder_.c_str(), 1);
        std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    }

    std::string saved_, folder_;
    bool active_ = false;
};

}  // namespace qel::testing
