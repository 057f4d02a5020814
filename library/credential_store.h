#pragma once
// Each person's data-source secrets, kept outside the catalogue. The catalogue holds every
// connection string without its secret pairs (ConnectionString::SplitSecrets); the pairs taken out
// go to the person's own CredentialStore and are put back in memory for the person who owns them
// (the data source dialog, and the engine's connect call).
//
// A secret is kept under (catalogue id, data source id, user name): the catalogue id is the
// catalogue's own identity, so another address of the same catalogue finds the same secrets, and
// the user name is the string's `Uid`, so a password is never sent to another account.
//
// FileCredentialStore follows the rules of PostgreSQL's password file: a file only its owner may
// read (it is refused, not read, otherwise), in a folder only its owner may enter, replaced as a
// whole through a private temporary file, so a crash leaves the old file or the new one.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "library/connection_string.h"

namespace qel {

struct CredentialKey {
    std::string catalogue;   // the catalogue's id
    int64_t dataSource = 0;  // the data source's id in that catalogue
    std::string uid;         // the user name the secret belongs to ("" when the string has none)
    auto operator<=>(const CredentialKey&) const = default;
};

using SecretParts = std::vector<ConnectionString::SecretPart>;

class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    // What the store is, for messages ("the credentials file /home/ann/.config/...").
    virtual std::string describe() const = 0;
    // The secret pairs kept for the key; nothing when none are (a secret kept for another user
    // name of the same data source counts as none).
    virtual std::optional<SecretParts> find(const CredentialKey& key) = 0;
    // Keeps the pairs as this person's secret for the data source, in place of what was kept for
    // it under any user name. No pairs: forget().
    virtual void save(const CredentialKey& key, const SecretParts& secrets) = 0;
    // Drops whatever is kept for the key's data source, under any user name.
    virtual void forget(const CredentialKey& key) = 0;
};

// Secrets kept in memory for the life of the object: for tests and for a run that was given its
// password by a prompt without "remember".
class MemoryCredentialStore : public CredentialStore {
  public:
    std::string describe() const override { return "this session's memory"; }
    std::optional<SecretParts> find(const CredentialKey& key) override;
    void save(const CredentialKey& key, const SecretParts& secrets) override;
    void forget(const CredentialKey& key) override;

  private:
    std::mutex lock_;
    std::map<CredentialKey, SecretParts> kept_;
};

class FileCredentialStore : public CredentialStore {
  public:
    explicit FileCredentialStore(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }

    std::string describe() const override { return "the credentials file " + path_; }
    std::optional<SecretParts> find(const CredentialKey& key) override;
    void save(const CredentialKey& key, const SecretParts& secrets) override;
    void forget(const CredentialKey& key) override;

  private:
    struct Record {
        CredentialKey key;
        ConnectionString::SecretPart part;
    };
    std::vector<Record> read() const;
    void replace(const CredentialKey& key, const SecretParts& secrets);

    std::string path_;
};

// The store of the person running this program, which every Application opened afterwards uses:
// the programs set theirs at start (the credentials file); until one is set, a store in memory
// shared by the whole program, so nothing is written anywhere.
void setPersonalCredentialStore(std::shared_ptr<CredentialStore> store);
std::shared_ptr<CredentialStore> personalCredentialStore();

// Makes the person's credentials file (DefaultCredentialsPath) the personal store: what the
// programs do at start. Empty, or why it could not (secrets are then kept in memory only).
std::string usePersonalCredentialsFile();

// The user name a connection string logs in as (Uid, User ID or User), "" when it names none.
std::string CredentialUser(const ConnectionString& cs);

// `$XDG_CONFIG_HOME/QELDocProp/credentials`, `$HOME/.config/QELDocProp/credentials` without it.
// Raises kCredentials when neither names a folder.
std::string DefaultCredentialsPath();

}  // namespace qel
