/*
 * Checks how secrets are taken out of connection strings, kept apart from them and put back.
 * SplitSecrets yields the shared text and the secret pairs with their positions, a store keeps
 * those pairs under a CredentialKey, and MergeSecrets joins both again. The file store tests work
 * in a temporary folder of their own and prove a refusal by comparing the file's bytes before and
 * after. PersonalCredentials puts the answers of the current run and a read-only file in front of
 * the kept store.
 */
#include "library/credential_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "toolkit/error.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// A password holding every mark a connection string or the file gives meaning to.
constexpr const char* kCanary = "c4n;ary}%{x}\t\\n\"'";

// The value needs quoting because its semicolon would otherwise end the pair early. Tests compare
// this exact text as well as the value read out of it.
std::string canaryPair() { return "Pwd=" + ConnectionString::QuoteValue(kCanary); }

TEST(SecretSplit, TakesOutEverySecretPairAndPutsItBackByteForByte) {
    const std::string pwd = canaryPair();
    const std::string cases[] = {
        "Driver={PostgreSQL Unicode};Server=wh;Uid=ann;" + pwd,
        "Driver=x;" + pwd + ";Database=sales;",
        " password = {a;b}}c} ;Port=1;Jet OLEDB:Database Password=jetpw;AccessToken=tokval",
        "Server=s;ClientSecret=\"q;\"\"r\";Uid=u",
        "Server=mypwdhost;Database=tokens",  // the words in values, not keys: nothing secret
        "Pwd=;Password=  ;Server=s",         // blank values hold no secret and stay
        "",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        auto split = ConnectionString::SplitSecrets(text);
        EXPECT_FALSE(ConnectionString::HoldsSecret(split.shared)) << split.shared;
        // The comparison is with the text, not with parsed pairs, so spaces, quoting marks and a
        // final semicolon have to come back as well.
        EXPECT_EQ(ConnectionString::MergeSecrets(split.shared, split.secrets), text);
        // SecretValues must leave out blank values: searching for an empty string succeeds at
        // position 0, which would fail the check below.
        for (const std::string& secret : ConnectionString::Parse(text).SecretValues())
            EXPECT_EQ(split.shared.find(secret), std::string::npos);
    }
    auto split = ConnectionString::SplitSecrets("Driver=x;" + pwd + ";Database=sales;");
    EXPECT_EQ(split.shared, "Driver=x;Database=sales;");
    ASSERT_EQ(split.secrets.size(), 1u);
    // The index counts the pairs of the full string from zero: Driver is 0, Pwd is 1 and Database
    // is 2. Merging relies on it to put Pwd back between the other two.
    EXPECT_EQ(split.secrets[0].index, 1u);
    EXPECT_EQ(split.secrets[0].text, pwd);
    EXPECT_EQ(ConnectionString::Parse(ConnectionString::MergeSecrets(split.shared, split.secrets))
                  .Get("pwd"),
              kCanary);
}

TEST(SecretSplit, MergesIntoAChangedSharedStringAndNeverLeavesASecretInIt) {
    // Someone else changed the shared part: the secret goes to its place or to the end.
    EXPECT_EQ(ConnectionString::MergeSecrets("Driver=x", {{3, "Pwd=p"}}), "Driver=x;Pwd=p");
    // Index 3 lies past the single pair that is left, so the secret goes to the end. A final
    // semicolon in the shared string stays final, giving Pwd=p; here and Pwd=p above.
    EXPECT_EQ(ConnectionString::MergeSecrets("Driver=x;", {{3, "Pwd=p"}}), "Driver=x;Pwd=p;");
    EXPECT_EQ(ConnectionString::MergeSecrets("", {{0, "Pwd=p"}}), "Pwd=p");

    struct Case {
        const char* text;
        bool secret;
    };
    // A secret needs both a secret key and a value that is not blank. The Pwd inside the braces is
    // part of Server's value, and pwd without an equals sign is no pair.
    const Case cases[] = {
        {"Uid=a;PWD=x", true},   {"Server={a;Pwd=x}", false}, {"Pwd= ", false},
        {"Server=s;pwd", false}, {"my token = t", true},      {"Server=s", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConnectionString::HoldsSecret(c.text), c.secret) << c.text;
}

// Gives each test an empty folder and a credentials path inside it, so no test touches the real
// file of the person running it.
class FileCredentials : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/qel-credentials-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        root_ = name;
        // The folders below root_ are not made here, so the first save has to create them itself.
        path_ = root_ + "/config/QELDocProp/credentials";
    }
    void TearDown() override { fs::remove_all(root_); }

    static std::string contents(const std::string& path) {
        // Binary mode keeps the before and after comparisons exact. A file that cannot be opened
        // reads as an empty string.
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static unsigned modeOf(const std::string& path) {
        // Zeroed first, because EXPECT_EQ does not stop the function: after a failed stat the
        // result is 0 and not a random value.
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        // Drops the file type bits, so that the result compares directly with a mode such as 0600.
        return st.st_mode & 0777;
    }

    std::string root_;
    std::string path_;
    const CredentialKey ann_{"cat-1", 7, "ann"};
};

TEST_F(FileCredentials, KeepsTheSecretForItsOwnerInAPrivateFileAndReadsItBackExactly) {
    FileCredentialStore store(path_);
    EXPECT_EQ(store.find(ann_), std::nullopt);  // no file yet: nothing kept
    // The first pair holds a tab and a backslash followed by n, the second a real line break. The
    // file separates fields by tabs and entries by line breaks, so all of these must be escaped,
    // and the two characters \n must not come back as a line break.
    const SecretParts secrets{{4, canaryPair()}, {6, "Jet OLEDB:Database Password=j\nk"}};
    store.save(ann_, secrets);

    // A new store object does the reading, so the answer comes from the file and not from anything
    // the first object remembers.
    EXPECT_EQ(FileCredentialStore(path_).find(ann_), secrets);
    EXPECT_EQ(modeOf(path_), 0600u);
    EXPECT_EQ(modeOf(fs::path(path_).parent_path()), 0700u);
    // The same data source under another user name, and another catalogue, find nothing.
    EXPECT_EQ(store.find({"cat-1", 7, "bob"}), std::nullopt);
    EXPECT_EQ(store.find({"cat-2", 7, "ann"}), std::nullopt);
    // Nothing but the file is left in the folder (no temporary).
    for (const auto& entry : fs::directory_iterator(fs::path(path_).parent_path()))
        EXPECT_TRUE(entry.path() == path_ || entry.path() == path_ + ".lock") << entry.path();
}

TEST_F(FileCredentials, SavingReplacesWhatWasKeptForTheDataSourceAndKeepsTheOthers) {
    FileCredentialStore store(path_);
    store.save(ann_, {{1, "Pwd=old"}});
    store.save({"cat-1", 8, "ann"}, {{1, "Pwd=other"}});
    store.save({"cat-1", 7, "ann2"}, {{2, "Pwd=new"}});  // the person now logs in as ann2

    // A save replaces by catalogue and number, whatever the user name, so the entry of ann is gone
    // although the last save was for ann2.
    EXPECT_EQ(store.find(ann_), std::nullopt);
    EXPECT_EQ(store.find({"cat-1", 7, "ann2"}), (SecretParts{{2, "Pwd=new"}}));
    EXPECT_EQ(store.find({"cat-1", 8, "ann"}), (SecretParts{{1, "Pwd=other"}}));
    // The old secret has to leave the file itself, not just become unreachable through find.
    EXPECT_EQ(contents(path_).find("Pwd=old"), std::string::npos);

    // The user name does not matter to forget either: an empty one still removes the entry of
    // ann2.
    store.forget({"cat-1", 7, ""});
    EXPECT_EQ(store.find({"cat-1", 7, "ann2"}), std::nullopt);
    EXPECT_EQ(store.find({"cat-1", 8, "ann"}), (SecretParts{{1, "Pwd=other"}}));
    store.save({"cat-1", 8, "ann"}, {});  // no pairs: forgotten
    EXPECT_EQ(store.find({"cat-1", 8, "ann"}), std::nullopt);
}

TEST_F(FileCredentials, RefusesAFileOthersMayReadAndLeavesItAsItIs) {
    FileCredentialStore store(path_);
    store.save(ann_, {{1, "Pwd=p"}});
    // Read access for the group alone (0640) or for others alone (0604) is enough for a refusal.
    for (unsigned mode : {0640u, 0604u, 0660u}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
        const std::string before = contents(path_);
        try {
            store.find(ann_);
            FAIL() << "read a file of mode " << mode;
        } catch (const Error& e) {
            EXPECT_NE(e.Description().find("can be read by other users"), std::string::npos)
                << e.Description();
            EXPECT_NE(e.Description().find("chmod 600 " + path_), std::string::npos);
            // The message names the file and the command that helps, but must not repeat the
            // secret.
            EXPECT_EQ(e.Description().find("Pwd=p"), std::string::npos);
        }
        // Saving is refused as well, and the store does not tighten the mode by itself: bytes and
        // mode both stay as they were.
        EXPECT_THROW(store.save(ann_, {{1, "Pwd=q"}}), Error);
        EXPECT_EQ(contents(path_), before);
        EXPECT_EQ(modeOf(path_), mode);
    }
}

TEST_F(FileCredentials, RefusesADamagedFileRatherThanDropItsLines) {
    FileCredentialStore store(path_);
    store.save(ann_, {{1, "Pwd=p"}});
    {
        std::ofstream out(path_, std::ios::app);
        // A well-formed line but for its second field, which has to be a number.
        out << "cat-1\tnot-a-number\tann\t1\tPwd=q\n";
    }
    const std::string before = contents(path_);
    try {
        store.find(ann_);
        FAIL() << "read a damaged file";
    } catch (const Error& e) {
        // One saved pair leaves two lines in the file, so the appended line is the third.
        EXPECT_NE(e.Description().find("damaged at line 3"), std::string::npos) << e.Description();
    }
    // Even a save for another data source must fail, since writing the file anew without the
    // unreadable line would lose it.
    EXPECT_THROW(store.save({"cat-1", 9, "ann"}, {{1, "Pwd=r"}}), Error);
    EXPECT_EQ(contents(path_), before);
}

TEST_F(FileCredentials, TheDefaultFileLiesInThePersonsConfigFolder) {
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const char* oldHome = std::getenv("HOME");
    // The values are copied before the first setenv, which may invalidate what getenv returned.
    // Later the old pointers are tested for null but not read.
    const std::string keepConfig = oldConfig ? oldConfig : "", keepHome = oldHome ? oldHome : "";
    ::setenv("XDG_CONFIG_HOME", "/srv/cfg", 1);
    EXPECT_EQ(DefaultCredentialsPath(), "/srv/cfg/QELDocProp/credentials");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as XDG says
    ::setenv("HOME", "/home/ann", 1);
    EXPECT_EQ(DefaultCredentialsPath(), "/home/ann/.config/QELDocProp/credentials");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    // With neither variable there is no folder to fall back on, so the call raises an error
    // instead of returning a relative path.
    EXPECT_THROW(DefaultCredentialsPath(), Error);
    // Both variables are unset by now, so one that was missing at the start needs no restoring.
    if (oldConfig) ::setenv("XDG_CONFIG_HOME", keepConfig.c_str(), 1);
    if (oldHome) ::setenv("HOME", keepHome.c_str(), 1);
}

TEST_F(FileCredentials, AServiceGivenFileIsReadAndNeverWritten) {
    // A writable store makes the file first, because the read-only one refuses to.
    FileCredentialStore(path_).save(ann_, {{1, "Pwd=given"}});
    const std::string before = contents(path_);
    FileCredentialStore given(path_, FileCredentialStore::Access::ReadOnly);
    EXPECT_EQ(given.find(ann_), (SecretParts{{1, "Pwd=given"}}));
    EXPECT_THROW(given.save(ann_, {{1, "Pwd=other"}}), Error);
    EXPECT_THROW(given.forget(ann_), Error);
    EXPECT_EQ(contents(path_), before);
    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);  // still refused when others may read it
    EXPECT_THROW(given.find(ann_), Error);
}

TEST_F(FileCredentials, ThePersonalStoreLooksInTheRunsAnswersTheGivenFileThenTheKeptOne) {
    const std::string givenPath = root_ + "/given";
    // Each layer gets a different secret for the same key, so the value found tells which layer
    // answered.
    FileCredentialStore(givenPath).save(ann_, {{1, "Pwd=given"}});
    FileCredentialStore(givenPath).save({"cat-1", 8, "ann"}, {{1, "Pwd=given8"}});
    auto kept = std::make_shared<FileCredentialStore>(path_);
    kept->save(ann_, {{1, "Pwd=kept"}});
    PersonalCredentials personal(
        kept, "",
        std::make_shared<FileCredentialStore>(givenPath, FileCredentialStore::Access::ReadOnly));
    EXPECT_EQ(personal.find(ann_), (SecretParts{{1, "Pwd=given"}}));
    personal.keepForThisRun(ann_, {{1, "Pwd=answered"}});
    EXPECT_EQ(personal.find(ann_), (SecretParts{{1, "Pwd=answered"}}));
    EXPECT_EQ(contents(path_).find("answered"), std::string::npos);  // the run's answer: nowhere

    personal.save({"cat-1", 9, "ann"}, {{1, "Pwd=saved"}});  // saved into the kept file
    EXPECT_EQ(kept->find({"cat-1", 9, "ann"}), (SecretParts{{1, "Pwd=saved"}}));
    // This must not be passed on to the given store, which raises an error on forget because it is
    // read-only.
    personal.forget(ann_);  // the answer and the kept secret go; the given file stays
    EXPECT_EQ(kept->find(ann_), std::nullopt);
    EXPECT_EQ(personal.find(ann_), (SecretParts{{1, "Pwd=given"}}));
    EXPECT_NE(personal.describe().find(path_), std::string::npos);
    EXPECT_NE(personal.describe().find(givenPath), std::string::npos);

    // Nothing kept on this computer: a save says why instead of dropping the password unheard.
    PersonalCredentials asking(nullptr, "the keyring's collection 'Login' is locked");
    try {
        asking.save(ann_, {{1, "Pwd=x"}});
        // Unlike FAIL, ADD_FAILURE does not leave the test, so the checks after the catch block
        // still run.
        ADD_FAILURE() << "saved with no store";
    } catch (const Error& e) {
        EXPECT_NE(e.Description().find("is locked"), std::string::npos) << e.Description();
    }
    EXPECT_FALSE(asking.keeps());
    EXPECT_NE(asking.describe().find("asked for"), std::string::npos) << asking.describe();
}

TEST(PasswordParts, AnAnswerBecomesThePairTheStringsDriverReads) {
    struct Case {
        const char* connection;
        const char* password;
        const char* merged;
    };
    // The new key follows the style of the string: Uid leads to Pwd and User ID to Password, while
    // a string with neither gets Pwd. The answer is quoted where needed, a;b}c becoming {a;b}}c},
    // and an empty answer still makes a pair.
    const Case cases[] = {
        {"Driver=x;Uid=ann", "a;b}c", "Driver=x;Uid=ann;Pwd={a;b}}c}"},
        {"Server=s;User ID=ann;", "p", "Server=s;User ID=ann;Password=p;"},
        {"Data Source=f.db", "", "Data Source=f.db;Pwd="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connection);
        const std::string merged =
            ConnectionString::MergeSecrets(c.connection, PasswordParts(c.connection, c.password));
        EXPECT_EQ(merged, c.merged);
        ConnectionString cs = ConnectionString::Parse(merged);
        // Reads the password back under whichever key was chosen, which proves that the quoting
        // did not change it.
        EXPECT_EQ(cs.Get(cs.Has("Pwd") ? "Pwd" : "Password"), c.password);
    }
}

}  // namespace
}  // namespace qel
