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
    // A file given to the program to read only (systemd's LoadCredential= puts one into
    // $CREDENTIALS_DIRECTORY): it may belong to the superuser as well, and nothing is written.
    enum class Access { ReadWrite, ReadOnly };
    explicit FileCredentialStore(std::string path, Access access = Access::ReadWrite)
        : path_(std::move(path)), access_(access) {}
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
    Access access_;
};

// The store a program uses for its person: where secrets are kept on this computer (the
// desktop's keyring or the credentials file; none when passwords are asked for at each run), a
// store the program may only read (a service's credentials), and what the person answered to a
// prompt without "remember", kept in memory until the program ends.
//
// find() looks in this session's answers, then the read-only store, then the kept ones. save()
// and forget() act on the kept store; without one save() says why nothing is kept, so the person
// hears it rather than find the password gone next time.
class PersonalCredentials : public CredentialStore {
  public:
    // `kept` may be null: then `why` says why nothing is kept ("the keyring is locked").
    PersonalCredentials(std::shared_ptr<CredentialStore> kept, std::string why = "",
                        std::shared_ptr<CredentialStore> readOnly = nullptr);

    // Where passwords are kept, said to the person: "the desktop's keyring (Secret Service)",
    // "the credentials file /home/ann/...", or that they are asked for at each run and why.
    std::string describe() const override;
    std::optional<SecretParts> find(const CredentialKey& key) override;
    void save(const CredentialKey& key, const SecretParts& secrets) override;
    void forget(const CredentialKey& key) override;

    // Whether save() can keep anything beyond this run.
    bool keeps() const { return kept_ != nullptr; }
    // Keeps an answer until the program ends, without writing it anywhere.
    void keepForThisRun(const CredentialKey& key, const SecretParts& secrets);

  private:
    std::shared_ptr<CredentialStore> kept_;
    std::string why_;
    std::shared_ptr<CredentialStore> readOnly_;
    MemoryCredentialStore session_;
};

// The store of the person running this program, which every Application opened afterwards uses:
// the programs set theirs at start (the credentials file); until one is set, a store in memory
// shared by the whole program, so nothing is written anywhere.
void setPersonalCredentialStore(std::shared_ptr<CredentialStore> store);
std::shared_ptr<CredentialStore> personalCredentialStore();

// Makes the person's credentials file (DefaultCredentialsPath) the personal store: what the
// worker does at start (and, with the one systemd's LoadCredential= gives it, read-only before
// it). Empty, or why it could not (secrets are then kept in memory only).
std::string usePersonalCredentialsFile();

// The credentials file a service manager gave the program: `credentials` in
// $CREDENTIALS_DIRECTORY when that names a folder holding one; empty otherwise.
std::string ServiceCredentialsPath();

// Keeps a prompt's answer for this run only: in the personal store's session memory (or, when
// the personal store is a bare store, as tests set, in that store).
void keepCredentialForThisRun(const CredentialKey& key, const SecretParts& secrets);

// The secret pair a prompt's answer becomes in `connection` (`Pwd=...`, `Password=...` when the
// string names its user with `User ID`), placed at the string's end, its value quoted as needed.
SecretParts PasswordParts(const std::string& connection, const std::string& password);

// The user name a connection string logs in as (Uid, User ID or User), "" when it names none.
std::string CredentialUser(const ConnectionString& cs);

// `$XDG_CONFIG_HOME/QELDocProp/credentials`, `$HOME/.config/QELDocProp/credentials` without it.
// Raises kCredentials when neither names a folder.
std::string DefaultCredentialsPath();

}  // namespace qel
