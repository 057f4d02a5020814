#pragma once
// The common ground of the panel's and the dialogs' tests: a runtime with a scripted desktop,
// settings in memory, a recording launcher and a real SQLite catalogue in memory behind a store
// decorator that can inject failures; the panel itself is made on first use.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/runtime.h"
#include "docprop/docprop.h"
#include "library/application.h"
#include "tests/support/failing_store.h"
#include "tests/support/recording_launcher.h"
#include "toolkit/settings.h"
#include "toolkit/testing/scripted_desktop.h"

namespace qel::testing {

class PanelTest : public ::testing::Test {
  protected:
    PanelTest()
        : launcher(std::make_shared<RecordingLauncher>()),
          store(std::make_shared<FailingStore>(openStore("sqlite::memory:"))),
          rt(desktop, settings) {
        // A script failure is also recorded here, so that one swallowed somewhere still fails.
        desktop.setFailureHandler([](const std::string& what) { ADD_FAILURE() << what; });
        rt.setLauncher(launcher);
        rt.setApplication(std::make_shared<Application>(store, launcher));
    }

    Application& app() { return rt.app(); }
    DocProp& panel() {
        if (!panel_) panel_ = std::make_unique<DocProp>(rt);
        return *panel_;
    }

    // A fresh folder for files a test writes; removed with the test.
    const std::filesystem::path& tempDir() {
        if (tempDir_.empty()) {
            std::string pattern =
                (std::filesystem::temp_directory_path() / "qeldocprop-XXXXXX").string();
            tempDir_ = mkdtemp(pattern.data());
        }
        return tempDir_;
    }
    // Writes a file with raw bytes and gives its path.
    std::string makeFile(const std::string& name, const std::string& bytes = "");

    ~PanelTest() override {
        panel_.reset();
        if (!tempDir_.empty()) std::filesystem::remove_all(tempDir_);
    }

    ScriptedDesktop desktop;
    MemorySettingsStore settings;
    std::shared_ptr<RecordingLauncher> launcher;
    std::shared_ptr<FailingStore> store;
    Runtime rt;

  private:
    std::unique_ptr<DocProp> panel_;
    std::filesystem::path tempDir_;
};

inline std::string PanelTest::makeFile(const std::string& name, const std::string& bytes) {
    std::filesystem::path p = tempDir() / name;
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + p.string());
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return p.string();
}

}  // namespace qel::testing
