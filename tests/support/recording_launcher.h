#pragma once
// A launcher for tests: records what the person would have had opened, and can refuse.
#include <string>
#include <vector>

#include "library/launcher.h"
#include "toolkit/error.h"

namespace qel::testing {

class RecordingLauncher : public Launcher {
  public:
    void open(const std::string& target) override {
        if (refuse_) throw Error(err::kFileAccess, "The desktop could not open " + target);
        opened.push_back(target);
    }
    void refuse(bool v = true) { refuse_ = v; }
    std::vector<std::string> opened;

  private:
    bool refuse_ = false;
};

}  // namespace qel::testing
