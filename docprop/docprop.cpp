// The panel's public interface and its load/save cycle.
#include "docprop/docprop.h"

#include "common/modMain.h"
#include "dialogs/data_source_dialog.h"
#include "dialogs/report_picker.h"
#include "toolkit/textfile.h"

namespace qel {

namespace {

// The tabs that a report of type 0 needs after General, with the captions a re-created tab
// gets and the position it is created at.
struct TabPlace {
    const char* key;
    int position;
    const char* caption;
};
constexpr TabPlace kReportTabs[] = {{"Database", 2, "Database"},
                                    {"Excel", 3, "Execel Sheet"},
                                    {"Macro", 4, "Macro"},
                                    {"Related", 5, "Related"},
                                    {"WhereUsed", 6, "Where Used"}};
constexpr TabPlace kStoredDocumentTabs[] = {{"Related", 2, "Related"},
                                            {"WhereUsed", 3, "Where Used"}};

}  // namespace

void DocProp::RemuveTab(int32_t IndexTab) { TabStrip1.tabs().remove(IndexTab); }

void DocProp::LoadMe(int32_t IdItem, const std::string& /*ReportName*/, const std::string& CheckOut,
                     bool isFolder) {
    isFolderView_ = isFolder;
    if (isFolderView_) {
        // Every error of a folder load is ignored: a failing step is skipped.
        IdFolder_ = IdItem;
        for (const char* key : {"Macro", "Excel", "Database", "Related", "WhereUsed"})
            Ignoring([&] {
                if (TabStrip1.tabs().exists(key)) TabStrip1.tabs().remove(key);
            });
        std::shared_ptr<Category> folder;
        Ignoring([&] { folder = app().GetCategory(IdFolder_, false); });
        shownFolder_ = folder;
        if (folder) {
            Ignoring([&] { txtRepName.setText(folder->Name()); });
            txtRepFilePath.setText("");
            Ignoring([&] { txtRepDescription.setText(folder->Description()); });
            txtRepVersion.setText("");
            txtRepCategory.setText("");
            txtCheckOut.setText("");
            labReportKey.setCaption("Folder Key : " + std::to_string(IdFolder_));
        }
        Ignoring([&] { TabStrip1_Click(); });
        Ignoring([&] { UserControl_Resize(); });
        return;
    }

    // Up to the tab set, errors are ignored step by step.
    IdReport_ = IdItem;
    // A failing read leaves no report rather than the previous one: the tabs must never show
    // (and a save never write) another report's values under this id.
    qelReport_.set(nullptr);
    Ignoring([&] { qelReport_.set(app().GetReport(IdReport_, false)); });
    labReportKey.setCaption("Report key : " + std::to_string(IdReport_));
    Ignoring([&] { ResetGrid(); });
    Ignoring([&] { LoadTabs(IdReport_); });
    int32_t documentType = -1;
    if (Ignoring([&] { documentType = app().GetDocumentType(IdReport_); }))
        AdjustTabSet(documentType);

    // From the lock question on, an error ends the load and is reported.
    Trapped(rt_, "LoadMe()", [&] {
        // Read only when someone else has it checked out, or where the person may only read.
        SetEditingButtons(!app().IsReportLocked(IdReport_) && MayEditReport());
        if (!app().Rights().dataSources)
            for (CommandButton* b : {&cmdAddDSN, &cmdEditDSN, &cmdDeleteDSN}) b->setEnabled(false);
        txtCheckOut.setText(CheckOut);
        TabStrip1_Click();
        UserControl_Resize();
    });
}

void DocProp::AdjustTabSet(int32_t documentType) {
    auto ensure = [&](const TabPlace& t) {
        Ignoring([&] {
            if (!TabStrip1.tabs().exists(t.key)) TabStrip1.tabs().add(t.position, t.key, t.caption);
        });
    };
    if (documentType == 0) {
        for (const TabPlace& t : kReportTabs) ensure(t);
    } else if (documentType == 1) {
        for (const char* key : {"Macro", "Excel", "Database"})
            Ignoring([&] {
                if (TabStrip1.tabs().exists(key)) TabStrip1.tabs().remove(key);
            });
        for (const TabPlace& t : kStoredDocumentTabs) ensure(t);
    }
}

bool DocProp::MayEditReport() {
    const SessionRights may = app().Rights();
    if (!may.edit) return false;
    // Without the report read, the folder is not known: nothing is offered that would write.
    return !qelReport_.empty() && may.folder(qelReport_.get()->IdCateg()) == FolderAccess::Edit;
}

void DocProp::SetEditingButtons(bool enabled) {
    for (CommandButton* b : {&cmdEditMacro, &cmdEditSQL, &cmdImport, &cmdImportMacro,
                             &cmdReferences, &cmdDelete, &cmdDelRelated, &cmdAdd, &cmdAddRelated})
        b->setEnabled(enabled);
}

void DocProp::LoadTabs(int32_t IdReport) {
    // The first failing loader ends the whole load; its error goes to the caller unchanged.
    LoadGeneralTab();
    LoadDatabaseTab(IdReport);
    LoadExcelTab(IdReport);
    LoadRelated(IdReport);
    LoadWhereUsed(IdReport);
    LoadMacroTab();
    LoadRefMacros();
}

void DocProp::Save() {
    Trapped(rt_, "Save()", [&] { SaveItem(); });
}

bool DocProp::SaveItem() {
    Desktop& desktop = rt_.desktop();
    bool saved = false;
    Trapped(
        rt_, "frmRepProp.cmdApply_Click()",
        [&] {
            if (txtRepName.text().empty()) {
                desktop.msgBox("The report requires a name!", mb::kCritical | mb::kOKOnly, "Error");
                desktop.setMousePointer(MousePointer::Default);
                return;
            }
            if (!txtRepFilePath.text().empty() && !fileExists(txtRepFilePath.text())) {
                desktop.msgBox("Nu exista nici un fisier la adresa specificata!",
                               mb::kCritical | mb::kOKOnly, "Error");
                desktop.setMousePointer(MousePointer::Default);
                txtRepFilePath.setFocus();
                return;
            }
            desktop.setMousePointer(MousePointer::Hourglass);
            txtSQLString.setLocked(true);
            txtSQLString.setBackColor(color::kScrollBars);

            if (isFolderView_) {
                qelCateg_.set(app().GetCategory(IdFolder_, false));
                // The save is based on the folder as it was shown, so that someone else's save
                // since then is refused rather than overwritten.
                if (shownFolder_) qelCateg_->basedOn(*shownFolder_);
                qelCateg_->setDescription(txtRepDescription.text());
                qelCateg_->setName(txtRepName.text());
                if (!qelCateg_->Save()) {
                    desktop.setMousePointer(MousePointer::Default);
                    return;
                }
                shownFolder_ = qelCateg_.get();
            } else {
                SelfRef<Report> work(rt_);
                work.set(app().GetReport(IdReport_, false));
                // Likewise a report save is based on the report as it was shown.
                if (!qelReport_.empty()) work->basedOn(*qelReport_);
                work->setName(txtRepName.text());
                work->setFilePath(txtRepFilePath.text());
                work->setVersion(txtRepVersion.text());
                work->setModified(nowSerial());
                work->setDescription(txtRepDescription.text());
                SaveMacroTab(*work);
                work->setDeleteExistingSheets(chkDelExSheet.value());
                SaveDatabaseTab(*work);
                if (!SaveExcelTab(*work) || !work->Save()) {
                    desktop.setMousePointer(MousePointer::Default);
                    return;
                }
                qelReport_.set(work.get());
            }
            WasSave_ = true;
            desktop.setMousePointer(MousePointer::Default);
            saved = true;
        },
        /*restorePointer=*/true);
    return saved;
}

frmDS& DocProp::dataSourceDialog() {
    if (!frmDS_) frmDS_ = std::make_unique<frmDS>(rt_);
    return *frmDS_;
}

frmReports& DocProp::reportPicker() {
    // One picker for the panel's life: Close only hides it, and after an unload its next use
    // loads it afresh.
    if (!frmReports_) frmReports_ = std::make_unique<frmReports>(rt_);
    return *frmReports_;
}

}  // namespace qel
