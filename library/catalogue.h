#pragma once
// What the application object shares with the objects it hands out: the store, the launcher and
// the current user. Internal to the library.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "library/credential_store.h"
#include "library/launcher.h"
#include "library/store.h"

namespace qel {

// The id a report's copy of a data source keeps its secrets under: its data source's, or for a
// copy of no catalogue entry (id 0) one of the report's own, so such copies do not share them.
inline int32_t secretsIdOfCopy(int32_t idDataSource, int32_t idReport) {
    return idDataSource > 0 ? idDataSource : -idReport;
}

struct Catalogue {
    std::shared_ptr<Store> store;
    std::shared_ptr<Launcher> launcher;
    int32_t idCurrentUser = 0;
    // The session's rights as last read (at opening, RefreshRights): whether they are enforced,
    // and then the one user the session may work as.
    bool rightsEnforced = false;
    int32_t rightsUser = 0;
    std::string rightsLogin;
    // The version of each macro text as this application last read or wrote it, so that saving
    // a text someone else changed since is refused. A text never read here is not checked.
    std::unordered_map<int32_t, int64_t> macroTextVersions;
    // The person's own store of data-source secrets, and the catalogue's id that keys them.
    std::shared_ptr<CredentialStore> credentials;
    std::string catalogueId;

    // `shared` (a connection string as the catalogue holds it) with this person's secrets for
    // the data source put back; `shared` itself when none are kept or the store cannot be read.
    std::string withSecrets(int32_t idDataSource, const std::string& shared) const;
    // Keeps the secret pairs of `typed` as this person's for the data source (a secret key
    // written with a blank value forgets them; none at all keeps what was kept). Empty, or the
    // message for the person when they could not be kept.
    std::string keepSecrets(int32_t idDataSource, const std::string& name,
                            const std::string& typed);

    // "Ann Lee", "user 7" for a user without a name, "someone with no user set" for 0.
    std::string userName(int32_t idUser);
    // What a write records as the row's last change: the current user, now.
    RowStamp change() const;
    // Refuses (the "changed" error, naming who changed it and when) a save based on version
    // `readVersion` of a row that is now at `now`. `what` names the row ("Report 12").
    // `readVersion` 0 means the object was not read from the catalogue: nothing to compare.
    void checkUnchanged(const std::string& what, int64_t readVersion, const RowStamp& now);

    // Runs `body` as one write transaction: all of it is stored, or on any error nothing.
    template <class F>
    auto write(F&& body) {
        store->beginWrite();
        try {
            if constexpr (std::is_void_v<decltype(body())>) {
                body();
                store->commit();
            } else {
                auto result = body();
                store->commit();
                return result;
            }
        } catch (...) {
            store->rollback();
            throw;
        }
    }
};

}  // namespace qel
