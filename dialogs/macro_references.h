#pragma once
// frmReferences: the modal dialog in which the person ticks the library macros an owner (a
// report or a library macro) references. The caller fills RefMacros, shows the dialog, and when
// isCancel is False after the show, stores RefMacros itself. Ticks survive category switches:
// each switch first folds the current list's ticks into RefMacros.
#include <cstdint>

#include "common/runtime.h"
#include "library/collection.h"
#include "toolkit/form.h"
#include "toolkit/image_combo.h"
#include "toolkit/list_view.h"

namespace qel {

class frmReferences : public Form {
  public:
    explicit frmReferences(Runtime& rt);
    ~frmReferences() override;

    // The ticked macro ids, each under the key "k" followed by the id.
    Collection RefMacros;
    // True from loading until the person saves.
    bool isCancel = true;

    Label Label1;
    ImageCombo cmbCateg;
    ListView lstMacro;
    PictureBox picSB;
    CommandButton cmdEdit, cmdOK, cmdCancel;
    Subclass Subclass1;

  private:
    void Form_Load();
    void Form_Resize();
    void Form_Unload();
    void cmbCateg_Click();
    void cmdOK_Click();
    void cmdCancel_Click();
    void cmdEdit_Click();

    // The category selection without a trap, shared by loading and the person's pick.
    void SelectCategory();
    // Folds the ticks of the shown list into RefMacros.
    void SyncRefMacros();
    // Ticks the shown rows whose ids are in RefMacros.
    void TickRefMacros();
    void AddRefMacro(int32_t Id);
    void RemoveRefMacro(int32_t Id);
    // Forgets the macros that the library no longer has (deleted in the library window).
    void DropDeletedMacros();

    Runtime& rt_;
};

}  // namespace qel
