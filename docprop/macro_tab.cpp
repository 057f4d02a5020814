// The Macro tab: the report's macro text and its references to library macros.
#include <memory>

#include "common/macro_lists.h"
#include "common/modMain.h"
#include "common/text_transfer.h"
#include "dialogs/macro_references.h"
#include "docprop/docprop.h"
#include "library/packed.h"

namespace qel {

void DocProp::LoadMacroTab() { txtMacro.setText(qelReport()->ExcelSettings()->MacroText()); }
void DocProp::SaveMacroTab(Report& work) { work.ExcelSettings()->setMacroText(txtMacro.text()); }

// A loader: a library error goes to the caller.
void DocProp::LoadRefMacros() {
    lstRefMacro.clear();
    for (const IdNameRow& ref : IdNameRows(app().GetMacroReferences(IdReport_, "r")))
        lstRefMacro.listItems().add(0, "", ref.name);
}

// Edit mode, once entered, lasts for the life of the panel.
void DocProp::cmdEditMacro_Click() {
    txtMacro.setLocked(false);
    txtMacro.setBackColor(color::rgb(255, 255, 255));
    cmdImportMacro.setEnabled(true);
    cmdExportMacro.setEnabled(true);
    cmdReferences.setEnabled(true);
}

void DocProp::cmdImportMacro_Click() {
    if (auto text = importTextFile(rt_, cmmDialog, kMacroTextImport)) txtMacro.setText(*text);
}

void DocProp::cmdExportMacro_Click() {
    exportTextFile(rt_, cmmDialog, kMacroTextExport, txtMacro.text());
}

void DocProp::cmdReferences_Click() {
    Trapped(rt_, "cmdReferences_Click()", [&] {
        const std::vector<IdNameRow> refs = IdNameRows(app().GetMacroReferences(IdReport_, "r"));
        auto dialog = std::make_unique<frmReferences>(rt_);
        for (const IdNameRow& ref : refs) dialog->RefMacros.Add(Variant(ref.id), itemKey(ref.id));
        // The dialog is unloaded whatever happens, so its placement is remembered.
        UnloadOnExit unload{*dialog};
        dialog->show(true);
        if (!dialog->isCancel) {
            app().SaveMacroReferences(IdReport_, dialog->RefMacros, "r");
            LoadRefMacros();
        }
    });
}

}  // namespace qel
