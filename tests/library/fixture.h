#pragma once
// A fresh file catalogue per test in its own temporary folder, a recording launcher, and a helper
// that checks the number of a raised library error.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "library/application.h"
#include "library/sqlite_store.h"

namespace qel::testing {

class RecordingLauncher : public Launcher {
  public:
    void open(const std::string& target) override { opened.push_back(target); }
    std::vector<std::string> opened;
};

class CatalogueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("qel_library_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        app = openApp();
    }
    void TearDown() override {
        app.reset();
        std::filesystem::remove_all(dir_);
    }
    std::string path() const { return (dir_ / "catalogue.db").string(); }
    std::filesystem::path dir() const { return dir_; }
    std::shared_ptr<Application> openApp() {
        return std::make_shared<Application>(std::make_shared<SqliteStore>(path()), launcher);
    }

    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    std::shared_ptr<Application> app;

  private:
    std::filesystem::path dir_;
};

// The number of the Error that `body` raises, or 0 when it raises none.
inline int32_t errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const Error& e) {
        return e.Number();
    }
    return 0;
}

inline Collection ids(std::initializer_list<int32_t> values) {
    Collection c;
    for (int32_t v : values) c.Add(Variant(v));
    return c;
}

// Every row's value of one field, as text ("<null>" for Null).
inline std::vector<std::string> column(RecordSet& rs, const char* field) {
    std::vector<std::string> out;
    while (!rs.Eof()) {
        Variant v = rs.Fields(field);
        out.push_back(v.isNull() ? "<null>" : v.toString());
        rs.MoveNext();
    }
    rs.Close();
    return out;
}

}  // namespace qel::testing
