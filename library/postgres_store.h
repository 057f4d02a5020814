#pragma once
// A catalogue shared by a team: the same tables as the SQLite store on a PostgreSQL server,
// through libpq.
//
// libpq tells the store the server's SQLSTATE and the connection's state, so that "busy",
// "refused" and "connection lost" are told apart and the store reconnects; a report's columns
// or a link set travel as arrays in one statement, one round trip for all of them.
//
// Behaviour the callers rely on, the same as the SQLite store:
// - Opened by "postgresql://user@host:port/dbname" (libpq's URI; query parameters such as
//   ?options=-csearch_path%3Dteam keep their meaning). The password comes from PGPASSWORD or
//   ~/.pgpass by libpq's own rules; an address holding one is refused, and no error text ever
//   shows a password.
// - A new catalogue (no tables in the current schema) gets its schema and version, an older one
//   is migrated in one transaction, under an advisory lock, so two programs opening a new
//   catalogue at once do not both create it. A catalogue written by a newer library is refused.
// - Names sort bytewise (COLLATE "C") and Nulls first, as in SQLite, so every list comes back in
//   the same order from both stores.
// - Writes run in READ COMMITTED transactions; lockRow() is SELECT ... FOR NO KEY UPDATE, so
//   writers of one row take turns while foreign-key checks of other rows pointing at it do not
//   wait. A lock held longer than the busy timeout (lock_timeout), a deadlock or a serialisation
//   failure give "catalogue busy"; nothing of the transaction is kept.
// - Rights (rights.h): once enableRights has run, the server enforces them for every session;
//   a refusal gives kNotAllowed naming what may not be done. The sessions run without JIT.
//   A schema step runs as the tables' owner role (SET LOCAL ROLE) when the login may take it,
//   and is refused with the owner's name otherwise.
// - A connection lost in a write transaction gives "connection lost"; the server has rolled the
//   transaction back. The next operation reconnects. An operation outside a transaction that
//   finds the connection gone reconnects and runs once more, since nothing was done yet.
#include <chrono>
#include <string>
#include <vector>

#include "library/sql_store.h"

namespace qel {

class PostgresStore final : public SqlStore {
  public:
    inline static constexpr int32_t kSchemaVersion = kCatalogueSchemaVersion;

    explicit PostgresStore(const std::string& address,
                           std::chrono::milliseconds busyTimeout = std::chrono::milliseconds(5000));

    // The schema steps, oldest first; step i brings a catalogue from version i to i + 1.
    static const std::vector<std::string>& migrations();
    // The address with any password taken out, as messages show it.
    static std::string shownAddress(const std::string& address);
    int32_t schemaVersion();
    // The server process of this store's connection (to end it in tests of a lost connection).
    int backendPid();

    // Rights (rights.h): enforced by the server once enableRights ran.
    std::vector<UserLogin> userLogins() override;
    void setUserLogin(int32_t idUser, const std::string& login) override;
    void setUserGroups(int32_t idUser, const std::vector<RightsGroup>& groups) override;
    std::vector<std::string> unmappedLogins() override;
    bool breakCheckOut(int32_t idReport) override;
    std::string enableRights(int32_t idUser) override;

  protected:
    SessionRights readRights() override;
};

}  // namespace qel
