// The recent catalogues of the File menu: newest first, once each, at most eight, and never a
// password.
#include "host/recent_catalogues.h"

#include <libpq-fe.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "host/startup.h"
#include "toolkit/settings.h"

namespace qel::host {
namespace {

std::map<std::string, std::string> readByLibpq(const std::string& address) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(address.c_str(), &error);
    std::map<std::string, std::string> out;
    if (!options) {
        ADD_FAILURE() << "libpq cannot read " << address << ": " << (error ? error : "");
        PQfreemem(error);
        return out;
    }
    for (PQconninfoOption* o = options; o->keyword; ++o)
        if (o->val) out[o->keyword] = o->val;
    PQconninfoFree(options);
    return out;
}

TEST(RecentCatalogues, NewestFirstOnceEachAndAtMostEight) {
    MemorySettingsStore settings;
    EXPECT_TRUE(recentCatalogues(settings).empty());
    for (int i = 1; i <= 10; ++i)
        rememberCatalogue(settings, "sqlite:/data/c" + std::to_string(i) + ".db");
    rememberCatalogue(settings, "sqlite:/data/c5.db");
    const std::vector<std::string> want = {
        "sqlite:/data/c5.db", "sqlite:/data/c10.db", "sqlite:/data/c9.db", "sqlite:/data/c8.db",
        "sqlite:/data/c7.db", "sqlite:/data/c6.db",  "sqlite:/data/c4.db", "sqlite:/data/c3.db"};
    EXPECT_EQ(recentCatalogues(settings), want);
    EXPECT_EQ(settings.GetSetting(kSettingsApp, kSettingsSection, "Recent1"), "sqlite:/data/c5.db");

    forgetCatalogue(settings, "sqlite:/data/c9.db");
    auto list = recentCatalogues(settings);
    EXPECT_EQ(list.size(), 7u);
    EXPECT_EQ(std::find(list.begin(), list.end(), "sqlite:/data/c9.db"), list.end());
    EXPECT_EQ(settings.GetSetting(kSettingsApp, kSettingsSection, "Recent8"), "");
}

TEST(RecentCatalogues, AddressesAreKeptWithoutPasswordsAndWithAbsolutePaths) {
    const std::string relative = "sqlite:some/where/../cat.db";
    EXPECT_EQ(addressToKeep(relative),
              "sqlite:" + (std::filesystem::current_path() / "some/cat.db").string());
    EXPECT_EQ(addressToKeep("sqlite::memory:"), "");
    EXPECT_EQ(addressToKeep("nonsense"), "");

    const std::string address =
        "postgresql://ana:Kanar1%40x@db.example:5433/cat%20one?sslmode=require&"
        "sslpassword=Kanar2&application_name=a%26b";
    const std::string kept = addressToKeep(address);
    EXPECT_EQ(kept.find("Kanar"), std::string::npos) << kept;
    const std::map<std::string, std::string> want = {
        {"user", "ana"},       {"host", "db.example"}, {"port", "5433"},
        {"dbname", "cat one"}, {"sslmode", "require"}, {"application_name", "a&b"}};
    EXPECT_EQ(readByLibpq(kept), want) << kept;
    // Several hosts and a socket folder are read back as written.
    EXPECT_EQ(readByLibpq(addressToKeep("postgresql://u@h1:1,h2:2/d"))["host"], "h1,h2");
    EXPECT_EQ(readByLibpq(addressToKeep("postgresql://u@%2Ftmp%2Fpg/d"))["host"], "/tmp/pg");

    MemorySettingsStore settings;
    rememberCatalogue(settings, address);
    EXPECT_EQ(recentCatalogues(settings), std::vector<std::string>{kept});
    EXPECT_EQ(settings.GetSetting(kSettingsApp, kSettingsSection, "Recent1").find("Kanar"),
              std::string::npos);
    // An entry written by hand with a password is read without it.
    settings.SaveSetting(kSettingsApp, kSettingsSection, "Recent2", "postgresql://bob:Kanar3@h/d");
    auto list = recentCatalogues(settings);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].find("Kanar"), std::string::npos) << list[1];
}

}  // namespace
}  // namespace qel::host
