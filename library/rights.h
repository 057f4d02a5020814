#pragma once
// Who may do what in a catalogue.
//
// On a shared catalogue (PostgreSQL) whose rights are enforced, each person connects as their own
// login role, mapped to their catalogue user by users.role_name, and the database itself decides:
// group roles carry the rights, GRANTs say what a group may do at all, row-level security narrows
// it by folder and by check-out, and a few SECURITY DEFINER functions do the privileged steps.
// The four groups, each including the rights of the ones it names:
//
//   Read         see folders, reports, links, macros and data sources; run reports; queue jobs
//   Edit         (Read) create, edit and move reports and folders where the folder allows; links,
//                macros, references; check out and in; move to the recycle bin
//   DataSources  (Read) add, edit and delete data sources
//   Admin        (Edit, DataSources) users and folder rights; delete for good from the recycle
//                bin; break another person's check-out; the storage mode
//
// Folder rights narrow the groups: the nearest folder on the way to the root that has rights of
// its own decides, giving Read or Edit to a group or to one login; without any, the groups
// decide. A folder right never gives more than the person's groups do (Edit in a folder needs
// the Edit group). Administrators read every folder; they edit only where the folder allows.
// Nobody, administrators included, changes a report another person has checked out until an
// administrator breaks the check-out (BreakCheckOut).
//
// The roles of a catalogue are named after its database and schema, so one cluster can hold
// several catalogues: <prefix>_read, <prefix>_edit, <prefix>_datasources, <prefix>_admin and the
// owner of its tables, <prefix>_owner (NOLOGIN, so no person's login owns the tables and the
// row-level security binds everyone). The prefix is the database's name, "_" and the schema's,
// in lower case with every character other than a-z, 0-9 and _ made "_"; one longer than 40
// characters is cut to 31 and given "_" and 8 hex digits of a hash of the whole.
//
// Rights of an existing catalogue are enforced from the moment EnableRights runs (as the login
// that owns its tables, with CREATEROLE or as a superuser); until then every right is held, as
// before. Later schema steps run as the owner role (SET ROLE), which only a superuser or a
// member of <prefix>_owner may; anyone else opening a catalogue that needs them is told so.
//
// On SQLite (one person) and before rights are enforced, rights are recorded, not enforced:
// every right is held, and what the administration calls set (logins, groups, folder rights) is
// kept in the catalogue, so a catalogue moved to enforced rights keeps it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qel {

enum class RightsGroup : uint8_t { Read, Edit, DataSources, Admin };
enum class FolderAccess : uint8_t { None, Read, Edit };

// "read", "edit", "datasources", "admin".
const char* groupName(RightsGroup group);
std::optional<RightsGroup> groupFromName(const std::string& name);

// What this session may do, as the catalogue says when it is read.
struct SessionRights {
    bool enforced = false;   // false: every right below is held
    std::string login;       // the login role of the session (PostgreSQL); empty on SQLite
    int32_t idUser = 0;      // the catalogue user mapped to the login; 0 for none
    std::string rolePrefix;  // enforced: the prefix of the catalogue's roles
    bool read = true, edit = true, dataSources = true, admin = true;  // the groups held
    std::vector<int32_t> readable;  // enforced: the folders the session may read, by id
    std::vector<int32_t> editable;  // enforced: the folders the session may edit, by id

    bool holds(RightsGroup group) const;
    // Not enforced: Edit for every folder. Enforced: what the folder allows (None for a folder
    // the session cannot see).
    FolderAccess folder(int32_t idCateg) const;
    // The role of a group in this catalogue ("" when not enforced).
    std::string groupRole(RightsGroup group) const;
};

// A catalogue user's login and groups, as the Users window shows them.
struct UserLogin {
    int32_t idUser = 0;
    std::string login;                // empty: no login mapped
    std::vector<RightsGroup> groups;  // the groups the login is a member of itself, in enum order
};

// One right of a folder: to a group of the catalogue, or to one login.
struct FolderGrant {
    std::optional<RightsGroup> group;
    std::string login;                        // when `group` is empty
    FolderAccess level = FolderAccess::Read;  // Read or Edit
    bool operator==(const FolderGrant&) const = default;
};

}  // namespace qel
