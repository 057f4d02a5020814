#pragma once
// The catalogue's users as the host manages them: one name text ("First Last") split into the
// library's two names, the offer of a first user in a catalogue that has none, and the Users
// window, where users are added, renamed and removed, each user's login and groups are chosen,
// and the person chooses whom to work as. Only an administrator changes users where rights are
// enforced: for anyone else the window lists them with its changing buttons greyed out and says
// whom to ask. On SQLite everything is recorded and every right held.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "library/rights.h"
#include "toolkit/control.h"
#include "toolkit/form.h"
#include "toolkit/list_view.h"

namespace qel {
class Application;
class Runtime;
}  // namespace qel

namespace qel::host {

struct UserName {
    std::optional<std::string> first;
    std::optional<std::string> last;
};
// Blanks at either end go; the last word is the last name and what comes before it the first
// name, so "Ana Maria Pop" is shown again as typed. One word is a first name; nothing is none.
UserName splitUserName(const std::string& text);

// In a catalogue without users: asks whether to create the first one and, if so, their name.
// The new user's id, or nothing when the person declines (errors are shown).
std::optional<int32_t> offerFirstUser(Runtime& rt, Application& app);

class frmUsers : public Form {
  public:
    // `workAs` makes the given user the one the window works as (false when that did not
    // happen); `current` is that user now.
    frmUsers(Runtime& rt, int32_t current, std::function<bool(int32_t)> workAs);

    ListView lstUsers;  // Name, Id, Login, Groups
    Label lblWorkingAs;
    Label lblRights;  // what the person may change here, and whom to ask otherwise
    Label lblGroups;
    // The selected user's groups; a click grants or revokes at once.
    CheckBox chkRead, chkEdit, chkDataSources, chkAdmin;
    CommandButton cmdAdd, cmdRename, cmdRemove, cmdLogin, cmdWorkAs, cmdClose;

  private:
    void Form_Load();
    void LoadUsers(int32_t select);
    void UpdateButtons();
    void cmdAdd_Click();
    void cmdRename_Click();
    void cmdRemove_Click();
    void cmdLogin_Click();
    void chkGroup_Click();
    void cmdWorkAs_Click();
    std::optional<int32_t> selectedId() const;
    const UserLogin* selectedLogin() const;
    CheckBox& groupBox(RightsGroup group);

    Runtime& rt_;
    int32_t current_;
    std::function<bool(int32_t)> workAs_;
    SessionRights rights_;
    std::vector<UserLogin> logins_;
};

}  // namespace qel::host
