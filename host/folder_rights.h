#pragma once
// The Folder rights window: who may read and who may edit in one folder. A folder's own rights
// (to a group of the catalogue or to one login, each Read or Edit) decide for it and for the
// folders below it that have none of their own; a folder without any follows the folder above,
// and at the top the groups alone decide. Every change is stored at once and the list shows
// what is stored, also after a refusal. Only administrators change rights where they are
// enforced; on SQLite they are recorded for a shared catalogue to keep.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/rights.h"
#include "toolkit/control.h"
#include "toolkit/form.h"
#include "toolkit/list_view.h"

namespace qel {
class Runtime;
}

namespace qel::host {

// A group as the windows name it: "Read", "Edit", "Data sources", "Administer".
const char* rightsGroupTitle(RightsGroup group);
// "Group Edit" or "Login bob"; what the Who column shows.
std::string grantWho(const FolderGrant& g);
// What the person types to name a grantee: a group's name ("read", "edit", "datasources",
// "admin", any case, or its title) or else a login. Blanks at the ends go; nothing for no text.
std::optional<FolderGrant> grantFor(const std::string& text);

class frmFolderRights : public Form {
  public:
    frmFolderRights(Runtime& rt, int32_t idFolder, std::string folderName);

    Label lblFolder, lblHow, lblAsk;
    ListView lstGrants;  // Who, May
    CommandButton cmdAdd, cmdRead, cmdEdit, cmdRemove, cmdClose;

  private:
    void Form_Load();
    void LoadGrants(const std::optional<FolderGrant>& select);
    void UpdateButtons();
    // Stores `grants` as the folder's rights and shows what is stored.
    void Store(std::vector<FolderGrant> grants, const std::optional<FolderGrant>& select);
    void cmdAdd_Click();
    void SetLevel(FolderAccess level);
    void cmdRemove_Click();
    std::optional<size_t> selectedIndex() const;

    Runtime& rt_;
    int32_t idFolder_;
    std::string folderName_;
    bool admin_ = false;
    std::vector<FolderGrant> grants_;
};

}  // namespace qel::host
