#pragma once
// The document property panel: a tab strip over six frames (General, Database, Excel Sheet,
// Macro, Related Items, Where Used). The host tells it what to show (LoadMe) and when to write
// the person's changes back (Save). Each tab's behaviour lives in its own source file.
#include <cstdint>
#include <memory>
#include <string>

#include "common/runtime.h"
#include "common/self_ref.h"
#include "library/application.h"
#include "toolkit/common_dialog.h"
#include "toolkit/form.h"
#include "toolkit/grid.h"
#include "toolkit/image_combo.h"
#include "toolkit/list_view.h"
#include "toolkit/tab_strip.h"

namespace qel {

class frmDS;
class frmReports;
class frmReferences;

class DocProp : public UserControl {
  public:
    explicit DocProp(Runtime& rt);
    ~DocProp() override;

    // ---- The public interface, in the order of its slots ----
    int32_t IdReport() const { return IdReport_; }
    void setIdReport(int32_t v) { IdReport_ = v; }
    bool WasSave() const { return WasSave_; }
    void setWasSave(bool v) { WasSave_ = v; }
    // Self-creating: reading it while empty first creates a blank report.
    std::shared_ptr<Report> qelReport() { return qelReport_.get(); }
    void setQelReport(std::shared_ptr<Report> r) { qelReport_.set(std::move(r)); }
    std::shared_ptr<Category> qelCateg() { return qelCateg_.get(); }
    void setQelCateg(std::shared_ptr<Category> c) { qelCateg_.set(std::move(c)); }
    int32_t IdFolder() const { return IdFolder_; }
    void setIdFolder(int32_t v) { IdFolder_ = v; }
    bool isFolderView() const { return isFolderView_; }
    void setIsFolderView(bool v) { isFolderView_ = v; }
    // Removes the tab at a 1-based position; an error goes to the caller unchanged.
    void RemuveTab(int32_t IndexTab);
    void Save();
    // Fills the Database tab from the report on show; the argument is not used.
    void LoadDatabaseTab(int32_t IdReport);
    void LoadMe(int32_t IdItem, const std::string& ReportName, const std::string& CheckOut,
                bool isFolder = false);
    // One value for the whole component, shared through the runtime.
    int32_t IdAuthor() const { return rt_.IdAuthor(); }
    void setIdAuthor(int32_t v) { rt_.setIdAuthor(v); }

    Runtime& runtime() const { return rt_; }

    // ---- Controls ----
    TabStrip TabStrip1;
    CommonDialog cmmDialog;

    // General
    Frame fraGeneral;
    Label lblCheckOut, lblRepVersion, lblRepCategory, lblRepName, lblRepFilePath, lblRepDescription;
    TextBox txtCheckOut;
    PictureBox Picture2;
    Label labReportKey;
    TextBox txtRepVersion, txtRepCategory, txtRepName, txtRepFilePath;
    CommandButton cmdNewTemplate, cmdBrowse;
    TextBox txtRepDescription;

    // Database
    Frame fraDatabase;
    ImageCombo cmbDataSource;
    TextBox txtDataSource;
    TextBox txtSQLString;
    CommandButton cmdAddDSN, cmdEditDSN, cmdDeleteDSN, cmdEditSQL, cmdImport, cmdExport;

    // Excel Sheet
    Frame fraExcel;
    PictureBox picExcelSettings;
    Label lblRepTitle, lblSheetName, lblGroupCols, lblFreezePanes, lblFontName, lblFontSize;
    TextBox txtRepTitle, txtSheetName, txtGroupCols, txtFreezePanes, txtFontName;
    NumericBox txtFontSize;
    CheckBox chkGridLines, chkToolTips, chkAutoFilter, chkDelExSheet;
    Grid grdCols;

    // Macro
    Frame fraMacro;
    ListView lstRefMacro;
    TextBox txtMacro;
    CommandButton cmdImportMacro, cmdExportMacro, cmdReferences, cmdEditMacro;

    // Related Items
    Frame fraRelated;
    ListView lstRelated;
    CommandButton cmdAddRelated, cmdDelRelated, cmdOpenRelated;

    // Where Used
    Frame fraWhereUsed;
    ListView lstWhereUsed;
    CommandButton cmdAdd, cmdDelete, cmdOpen;

    // The dialogs the panel opens; frmReports stays loaded between uses until it unloads.
    frmDS& dataSourceDialog();
    frmReports& reportPicker();

  private:
    Application& app() { return rt_.app(); }

    // Load/save cycle
    void LoadTabs(int32_t IdReport);
    bool SaveItem();
    void AdjustTabSet(int32_t documentType);
    void SetEditingButtons(bool enabled);

    // General tab
    void LoadGeneralTab();
    void cmdBrowse_Click();
    void cmdNewTemplate_Click();

    // Tab strip and layout
    void TabStrip1_Click();
    void UserControl_Resize();
    void LayoutFrame(Frame& frame);
    Frame& FrameOfTab(const std::string& key);

    // Database tab and data sources
    void SaveDatabaseTab(Report& work);
    void RefreshDSNButtons();
    // The session's rights allow changing the shown report where it lies.
    bool MayEditReport();
    void cmbDataSource_Click();
    void cmdEditSQL_Click();
    void cmdImport_Click();
    void cmdExport_Click();
    void cmdAddDSN_Click();
    void cmdEditDSN_Click();
    void cmdDeleteDSN_Click();

    // Excel tab
    void ResetGrid();
    void LoadExcelTab(int32_t IdReport);
    // False when the grid's row check refuses the rows.
    bool SaveExcelTab(Report& work);

    // Related Items and Where Used
    void LoadRelated(int32_t IdReport);
    void LoadWhereUsed(int32_t IdReport);
    void cmdAddRelated_Click();
    void cmdDelRelated_Click();
    void cmdAdd_Click();
    void cmdDelete_Click();

    // Opening documents
    void cmdOpen_Click();
    void cmdOpenRelated_Click();
    void OpenDocument(int32_t IdReport, bool Flag);
    // The report of a document to open; a document the library does not return is an error.
    std::shared_ptr<Report> reportOrFail(int32_t IdReport);

    // Macro tab
    void LoadMacroTab();
    void SaveMacroTab(Report& work);
    void LoadRefMacros();
    void cmdEditMacro_Click();
    void cmdImportMacro_Click();
    void cmdExportMacro_Click();
    void cmdReferences_Click();

    void CreateControls();
    void WireEvents();

    Runtime& rt_;
    int32_t IdReport_ = 0;
    bool WasSave_ = false;
    SelfRef<Report> qelReport_;
    SelfRef<Category> qelCateg_;
    int32_t IdFolder_ = 0;
    bool isFolderView_ = false;
    // The folder as LoadMe showed it; a folder save is based on it.
    std::shared_ptr<Category> shownFolder_;
    // What txtDataSource stands for: it shows the connection string with its secrets masked,
    // so the real one is kept here for Save. dsOwnCopy_ holds the report's own data source while
    // its entry is no longer in the catalogue (then no combo item is selected).
    std::string dsConnectionString_;
    std::shared_ptr<DataSource> dsOwnCopy_;
    std::unique_ptr<frmDS> frmDS_;
    std::unique_ptr<frmReports> frmReports_;
};

}  // namespace qel
