// The Macro tab: the report's macro text and its references to library macros.
#include "common/modMain.h"
#include "docprop/docprop.h"

namespace qel {

void DocProp::LoadMacroTab() { txtMacro.setText(qelReport()->ExcelSettings()->MacroText()); }
void DocProp::SaveMacroTab(Report& work) { work.ExcelSettings()->setMacroText(txtMacro.text()); }

// The rest of the tab arrives with the macro work.
void DocProp::LoadRefMacros() {}
void DocProp::cmdEditMacro_Click() {}
void DocProp::cmdImportMacro_Click() {}
void DocProp::cmdExportMacro_Click() {}
void DocProp::cmdReferences_Click() {}

}  // namespace qel
