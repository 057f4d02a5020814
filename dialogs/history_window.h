#pragma once
// frmHistory: the versions of a report or of a library macro's text, newest first (who saved
// each, when, and what changed from the one before), the differences between any two versions
// (a unified diff of the SQL and macro texts, the settings as a list of changed fields), and
// "Restore this version", which saves the chosen version as a new one through the usual version
// check: refused, with the library's message, when someone saved since the window was filled.
#include <cstdint>
#include <string>
#include <vector>

#include "common/runtime.h"
#include "library/history.h"
#include "toolkit/form.h"
#include "toolkit/image_combo.h"
#include "toolkit/list_view.h"

namespace qel {

class frmHistory : public Form {
  public:
    explicit frmHistory(Runtime& rt);
    ~frmHistory() override;

    // Fills the window with the history of report `id` (ownerCode "r") or of the text of library
    // macro `id` ("m"), named `name` in the caption, and shows it modally. Errors of reading
    // the history go to the caller, before anything is shown.
    void LoadMe(const std::string& ownerCode, int32_t id, const std::string& name);

    // True once a version was restored while the window was shown: the caller shows the item
    // again.
    bool isRestored = false;

    Label lblVersions;
    ListView lstVersions;
    Label lblFrom, lblTo;
    ImageCombo cmbFrom, cmbTo;
    TextBox txtDiff;
    PictureBox picSB;
    CommandButton cmdRestore, cmdClose;

  private:
    void Form_Resize();
    void lstVersions_ItemClick(ListItem& item);
    void cmbFrom_Click();
    void cmbTo_Click();
    void cmdRestore_Click();
    void cmdClose_Click();

    // Reads the history again and fills the list and the two combos; selects the newest.
    void LoadVersions();
    // Compares version `from` with version `to` in the diff box.
    void ShowDiff();
    // Selects the version in the list and compares it with the one before it.
    void SelectVersion(size_t index);
    // The index of the version the combo has selected.
    size_t PickedIndex(const ImageCombo& combo) const;
    std::string ReportDiff(const ReportVersion& from, const ReportVersion& to) const;

    Runtime& rt_;
    bool report_ = true;
    int32_t id_ = 0;
    std::string name_;
    std::vector<ReportVersion> reports_;
    std::vector<MacroTextVersion> macros_;
};

}  // namespace qel
