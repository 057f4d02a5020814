// The General tab: the item's identity, its workbook path and its description.
#include "common/modMain.h"
#include "docprop/docprop.h"
#include "toolkit/textfile.h"

namespace qel {

void DocProp::LoadGeneralTab() {
    // Errors go to the tab loader unchanged; the fields after a failing one keep their text.
    const std::shared_ptr<Report>& report = qelReport();
    txtRepName.setText(report->Name());
    txtRepFilePath.setText(report->FilePath());
    txtRepDescription.setText(report->Description());
    txtRepVersion.setText(report->Version());
    txtRepCategory.setText(report->CategoryName());
    chkDelExSheet.setValue(Variant(report->DeleteExistingSheets()).toInteger());
}

void DocProp::cmdBrowse_Click() {
    Trapped(rt_, "cmdBrowse_Click()", [&] { app().OpenReportFile(txtRepFilePath.text()); });
}

void DocProp::cmdNewTemplate_Click() {
    // Cancel, or any error on the way, ends the handler with nothing shown or changed.
    Quietly([&] {
        // The suggested name and start folder come from the current path, split at either
        // separator so that paths of this platform and Windows paths both work.
        const std::string& path = txtRepFilePath.text();
        std::string fileName, folder;
        if (!path.empty()) {
            size_t cut = path.find_last_of("\\/");
            if (cut == std::string::npos) {
                fileName = path;
            } else {
                fileName = path.substr(cut + 1);
                folder = path.substr(0, cut);
            }
        }
        cmmDialog.setFileName(fileName);
        cmmDialog.setInitDir(folder);
        cmmDialog.setDialogTitle("Save file");
        // The library writes xlsx workbooks, which other readers refuse under the .xls name;
        // the old entry stays for reports whose path still names one.
        cmmDialog.setFilter("Excel workbooks (*.xlsx)|*.xlsx|Microsoft Excel Files (*.xls)|*.xls");
        cmmDialog.setDefaultExt("xlsx");
        cmmDialog.setFlags(ofn::kExplorer | ofn::kPathMustExist | ofn::kOverwritePrompt);
        cmmDialog.setCancelError(true);
        cmmDialog.showSave(rt_.desktop());

        txtRepFilePath.setText(cmmDialog.fileName());
        if (!fileExists(cmmDialog.fileName())) app().CreateReportTemplate(cmmDialog.fileName());
    });
}

}  // namespace qel
