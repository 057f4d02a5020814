/*
 * Runs the macro library window: categories, the macros of the selected one, and the text and
 * references of the selected macro. Selection leads through CategoryClick to MacroClick, and each
 * first lets OfferToSaveText deal with a changed text. The shown... fields describe the macro
 * whose text is in the box, which can differ from the selected row while a selection is changing.
 * They must therefore be updated together with the box, or a text could be offered for saving
 * under the wrong macro.
 */
#include "dialogs/macro_library.h"

#include <memory>

#include "common/macro_lists.h"
#include "common/modMain.h"
#include "common/modMinMax.h"
#include "common/referrers.h"
#include "common/text_transfer.h"
#include "dialogs/macro_references.h"
#include "library/application.h"
#include "library/packed.h"

namespace qel {

namespace {

constexpr const char* kTitle = "Quelora";

// The tag holds the library's id of the row. The handlers that rename, delete a category or add a
// macro turn away a row whose id is 0.
int32_t idOf(const ListItem& row) { return row.tag().toLong(); }

}  // namespace

// ---- Loading and closing ----

void frmMacros::LoadMe() { LoadMe(0, 0); }

void frmMacros::LoadMe(int32_t idCateg, int32_t idMacro) {
    ensureLoaded();
    LoadMacroCategories(rt_, lstCateg);
    // An id of 0, or one that is not listed, falls back to the first category; an empty list shows
    // the window with nothing selected.
    ListItem* categ = idCateg != 0 ? lstCateg.listItems().find(itemKey(idCateg)) : nullptr;
    if (!categ && lstCateg.listItems().count() >= 1) categ = &lstCateg.listItems().item(1);
    if (categ) {
        categ->setSelected(true);
        CategoryClick(*categ);
        ListItem* macro = idMacro != 0 ? lstMacro.listItems().find(itemKey(idMacro)) : nullptr;
        // CategoryClick has already shown the macro that LoadMacros selected, so a second
        // MacroClick is needed only for a different one. A macro that is not in this category
        // leaves that selection as it is.
        if (macro && macro != lstMacro.selectedItem()) {
            lstMacro.setSelectedItem(macro);
            MacroClick(*macro);
        }
    }
    show(true);
}

void frmMacros::Form_Load() {
    LoadWindowPlacement(*this, false, rt_.settings(), rt_.regional());
    SetMinMax(*this, Subclass1);
}

void frmMacros::Form_Unload() {
    // Closing must not drop a text the person changed without a word.
    Trapped(rt_, "Form_Unload()", [&] { OfferToSaveText(); });
    // This has a trap of its own, so an error while saving the text does not keep the window's
    // placement from being stored.
    Trapped(rt_, "Form_Unload()",
            [&] { SaveWindowPlacement(*this, false, rt_.settings(), rt_.regional()); });
}

// ---- The shown macro ----

bool frmMacros::OfferToSaveText() {
    // True means the caller may replace the text: nothing was changed, the person said no, or the
    // text was stored. False means only that the library refused it. After a no, the box and
    // storedText_ still differ, so another call would ask again unless the caller forgets the
    // macro or shows another.
    if (shownId_ == 0 || txtMacro.text() == storedText_) return true;
    std::string name = shownName_;
    // The row's name comes first because a rename updates the row but not shownName_; the
    // remembered name serves when the macro is no longer in the list.
    if (const ListItem* row = lstMacro.listItems().find(itemKey(shownId_))) name = row->text();
    int answer = rt_.desktop().msgBox("Save changes to macro '" + name + "'?",
                                      mb::kYesNo | mb::kQuestion, kTitle);
    if (answer == mb::kYes) {
        if (!rt_.app().SaveMacroText(shownId_, txtMacro.text())) return false;
        storedText_ = txtMacro.text();
    }
    return true;
}

void frmMacros::ForgetShownMacro() {
    // With the id at 0, OfferToSaveText has nothing to ask about. The text box is left alone, so
    // callers clear or refill it themselves.
    shownId_ = 0;
    shownName_.clear();
    storedText_.clear();
}

void frmMacros::SelectCategoryRow(const std::string& key) {
    if (ListItem* row = lstCateg.listItems().find(key)) row->setSelected(true);
}

void frmMacros::LoadMacroRefs(int32_t IdMacro) {
    // These rows get a name but no id in their tag; they are for reading only.
    lstRefMacro.clear();
    for (const IdNameRow& ref : IdNameRows(rt_.app().GetMacroReferences(IdMacro, "m")))
        lstRefMacro.listItems().add(0, "", ref.name);
}

// ---- Categories ----

void frmMacros::lstCateg_ItemClick(ListItem& item) {
    Trapped(rt_, "lstCateg_ItemClick()", [&] { CategoryClick(item); });
}

void frmMacros::CategoryClick(ListItem& row) {
    // A refused store keeps the text, so the list must keep showing where it belongs.
    auto backToShown = [&] { SelectCategoryRow(shownCategKey_); };
    // Two failures lead back to the shown category: RestoreOnError handles a thrown error, and the
    // branch handles a refusal that comes back as false.
    if (!RestoreOnError(backToShown, [&] { return OfferToSaveText(); })) {
        backToShown();
        return;
    }
    txtMacro.setText("");
    lstRefMacro.clear();
    // This must come after the offer to save and before MacroClick. Otherwise MacroClick's own
    // offer would find the emptied box different from storedText_ and ask to save an empty text
    // over the previous macro.
    ForgetShownMacro();
    shownCategKey_ = row.key();
    LoadMacros(rt_, idOf(row), lstMacro);
    if (ListItem* first = lstMacro.selectedItem()) {
        MacroClick(*first);
        cmdEditMacro.setEnabled(true);
    } else {
        // An empty category has nothing to edit. Running the handler with the state cleared locks
        // the box and disables the panel's buttons before the toggle itself is disabled.
        cmdEditMacro.setValue(false);
        cmdEditMacro_Click();
        cmdEditMacro.setEnabled(false);
    }
}

void frmMacros::cmdNewCateg_Click() {
    Trapped(rt_, "cmdNewCateg_Click()", [&] {
        std::string name = rt_.desktop().inputBox("Enter category name :", kTitle, "");
        if (name.empty()) return;
        // The second argument is the id to save under: 0 creates a category, while the rename
        // passes the row's own id.
        int32_t id = rt_.app().SaveMacroCategory(name, 0);
        // No row was added for a refused create, so there is nothing to select.
        if (id <= 0) return;
        ListItem& row = lstCateg.listItems().add(0, itemKey(id), name);
        row.setTag(Variant(id));
        row.setSelected(true);
        row.ensureVisible();
        // The new row is already selected, but if the changed text cannot be stored, CategoryClick
        // moves the selection back to the category it belongs to.
        CategoryClick(row);
    });
}

void frmMacros::lstCateg_DblClick() {
    Trapped(rt_, "lstCateg_DblClick()", [&] {
        ListItem* row = lstCateg.selectedItem();
        if (!row || idOf(*row) == 0) return;
        std::string name = rt_.desktop().inputBox("Modify category name :", kTitle, row->text());
        if (name.empty()) return;
        rt_.app().SaveMacroCategory(name, idOf(*row));
        // The row changes only after the call has returned, so an error thrown by the library
        // leaves the old name on screen.
        row->setText(name);
    });
}

void frmMacros::cmdDelCateg_Click() {
    Trapped(rt_, "cmdDelCateg_Click()", [&] {
        ListItem* row = lstCateg.selectedItem();
        if (!row || idOf(*row) == 0) return;
        const std::string name = row->text();
        const int32_t id = idOf(*row);
        Desktop& desktop = rt_.desktop();
        if (desktop.msgBox("Are you sure you want to delete category '" + name + "'?",
                           mb::kYesNo | mb::kQuestion, kTitle) == mb::kNo)
            return;
        // The count is asked of the library and not taken from lstMacro, which may have been
        // filled some time ago.
        if (rt_.app().GetMacros(id).Count() >= 1) {
            desktop.msgBox("Cannot delete category '" + name + "' because contains macros!",
                           mb::kExclamation | mb::kOKOnly, kTitle);
            return;
        }
        if (!rt_.app().DeleteMacroCategory(id)) return;
        if (!OfferToSaveText()) return;
        lstMacro.clear();
        txtMacro.setText("");
        // Without this, CategoryClick below would ask about the same text a second time after a
        // no.
        ForgetShownMacro();
        LoadMacroCategories(rt_, lstCateg);
        if (lstCateg.listItems().count() >= 1) {
            ListItem& first = lstCateg.listItems().item(1);
            first.setSelected(true);
            CategoryClick(first);
        }
    });
}

void frmMacros::lstCateg_KeyDown(int& KeyCode, int /*Shift*/) {
    if (KeyCode == key::kReturn)
        lstCateg_DblClick();
    else if (KeyCode == key::kDelete)
        cmdDelCateg.setValue(true);
}

// ---- Macros ----

void frmMacros::lstMacro_ItemClick(ListItem& item) {
    Trapped(rt_, "lstMacro_ItemClick()", [&] { MacroClick(item); });
}

void frmMacros::MacroClick(ListItem& row) {
    // Save stores the text under the selected row, so until the row's own text is shown the
    // selection stays on the macro whose text is there (none when no macro is shown).
    auto backToShown = [&] {
        lstMacro.setSelectedItem(lstMacro.listItems().find(itemKey(shownId_)));
    };
    if (!RestoreOnError(backToShown, [&] { return OfferToSaveText(); })) {
        backToShown();
        return;
    }
    // Nothing about the shown macro changes until the new text has been read. If the read fails,
    // the box, the id and the stored text still belong together and only the selection has to go
    // back.
    const int32_t id = idOf(row);
    txtMacro.setText(RestoreOnError(backToShown, [&] { return rt_.app().GetMacroText(id); }));
    shownId_ = id;
    shownName_ = row.text();
    // Read back from the box and not from the library's answer, so that any change the control
    // itself makes to the text does not count as an edit.
    storedText_ = txtMacro.text();
    setCaption("Macro [" + row.text() + "]");
    ListItem* selected = lstMacro.selectedItem();
    LoadMacroRefs(selected ? idOf(*selected) : id);
}

void frmMacros::cmdNewMacro_Click() {
    Trapped(rt_, "cmdNewMacro_Click()", [&] {
        ListItem* categ = lstCateg.selectedItem();
        if (!categ || idOf(*categ) == 0) return;
        std::string name = rt_.desktop().inputBox("Enter macro name :", kTitle, "");
        if (name.empty()) return;
        // To create, the category is given and the macro id is 0; the rename in lstMacro_DblClick
        // does the reverse, with category 0 and the macro's id.
        int32_t id = rt_.app().SaveMacro(name, idOf(*categ), 0);
        // The library gave no macro: there is no row to show it in.
        if (id <= 0) throw Error::standard(err::kObjectNotSet);
        ListItem& row = lstMacro.listItems().add(0, itemKey(id), name);
        row.setTag(Variant(id));
        row.setSelected(true);
        row.ensureVisible();
        // The category may have been empty until now, which had disabled the toggle.
        cmdEditMacro.setEnabled(true);
        MacroClick(row);
        // Pressed only after MacroClick, so that editing opens on the new macro's text and not on
        // the one shown before.
        cmdEditMacro.setValue(true);
    });
}

void frmMacros::lstMacro_DblClick() {
    Trapped(rt_, "lstMacro_DblClick()", [&] {
        ListItem* row = lstMacro.selectedItem();
        if (!row || idOf(*row) == 0) return;
        std::string name = rt_.desktop().inputBox("Modify macro name :", kTitle, row->text());
        if (name.empty()) return;
        rt_.app().SaveMacro(name, 0, idOf(*row));
        row->setText(name);
    });
}

// Shared by both delete buttons and the Delete key, so each of them shows the referrers and asks
// first.
void frmMacros::DeleteSelectedMacro() {
    ListItem* row = lstMacro.selectedItem();
    if (!row) return;
    // Copied out because CategoryClick refills the list, after which row must not be used.
    const int32_t id = idOf(*row);
    // The references to it go with it: the person sees whose they are before saying yes.
    const Application::MacroUsers users = rt_.app().GetMacroUsers(id);
    std::vector<Referrer> referrers;
    for (const IdName& r : users.reports) referrers.push_back({r.name, "report"});
    for (const IdName& m : users.macros) referrers.push_back({m.name, "macro"});
    if (rt_.desktop().msgBox(
            "Are you sure you want to delete macro '" + row->text() + "'?" +
                ReferrersText(referrers, "1 item references it", "items reference it"),
            mb::kYesNo | mb::kQuestion, kTitle) == mb::kNo)
        return;
    if (!rt_.app().DeleteMacro(id)) return;
    // The deleted macro's text is gone with it: nothing to offer to save.
    if (id == shownId_) ForgetShownMacro();
    if (ListItem* categ = lstCateg.selectedItem()) {
        // Reloads the list and shows the macro that is then selected. If the deleted macro was not
        // the shown one, the shown one's unsaved text is still offered for saving here.
        CategoryClick(*categ);
    } else {
        // With no category selected there is nothing to reload, so the row and the panes are
        // cleared by hand.
        lstMacro.listItems().remove(itemKey(id));
        txtMacro.setText("");
        lstRefMacro.clear();
    }
}

void frmMacros::cmdDelMacro_Click() {
    Trapped(rt_, "cmdDelMacro_Click()", [&] { DeleteSelectedMacro(); });
}

void frmMacros::cmdDelete_Click() {
    Trapped(rt_, "cmdDelete_Click()", [&] { DeleteSelectedMacro(); });
}

void frmMacros::lstMacro_KeyDown(int& KeyCode, int /*Shift*/) {
    if (KeyCode == key::kReturn)
        lstMacro_DblClick();
    else if (KeyCode == key::kDelete)
        cmdDelMacro_Click();
}

// ---- The edit panel ----

void frmMacros::cmdEditMacro_Click() {
    // The pressed state tells a click from the view look's call with the state cleared.
    const bool edit = cmdEditMacro.value();
    txtMacro.setLocked(!edit);
    // A locked box takes the form's own colour, so it looks read-only; white marks it as editable.
    txtMacro.setBackColor(edit ? color::rgb(255, 255, 255) : backColor());
    for (CommandButton* b :
         {&cmdDelete, &cmdExportMacro, &cmdImportMacro, &cmdSaveMacro, &cmdReferences})
        b->setEnabled(edit);
    if (edit) txtMacro.setFocus();
}

void frmMacros::cmdSaveMacro_Click() {
    Trapped(rt_, "cmdSaveMacro_Click()", [&] {
        ListItem* row = lstMacro.selectedItem();
        if (!row) return;
        const std::string text = txtMacro.text();
        // storedText_ moves on only when the library took the text and the row is the shown macro.
        // After a refused save the text still counts as changed and is offered again later.
        if (rt_.app().SaveMacroText(idOf(*row), text) && idOf(*row) == shownId_) storedText_ = text;
    });
}

void frmMacros::cmdImportMacro_Click() {
    // Only the box is replaced. The import reaches the library through Save or the offer to save,
    // like typed text; without a result the box stays as it was.
    if (auto text = importTextFile(rt_, cmmDialog, kMacroTextImport)) txtMacro.setText(*text);
}

void frmMacros::cmdExportMacro_Click() {
    exportTextFile(rt_, cmmDialog, kMacroTextExport, txtMacro.text());
}

void frmMacros::cmdReferences_Click() {
    Trapped(rt_, "cmdReferences_Click()", [&] {
        ListItem* row = lstMacro.selectedItem();
        if (!row) return;
        const int32_t id = idOf(*row);
        auto dialog = std::make_unique<frmReferences>(rt_);
        // Declared after dialog and so destroyed before it: the form is unloaded while the object
        // still exists, on an early exit too.
        UnloadOnExit unload{*dialog};
        dialog->cmdEdit.setVisible(false);
        for (const IdNameRow& ref : IdNameRows(rt_.app().GetMacroReferences(id, "m")))
            dialog->RefMacros.Add(Variant(ref.id), itemKey(ref.id));
        // From here on errors are ignored, step by step.
        Ignoring([&] {
            // The dialog's list must be filled before its rows can be ticked. Both sides use
            // itemKey, and a reference without a row in the list is passed over.
            dialog->ensureLoaded();
            for (int32_t i = 1; i <= dialog->RefMacros.Count(); ++i)
                if (ListItem* item = dialog->lstMacro.listItems().find(dialog->RefMacros.Key(i)))
                    item->setChecked(true);
        });
        Ignoring([&] { dialog->show(true); });
        if (!dialog->isCancel) {
            Ignoring([&] { rt_.app().SaveMacroReferences(id, dialog->RefMacros, "m"); });
            // Ignored separately from the save, so the list is read again even when saving failed
            // and then shows what the library really holds.
            Ignoring([&] { LoadMacroRefs(id); });
        }
    });
}

}  // namespace qel
