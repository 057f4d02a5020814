#include "dialogs/data_source_dialog.h"

namespace qel {

// The dialog's fields and handlers arrive with the data source work.
frmDS::frmDS(Runtime& rt) : Form("frmDS", rt.desktop()), rt_(rt) {}

}  // namespace qel
