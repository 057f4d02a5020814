/*
 * Keeps a short list of catalogue addresses in numbered settings entries, each first brought to
 * one normal form. Reading, adding and removing all pass addresses through addressToKeep, so two
 * spellings with the same normal form count as one entry. Adding and removing read the whole list,
 * change it in memory and write every slot back. Nothing is cached between calls, so the settings
 * store is the only state.
 */
#include "host/recent_catalogues.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>

#include "host/startup.h"
#include "toolkit/settings.h"

namespace qel::host {

namespace {

constexpr const char* kSqlitePrefix = "sqlite:";
constexpr const char* kPostgresPrefix = "postgresql://";

std::string recentKey(int i) { return "Recent" + std::to_string(i); }

// Every byte but the URI's unreserved ones percent-encoded, so libpq reads back the same value.
std::string encoded(const std::string& value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 127. A space, 0x20, becomes
    // %20.
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string keptPostgresAddress(const std::string& address) {
    char* error = nullptr;
    std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> options(
        PQconninfoParse(address.c_str(), &error), PQconninfoFree);
    if (error) PQfreemem(error);
    if (!options) return {};
    std::string user, hosts, ports, dbname, query;
    for (PQconninfoOption* o = options.get(); o->keyword; ++o) {
        // Options the address does not set have a null value; they stay out, so their defaults are
        // looked up when the catalogue is opened.
        if (!o->val) continue;
        const std::string key = o->keyword, value = o->val;
        // Skipped before the last branch, which would copy them into the query.
        if (key == "password" || key == "sslpassword") continue;
        if (key == "user")
            user = value;
        else if (key == "host")
            hosts = value;
        else if (key == "port")
            ports = value;
        else if (key == "dbname")
            dbname = value;
        else
            query += (query.empty() ? "?" : "&") + encoded(key) + "=" + encoded(value);
    }
    // Hosts and ports stay in the query, where a list of them is read as it was written.
    if (!hosts.empty())
        query += (query.empty() ? "?" : "&") + std::string("host=") + encoded(hosts);
    if (!ports.empty())
        query += (query.empty() ? "?" : "&") + std::string("port=") + encoded(ports);
    std::string out = kPostgresPrefix;
    if (!user.empty()) out += encoded(user) + "@";
    out += "/" + encoded(dbname) + query;
    return out;
}

}  // namespace

std::string addressToKeep(const std::string& address) {
    if (address.rfind(kSqlitePrefix, 0) == 0) {
        const std::string path = address.substr(std::char_traits<char>::length(kSqlitePrefix));
        // An in-memory database has nothing to reopen, and its name would otherwise turn into a
        // file path.
        if (path.empty() || path == ":memory:") return {};
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
        // Normalising works on the text alone, so /a/b/../c.db becomes /a/c.db whether or not the
        // file exists.
        return kSqlitePrefix + (ec ? path : absolute.lexically_normal().string());
    }
    if (address.rfind(kPostgresPrefix, 0) == 0) return keptPostgresAddress(address);
    return {};
}

std::vector<std::string> recentCatalogues(SettingsStore& settings) {
    std::vector<std::string> list;
    for (int i = 1; i <= kRecentLimit; ++i) {
        std::string address = settings.GetSetting(kSettingsApp, kSettingsSection, recentKey(i), "");
        // An entry written by hand is kept to the same rules as one written here.
        address = addressToKeep(address);
        // The first of two equal entries wins, which is the newer one; empty slots are passed
        // over.
        if (!address.empty() && std::find(list.begin(), list.end(), address) == list.end())
            list.push_back(address);
    }
    return list;
}

namespace {

// Slots beyond the list are blanked, or a list cut from five entries to four would leave its old
// fifth behind.
void writeList(SettingsStore& settings, const std::vector<std::string>& list) {
    for (int i = 1; i <= kRecentLimit; ++i) {
        const auto at = static_cast<size_t>(i - 1);
        settings.SaveSetting(kSettingsApp, kSettingsSection, recentKey(i),
                             at < list.size() ? list[at] : std::string());
    }
}

}  // namespace

void rememberCatalogue(SettingsStore& settings, const std::string& address) {
    const std::string kept = addressToKeep(address);
    if (kept.empty()) return;
    std::vector<std::string> list = recentCatalogues(settings);
    list.erase(std::remove(list.begin(), list.end(), kept), list.end());
    list.insert(list.begin(), kept);
    if (list.size() > static_cast<size_t>(kRecentLimit)) list.resize(kRecentLimit);
    writeList(settings, list);
}

void forgetCatalogue(SettingsStore& settings, const std::string& address) {
    // An address that is not kept gives an empty string, which matches no entry.
    const std::string kept = addressToKeep(address);
    std::vector<std::string> list = recentCatalogues(settings);
    list.erase(std::remove(list.begin(), list.end(), kept), list.end());
    writeList(settings, list);
}

}  // namespace qel::host
