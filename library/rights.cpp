/*
 * Answers what a session may do and carries out the administration of logins, groups and folder
 * rights. The store supplies a SessionRights value, whose flags and folder lists the questions are
 * answered from. The administrative changes run inside the catalogue's write call, and those
 * guarded by requireAdmin pass that test before the write begins. Enabling rights or changing a
 * folder's rights is followed by a refresh, so that later questions are not answered from what was
 * read before.
 */
#include "library/rights.h"

#include <algorithm>

#include "library/application.h"
#include "library/catalogue.h"
#include "library/validation.h"

namespace qel {

// These words are also what groupFromName accepts and the ending of the role names groupRole
// builds, so changing one changes all three uses.
const char* groupName(RightsGroup group) {
    switch (group) {
        case RightsGroup::Read:
            return "read";
        case RightsGroup::Edit:
            return "edit";
        case RightsGroup::DataSources:
            return "datasources";
        case RightsGroup::Admin:
            return "admin";
    }
    return "read";
}

// Compares with groupName's own words, so both directions agree. The match is exact: "admin" is
// found, "Admin" gives nothing. A new group has to be added to this list as well.
std::optional<RightsGroup> groupFromName(const std::string& name) {
    for (RightsGroup g :
         {RightsGroup::Read, RightsGroup::Edit, RightsGroup::DataSources, RightsGroup::Admin})
        if (name == groupName(g)) return g;
    return std::nullopt;
}

// Gives the flag as it stands without looking at enforced, unlike folder() and groupRole().
bool SessionRights::holds(RightsGroup group) const {
    switch (group) {
        case RightsGroup::Read:
            return read;
        case RightsGroup::Edit:
            return edit;
        case RightsGroup::DataSources:
            return dataSources;
        case RightsGroup::Admin:
            return admin;
    }
    return false;
}

// The editable list is searched first, so a folder in both lists gets the higher level. With
// editable {4} and readable {4, 7}, folder 4 gives Edit, 7 gives Read and 9 gives None. While
// rights are not enforced, any id gives Edit.
FolderAccess SessionRights::folder(int32_t idCateg) const {
    if (!enforced) return FolderAccess::Edit;
    if (std::find(editable.begin(), editable.end(), idCateg) != editable.end())
        return FolderAccess::Edit;
    if (std::find(readable.begin(), readable.end(), idCateg) != readable.end())
        return FolderAccess::Read;
    return FolderAccess::None;
}

// With the prefix "team", Edit becomes "team_edit"; the text is empty while rights are not
// enforced.
std::string SessionRights::groupRole(RightsGroup group) const {
    return enforced ? rolePrefix + "_" + groupName(group) : std::string();
}

// --- the application's rights and their administration ---

namespace {

// Lets everyone through until rights are enforced. The text in what lands mid-sentence, so it must
// be a verb phrase such as "add users".
void requireAdmin(const SessionRights& may, const char* what) {
    if (may.enforced && !may.admin)
        throw libraryError(liberr::kNotAllowed,
                           std::string("You may not ") + what + ": ask a catalogue administrator.");
}

// An empty login passes, so a caller that needs one has to test for that itself.
void checkLogin(const std::string& login) {
    checkText("The login", login, 63);
    if (!login.empty() && login[0] == '@')
        throw libraryError(liberr::kInvalidValue, "A login does not start with '@': " + login);
}

}  // namespace

SessionRights Application::Rights() { return catalogue_->store->sessionRights(); }

// The store must refresh before it is asked, and the answer is then copied into the shared
// catalogue state. The current user is replaced only under enforcement, where the login decides
// who is working; otherwise the earlier choice stays.
SessionRights Application::RefreshRights() {
    catalogue_->store->refreshRights();
    SessionRights may = catalogue_->store->sessionRights();
    Catalogue& cat = *catalogue_;
    cat.rightsEnforced = may.enforced;
    cat.rightsUser = may.idUser;
    cat.rightsLogin = may.login;
    if (may.enforced) cat.idCurrentUser = may.idUser;
    return may;
}

std::vector<UserLogin> Application::GetUserLogins() { return catalogue_->store->userLogins(); }

std::vector<std::string> Application::GetUnmappedLogins() {
    return catalogue_->store->unmappedLogins();
}

void Application::SetUserLogin(int32_t idUser, const std::string& login) {
    checkLogin(login);
    Catalogue& cat = *catalogue_;
    requireAdmin(cat.store->sessionRights(), "map users to logins");
    // The user is looked up in the same write call as the change, and a removed user counts as
    // missing although the row is still there.
    cat.write([&] {
        auto user = cat.store->user(idUser);
        if (!user || user->removed)
            throw libraryError(liberr::kNotFound,
                               "User " + std::to_string(idUser) + " does not exist.");
        cat.store->setUserLogin(idUser, login);
    });
}

int32_t Application::CreateUserForLogin(const std::string& login,
                                        const std::optional<std::string>& firstName,
                                        const std::optional<std::string>& lastName) {
    checkLogin(login);
    if (login.empty()) throw libraryError(liberr::kRequired, "A login is needed.");
    if (firstName) checkName("The user's first name", *firstName);
    if (lastName) checkName("The user's last name", *lastName);
    // A missing name and an empty one count alike, and one filled name is enough.
    if ((!firstName || firstName->empty()) && (!lastName || lastName->empty()))
        throw libraryError(liberr::kRequired, "A user needs a first or a last name.");
    Catalogue& cat = *catalogue_;
    requireAdmin(cat.store->sessionRights(), "add users");
    // The insert comes first because the login is attached to the id it returns; the 0 in the
    // record is only a placeholder.
    return cat.write([&] {
        const int32_t id = cat.store->insertUser({0, firstName, lastName});
        cat.store->setUserLogin(id, login);
        return id;
    });
}

void Application::SetUserGroups(int32_t idUser, const std::vector<RightsGroup>& groups) {
    Catalogue& cat = *catalogue_;
    requireAdmin(cat.store->sessionRights(), "change the groups of users");
    // unique drops only neighbouring repeats, hence the sort before it: {Admin, Read, Admin}
    // reaches the store as two groups.
    std::vector<RightsGroup> sorted = groups;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    cat.write([&] {
        auto user = cat.store->user(idUser);
        if (!user || user->removed)
            throw libraryError(liberr::kNotFound,
                               "User " + std::to_string(idUser) + " does not exist.");
        cat.store->setUserGroups(idUser, sorted);
    });
}

std::vector<FolderGrant> Application::GetFolderRights(int32_t idCateg) {
    // Makes an unknown folder an error, so it cannot be mistaken for a folder without grants.
    if (!catalogue_->store->category(idCateg))
        throw libraryError(liberr::kNotFound,
                           "Folder " + std::to_string(idCateg) + " does not exist.");
    return catalogue_->store->folderGrants(idCateg);
}

void Application::SetFolderRights(int32_t idCateg, const std::vector<FolderGrant>& grants) {
    // The whole list is checked before anything is written, so a bad last entry leaves the stored
    // grants untouched. The login is looked at only when no group is given, and a level of None is
    // refused.
    for (const FolderGrant& g : grants) {
        if (!g.group) {
            checkLogin(g.login);
            if (g.login.empty())
                throw libraryError(liberr::kRequired, "A folder right names a group or a login.");
        }
        if (g.level != FolderAccess::Read && g.level != FolderAccess::Edit)
            throw libraryError(liberr::kInvalidValue, "A folder right is Read or Edit.");
    }
    Catalogue& cat = *catalogue_;
    requireAdmin(cat.store->sessionRights(), "change the rights of folders");
    cat.write([&] {
        if (!cat.store->category(idCateg))
            throw libraryError(liberr::kNotFound,
                               "Folder " + std::to_string(idCateg) + " does not exist.");
        cat.store->replaceFolderGrants(idCateg, grants);
    });
    // Runs after the write has returned, so the rights are read again with the new grants in
    // place.
    cat.store->refreshRights();
}

bool Application::BreakCheckOut(int32_t idReport) {
    Catalogue& cat = *catalogue_;
    // The temporary string lives until the call ends, so the pointer stays valid while
    // requireAdmin uses it.
    requireAdmin(cat.store->sessionRights(),
                 ("break the check-out of report " + std::to_string(idReport)).c_str());
    return cat.write([&] {
        if (!cat.store->documentType(idReport))
            throw libraryError(liberr::kNotFound,
                               "Document " + std::to_string(idReport) + " does not exist.");
        return cat.store->breakCheckOut(idReport);
    });
}

std::string Application::EnableRights() {
    Catalogue& cat = *catalogue_;
    // The write has to finish before RefreshRights, which then picks up the enforced state and may
    // replace idCurrentUser with the user the session's login stands for. The store's text is kept
    // aside meanwhile and returned unchanged.
    std::string made = cat.write([&] { return cat.store->enableRights(cat.idCurrentUser); });
    RefreshRights();
    return made;
}

}  // namespace qel
