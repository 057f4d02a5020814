#pragma once
// frmDS: the modal dialog in which a data source of the catalogue is added or edited.
//
// The caller sets qelDataSource (or calls AddDataSource), shows the dialog modally and reads
// isCancel afterwards: True from the dialog's loading until a Save that the library accepted.
// Cancel, Escape and the close box all leave it True. Unloading gives the dialog back its
// designed state, so every use starts with empty fields and the caption "  Data Sources".
//
// Test tries the connection string in the field (saved or not) through the runtime's data source
// tester, and says whether it connected; without a tester the button is not shown. A database
// that asks for a password the string does not give (and the person has not kept) brings the
// password prompt (frmPassword), and the try is made again with the answer, which never goes
// into the field.
#include <memory>

#include "common/runtime.h"
#include "library/data_settings.h"
#include "toolkit/form.h"

namespace qel {

class frmDS : public Form {
  public:
    explicit frmDS(Runtime& rt);

    // ---- Public members ----
    const std::shared_ptr<DataSource>& qelDataSource() const { return qelDataSource_; }
    // Setting it loads the dialog first, as any first access does.
    void setQelDataSource(std::shared_ptr<DataSource> ds);
    bool isCancel() const { return isCancel_; }
    // Prepares the dialog for a new entry: a blank data source, the fields left empty.
    void AddDataSource();
    // Fills the fields from qelDataSource.
    void EditDataSource();

    // ---- Controls ----
    Frame Frame1;
    Label Label1;
    TextBox txtName;
    CheckBox chkJet;
    Label Label2;
    TextBox txtDescription;
    Label Label3;
    TextBox txtConnString;
    Label Label4;
    TextBox txtConnStringNet;
    CommandButton cmdSave, cmdCancel;
    CommandButton cmdTest;

  private:
    void Form_Load();
    void Form_Unload();
    void cmdSave_Click();
    void cmdCancel_Click();
    void cmdTest_Click();
    // Tries the connection string in the field and tells the person how it went.
    void TestConnection();
    void CreateControls();
    // The designed contents: empty fields, the designed caption, no data source.
    void ClearFields();

    Runtime& rt_;
    std::shared_ptr<DataSource> qelDataSource_;
    bool isCancel_ = true;
};

}  // namespace qel
