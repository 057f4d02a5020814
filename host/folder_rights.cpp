/*
 * Shows who may use one folder and lets a catalogue administrator add, change or remove those
 * rights. LoadGrants reads the stored grants into grants_ and fills the list, with each row's tag
 * holding its position in grants_. The editing handlers change a copy of grants_ and pass it to
 * Store, which sends the whole list to the library and loads it again. So grants_ and the rows
 * change together, and just in LoadGrants.
 */
#include "host/folder_rights.h"

#include <algorithm>
#include <cctype>

#include "common/modMain.h"
#include "common/runtime.h"
#include "host/host_session.h"
#include "library/application.h"
#include "toolkit/keyed_items.h"

namespace qel::host {

namespace {

// Two grants for the same group match whatever their login texts, and logins match by exact
// spelling. The level plays no part, so a grant is still recognised after its level has changed.
bool sameWho(const FolderGrant& a, const FolderGrant& b) {
    return a.group == b.group && (a.group || a.login == b.login);
}

std::string lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char may hold.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// grantFor accepts these titles as input too, so a new wording here also changes what a person can
// type.
const char* rightsGroupTitle(RightsGroup group) {
    switch (group) {
        case RightsGroup::Read:
            return "Read";
        case RightsGroup::Edit:
            return "Edit";
        case RightsGroup::DataSources:
            return "Data sources";
        case RightsGroup::Admin:
            return "Administer";
    }
    return "";
}

std::string grantWho(const FolderGrant& g) {
    return g.group ? std::string("Group ") + rightsGroupTitle(*g.group) : "Login " + g.login;
}

// Makes a grant from typed text, or nothing when it is blank. " Data Sources " is trimmed, matches
// the title in lower case and becomes that group; a name that fits no group becomes a login with
// its spelling kept. A group's name therefore wins over a login of the same name. The level stays
// at FolderGrant's default.
std::optional<FolderGrant> grantFor(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return std::nullopt;
    // For "  read " the first letter is at 2 and the last at 5, so 5 - 2 + 1 = 4 characters are
    // taken.
    const std::string name = text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
    FolderGrant g;
    for (RightsGroup group :
         {RightsGroup::Read, RightsGroup::Edit, RightsGroup::DataSources, RightsGroup::Admin})
        if (lower(name) == groupName(group) || lower(name) == lower(rightsGroupTitle(group))) {
            g.group = group;
            return g;
        }
    g.login = name;
    return g;
}

frmFolderRights::frmFolderRights(Runtime& rt, int32_t idFolder, std::string folderName)
    : Form("frmFolderRights", rt.desktop()),
      lblFolder(this, "lblFolder"),
      lblHow(this, "lblHow"),
      lblAsk(this, "lblAsk"),
      lstGrants(this, "lstGrants"),
      cmdAdd(this, "cmdAdd"),
      cmdRead(this, "cmdRead"),
      cmdEdit(this, "cmdEdit"),
      cmdRemove(this, "cmdRemove"),
      cmdClose(this, "cmdClose"),
      rt_(rt),
      idFolder_(idFolder),
      folderName_(std::move(folderName)) {
    setCaption("Folder rights");
    move(0, 0, 7200, 5000);
    setEscapeCloses(true);
    lblFolder.move(120, 120, 6900, 300);
    lblHow.move(120, 420, 6900, 300);
    lblAsk.move(120, 4140, 6900, 300);
    lstGrants.move(120, 780, 5100, 3240);
    lstGrants.setColumnsFitContents(true);
    lstGrants.columnHeaders().add(0, "", "Who");
    lstGrants.columnHeaders().add(0, "", "May");
    const struct {
        CommandButton* button;
        const char* caption;
    } buttons[] = {{&cmdAdd, "&Add..."},
                   {&cmdRead, "&Read only"},
                   {&cmdEdit, "Read and &edit"},
                   {&cmdRemove, "Re&move"},
                   {&cmdClose, "&Close"}};
    int top = 780;
    for (const auto& b : buttons) {
        b.button->setCaption(b.caption);
        b.button->move(5400, top, 1600, 375);
        // Remove stands at 2220 and is followed by a wider step, which sets Close apart at 3300.
        top += b.button == &cmdRemove ? 1080 : 480;
    }
    cmdClose.setCancel(true);

    onLoad = [this] { Form_Load(); };
    lstGrants.onItemClick = [this](ListItem&) { UpdateButtons(); };
    cmdAdd.onClick = [this] { cmdAdd_Click(); };
    cmdRead.onClick = [this] { SetLevel(FolderAccess::Read); };
    cmdEdit.onClick = [this] { SetLevel(FolderAccess::Edit); };
    cmdRemove.onClick = [this] { cmdRemove_Click(); };
    cmdClose.onClick = [this] { unload(); };
}

void frmFolderRights::Form_Load() {
    Trapped(rt_, "Form_Load()", [&] { LoadGrants(std::nullopt); });
}

// Reads rights and grants anew and selects the row for the same group or login as the one given,
// if it is still there.
void frmFolderRights::LoadGrants(const std::optional<FolderGrant>& select) {
    const SessionRights rights = rt_.app().Rights();
    admin_ = rights.admin;
    // Read before the list is cleared: if this raises an error, the old rows still fit the old
    // grants_.
    grants_ = rt_.app().GetFolderRights(idFolder_);
    lstGrants.clear();
    for (size_t i = 0; i < grants_.size(); ++i) {
        const FolderGrant& g = grants_[i];
        ListItem& item =
            lstGrants.listItems().add(0, itemKey(static_cast<int32_t>(i + 1)), grantWho(g));
        item.setSubItem(1, g.level == FolderAccess::Edit ? "read and edit" : "read");
        // Keys count from 1 and tags from 0, so the third row has key number 3 and tag 2, its
        // index in grants_.
        item.setTag(Variant(static_cast<int32_t>(i)));
        if (select && sameWho(g, *select)) item.setSelected(true);
    }
    const std::string folder = "\"" + folderName_ + "\"";
    lblFolder.setCaption(grants_.empty() ? "The folder " + folder + " has no rights of its own."
                                         : "Who may use the folder " + folder + ":");
    lblHow.setCaption(grants_.empty()
                          ? "The folder above decides, and at the top the groups."
                          : "The folders below it that have no rights of their own follow these.");
    lblAsk.setCaption(admin_ ? "" : "Only a catalogue administrator may change them: ask one.");
    UpdateButtons();
}

// A level button is enabled when it would change something: on a row that may read, "Read and
// edit" is offered and "Read only" is not. selectedIndex has checked the range before grants_ is
// indexed here.
void frmFolderRights::UpdateButtons() {
    const std::optional<size_t> i = selectedIndex();
    cmdAdd.setEnabled(admin_);
    cmdRead.setEnabled(admin_ && i && grants_[*i].level != FolderAccess::Read);
    cmdEdit.setEnabled(admin_ && i && grants_[*i].level != FolderAccess::Edit);
    cmdRemove.setEnabled(admin_ && i.has_value());
}

std::optional<size_t> frmFolderRights::selectedIndex() const {
    const ListItem* item = lstGrants.selectedItem();
    if (!item) return std::nullopt;
    const auto i = static_cast<size_t>(item->tag().toLong());
    // A tag outside grants_ counts as no selection; a negative one turns into a huge number in the
    // cast and fails the same test.
    return i < grants_.size() ? std::optional<size_t>(i) : std::nullopt;
}

// Expects the complete new list for the folder, not just the altered grant. The members stay
// untouched here until LoadGrants has read the stored state back.
void frmFolderRights::Store(std::vector<FolderGrant> grants,
                            const std::optional<FolderGrant>& select) {
    Trapped(rt_, "SetFolderRights()", [&] { rt_.app().SetFolderRights(idFolder_, grants); });
    // The list shows what is stored, after a refusal as well.
    Trapped(rt_, "SetFolderRights()", [&] { LoadGrants(select); });
}

void frmFolderRights::cmdAdd_Click() {
    const std::optional<FolderGrant> grant = grantFor(rt_.desktop().inputBox(
        "Who may use the folder: a group (read, edit, datasources or admin) or a login of the "
        "database server. They may read it; Read and edit lets them change it too.",
        "Add folder right", ""));
    if (!grant) return;
    std::vector<FolderGrant> grants = grants_;
    const auto had = std::find_if(grants.begin(), grants.end(),
                                  [&](const FolderGrant& g) { return sameWho(g, *grant); });
    // Someone already listed keeps the present level and is not added twice; the row is merely
    // selected after the reload.
    if (had == grants.end()) grants.push_back(*grant);
    Store(std::move(grants), grant);
}

void frmFolderRights::SetLevel(FolderAccess level) {
    const std::optional<size_t> i = selectedIndex();
    if (!i) return;
    std::vector<FolderGrant> grants = grants_;
    grants[*i].level = level;
    // The list is copied here, not moved, because the second argument refers to one of its
    // elements and the order in which arguments are evaluated is not fixed.
    Store(grants, grants[*i]);
}

void frmFolderRights::cmdRemove_Click() {
    const std::optional<size_t> i = selectedIndex();
    if (!i) return;
    std::vector<FolderGrant> grants = grants_;
    grants.erase(grants.begin() + static_cast<std::ptrdiff_t>(*i));
    // The removed grant has no row to select again, so none is named. Removing the last one stores
    // an empty list, which the form then describes as a folder without rights of its own.
    Store(std::move(grants), std::nullopt);
}

}  // namespace qel::host
