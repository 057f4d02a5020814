#include "host/user_admin.h"

#include "common/modMain.h"
#include "common/runtime.h"
#include "host/host_session.h"
#include "host/startup.h"
#include "library/application.h"
#include "toolkit/keyed_items.h"

namespace qel::host {

namespace {

const char* const kNamePrompt = "Name of the user (first name and last name):";

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

UserName splitUserName(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    const size_t end = text.find_last_not_of(" \t");
    const std::string name = text.substr(begin, end - begin + 1);
    const size_t blank = name.find_last_of(" \t");
    if (blank == std::string::npos) return {name, std::nullopt};
    const size_t firstEnd = name.find_last_not_of(" \t", blank);
    return {name.substr(0, firstEnd + 1), name.substr(blank + 1)};
}

std::optional<int32_t> offerFirstUser(Runtime& rt, Application& app) {
    if (rt.desktop().msgBox("The catalogue has no users yet. A check-out tells the others who "
                            "has a document, so it needs a user.\n\nCreate the first user now?",
                            mb::kYesNo | mb::kQuestion, kAppTitle) != mb::kYes)
        return std::nullopt;
    const UserName name = splitUserName(rt.desktop().inputBox(kNamePrompt, "First user", ""));
    if (!name.first && !name.last) return std::nullopt;
    std::optional<int32_t> id;
    Trapped(rt, "FirstUser()", [&] { id = app.CreateUser(name.first, name.last); });
    return id;
}

frmUsers::frmUsers(Runtime& rt, int32_t current, std::function<bool(int32_t)> workAs)
    : Form("frmUsers", rt.desktop()),
      lstUsers(this, "lstUsers"),
      lblWorkingAs(this, "lblWorkingAs"),
      cmdAdd(this, "cmdAdd"),
      cmdRename(this, "cmdRename"),
      cmdRemove(this, "cmdRemove"),
      cmdWorkAs(this, "cmdWorkAs"),
      cmdClose(this, "cmdClose"),
      rt_(rt),
      current_(current),
      workAs_(std::move(workAs)) {
    setCaption("Users");
    move(0, 0, 6600, 4800);
    setEscapeCloses(true);
    lstUsers.move(120, 120, 4700, 3720);
    lstUsers.setColumnsFitContents(true);
    lstUsers.columnHeaders().add(0, "", "Name");
    lstUsers.columnHeaders().add(0, "", "Id");
    lblWorkingAs.move(120, 3960, 6300, 300);
    const struct {
        CommandButton* button;
        const char* caption;
    } buttons[] = {{&cmdAdd, "&Add..."},
                   {&cmdRename, "&Rename..."},
                   {&cmdRemove, "Re&move"},
                   {&cmdWorkAs, "&Work as"},
                   {&cmdClose, "&Close"}};
    int top = 120;
    for (const auto& b : buttons) {
        b.button->setCaption(b.caption);
        b.button->move(4980, top, 1500, 375);
        top += b.button == &cmdWorkAs ? 1080 : 480;
    }
    cmdClose.setCancel(true);

    onLoad = [this] { Form_Load(); };
    lstUsers.onItemClick = [this](ListItem&) { UpdateButtons(); };
    lstUsers.onDblClick = [this] { cmdRename_Click(); };
    cmdAdd.onClick = [this] { cmdAdd_Click(); };
    cmdRename.onClick = [this] { cmdRename_Click(); };
    cmdRemove.onClick = [this] { cmdRemove_Click(); };
    cmdWorkAs.onClick = [this] { cmdWorkAs_Click(); };
    cmdClose.onClick = [this] { unload(); };
}

void frmUsers::Form_Load() {
    Trapped(rt_, "Form_Load()", [&] { LoadUsers(current_); });
}

void frmUsers::LoadUsers(int32_t select) {
    lstUsers.clear();
    std::string working = "nobody (check-out needs a user)";
    for (const auto& [id, name] : catalogueUsers(rt_.app())) {
        ListItem& item = lstUsers.listItems().add(0, itemKey(id), name);
        item.setSubItem(1, std::to_string(id));
        item.setTag(Variant(id));
        if (id == select) item.setSelected(true);
        if (id == current_) working = name;
    }
    if (!lstUsers.selectedItem() && lstUsers.listItems().count() > 0)
        lstUsers.listItems().item(1).setSelected(true);
    lblWorkingAs.setCaption("Working as " + working + ".");
    UpdateButtons();
}

void frmUsers::UpdateButtons() {
    const bool any = selectedId().has_value();
    cmdRename.setEnabled(any);
    cmdRemove.setEnabled(any && *selectedId() != current_);
    cmdWorkAs.setEnabled(any && *selectedId() != current_);
}

std::optional<int32_t> frmUsers::selectedId() const {
    const ListItem* item = lstUsers.selectedItem();
    if (!item) return std::nullopt;
    return item->tag().toLong();
}

void frmUsers::cmdAdd_Click() {
    Trapped(rt_, "cmdAdd_Click()", [&] {
        const UserName name = splitUserName(rt_.desktop().inputBox(kNamePrompt, "Add user", ""));
        if (!name.first && !name.last) return;
        LoadUsers(rt_.app().CreateUser(name.first, name.last));
    });
}

void frmUsers::cmdRename_Click() {
    Trapped(rt_, "cmdRename_Click()", [&] {
        const std::optional<int32_t> id = selectedId();
        if (!id) return;
        const std::string old = lstUsers.selectedItem()->text();
        const std::string text = rt_.desktop().inputBox(kNamePrompt, "Rename user", old);
        const UserName name = splitUserName(text);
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
        if (rt_.desktop().msgBox(
                "Remove the user " + quoted(name) + "? What they changed keeps naming them.",
                mb::kYesNo | mb::kQuestion | mb::kDefaultButton2, kAppTitle) != mb::kYes)
            return;
        rt_.app().RemoveUser(*id);
        LoadUsers(current_);
    });
}

void frmUsers::cmdWorkAs_Click() {
    const std::optional<int32_t> id = selectedId();
    if (!id || !workAs_ || !workAs_(*id)) return;
    current_ = *id;
    Trapped(rt_, "cmdWorkAs_Click()", [&] { LoadUsers(*id); });
}

}  // namespace qel::host
