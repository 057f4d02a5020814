// The Excel Sheet tab: the output sheet's settings and the column grid.
#include "common/modMain.h"
#include "docprop/docprop.h"

namespace qel {

// The tab's behaviour arrives with the Excel tab work; until then it loads and saves nothing.
void DocProp::ResetGrid() {}
void DocProp::LoadExcelTab(int32_t /*IdReport*/) {}
bool DocProp::SaveExcelTab(Report& /*work*/) { return true; }

}  // namespace qel
