/*
 * Copies the dialog's kept settings into a request and lets the desktop ask the person. The chosen
 * path replaces fileName_, so the next show starts from it.
 */
#include "toolkit/common_dialog.h"

namespace qel {

void CommonDialog::show(Desktop& desktop, FileDialogRequest::Kind kind) {
    FileDialogRequest r;
    r.kind = kind;
    r.flags = flags_;
    r.title = title_;
    r.filter = filter_;
    r.defaultExt = defaultExt_;
    r.fileName = fileName_;
    r.initDir = initDir_;
    std::optional<std::string> chosen = desktop.fileDialog(r);
    // Cancel leaves before fileName_ is touched, so observers hear nothing.
    if (!chosen) {
        if (cancelError_) throw Error::standard(err::kCancel);
        return;
    }
    fileName_ = std::move(*chosen);
    notify(Prop::Text);
}

void CommonDialog::showOpen(Desktop& desktop) { show(desktop, FileDialogRequest::Kind::Open); }

void CommonDialog::showSave(Desktop& desktop) { show(desktop, FileDialogRequest::Kind::Save); }

}  // namespace qel
