#pragma once
// Data-source secrets in the desktop's keyring, through the freedesktop Secret Service (libsecret:
// GNOME Keyring, KeePassXC, KWallet's bridge). Each data source's secret pairs are one item of the
// default collection, found by its catalogue id, data source id and user name; the item's value
// is the pairs, escaped, one a line, so any byte survives.
//
// A collection that is locked answers every search with nothing, as if no secret were kept, so
// the store asks the service whether the collection is locked before each look-up and refuses
// (kCredentials, saying so) rather than read "no password": the caller then asks the person,
// and nothing is written anywhere else behind their back.
//
// GLib stays behind this header: nothing of it is seen by the layers that use the store.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "library/credential_store.h"

namespace qel::secrets {

// What was found when looking for a keyring to keep secrets in.
struct SecretServiceProbe {
    enum class Outcome {
        Usable,        // a default collection, unlocked
        Locked,        // a default collection, locked
        NoCollection,  // the service has no default collection (and none can be made headless)
        Unreachable,   // no session bus, or no Secret Service on it
        Failed,        // the service is there but did not answer as it should
    };
    Outcome outcome = Outcome::Unreachable;
    std::string reason;      // why, for the person, when not Usable
    std::string collection;  // the default collection's label, when there is one
};

class SecretServiceStore : public CredentialStore {
  public:
    // Looks for the session's Secret Service and its default collection. The store is made only
    // when a collection is there (locked or not): see `probe` for what was found.
    static std::shared_ptr<SecretServiceStore> open(SecretServiceProbe& probe);
    ~SecretServiceStore() override;

    std::string describe() const override;
    std::optional<SecretParts> find(const CredentialKey& key) override;
    void save(const CredentialKey& key, const SecretParts& secrets) override;
    void forget(const CredentialKey& key) override;

    // Asks the service now (not a cached answer) whether the default collection is locked.
    bool locked();

    struct Handles;
    explicit SecretServiceStore(std::unique_ptr<Handles> handles);

  private:
    void refuseWhenLocked(const char* doing);

    std::mutex lock_;
    std::unique_ptr<Handles> h_;
};

}  // namespace qel::secrets
