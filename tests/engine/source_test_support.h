#pragma once
// Helpers of the row-source tests: cells shown as short texts, whole results read in batches,
// and the library error an action raises.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/row_source.h"
#include "toolkit/error.h"

namespace qel::testing {

// "null", "int 12", "double 1.5", "bool 1", "decimal 12.50", "date 2024-03-01",
// "datetime ...", "time ...", "text abc", "binary 00ff".
inline std::string show(const Cell& cell) {
    switch (cell.kind) {
        case Cell::Kind::Null:
            return "null";
        case Cell::Kind::Integer:
            return "int " + std::to_string(cell.integer);
        case Cell::Kind::Boolean:
            return "bool " + std::to_string(cell.integer);
        case Cell::Kind::Double: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "double %.17g", cell.real);
            return buf;
        }
        case Cell::Kind::Decimal:
            return "decimal " + std::string(cell.text);
        case Cell::Kind::Date:
            return "date " + std::string(cell.text);
        case Cell::Kind::DateTime:
            return "datetime " + std::string(cell.text);
        case Cell::Kind::Time:
            return "time " + std::string(cell.text);
        case Cell::Kind::Text:
            return "text " + std::string(cell.text);
        case Cell::Kind::Binary: {
            std::string hex = "binary ";
            static const char* digits = "0123456789abcdef";
            for (unsigned char c : cell.text) {
                hex += digits[c >> 4];
                hex += digits[c & 15];
            }
            return hex;
        }
    }
    return "?";
}

using Rows = std::vector<std::vector<std::string>>;

// While it lives, libpq finds no password of its own: no PGPASSWORD, and no password file.
class NoPasswordFromEnvironment {
  public:
    NoPasswordFromEnvironment() {
        if (const char* v = std::getenv("PGPASSWORD")) password_ = v;
        if (const char* v = std::getenv("PGPASSFILE")) file_ = v;
        ::unsetenv("PGPASSWORD");
        ::setenv("PGPASSFILE", "/nonexistent/pgpass", 1);
    }
    ~NoPasswordFromEnvironment() {
        if (password_) ::setenv("PGPASSWORD", password_->c_str(), 1);
        if (file_)
            ::setenv("PGPASSFILE", file_->c_str(), 1);
        else
            ::unsetenv("PGPASSFILE");
    }
    NoPasswordFromEnvironment(const NoPasswordFromEnvironment&) = delete;
    NoPasswordFromEnvironment& operator=(const NoPasswordFromEnvironment&) = delete;

  private:
    std::optional<std::string> password_, file_;
};

// Every row of the source, read in batches of `capacity`; `batchSizes` gets each batch's size.
inline Rows readAll(RowSource& source, size_t capacity = RowBatch::kDefaultCapacity,
                    std::vector<size_t>* batchSizes = nullptr) {
    Rows rows;
    RowBatch batch(capacity);
    while (source.next(batch)) {
        if (batchSizes) batchSizes->push_back(batch.rows());
        // Read the whole batch only after it is full: its texts must stay valid that long.
        for (size_t r = 0; r < batch.rows(); ++r) {
            std::vector<std::string> row;
            for (size_t c = 0; c < batch.columns(); ++c) row.push_back(show(batch.at(r, c)));
            rows.push_back(std::move(row));
        }
    }
    EXPECT_EQ(batch.rows(), 0u) << "the last call leaves an empty batch";
    return rows;
}

// The error `action` raises; fails the test when it raises none.
inline Error raisedBy(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& e) {
        return e;
    }
    ADD_FAILURE() << "no error was raised";
    return Error();
}

// A folder of its own for one test, removed afterwards.
class TempFolder {
  public:
    TempFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "qel_engine_" + std::to_string(::getpid()) + "_" +
                           info->test_suite_name() + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';  // parameterised tests have it in their names
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace qel::testing
