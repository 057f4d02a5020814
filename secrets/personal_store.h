#pragma once
// Which store keeps the person's data-source passwords, chosen once at start and never changed
// behind their back (a store that fails later is reported, not swapped for another):
//
// - the desktop's keyring (Secret Service) when the session offers one whose default collection
//   is unlocked;
// - the credentials file (FileCredentialStore) when no Secret Service can be reached: no session
//   bus, no keyring on it, or a keyring without a collection on a computer without a display
//   (servers, CI, containers);
// - nowhere, asking at first use and keeping the answer until the program ends, when the
//   keyring's collection is locked (a locked collection answers every search with nothing, so
//   it is never taken for "no password", nor replaced by the file) or the keyring fails.
//
// The person may choose instead, with QELDOCPROP_CREDENTIALS=file|secret-service|prompt or the
// program's setting of the same values; the variable wins. A chosen keyring that cannot be used
// means asking, never the file.
#include <memory>
#include <string>

#include "library/credential_store.h"

namespace qel::secrets {

inline constexpr const char* kCredentialsVariable = "QELDOCPROP_CREDENTIALS";

enum class StoreKind { SecretService, File, Prompt };

struct PersonalStore {
    StoreKind kind = StoreKind::Prompt;
    std::shared_ptr<PersonalCredentials> store;
    // One line for the terminal: "Data source passwords: the credentials file /home/...".
    std::string line;
};

// Chooses by `choice` ("" or "auto" for the rules above, "file", "secret-service", "prompt";
// the variable's value when it is set, else the setting's). `filePath` is the credentials
// file's path, "" for DefaultCredentialsPath().
PersonalStore choosePersonalStore(const std::string& choice, const std::string& filePath = "");

// Chooses by the variable, else `setting`, and makes the store the personal one.
PersonalStore usePersonalStore(const std::string& setting);

}  // namespace qel::secrets
