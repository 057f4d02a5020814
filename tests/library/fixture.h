#pragma once
// A fresh catalogue per test on each store: a SQLite file in the test's own temporary folder, and
// a schema of its own on the PostgreSQL server named by QELDOCPROP_TEST_PG (skipped when it is not
// set). Every test of a store fixture runs on both stores; QEL_STORE_TESTS(Fixture) instantiates
// them as SQLite/... and PostgreSQL/... (CTest labels "unit" and "postgres").
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "library/application.h"
#include "tests/support/error_of.h"
#include "tests/support/recording_launcher.h"

namespace qel::testing {

enum class StoreKind { SQLite, PostgreSQL };
// Test names show the store by name.
inline void PrintTo(StoreKind k, std::ostream* os) {
    *os << (k == StoreKind::SQLite ? "sqlite" : "postgresql");
}

// The PostgreSQL server of the tests (QELDOCPROP_TEST_PG), empty when none is given.
std::string testServer();

// One connection to a PostgreSQL address outside the library, for what the tests do behind its
// back: raw SQL, ending another connection.
class RawPostgres {
  public:
    explicit RawPostgres(const std::string& address);
    ~RawPostgres();
    RawPostgres(const RawPostgres&) = delete;
    RawPostgres& operator=(const RawPostgres&) = delete;
    // Runs `sql` (several statements allowed); the first value of the last result, or "".
    std::string exec(const std::string& sql);

  private:
    void* conn_;
};

class CatalogueTest : public ::testing::TestWithParam<StoreKind> {
  protected:
    void SetUp() override;
    void TearDown() override;

    bool isPostgres() const { return GetParam() == StoreKind::PostgreSQL; }
    // The catalogue's address ("sqlite:PATH" or "postgresql://...?options=-csearch_path...").
    std::string address() const;
    // A new store (a connection of its own) on the test's catalogue.
    std::shared_ptr<Store> openStore(
        std::chrono::milliseconds busyTimeout = std::chrono::milliseconds(5000));
    std::shared_ptr<Application> openApp();
    // SQL on the catalogue, outside the library.
    void execRaw(const std::string& sql);
    // Removes every table, as before the catalogue was first opened. `app` is let go first.
    void wipe();
    // The schema steps of the store under test, and the raw way to mark a catalogue's version.
    const std::vector<std::string>& storeMigrations() const;
    void setRawSchemaVersion(int32_t version);
    int32_t storeSchemaVersion(Store& store) const;

    std::string path() const { return (dir_ / "catalogue.db").string(); }
    std::filesystem::path dir() const { return dir_; }

    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    std::shared_ptr<Application> app;

  private:
    std::filesystem::path dir_;
    std::string schema_;  // PostgreSQL: the test's own schema
};

#define QEL_STORE_TESTS(Fixture)                                                    \
    INSTANTIATE_TEST_SUITE_P(SQLite, Fixture,                                       \
                             ::testing::Values(::qel::testing::StoreKind::SQLite)); \
    INSTANTIATE_TEST_SUITE_P(PostgreSQL, Fixture,                                   \
                             ::testing::Values(::qel::testing::StoreKind::PostgreSQL))

// The description of the Error that `body` raises, or "" when it raises none.
inline std::string errorText(const std::function<void()>& body) {
    try {
        body();
    } catch (const Error& e) {
        return e.Description();
    }
    return "";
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
