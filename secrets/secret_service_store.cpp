/*
 * Keeps each data source's secrets as one item in the desktop keyring's default collection,
 * through libsecret's blocking calls. open checks the session bus, connects to the service,
 * fetches the collection and reports in the probe how far it got. find and save hold the mutex,
 * refuse when the collection is locked, then reach items by the table that Attributes builds. The
 * secret pairs become the item's text through encoded and come back through decoded. Failures
 * after opening are thrown as credentials errors.
 */
#include "secrets/secret_service_store.h"

#include <libsecret/secret.h>

#include <cstring>
#include <string_view>

#include "library/library_error.h"
#include "library/tab_fields.h"

namespace qel::secrets {

namespace {

constexpr const char* kServiceName = "org.freedesktop.secrets";

Error credentialsError(std::string text) {
    return libraryError(liberr::kCredentials, std::move(text));
}

// The message of a GError, which is freed.
std::string taken(GError*& error) {
    // A null error is allowed. g_clear_error also sets the caller's pointer to null, so the same
    // variable can go into the next call.
    std::string text = error && error->message ? error->message : "no reason given";
    g_clear_error(&error);
    return text;
}

const SecretSchema* schema() {
    static const SecretSchema kSchema = [] {
        SecretSchema s;
        // libsecret reads attributes until a null name, so the zeroed rest ends the list after the
        // third.
        std::memset(&s, 0, sizeof s);
        s.name = "org.qeldocprop.DataSourceSecret";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"catalogue", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"datasource", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {"uid", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &kSchema;
}

// The attributes an item is found by; without the user name, every item of the data source.
class Attributes {
  public:
    // The table copies and frees nothing: it points at the strings in `key` and at dataSource_, so
    // the key must outlive this object. The number's text is a member because a temporary would be
    // gone before the table is used.
    Attributes(const CredentialKey& key, bool withUser)
        : table_(g_hash_table_new(g_str_hash, g_str_equal)),
          dataSource_(std::to_string(key.dataSource)) {
        put("catalogue", key.catalogue);
        put("datasource", dataSource_);
        if (withUser) put("uid", key.uid);
    }
    ~Attributes() { g_hash_table_unref(table_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* get() const { return table_; }

  private:
    void put(const char* name, const std::string& value) {
        g_hash_table_insert(table_, const_cast<char*>(name), const_cast<char*>(value.c_str()));
    }
    GHashTable* table_;
    std::string dataSource_;
};

// Index 2 with the text abc becomes "2", a tab, "abc" and a newline. appendTabField escapes the
// text, so a tab or newline inside a secret does not break the layout.
std::string encoded(const SecretParts& secrets) {
    std::string text;
    for (const auto& part : secrets) {
        text += std::to_string(part.index) + '\t';
        appendTabField(text, part.text);
        text += '\n';
    }
    return text;
}

// Reads back what encoded wrote. One bad line rejects the whole item, so a damaged item does not
// yield part of its secrets; empty text gives an empty list.
std::optional<SecretParts> decoded(std::string_view text) {
    SecretParts parts;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        auto fields = splitTabFields(text.substr(pos, end - pos));
        pos = end + 1;
        // The index must be 1 to 9 digits, so it is at most 999999999 and stoul can neither
        // overflow nor throw.
        if (!fields || fields->size() != 2 || (*fields)[0].empty() ||
            (*fields)[0].find_first_not_of("0123456789") != std::string::npos ||
            (*fields)[0].size() > 9)
            return std::nullopt;
        parts.push_back({static_cast<size_t>(std::stoul((*fields)[0])), (*fields)[1]});
    }
    return parts;
}

// Needs a non-null error. True lets the automatic choice fall back to the credentials file, so it
// is kept for any G_IO_ERROR and for a service that is absent or could not be started. Other
// errors, such as D-Bus access denied, give false and end as Failed.
bool isUnreachable(const GError* error) {
    if (error->domain == G_IO_ERROR) return true;  // no bus address, cannot autolaunch
    if (error->domain != G_DBUS_ERROR) return false;
    switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
        case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return true;
        default:
            return false;
    }
}

// Whether the bus has the Secret Service running or can start it.
bool serviceOnBus(GDBusConnection* bus, std::string& reason) {
    GError* error = nullptr;
    // Asks for a running service first and for one the bus can start second; the first yes ends
    // the search.
    for (const char* method : {"NameHasOwner", "ListActivatableNames"}) {
        const bool owner = std::strcmp(method, "NameHasOwner") == 0;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
            owner ? g_variant_new("(s)", kServiceName) : nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, &error);
        if (!reply) {
            reason = "the session bus did not answer: " + taken(error);
            return false;
        }
        bool found = false;
        if (owner) {
            gboolean has = FALSE;
            g_variant_get(reply, "(b)", &has);
            found = has;
        } else {
            GVariantIter* names = nullptr;
            const char* name = nullptr;
            g_variant_get(reply, "(as)", &names);
            while (g_variant_iter_loop(names, "&s", &name))
                if (std::strcmp(name, kServiceName) == 0) found = true;
            g_variant_iter_free(names);
        }
        g_variant_unref(reply);
        if (found) return true;
    }
    reason = "no Secret Service (keyring) on the session bus";
    return false;
}

}  // namespace

// Either pointer may be null, so open can return at any step and what it holds so far is released.
struct SecretServiceStore::Handles {
    SecretService* service = nullptr;
    SecretCollection* collection = nullptr;
    std::string label;
    ~Handles() {
        if (collection) g_object_unref(collection);
        if (service) g_object_unref(service);
    }
};

SecretServiceStore::SecretServiceStore(std::unique_ptr<Handles> handles) : h_(std::move(handles)) {}
// Defined here because destroying the unique_ptr needs the full Handles type, which the header
// only declares.
SecretServiceStore::~SecretServiceStore() = default;

std::shared_ptr<SecretServiceStore> SecretServiceStore::open(SecretServiceProbe& probe) {
    using Outcome = SecretServiceProbe::Outcome;
    probe = {};
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        probe = {Outcome::Unreachable, "no session bus: " + taken(error), ""};
        return nullptr;
    }
    std::string reason;
    const bool there = serviceOnBus(bus, reason);
    g_object_unref(bus);
    if (!there) {
        probe = {Outcome::Unreachable, reason, ""};
        return nullptr;
    }

    auto h = std::make_unique<Handles>();
    h->service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!h->service) {
        // Must be worked out before taken, which frees the error.
        const bool unreachable = isUnreachable(error);
        probe = {unreachable ? Outcome::Unreachable : Outcome::Failed,
                 "the Secret Service cannot be used: " + taken(error), ""};
        return nullptr;
    }
    h->collection = secret_collection_for_alias_sync(h->service, SECRET_COLLECTION_DEFAULT,
                                                     SECRET_COLLECTION_NONE, nullptr, &error);
    // The service can answer with no collection and no error, so a cause is added only when there
    // is one.
    if (!h->collection) {
        // gnome-keyring names a login collection it has not made yet ("Object does not exist").
        std::string why = error ? ": " + taken(error) : "";
        probe = {Outcome::NoCollection, "the keyring has no default collection" + why, ""};
        return nullptr;
    }
    if (gchar* label = secret_collection_get_label(h->collection)) {
        h->label = label;
        g_free(label);
    }
    auto store = std::make_shared<SecretServiceStore>(std::move(h));
    probe.collection = store->h_->label;
    // The store is returned even when it is locked or this question fails, so callers must go by
    // probe.outcome and not by a non-null pointer.
    try {
        probe.outcome = store->locked() ? Outcome::Locked : Outcome::Usable;
        if (probe.outcome == Outcome::Locked)
            probe.reason = "the keyring's collection '" + probe.collection + "' is locked";
    } catch (const Error& e) {
        probe.outcome = Outcome::Failed;
        probe.reason = e.Description();
    }
    return store;
}

std::string SecretServiceStore::describe() const {
    return "the desktop's keyring (Secret Service, collection '" + h_->label + "')";
}

// Does not take lock_: find and save already hold it when they come here through refuseWhenLocked,
// and a std::mutex must not be locked twice by one thread. Throws if the service gives no answer
// within ten seconds.
bool SecretServiceStore::locked() {
    // The collection object caches its Locked property and learns of a change only while a main
    // loop runs, which this program's threads do not: ask the service itself.
    GDBusProxy* proxy = G_DBUS_PROXY(h_->collection);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy),
        g_dbus_proxy_get_object_path(proxy), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (!reply)
        throw credentialsError("The keyring cannot say whether it is locked: " + taken(error));
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // A reply of another type falls back on the cached property.
    const bool isLocked = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)
                              ? g_variant_get_boolean(value)
                              : secret_collection_get_locked(h_->collection);
    g_variant_unref(value);
    g_variant_unref(reply);
    return isLocked;
}

void SecretServiceStore::refuseWhenLocked(const char* doing) {
    if (locked())
        throw credentialsError("The keyring's collection '" + h_->label +
                               "' is locked, so passwords cannot be " + doing +
                               " there; unlock it to use them.");
}

std::optional<SecretParts> SecretServiceStore::find(const CredentialKey& key) {
    std::lock_guard<std::mutex> hold(lock_);
    refuseWhenLocked("read");
    Attributes attributes(key, true);
    GError* error = nullptr;
    SecretValue* value =
        secret_password_lookupv_binary_sync(schema(), attributes.get(), nullptr, &error);
    // Null without an error means there is no such item; null with one means the look-up failed.
    // The two must stay apart, or a failure would read as "no password".
    if (!value) {
        if (error) throw credentialsError("The keyring could not be read: " + taken(error));
        return std::nullopt;
    }
    gsize size = 0;
    // The bytes belong to `value`, so they are decoded before it is released.
    const gchar* bytes = secret_value_get(value, &size);
    auto parts = decoded(std::string_view(bytes, size));
    secret_value_unref(value);
    if (!parts)
        throw credentialsError("The keyring's item for data source " +
                               std::to_string(key.dataSource) + " is damaged; it is not used.");
    return parts;
}

// Replaces everything kept for the data source: items of any user name are cleared first, so a
// changed user name leaves no old item behind. Empty `secrets` stops there, which is how forget
// works.
void SecretServiceStore::save(const CredentialKey& key, const SecretParts& secrets) {
    std::lock_guard<std::mutex> hold(lock_);
    refuseWhenLocked("kept");
    Attributes all(key, false);
    GError* error = nullptr;
    // The result is also false when there was nothing to clear, so the error is tested instead.
    secret_password_clearv_sync(schema(), all.get(), nullptr, &error);
    if (error) throw credentialsError("The keyring could not be changed: " + taken(error));
    if (secrets.empty()) return;
    Attributes attributes(key, true);
    const std::string text = encoded(secrets);
    SecretValue* value =
        secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
    const std::string label = "QELDocProp data source " + std::to_string(key.dataSource) +
                              (key.uid.empty() ? "" : " (user " + key.uid + ")");
    const gboolean stored =
        secret_password_storev_binary_sync(schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                           label.c_str(), value, nullptr, &error);
    // Released before the check, since the throw would skip it.
    secret_value_unref(value);
    if (!stored) throw credentialsError("The keyring did not keep the password: " + taken(error));
}

// Like save, this throws when the collection is locked, and it removes the items of every user
// name, not just key.uid.
void SecretServiceStore::forget(const CredentialKey& key) { save(key, {}); }

}  // namespace qel::secrets
