/*
 * Chooses the Store for a catalogue address by its prefix, SqliteStore or PostgresStore, and
 * throws a kCatalogue error when the prefix is unknown or a sqlite address has no path.
 */
#include <memory>
#include <string>

#include "library/catalogue_address.h"
#include "library/library_error.h"
#include "library/postgres_store.h"
#include "library/sqlite_store.h"

namespace qel {

std::shared_ptr<Store> openStore(const std::string& address) {
    const std::string prefix = "sqlite:";
    if (address.rfind(prefix, 0) == 0) {
        // Everything after the prefix is passed on as it stands, so sqlite::memory: gives
        // :memory:, SQLite's name for a database held in memory.
        std::string path = address.substr(prefix.size());
        if (path.empty())
            throw libraryError(liberr::kCatalogue,
                               "The catalogue address names no file: " + address);
        return std::make_shared<SqliteStore>(path);
    }
    if (address.rfind("postgresql://", 0) == 0) return std::make_shared<PostgresStore>(address);
    throw libraryError(liberr::kCatalogue, "Unknown catalogue address '" +
                                               shownCatalogueAddress(address) +
                                               "': expected sqlite:PATH, sqlite::memory: or "
                                               "postgresql://user@host:port/dbname.");
}

}  // namespace qel
