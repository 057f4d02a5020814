#include "dialogs/report_picker.h"

namespace qel {

// The picker's tree and handlers arrive with the link lists work.
frmReports::frmReports(Runtime& rt) : Form("frmReports", rt.desktop()), rt_(rt) {}

}  // namespace qel
