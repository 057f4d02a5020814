#pragma once
// The catalogue's users as the host manages them: one name text ("First Last") split into the
// library's two names, the offer of a first user in a catalogue that has none, and the Users
// window, where users are added, renamed and removed and the person chooses whom to work as.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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

    ListView lstUsers;
    Label lblWorkingAs;
    CommandButton cmdAdd, cmdRename, cmdRemove, cmdWorkAs, cmdClose;

  private:
    void Form_Load();
    void LoadUsers(int32_t select);
    void UpdateButtons();
    void cmdAdd_Click();
    void cmdRename_Click();
    void cmdRemove_Click();
    void cmdWorkAs_Click();
    std::optional<int32_t> selectedId() const;

    Runtime& rt_;
    int32_t current_;
    std::function<bool(int32_t)> workAs_;
};

}  // namespace qel::host
