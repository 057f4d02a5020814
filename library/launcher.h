#pragma once
// Opens a file or address for the person with the desktop's default program.
#include <memory>
#include <string>

namespace qel {

class Launcher {
  public:
    virtual ~Launcher() = default;
    // Raises an Error when the desktop cannot be asked to open it.
    virtual void open(const std::string& target) = 0;
};

// Runs xdg-open with the target as its one argument (posix_spawn with an argument vector, never a
// shell, so no character of the target is interpreted). It does not wait for the program.
class XdgLauncher : public Launcher {
  public:
    void open(const std::string& target) override;
};

std::shared_ptr<Launcher> defaultLauncher();

}  // namespace qel
