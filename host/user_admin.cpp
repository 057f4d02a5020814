/*
 * Turns one typed text into a first and a last name, offers to make a first user, and runs the
 * Users window. Its button handlers share one path: ask the person, call the library inside
 * Trapped, then call LoadUsers, which reads rights and logins again, refills the list and ends in
 * UpdateButtons. What can be clicked follows from rights_, logins_, current_ and the selected row,
 * so a change that skips the reload leaves the window showing old rights. The row's tag carries
 * the user id from the list back to the handlers.
 */
#include "host/user_admin.h"

#include <algorithm>

#include "common/modMain.h"
#include "common/runtime.h"
#include "host/folder_rights.h"
#include "host/host_session.h"
#include "host/startup.h"
#include "library/application.h"
#include "toolkit/keyed_items.h"

namespace qel::host {

namespace {

const char* const kNamePrompt = "Name of the user (first name and last name):";

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The order here is the order of the boxes from left to right and of the groups handed to the
// library. The constructor also uses each value as an index into its four captions and widths, so
// the values have to run from 0 to 3; a new group needs an entry in both tables and its own case
// in groupBox.
constexpr RightsGroup kGroups[] = {RightsGroup::Read, RightsGroup::Edit, RightsGroup::DataSources,
                                   RightsGroup::Admin};

// The separator goes in front of each title but the first, so one group gives its bare title and
// no groups give an empty text, which leaves the Groups column blank.
std::string groupsText(const std::vector<RightsGroup>& groups) {
    std::string out;
    for (RightsGroup g : groups)
        out += (out.empty() ? "" : ", ") + std::string(rightsGroupTitle(g));
    return out;
}

// The prompt for a login, with the server's logins that no user has yet.
std::string loginPrompt(Application& app, const std::string& name) {
    std::string prompt = "Login of " + name + " on the database server:";
    std::string free;
    // The logins are gathered apart from the prompt so that the sentence about them is left out
    // when there are none.
    for (const std::string& l : app.GetUnmappedLogins()) free += (free.empty() ? "" : ", ") + l;
    if (!free.empty()) prompt += "\n\nLogins without a user: " + free + ".";
    return prompt;
}

}  // namespace

// Cuts at the last run of blanks. "  Ana Maria Pop " is trimmed to "Ana Maria Pop"; its last blank
// is at index 9, so the last name starts at 10 ("Pop") and the first name ends at 8 ("Ana Maria").
UserName splitUserName(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    // A text of blanks alone gives neither name. Callers test for that, and so treat an empty or
    // cancelled input box as nothing to do.
    if (begin == std::string::npos) return {};
    const size_t end = text.find_last_not_of(" \t");
    const std::string name = text.substr(begin, end - begin + 1);
    const size_t blank = name.find_last_of(" \t");
    if (blank == std::string::npos) return {name, std::nullopt};
    // Steps back over the whole run of blanks between the two names: in "Ana  Pop" the last blank
    // is at 4 and the first name ends at 2. The search cannot fail, because the trimmed name
    // starts with a character that is not blank.
    const size_t firstEnd = name.find_last_not_of(" \t", blank);
    return {name.substr(0, firstEnd + 1), name.substr(blank + 1)};
}

// An empty result covers three endings: the question was declined, no name was typed, or the
// library refused. The caller cannot tell them apart.
std::optional<int32_t> offerFirstUser(Runtime& rt, Application& app) {
    if (rt.desktop().msgBox("The catalogue has no users yet. A check-out tells the others who "
                            "has a document, so it needs a user.\n\nCreate the first user now?",
                            mb::kYesNo | mb::kQuestion, kAppTitle) != mb::kYes)
        return std::nullopt;
    const UserName name = splitUserName(rt.desktop().inputBox(kNamePrompt, "First user", ""));
    if (!name.first && !name.last) return std::nullopt;
    std::optional<int32_t> id;
    // The id is assigned only once CreateUser has returned, so an error caught by Trapped leaves
    // it empty.
    Trapped(rt, "FirstUser()", [&] { id = app.CreateUser(name.first, name.last); });
    return id;
}

// Only lays out the controls and wires their events; no catalogue data is read until Form_Load.
// The handlers capture `this`, which holds because the controls are members of the form and go
// with it. An empty `workAs` is accepted: cmdWorkAs_Click tests it before the call.
frmUsers::frmUsers(Runtime& rt, int32_t current, std::function<bool(int32_t)> workAs)
    : Form("frmUsers", rt.desktop()),
      lstUsers(this, "lstUsers"),
      lblWorkingAs(this, "lblWorkingAs"),
      lblRights(this, "lblRights"),
      lblGroups(this, "lblGroups"),
      chkRead(this, "chkRead"),
      chkEdit(this, "chkEdit"),
      chkDataSources(this, "chkDataSources"),
      chkAdmin(this, "chkAdmin"),
      cmdAdd(this, "cmdAdd"),
      cmdRename(this, "cmdRename"),
      cmdRemove(this, "cmdRemove"),
      cmdLogin(this, "cmdLogin"),
      cmdWorkAs(this, "cmdWorkAs"),
      cmdClose(this, "cmdClose"),
      rt_(rt),
      current_(current),
      workAs_(std::move(workAs)) {
    setCaption("Users");
    move(0, 0, 9000, 5700);
    setEscapeCloses(true);
    lstUsers.move(120, 120, 6900, 3720);
    lstUsers.setColumnsFitContents(true);
    for (const char* title : {"Name", "Id", "Login", "Groups"})
        lstUsers.columnHeaders().add(0, "", title);
    lblGroups.move(120, 4000, 900, 300);
    lblGroups.setCaption("Groups:");
    int left = 1020;
    for (RightsGroup g : kGroups) {
        CheckBox& box = groupBox(g);
        static const char* const captions[] = {"R&ead", "Ed&it", "Data &sources", "Admi&nister"};
        // The tables are indexed by the group's own value and not by its place in kGroups, so
        // reordering kGroups moves a box without giving it another's caption.
        box.setCaption(captions[static_cast<int>(g)]);
        static const int widths[] = {1000, 1000, 1600, 1500};
        box.move(left, 3960, widths[static_cast<int>(g)], 375);
        box.onClick = [this] { chkGroup_Click(); };
        // Each box starts 60 units after the end of the one before, whatever its width: 1020,
        // 2080, 3140 and 4800.
        left += widths[static_cast<int>(g)] + 60;
    }
    lblRights.move(120, 4440, 8700, 300);
    lblWorkingAs.move(120, 4860, 8700, 300);
    const struct {
        CommandButton* button;
        const char* caption;
    } buttons[] = {{&cmdAdd, "&Add..."},     {&cmdRename, "&Rename..."}, {&cmdRemove, "Re&move"},
                   {&cmdLogin, "&Login..."}, {&cmdWorkAs, "&Work as"},   {&cmdClose, "&Close"}};
    int top = 120;
    for (const auto& b : buttons) {
        b.button->setCaption(b.caption);
        b.button->move(7200, top, 1600, 375);
        // The buttons stand 480 apart, but the step after "Work as" is 1080, which sets Close
        // apart from the actions: 120, 600, 1080, 1560, 2040, then 3120.
        top += b.button == &cmdWorkAs ? 1080 : 480;
    }
    cmdClose.setCancel(true);

    onLoad = [this] { Form_Load(); };
    lstUsers.onItemClick = [this](ListItem&) { UpdateButtons(); };
    lstUsers.onDblClick = [this] { cmdRename_Click(); };
    cmdAdd.onClick = [this] { cmdAdd_Click(); };
    cmdRename.onClick = [this] { cmdRename_Click(); };
    cmdRemove.onClick = [this] { cmdRemove_Click(); };
    cmdLogin.onClick = [this] { cmdLogin_Click(); };
    cmdWorkAs.onClick = [this] { cmdWorkAs_Click(); };
    cmdClose.onClick = [this] { unload(); };
}

// Admin leaves the switch and shares the last return, so the function yields a box for a value
// outside the cases too: chkAdmin.
CheckBox& frmUsers::groupBox(RightsGroup group) {
    switch (group) {
        case RightsGroup::Read:
            return chkRead;
        case RightsGroup::Edit:
            return chkEdit;
        case RightsGroup::DataSources:
            return chkDataSources;
        case RightsGroup::Admin:
            break;
    }
    return chkAdmin;
}

void frmUsers::Form_Load() {
    Trapped(rt_, "Form_Load()", [&] { LoadUsers(current_); });
}

// Rebuilds the whole list and then selects the user `select`. It replaces logins_, so a pointer
// taken from selectedLogin before the call must not be used after it.
void frmUsers::LoadUsers(int32_t select) {
    // Both reads come before the list is cleared, so an error in either leaves the old rows
    // standing. The rights have to be fresh before the labels and UpdateButtons at the end use
    // them.
    rights_ = rt_.app().RefreshRights();
    logins_ = rt_.app().GetUserLogins();
    lstUsers.clear();
    // This text stays when no listed user has the id current_, as when nobody has been chosen yet.
    std::string working = "nobody (check-out needs a user)";
    for (const auto& [id, name] : catalogueUsers(rt_.app())) {
        ListItem& item = lstUsers.listItems().add(0, itemKey(id), name);
        item.setSubItem(1, std::to_string(id));
        // A user without an entry in logins_ keeps the Login and Groups columns blank.
        for (const UserLogin& l : logins_)
            if (l.idUser == id) {
                item.setSubItem(2, l.login);
                item.setSubItem(3, groupsText(l.groups));
            }
        // selectedId reads the user's id from this tag, not from the text of the Id column.
        item.setTag(Variant(id));
        if (id == select) item.setSelected(true);
        if (id == current_) working = name;
    }
    // When `select` is not in the list, the first row is taken instead, so the buttons have a user
    // to act on. Items count from 1, and an empty list stays without a selection.
    if (!lstUsers.selectedItem() && lstUsers.listItems().count() > 0)
        lstUsers.listItems().item(1).setSelected(true);
    lblWorkingAs.setCaption("Working as " + working +
                            (rights_.enforced ? ", the user of the login " + rights_.login : "") +
                            ".");
    lblRights.setCaption(
        !rights_.enforced ? "Logins and groups are recorded; PostgreSQL enforces them once "
                            "rights are on."
        : rights_.admin   ? "You administer this catalogue."
                          : "Only a catalogue administrator changes users, logins and groups: "
                            "ask one.");
    UpdateButtons();
}

// Has to run after each change of selection, rights or logins, since it keeps nothing of its own.
// LoadUsers calls it at its end and a click on a row calls it directly.
void frmUsers::UpdateButtons() {
    const std::optional<int32_t> id = selectedId();
    const bool any = id.has_value();
    // Where rights are enforced, administrators change users, and who works is the login's user.
    const bool admin = rights_.admin;
    cmdAdd.setEnabled(admin);
    cmdRename.setEnabled(any && admin);
    // The user working now cannot be removed; the library's RemoveUser refuses that too, so the
    // button is grey beforehand.
    cmdRemove.setEnabled(any && admin && *id != current_);
    cmdLogin.setEnabled(any && admin);
    // Under enforced rights the library accepts only the login's own user as the one working, so
    // there is no choice to offer.
    cmdWorkAs.setEnabled(any && *id != current_ && !rights_.enforced);
    // This is null when nothing is selected and when the user has no entry in logins_. The boxes
    // are then unticked and greyed.
    const UserLogin* login = selectedLogin();
    // The server grants groups to a login: a user without one has none to hold them.
    const bool groups = admin && login && (!rights_.enforced || !login->login.empty());
    for (RightsGroup g : kGroups) {
        CheckBox& box = groupBox(g);
        bool held = false;
        if (login)
            for (RightsGroup h : login->groups) held = held || h == g;
        // The ticks come from the logins read last, not from what was clicked, so this also puts
        // back a box whose change was declined or refused.
        box.setValue(held ? 1 : 0);
        box.setEnabled(groups);
    }
}

std::optional<int32_t> frmUsers::selectedId() const {
    const ListItem* item = lstUsers.selectedItem();
    if (!item) return std::nullopt;
    return item->tag().toLong();
}

// Points into logins_ and stays valid only until the next LoadUsers. Null means no selected row or
// no login entry for that user.
const UserLogin* frmUsers::selectedLogin() const {
    const std::optional<int32_t> id = selectedId();
    if (!id) return nullptr;
    for (const UserLogin& l : logins_)
        if (l.idUser == *id) return &l;
    return nullptr;
}

// A first input without a name ends the action. After that the way parts: without enforcement the
// name alone makes a user, with it a login is needed as well.
void frmUsers::cmdAdd_Click() {
    Trapped(rt_, "cmdAdd_Click()", [&] {
        const UserName name = splitUserName(rt_.desktop().inputBox(kNamePrompt, "Add user", ""));
        if (!name.first && !name.last) return;
        if (!rights_.enforced) {
            // The new id goes straight to LoadUsers, so the user just added is the selected row.
            LoadUsers(rt_.app().CreateUser(name.first, name.last));
            return;
        }
        // Where rights are enforced a user is a login of the server.
        const std::string shown =
            name.first.value_or("") + (name.first && name.last ? " " : "") + name.last.value_or("");
        const std::string login =
            rt_.desktop().inputBox(loginPrompt(rt_.app(), shown), "Add user", "");
        // Leaving the login empty gives up the whole action: the typed name is dropped and no user
        // is made.
        if (login.empty()) return;
        LoadUsers(rt_.app().CreateUserForLogin(login, name.first, name.last));
    });
}

void frmUsers::cmdRename_Click() {
    Trapped(rt_, "cmdRename_Click()", [&] {
        const std::optional<int32_t> id = selectedId();
        if (!id) return;
        const std::string old = lstUsers.selectedItem()->text();
        const std::string text = rt_.desktop().inputBox(kNamePrompt, "Rename user", old);
        const UserName name = splitUserName(text);
        // An unchanged text is not written, so accepting the box as it came costs no save. The
        // same test covers a cancelled box, whose empty text gives no names.
        if ((!name.first && !name.last) || text == old) return;
        rt_.app().RenameUser(*id, name.first, name.last);
        LoadUsers(*id);
    });
}

void frmUsers::cmdRemove_Click() {
    Trapped(rt_, "cmdRemove_Click()", [&] {
        const std::optional<int32_t> id = selectedId();
        if (!id) return;
        const std::string name = lstUsers.selectedItem()->text();
        // The second button, No, is the default, so pressing Enter by habit removes nobody.
        if (rt_.desktop().msgBox(
                "Remove the user " + quoted(name) + "? What they changed keeps naming them.",
                mb::kYesNo | mb::kQuestion | mb::kDefaultButton2, kAppTitle) != mb::kYes)
            return;
        rt_.app().RemoveUser(*id);
        // The removed user has no row to go back to, so the selection moves to the user working
        // now.
        LoadUsers(current_);
    });
}

// Sets, changes or takes away the login of the selected user, depending on how the typed text
// differs from the present one.
void frmUsers::cmdLogin_Click() {
    Trapped(rt_, "cmdLogin_Click()", [&] {
        const std::optional<int32_t> id = selectedId();
        const UserLogin* had = selectedLogin();
        if (!id) return;
        const std::string name = lstUsers.selectedItem()->text();
        // A user without a login entry counts as having an empty login. The text is copied, so it
        // does not depend on logins_ later.
        const std::string old = had ? had->login : std::string();
        const std::string login =
            rt_.desktop().inputBox(loginPrompt(rt_.app(), name), "Login", old);
        // An unchanged login needs no write. It also ends a cancelled box for a user without a
        // login, where both texts are empty, before the question below could ask about taking
        // nothing away.
        if (login == old) return;
        // An empty box is also what Cancel gives: taking a login away is asked once more.
        if (login.empty() &&
            rt_.desktop().msgBox("Take the login " + quoted(old) + " away from " + name +
                                     "? Without one they cannot open the shared catalogue.",
                                 mb::kYesNo | mb::kQuestion | mb::kDefaultButton2,
                                 kAppTitle) != mb::kYes)
            return;
        rt_.app().SetUserLogin(*id, login);
        LoadUsers(*id);
    });
}

// Sends the whole set of ticked groups, not the one that changed: with Read and Edit ticked, the
// library gets exactly those two. The reload at the end stands in its own Trapped, so it runs even
// when storing the groups failed.
void frmUsers::chkGroup_Click() {
    const std::optional<int32_t> id = selectedId();
    if (!id) return;
    std::vector<RightsGroup> groups;
    for (RightsGroup g : kGroups)
        if (groupBox(g).value() == 1) groups.push_back(g);
    // Giving up administering oneself is asked first: only another administrator gives it back.
    const UserLogin* had = selectedLogin();
    // The box already shows the new state while logins_ still holds the old one. Comparing the two
    // tells that this click took Admin away; clicking another box of a user who never held Admin
    // asks nothing.
    const bool givesUpAdmin =
        *id == current_ && rights_.admin && chkAdmin.value() == 0 && had &&
        std::count(had->groups.begin(), had->groups.end(), RightsGroup::Admin) > 0;
    // Answering No skips only the write; the reload that follows ticks the Admin box again.
    if (!givesUpAdmin ||
        rt_.desktop().msgBox("Stop administering this catalogue yourself? Only another "
                             "administrator can give it back.",
                             mb::kYesNo | mb::kQuestion | mb::kDefaultButton2,
                             kAppTitle) == mb::kYes)
        Trapped(rt_, "chkGroup_Click()", [&] { rt_.app().SetUserGroups(*id, groups); });
    // The boxes show what is stored, also after a refusal.
    Trapped(rt_, "chkGroup_Click()", [&] { LoadUsers(*id); });
}

// workAs_ has the last word: when it is empty or returns false, current_ and the window stay as
// they were.
void frmUsers::cmdWorkAs_Click() {
    const std::optional<int32_t> id = selectedId();
    if (!id || !workAs_ || !workAs_(*id)) return;
    // Has to be set before the reload, which takes the "Working as" text and the state of Remove
    // and Work as from it.
    current_ = *id;
    Trapped(rt_, "cmdWorkAs_Click()", [&] { LoadUsers(*id); });
}

}  // namespace qel::host
