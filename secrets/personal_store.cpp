/*
 * Picks where the person's data-source passwords are kept and makes that store the program's
 * personal one. usePersonalStore takes the environment variable or the setting and passes it to
 * choosePersonalStore, which tries the file or the keyring. The result is wrapped by made, so a
 * missing store ends as Prompt with a reason the person can read.
 */
#include "secrets/personal_store.h"

#include <cstdlib>

#include "secrets/secret_service_store.h"
#include "toolkit/error.h"

namespace qel::secrets {

namespace {

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* v = std::getenv(name); v && *v) return true;
    return false;
}

// A null `kept` gives Prompt whatever `kind` says. It is tested before the move, which empties it.
PersonalStore made(StoreKind kind, std::shared_ptr<CredentialStore> kept, std::string why) {
    PersonalStore chosen;
    chosen.kind = kept ? kind : StoreKind::Prompt;
    chosen.store = std::make_shared<PersonalCredentials>(std::move(kept), std::move(why));
    chosen.line = "Data source passwords: " + chosen.store->describe() + ".";
    return chosen;
}

// A file store that cannot be made is not fatal: the error's text becomes the reason for asking.
PersonalStore fileStore(const std::string& filePath) {
    try {
        return made(StoreKind::File,
                    std::make_shared<FileCredentialStore>(
                        filePath.empty() ? DefaultCredentialsPath() : filePath),
                    "");
    } catch (const Error& e) {
        return made(StoreKind::Prompt, nullptr, e.Description());
    }
}

}  // namespace

PersonalStore choosePersonalStore(const std::string& choice, const std::string& filePath) {
    using Outcome = SecretServiceProbe::Outcome;
    if (choice == "file") return fileStore(filePath);
    if (choice == "prompt")
        return made(StoreKind::Prompt, nullptr,
                    std::string("chosen with ") + kCredentialsVariable +
                        "=prompt or the program's setting");
    const bool automatic = choice.empty() || choice == "auto";
    if (!automatic && choice != "secret-service")
        return made(StoreKind::Prompt, nullptr,
                    "'" + choice + "' is not a store: choose file, secret-service or prompt");

    SecretServiceProbe probe;
    std::shared_ptr<SecretServiceStore> keyring = SecretServiceStore::open(probe);
    switch (probe.outcome) {
        case Outcome::Usable:
            return made(StoreKind::SecretService, keyring, "");
        case Outcome::Unreachable:
            if (automatic) return fileStore(filePath);
            break;
        case Outcome::NoCollection:
            if (automatic && !hasDisplay()) return fileStore(filePath);
            break;
        case Outcome::Locked:
        case Outcome::Failed:
            break;
    }
    // Reached by a locked or failed keyring, and by an explicitly chosen one that is unreachable
    // or has no collection.
    return made(StoreKind::Prompt, nullptr, probe.reason);
}

PersonalStore usePersonalStore(const std::string& setting) {
    const char* variable = std::getenv(kCredentialsVariable);
    // A variable that is set but empty still wins over the setting, and means the automatic
    // choice.
    PersonalStore chosen = choosePersonalStore(variable ? variable : setting);
    setPersonalCredentialStore(chosen.store);
    return chosen;
}

}  // namespace qel::secrets
