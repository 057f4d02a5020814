#include "dialogs/data_source_dialog.h"

#include <initializer_list>

#include "common/data_source_tester.h"
#include "common/modMain.h"
#include "dialogs/password_prompt.h"
#include "library/application.h"

namespace qel {

namespace {

constexpr const char* kDesignedCaption = "  Data Sources";
constexpr int kFormWidth = 6600, kFormHeight = 5640;
constexpr int kFieldLeft = 120, kFieldWidth = 6015, kBoxHeight = 795;

void place(Control& c, int left, int top, int width, int height) {
    c.move(left, top, width, height);
}

void labelAt(Label& l, const char* text, int top) {
    l.setCaption(text);
    place(l, kFieldLeft, top, 3000, 255);
}

}  // namespace

frmDS::frmDS(Runtime& rt)
    : Form("frmDS", rt.desktop()),
      Frame1(this, "Frame1"),
      Label1(&Frame1, "Label1"),
      txtName(&Frame1, "txtName"),
      chkJet(&Frame1, "chkJet"),
      Label2(&Frame1, "Label2"),
      txtDescription(&Frame1, "txtDescription", /*rich=*/true),
      Label3(&Frame1, "Label3"),
      txtConnString(&Frame1, "txtConnString", /*rich=*/true),
      Label4(&Frame1, "Label4"),
      txtConnStringNet(&Frame1, "txtConnStringNet", /*rich=*/true),
      cmdSave(this, "cmdSave"),
      cmdCancel(this, "cmdCancel"),
      cmdTest(this, "cmdTest"),
      rt_(rt) {
    CreateControls();
    ClearFields();
    onLoad = [this] { Form_Load(); };
    onUnload = [this] { Form_Unload(); };
    cmdSave.onClick = [this] { cmdSave_Click(); };
    cmdCancel.onClick = [this] { cmdCancel_Click(); };
    cmdTest.onClick = [this] { cmdTest_Click(); };
    // The close box unloads the dialog without saving, which the caller reads as Cancel.
}

void frmDS::CreateControls() {
    place(*this, 0, 0, kFormWidth, kFormHeight);
    Frame1.setCaption("Data Source Settings");
    place(Frame1, 120, 60, kFieldWidth + 240, 4500);

    // From top to bottom: name with the Jet box beside it, description, the two connection
    // strings.
    labelAt(Label1, "Name", 300);
    place(txtName, kFieldLeft, 540, 4575, 315);
    chkJet.setCaption("Jet");
    place(chkJet, 4860, 540, 1275, 315);
    labelAt(Label2, "Description", 960);
    place(txtDescription, kFieldLeft, 1200, kFieldWidth, kBoxHeight);
    labelAt(Label3, "ConnectionString", 2100);
    place(txtConnString, kFieldLeft, 2340, kFieldWidth, kBoxHeight);
    labelAt(Label4, ".Net ConnectionString", 3240);
    place(txtConnStringNet, kFieldLeft, 3480, kFieldWidth, kBoxHeight);
    for (TextBox* t : {&txtDescription, &txtConnString, &txtConnStringNet}) t->setMultiLine(true);

    cmdSave.setCaption("&Save");
    place(cmdSave, 3960, 4740, 1200, 375);
    cmdCancel.setCaption("&Cancel");
    cmdCancel.setCancel(true);
    place(cmdCancel, 5280, 4740, 1200, 375);
    // Away from Save and Cancel, at the other end of their row.
    cmdTest.setCaption("&Test");
    cmdTest.setToolTipText("Try to connect with this connection string");
    place(cmdTest, 120, 4740, 1200, 375);

    int order = 0;
    for (Control* c :
         std::initializer_list<Control*>{&txtName, &chkJet, &txtDescription, &txtConnString,
                                         &txtConnStringNet, &cmdSave, &cmdCancel, &cmdTest})
        c->setTabIndex(order++);
}

void frmDS::ClearFields() {
    setCaption(kDesignedCaption);
    for (TextBox* t : {&txtName, &txtDescription, &txtConnString, &txtConnStringNet})
        t->setText("");
    chkJet.setValue(0);
    qelDataSource_.reset();
    isCancel_ = true;
}

void frmDS::setQelDataSource(std::shared_ptr<DataSource> ds) {
    ensureLoaded();
    qelDataSource_ = std::move(ds);
}

void frmDS::Form_Load() {
    Trapped(rt_, "Form_Load()", [&] {
        isCancel_ = true;
        cmdTest.setVisible(rt_.dataSourceTester() != nullptr);
        cmdTest.setEnabled(true);
    });
}

void frmDS::Form_Unload() { ClearFields(); }

void frmDS::AddDataSource() {
    ensureLoaded();
    Trapped(rt_, "AddDataSource()", [&] { qelDataSource_ = rt_.app().NewDataSource(); });
}

void frmDS::EditDataSource() {
    ensureLoaded();
    Trapped(rt_, "EditDataSource()", [&] {
        if (!qelDataSource_) return;
        txtName.setText(qelDataSource_->Name());
        txtConnString.setText(qelDataSource_->ConnectionString());
        txtConnStringNet.setText(qelDataSource_->ConnectionStringNet());
        txtDescription.setText(qelDataSource_->Description());
        chkJet.setValue(qelDataSource_->Jet());
    });
}

void frmDS::cmdSave_Click() {
    Trapped(rt_, "cmdSave_Click()", [&] {
        Desktop& desktop = rt_.desktop();
        // Blanks pass: only an empty field is refused.
        if (txtName.text().empty()) {
            desktop.msgBox("Complete the field 'Name' !", mb::kCritical | mb::kOKOnly, "Quelora");
            txtName.setFocus();
            return;
        }
        if (txtConnString.text().empty()) {
            desktop.msgBox("Complete the field 'Connection string' !", mb::kCritical | mb::kOKOnly,
                           "Quelora");
            txtConnString.setFocus();
            return;
        }
        if (!qelDataSource_) throw Error::standard(err::kObjectNotSet);
        qelDataSource_->setName(txtName.text());
        qelDataSource_->setConnectionString(txtConnString.text());
        qelDataSource_->setConnectionStringNet(txtConnStringNet.text());
        qelDataSource_->setDescription(txtDescription.text());
        qelDataSource_->setJet(chkJet.value());
        // A refusal (False) keeps the dialog open; the library says why if it wants to.
        if (qelDataSource_->Save()) {
            // Saved; only the password could not be kept on this computer.
            if (!qelDataSource_->SecretNote().empty())
                desktop.msgBox(qelDataSource_->SecretNote(), mb::kExclamation | mb::kOKOnly,
                               "Quelora");
            isCancel_ = false;
            hide();
        }
    });
}

void frmDS::cmdTest_Click() {
    Trapped(
        rt_, "cmdTest_Click()", [&] { TestConnection(); }, /*restorePointer=*/true);
}

void frmDS::TestConnection() {
    if (txtConnString.text().empty()) {
        rt_.desktop().msgBox("Complete the field 'Connection string' !",
                             mb::kCritical | mb::kOKOnly, "Quelora");
        txtConnString.setFocus();
        return;
    }
    const std::string name = txtName.text().empty() ? "the new data source" : txtName.text();
    // The dialog stays usable while the try runs, but offers no second try; a dialog closed
    // meanwhile drops the try and hears nothing of it.
    cmdTest.setEnabled(false);
    auto tryIt = [&](const std::string& connection) {
        return RestoreOnError([&] { cmdTest.setEnabled(true); },
                              [&] {
                                  return TryDataSource(rt_, name, connection,
                                                       [this] { return loaded() && visible(); });
                              });
    };
    std::unique_ptr<TrialOutcome> outcome = tryIt(txtConnString.text());
    if (outcome && outcome->needsPassword) {
        // No password in the field nor kept here: ask for one and try again. The answer goes
        // into the try (and the person's store when remembered), never into the field.
        const int32_t id = qelDataSource_ ? qelDataSource_->IdDataSource() : 0;
        std::optional<std::string> answered = AskDataSourcePassword(
            rt_, DataSourcePasswordRequest(rt_.app(), id, name, txtConnString.text()));
        if (answered && loaded() && visible()) outcome = tryIt(*answered);
    }
    cmdTest.setEnabled(true);
    if (outcome) ShowTrialOutcome(rt_, name, *outcome);
}

void frmDS::cmdCancel_Click() {
    Trapped(rt_, "cmdCancel_Click()", [&] { hide(); });
}

}  // namespace qel
