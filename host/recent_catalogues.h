#pragma once
// The catalogues the person opened last, for the File menu: newest first, at most kRecentLimit,
// kept in the settings store (QELDocProp, Host, Recent1 to Recent8). An address is kept without
// its passwords: a PostgreSQL catalogue opened from the list takes its password from ~/.pgpass or
// PGPASSWORD, as libpq does. An SQLite path is kept absolute, so the entry works from any folder.
#include <string>
#include <vector>

namespace qel {
class SettingsStore;
}

namespace qel::host {

inline constexpr int kRecentLimit = 8;

std::vector<std::string> recentCatalogues(SettingsStore& settings);
// Puts the address first in the list (once), dropping the oldest beyond the limit.
void rememberCatalogue(SettingsStore& settings, const std::string& address);
// Takes the address out of the list (a catalogue that cannot be opened any more).
void forgetCatalogue(SettingsStore& settings, const std::string& address);

// The address as the list keeps it: "sqlite:" with an absolute path; a PostgreSQL address
// without "password" and "sslpassword", everything else as libpq reads it. An address libpq
// cannot read is not kept (empty).
std::string addressToKeep(const std::string& address);

}  // namespace qel::host
