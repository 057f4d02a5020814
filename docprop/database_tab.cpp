// The Database tab: the report's data source and SQL text, and the data source catalogue.
#include "common/modMain.h"
#include "docprop/docprop.h"

namespace qel {

// The tab's behaviour arrives with the Database tab work; until then it loads and saves nothing.
void DocProp::LoadDatabaseTab(int32_t /*IdReport*/) {}
void DocProp::SaveDatabaseTab(Report& /*work*/) {}
void DocProp::RefreshDSNButtons() {}
void DocProp::cmbDataSource_Click() {}
void DocProp::cmdEditSQL_Click() {}
void DocProp::cmdImport_Click() {}
void DocProp::cmdExport_Click() {}
void DocProp::cmdAddDSN_Click() {}
void DocProp::cmdEditDSN_Click() {}
void DocProp::cmdDeleteDSN_Click() {}

}  // namespace qel
