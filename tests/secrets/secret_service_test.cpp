// The person's store against a real keyring: each test runs inside the private D-Bus session that
// keyring_session.sh makes (the CTest entries secrets.keyring.*), and is skipped elsewhere.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "library/library_error.h"
#include "secrets/personal_store.h"
#include "secrets/secret_service_store.h"

namespace qel::secrets {
namespace {

namespace fs = std::filesystem;

// A password holding every mark a connection string, the item's value or a shell gives meaning to.
constexpr const char* kCanary = "Zq;9}x%{br}ace\t\\n\"'";

std::string session() {
    const char* mode = std::getenv("QEL_KEYRING_SESSION");
    return mode ? mode : "";
}

// Whether this run is in one of the sessions a test is for; why not, otherwise.
std::string notInSession(std::initializer_list<const char*> modes) {
    if (session().empty()) return "runs inside keyring_session.sh (the CTest entries)";
    for (const char* m : modes)
        if (session() == m) return "";
    return "not for the " + session() + " session";
}

#define NEEDS_SESSION(...) \
    if (std::string why = notInSession({__VA_ARGS__}); !why.empty()) GTEST_SKIP() << why

std::string fileIn(const std::string& var) { return std::string(std::getenv(var.c_str())); }

std::string credentialsFile() { return fileIn("XDG_CONFIG_HOME") + "/QELDocProp/credentials"; }

SecretParts canaryParts() {
    return {{4, "Pwd=" + ConnectionString::QuoteValue(kCanary)}, {6, "Token=t;ok"}};
}

// Every byte of every file under `folder` holds no `needle`.
void expectNowhereIn(const std::string& folder, const std::string& needle) {
    if (!fs::exists(folder)) return;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        EXPECT_EQ(bytes.str().find(needle), std::string::npos) << entry.path();
    }
}

void lockTheLoginCollection() {
    ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets --object-path "
                          "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.Lock "
                          "\"['/org/freedesktop/secrets/collection/login']\" >/dev/null"),
              0);
}

TEST(KeyringSession, ChoosesTheStoreTheSessionOffersAndNeverTheFileForAChosenKeyring) {
    NEEDS_SESSION("unlocked", "bare", "unknown", "nobus");
    struct Case {
        const char* session;
        const char* choice;
        StoreKind kind;
        const char* said;  // in the line for the terminal
    };
    const Case cases[] = {
        {"unlocked", "", StoreKind::SecretService, "keyring (Secret Service"},
        {"unlocked", "secret-service", StoreKind::SecretService, "keyring"},
        {"unlocked", "file", StoreKind::File, "credentials file"},
        {"unlocked", "prompt", StoreKind::Prompt, "asked for"},
        {"unlocked", "kwallet", StoreKind::Prompt, "'kwallet' is not a store"},
        {"bare", "", StoreKind::File, "credentials file"},
        {"bare", "secret-service", StoreKind::Prompt, "no default collection"},
        {"unknown", "", StoreKind::File, "credentials file"},
        {"unknown", "secret-service", StoreKind::Prompt, "no Secret Service"},
        {"nobus", "", StoreKind::File, "credentials file"},
        {"nobus", "secret-service", StoreKind::Prompt, "no session bus"},
    };
    for (const Case& c : cases) {
        if (session() != c.session) continue;
        SCOPED_TRACE(std::string(c.session) + " / '" + c.choice + "'");
        PersonalStore chosen = choosePersonalStore(c.choice);
        EXPECT_EQ(chosen.kind, c.kind);
        EXPECT_NE(chosen.line.find(c.said), std::string::npos) << chosen.line;
        EXPECT_EQ(chosen.store->keeps(), c.kind != StoreKind::Prompt);
    }
    if (session() == "bare") {
        // With a display the keyring could make its collection: not the file, ask instead.
        ::setenv("DISPLAY", ":99", 1);
        EXPECT_EQ(choosePersonalStore("").kind, StoreKind::Prompt);
        ::unsetenv("DISPLAY");
    }
    EXPECT_FALSE(fs::exists(credentialsFile()));
}

TEST(KeyringSession, KeepsTheCanaryByteForByteAndNowhereInTheClear) {
    NEEDS_SESSION("unlocked");
    PersonalStore chosen = choosePersonalStore("");
    ASSERT_EQ(chosen.kind, StoreKind::SecretService) << chosen.line;
    CredentialStore& store = *chosen.store;
    const CredentialKey ann{"cat-1", 12, "ann"};
    store.save(ann, canaryParts());
    store.save({"cat-1", 13, "ann"}, {{0, "Pwd=other"}});
    EXPECT_EQ(store.find(ann), canaryParts());
    EXPECT_EQ(store.find({"cat-1", 12, "bob"}), std::nullopt);  // another account: none
    EXPECT_EQ(store.find({"cat-2", 12, "ann"}), std::nullopt);  // another catalogue: none
    // Another store on the same keyring (the next start of the program) reads it too.
    EXPECT_EQ(choosePersonalStore("secret-service").store->find(ann), canaryParts());

    // Saving under another user name replaces what was kept for the data source.
    store.save({"cat-1", 12, "bob"}, {{0, "Pwd=b"}});
    EXPECT_EQ(store.find(ann), std::nullopt);
    store.forget({"cat-1", 12, ""});
    EXPECT_EQ(store.find({"cat-1", 12, "bob"}), std::nullopt);
    EXPECT_EQ(store.find({"cat-1", 13, "ann"}), (SecretParts{{0, "Pwd=other"}}));

    store.save(ann, canaryParts());
    expectNowhereIn(fileIn("XDG_DATA_HOME"), "9}x%{br}ace");
    EXPECT_FALSE(fs::exists(credentialsFile()));
}

TEST(KeyringSession, ALockedCollectionIsAskedForNeverReadAsNoPasswordNorWrittenToTheFile) {
    NEEDS_SESSION("unlocked");
    SecretServiceProbe probe;
    std::shared_ptr<SecretServiceStore> keyring = SecretServiceStore::open(probe);
    ASSERT_EQ(probe.outcome, SecretServiceProbe::Outcome::Usable) << probe.reason;
    const CredentialKey ann{"cat-1", 21, "ann"};
    keyring->save(ann, canaryParts());

    lockTheLoginCollection();
    EXPECT_TRUE(keyring->locked());
    for (auto step : {+[](CredentialStore&s, const CredentialKey&k) { (void)s.find(k); },
                      +[](CredentialStore&s, const CredentialKey&k) {
                          s.save(k, {{0, "P=x"}});
                      }}) {
        try {
            step(*keyring, ann);
            ADD_FAILURE() << "a locked collection was used";
        } catch (const Error& e) {
            EXPECT_EQ(e.Number(), liberr::kCredentials);
            EXPECT_NE(e.Description().find("is locked"), std::string::npos) << e.Description();
        }
    }

    // The next start finds it locked: passwords are asked for, kept for the run only.
    PersonalStore chosen = choosePersonalStore("");
    EXPECT_EQ(chosen.kind, StoreKind::Prompt);
    EXPECT_NE(chosen.line.find("is locked"), std::string::npos) << chosen.line;
    EXPECT_THROW(chosen.store->save(ann, canaryParts()), Error);
    EXPECT_EQ(chosen.store->find(ann), std::nullopt);
    chosen.store->keepForThisRun(ann, canaryParts());
    EXPECT_EQ(chosen.store->find(ann), canaryParts());
    EXPECT_FALSE(fs::exists(credentialsFile()));
    expectNowhereIn(fileIn("HOME"), "9}x%{br}ace");
}

}  // namespace
}  // namespace qel::secrets
