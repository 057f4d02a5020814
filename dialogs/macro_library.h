#pragma once
// frmMacros: the macro library window. Macro categories on the left, the macros of the chosen
// category below them, and on the right the chosen macro's references and text. Every change
// is written to the library by the action that makes it; the text by the window's Save button.
#include <cstdint>
#include <string>

#include "common/runtime.h"
#include "toolkit/common_dialog.h"
#include "toolkit/form.h"
#include "toolkit/list_view.h"

namespace qel {

class frmMacros : public Form {
  public:
    explicit frmMacros(Runtime& rt);
    ~frmMacros() override;

    // Fills the categories, shows "< All macros >" and shows the window modally.
    void LoadMe();
    // The same, on category `idCateg` with macro `idMacro` shown (the first category, or its
    // first macro, when either is gone).
    void LoadMe(int32_t idCateg, int32_t idMacro);

    PictureBox Picture2;
    Label Label1;
    CommandButton cmdNewCateg, cmdDelCateg;
    ListView lstCateg;
    PictureBox picMacro;
    Label Label2;
    CommandButton cmdNewMacro, cmdDelMacro;
    ListView lstMacro;

    PictureBox picEdit;
    ListView lstRefMacro;
    CommandButton cmdImportMacro, cmdExportMacro, cmdEditMacro, cmdSaveMacro, cmdReferences,
        cmdDelete;
    TextBox txtMacro;

    CommonDialog cmmDialog;
    Subclass Subclass1;
    StatusBar StatusBar1;

  private:
    // Handlers: each traps its errors and reports them under its own name.
    void cmdNewCateg_Click();
    void cmdDelCateg_Click();
    void lstCateg_ItemClick(ListItem& item);
    void lstCateg_DblClick();
    void lstCateg_KeyDown(int& KeyCode, int Shift);
    void cmdNewMacro_Click();
    void cmdDelMacro_Click();
    void cmdDelete_Click();
    void lstMacro_ItemClick(ListItem& item);
    void lstMacro_DblClick();
    void lstMacro_KeyDown(int& KeyCode, int Shift);
    void cmdEditMacro_Click();
    void cmdSaveMacro_Click();
    void cmdImportMacro_Click();
    void cmdExportMacro_Click();
    void cmdReferences_Click();
    void Form_Load();
    void Form_Resize();
    void Form_Unload();

    // The steps behind the handlers, without traps: their errors go to the handler.
    void CategoryClick(ListItem& row);
    void MacroClick(ListItem& row);
    void DeleteSelectedMacro();
    void LoadMacroRefs(int32_t IdMacro);
    // Before the shown text is replaced: when it was changed since it was loaded or saved,
    // asks whether to store it. False when it could not be stored, so it must stay.
    bool OfferToSaveText();
    void ForgetShownMacro();
    void SelectCategoryRow(const std::string& key);

    Runtime& rt_;
    // The macro whose text txtMacro shows (0: none) and the text as last loaded or saved.
    int32_t shownId_ = 0;
    std::string shownName_;
    std::string storedText_;
    // The category row whose macros lstMacro lists.
    std::string shownCategKey_;
};

}  // namespace qel
