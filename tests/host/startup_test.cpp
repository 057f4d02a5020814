#include "host/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "library/application.h"
#include "tests/host/host_fixture.h"
#include "toolkit/settings.h"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;
using host::Options;
using host::parseOptions;

TEST(ParseOptions, ReadsTheCatalogueTheUserAndTheScreenshotFolder) {
    Options o = parseOptions({"sqlite:/tmp/c.db", "--user", "7", "--screenshot", "shots"});
    EXPECT_EQ(o.address, "sqlite:/tmp/c.db");
    EXPECT_EQ(o.user, 7);
    EXPECT_EQ(o.screenshotDir, "shots");
    Options eq = parseOptions({"--user=3", "--screenshot=out"});
    EXPECT_EQ(eq.user, 3);
    EXPECT_EQ(eq.screenshotDir, "out");
    EXPECT_EQ(eq.address, "");
    EXPECT_TRUE(parseOptions({"--help"}).help);
}

TEST(ParseOptions, RefusesWhatItCannotUse) {
    const std::vector<std::vector<std::string>> wrong = {
        {"--user"},       {"--user", "abc"},
        {"--user", "0"},  {"--user", "-4"},
        {"--user", "5x"}, {"--user", "99999999999"},
        {"--screenshot"}, {"--screenshot="},
        {"--frobnicate"}, {"sqlite:a.db", "sqlite:b.db"},
    };
    for (const auto& args : wrong) {
        SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
        EXPECT_THROW(parseOptions(args), std::invalid_argument);
    }
}

class EnvTest : public ::testing::Test {
  protected:
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvTest() override {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(EnvTest, DefaultCatalogueLivesInTheDataFolder) {
    set("HOME", "/home/ana");
    set("XDG_DATA_HOME", "/data");
    EXPECT_EQ(host::defaultCataloguePath(), "/data/qeldocprop/catalogue.db");
    set("XDG_DATA_HOME", "relative/dir");
    EXPECT_EQ(host::defaultCataloguePath(), "/home/ana/.local/share/qeldocprop/catalogue.db");
    set("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(host::defaultCataloguePath(), "/home/ana/.local/share/qeldocprop/catalogue.db");
}

class OpenTest : public ::testing::Test {
  protected:
    OpenTest() {
        std::string pattern = (fs::temp_directory_path() / "qeldocprop-open-XXXXXX").string();
        dir = mkdtemp(pattern.data());
    }
    ~OpenTest() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(OpenTest, ANewCatalogueIsCreatedWithItsFolderAndSeededOnce) {
    fs::path path = dir / "deep" / "er" / "mine.db";
    host::OpenedCatalogue first = host::openCatalogue("sqlite:" + path.string());
    ASSERT_TRUE(first.app);
    ASSERT_TRUE(first.sample);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path.string() + ".new"));
    EXPECT_EQ(first.sample->salesDatabase, (dir / "deep" / "er" / "mine-sales.db").string());
    EXPECT_NE(first.app->GetReport(first.sample->idShowcase, false), nullptr);
    const auto documents = first.app->GetDocuments(-1)->RecordCount();
    first.app.reset();

    host::OpenedCatalogue again = host::openCatalogue("sqlite:" + path.string());
    EXPECT_FALSE(again.sample);
    EXPECT_EQ(again.app->GetDocuments(-1)->RecordCount(), documents);
}

TEST_F(OpenTest, BadAddressesAreClearErrorsThatNeverShowAPassword) {
    // A password belongs in PGPASSWORD or ~/.pgpass: an address holding one is refused, and the
    // refusal does not repeat it.
    for (const char* address : {"postgresql://ana:s3cret@db.example/cat",
                                "postgresql://ana@db.example/cat?password=s3cret",
                                "postgresql://ana:s3cret?x@db.example/cat"}) {
        SCOPED_TRACE(address);
        try {
            host::openCatalogue(address);
            ADD_FAILURE() << "expected an error";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.Description()).find("holds a password"), std::string::npos)
                << e.Description();
            EXPECT_EQ(std::string(e.Description()).find("s3cret"), std::string::npos)
                << e.Description();
        }
    }
    // Neither SQLite nor PostgreSQL: named without its secrets, or not at all.
    for (const char* address : {"host=db.example password=s3cret", "mysql://ana:s3cret@db/cat"}) {
        SCOPED_TRACE(address);
        try {
            host::openCatalogue(address);
            ADD_FAILURE() << "expected an error";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.Description()).find("Unknown catalogue address"),
                      std::string::npos)
                << e.Description();
            EXPECT_EQ(std::string(e.Description()).find("s3cret"), std::string::npos)
                << e.Description();
        }
    }
    EXPECT_THROW(host::openCatalogue("sqlite:"), Error);
    EXPECT_THROW(host::openCatalogue("mysql://ana@db.example/cat"), Error);
}

TEST_F(SampleTest, TheUserComesFromTheCommandLineThenTheSettings) {
    MemorySettingsStore userSettings;
    EXPECT_EQ(host::chosenUser(app(), userSettings, sample.idOtherUser), sample.idOtherUser);
    EXPECT_THROW(host::chosenUser(app(), userSettings, 999), Error);
    EXPECT_EQ(host::chosenUser(app(), userSettings, std::nullopt), std::nullopt)
        << "three users and none remembered: the person is asked";
    host::rememberUser(userSettings, sample.idUser);
    EXPECT_EQ(userSettings.GetSetting("QELDocProp", "Host", "IdUser"),
              std::to_string(sample.idUser));
    EXPECT_EQ(host::chosenUser(app(), userSettings, std::nullopt), sample.idUser);
    // A remembered user this catalogue does not have, or a damaged value, is asked again.
    userSettings.SaveSetting("QELDocProp", "Host", "IdUser", "999");
    EXPECT_EQ(host::chosenUser(app(), userSettings, std::nullopt), std::nullopt);
    userSettings.SaveSetting("QELDocProp", "Host", "IdUser", "ana");
    EXPECT_EQ(host::chosenUser(app(), userSettings, std::nullopt), std::nullopt);
}

TEST(CodePage, TheVariableThenThePersonsChoiceThenTheDefault) {
    MemorySettingsStore settings;
    EXPECT_EQ(host::chosenCodePage(settings, nullptr, "WINDOWS-1252"), "WINDOWS-1252");
    host::rememberCodePage(settings, "WINDOWS-1250");
    EXPECT_EQ(settings.GetSetting("QELDocProp", "Host", "CodePage"), "WINDOWS-1250");
    EXPECT_EQ(host::chosenCodePage(settings, nullptr, "WINDOWS-1252"), "WINDOWS-1250");
    EXPECT_EQ(host::chosenCodePage(settings, "UTF-8", "WINDOWS-1252"), "UTF-8");
    // A name this system cannot convert, from either place, is passed over.
    EXPECT_EQ(host::chosenCodePage(settings, "NO-SUCH-PAGE", "WINDOWS-1252"), "WINDOWS-1250");
    EXPECT_EQ(host::chosenCodePage(settings, "", "WINDOWS-1252"), "WINDOWS-1250");
    settings.SaveSetting("QELDocProp", "Host", "CodePage", "NO-SUCH-PAGE");
    EXPECT_EQ(host::chosenCodePage(settings, nullptr, "WINDOWS-1252"), "WINDOWS-1252");
    EXPECT_THROW(host::rememberCodePage(settings, "NO-SUCH-PAGE"), Error);
    EXPECT_EQ(settings.GetSetting("QELDocProp", "Host", "CodePage"), "NO-SUCH-PAGE");
    for (const auto& choice : host::codePageChoices()) {
        SCOPED_TRACE(choice.codePage);
        host::rememberCodePage(settings, choice.codePage);
        EXPECT_EQ(host::chosenCodePage(settings, nullptr, "x"), choice.codePage);
    }
}

TEST_F(PanelTest, TheOnlyUserIsTakenWithoutAsking) {
    MemorySettingsStore userSettings;
    EXPECT_EQ(host::chosenUser(app(), userSettings, std::nullopt), std::nullopt);
    int32_t id = app().CreateUser(std::string("Ana"), std::string("Popescu"));
    EXPECT_EQ(host::chosenUser(app(), userSettings, std::nullopt), id);
    auto users = host::catalogueUsers(app());
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].second, "Ana Popescu");
}

}  // namespace
}  // namespace qel::testing
