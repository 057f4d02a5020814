#include "dialogs/macro_library.h"

#include <memory>

#include "common/macro_lists.h"
#include "common/modMain.h"
#include "common/modMinMax.h"
#include "common/text_transfer.h"
#include "dialogs/macro_references.h"
#include "library/application.h"
#include "library/packed.h"

namespace qel {

namespace {

constexpr const char* kTitle = "Quelora";
constexpr int kMinWidth = 9105;
constexpr int kMinHeight = 6510;
// What the window's frame and caption take of its outer size.
constexpr int kFrameWidth = 210;
constexpr int kFrameHeight = 375;
constexpr int kStatusHeight = 315;

const Font kHeaderFont{"Arial", 8.25, true, 0};
const Font kMacroFont{"Courier New", 8.25, false, 0};

void headerStrip(PictureBox& strip, Label& label, const char* caption, CommandButton& add,
                 const char* addTip, CommandButton& del, const char* delTip, int top) {
    strip.move(70, top, 2895, 480);
    label.setCaption(caption);
    label.setFont(kHeaderFont);
    label.move(60, 120, 1800, 255);
    add.setPicture("new");
    add.setToolTipText(addTip);
    add.move(2040, 52, 375, 375);
    del.setPicture("delete");
    del.setToolTipText(delTip);
    del.move(2460, 52, 375, 375);
}

void editButton(CommandButton& b, const char* caption, int left, int top) {
    b.setCaption(caption);
    b.move(left, top, 1200, 375);
    b.setEnabled(false);
}

int32_t idOf(const ListItem& row) { return row.tag().toLong(); }

}  // namespace

frmMacros::frmMacros(Runtime& rt)
    : Form("frmMacros", rt.desktop()),
      Picture2(this, "Picture2"),
      Label1(&Picture2, "Label1"),
      cmdNewCateg(&Picture2, "cmdNewCateg"),
      cmdDelCateg(&Picture2, "cmdDelCateg"),
      lstCateg(this, "lstCateg"),
      picMacro(this, "picMacro"),
      Label2(&picMacro, "Label2"),
      cmdNewMacro(&picMacro, "cmdNewMacro"),
      cmdDelMacro(&picMacro, "cmdDelMacro"),
      lstMacro(this, "lstMacro"),
      picEdit(this, "picEdit"),
      lstRefMacro(&picEdit, "lstRefMacro"),
      cmdImportMacro(&picEdit, "cmdImportMacro"),
      cmdExportMacro(&picEdit, "cmdExportMacro"),
      cmdEditMacro(&picEdit, "cmdEditMacro"),
      cmdSaveMacro(&picEdit, "cmdSaveMacro"),
      cmdReferences(&picEdit, "cmdReferences"),
      cmdDelete(&picEdit, "cmdDelete"),
      txtMacro(&picEdit, "txtMacro", /*rich=*/true),
      cmmDialog(this, "cmmDialog"),
      Subclass1(this, "Subclass1"),
      StatusBar1(this, "StatusBar1"),
      rt_(rt) {
    setCaption("Macros");
    // The window has no Close button: Escape closes it as its close box does.
    setEscapeCloses(true);
    move(0, 0, kMinWidth, kMinHeight);

    headerStrip(Picture2, Label1, "Macro categories", cmdNewCateg, "New macro category",
                cmdDelCateg, "Delete macro category", 120);
    lstCateg.columnHeaders().add(0, "", "Categories", 2600);
    lstCateg.move(75, 720, 2895, 1935);
    headerStrip(picMacro, Label2, "Macros", cmdNewMacro, "New macro", cmdDelMacro, "Delete macro",
                2760);
    lstMacro.columnHeaders().add(0, "", "Macros", 2600);
    lstMacro.move(75, 3360, 2895, 2415);

    picEdit.move(3050, 120, 5775, 5655);
    lstRefMacro.columnHeaders().add(0, "", "References", 2600);
    lstRefMacro.setBackColor(color::kScrollBars);
    lstRefMacro.move(120, 120, 2895, 1335);
    editButton(cmdImportMacro, "&Import", 3120, 120);
    editButton(cmdExportMacro, "E&xport", 4440, 120);
    editButton(cmdEditMacro, "&Edit", 3120, 600);
    editButton(cmdSaveMacro, "&Save", 4440, 600);
    editButton(cmdReferences, "&References", 3120, 1080);
    editButton(cmdDelete, "&Delete", 4440, 1080);
    txtMacro.setMultiLine(true);
    txtMacro.setFont(kMacroFont);
    txtMacro.setLocked(true);
    txtMacro.setBackColor(backColor());
    txtMacro.move(120, 1560, 5535, 3975);

    StatusBar1.panels() = {{0, ""}, {2, ""}, {1, ""}, {5, ""}, {6, ""}};
    StatusBar1.move(0, kMinHeight - kFrameHeight - kStatusHeight, kMinWidth - kFrameWidth,
                    kStatusHeight);

    onLoad = [this] { Form_Load(); };
    onResize = [this] { Form_Resize(); };
    onUnload = [this] { Form_Unload(); };
    cmdNewCateg.onClick = [this] { cmdNewCateg_Click(); };
    cmdDelCateg.onClick = [this] { cmdDelCateg_Click(); };
    lstCateg.onItemClick = [this](ListItem& item) { lstCateg_ItemClick(item); };
    lstCateg.onDblClick = [this] { lstCateg_DblClick(); };
    lstCateg.onKeyDown = [this](int& code, int shift) { lstCateg_KeyDown(code, shift); };
    cmdNewMacro.onClick = [this] { cmdNewMacro_Click(); };
    cmdDelMacro.onClick = [this] { cmdDelMacro_Click(); };
    lstMacro.onItemClick = [this](ListItem& item) { lstMacro_ItemClick(item); };
    lstMacro.onDblClick = [this] { lstMacro_DblClick(); };
    lstMacro.onKeyDown = [this](int& code, int shift) { lstMacro_KeyDown(code, shift); };
    cmdEditMacro.onClick = [this] { cmdEditMacro_Click(); };
    cmdSaveMacro.onClick = [this] { cmdSaveMacro_Click(); };
    cmdImportMacro.onClick = [this] { cmdImportMacro_Click(); };
    cmdExportMacro.onClick = [this] { cmdExportMacro_Click(); };
    cmdReferences.onClick = [this] { cmdReferences_Click(); };
    cmdDelete.onClick = [this] { cmdDelete_Click(); };
    KeepMinimumSize(Subclass1, kMinWidth, kMinHeight);
}

frmMacros::~frmMacros() = default;

// ---- Loading, closing, resizing ----

void frmMacros::LoadMe() {
    ensureLoaded();
    LoadMacroCategories(rt_, lstCateg);
    if (lstCateg.listItems().count() >= 1) {
        ListItem& first = lstCateg.listItems().item(1);
        first.setSelected(true);
        CategoryClick(first);
    }
    show(true);
}

void frmMacros::Form_Load() {
    LoadWindowPlacement(*this, false, rt_.settings(), rt_.regional());
    SetMinMax(*this, Subclass1);
}

void frmMacros::Form_Unload() {
    // Closing must not drop a text the person changed without a word.
    Trapped(rt_, "Form_Unload()", [&] { OfferToSaveText(); });
    Trapped(rt_, "Form_Unload()",
            [&] { SaveWindowPlacement(*this, false, rt_.settings(), rt_.regional()); });
}

void frmMacros::Form_Resize() {
    const int w = width(), h = height();
    Ignoring([&] {
        picEdit.move(picEdit.left(), picEdit.top(), w - picEdit.left() - 200,
                     h - picEdit.top() - 700);
    });
    Ignoring([&] { lstMacro.setHeight(h - lstMacro.top() - 690); });
    Ignoring([&] {
        txtMacro.move(txtMacro.left(), txtMacro.top(), picEdit.width() - 2 * txtMacro.left(),
                      picEdit.height() - cmdReferences.top() - cmdReferences.height() - 250);
    });
    // The toolkit does not dock the status bar; keep it along the bottom edge here.
    Ignoring([&] {
        StatusBar1.move(0, h - kFrameHeight - StatusBar1.height(), w - kFrameWidth,
                        StatusBar1.height());
    });
}

// ---- The shown macro ----

bool frmMacros::OfferToSaveText() {
    if (shownId_ == 0 || txtMacro.text() == storedText_) return true;
    std::string name = shownName_;
    if (const ListItem* row = lstMacro.listItems().find(itemKey(shownId_))) name = row->text();
    int answer = rt_.desktop().msgBox("Save changes to macro '" + name + "'?",
                                      mb::kYesNo | mb::kQuestion, kTitle);
    if (answer == mb::kYes) {
        if (!rt_.app().SaveMacroText(shownId_, txtMacro.text())) return false;
        storedText_ = txtMacro.text();
    }
    return true;
}

void frmMacros::ForgetShownMacro() {
    shownId_ = 0;
    shownName_.clear();
    storedText_.clear();
}

void frmMacros::SelectCategoryRow(const std::string& key) {
    if (ListItem* row = lstCateg.listItems().find(key)) row->setSelected(true);
}

void frmMacros::LoadMacroRefs(int32_t IdMacro) {
    lstRefMacro.clear();
    for (const IdNameRow& ref : IdNameRows(rt_.app().GetMacroReferences(IdMacro, "m")))
        lstRefMacro.listItems().add(0, "", ref.name);
}

// ---- Categories ----

void frmMacros::lstCateg_ItemClick(ListItem& item) {
    Trapped(rt_, "lstCateg_ItemClick()", [&] { CategoryClick(item); });
}

void frmMacros::CategoryClick(ListItem& row) {
    // A refused store keeps the text, so the list must keep showing where it belongs.
    auto backToShown = [&] { SelectCategoryRow(shownCategKey_); };
    if (!RestoreOnError(backToShown, [&] { return OfferToSaveText(); })) {
        backToShown();
        return;
    }
    txtMacro.setText("");
    lstRefMacro.clear();
    ForgetShownMacro();
    shownCategKey_ = row.key();
    LoadMacros(rt_, idOf(row), lstMacro);
    if (ListItem* first = lstMacro.selectedItem()) {
        MacroClick(*first);
        cmdEditMacro.setEnabled(true);
    } else {
        cmdEditMacro.setValue(false);
        cmdEditMacro_Click();
        cmdEditMacro.setEnabled(false);
    }
}

void frmMacros::cmdNewCateg_Click() {
    Trapped(rt_, "cmdNewCateg_Click()", [&] {
        std::string name = rt_.desktop().inputBox("Enter category name :", kTitle, "");
        if (name.empty()) return;
        int32_t id = rt_.app().SaveMacroCategory(name, 0);
        // No row was added for a refused create, so there is nothing to select.
        if (id <= 0) return;
        ListItem& row = lstCateg.listItems().add(0, itemKey(id), name);
        row.setTag(Variant(id));
        row.setSelected(true);
        row.ensureVisible();
        CategoryClick(row);
    });
}

void frmMacros::lstCateg_DblClick() {
    Trapped(rt_, "lstCateg_DblClick()", [&] {
        ListItem* row = lstCateg.selectedItem();
        if (!row || idOf(*row) == 0) return;
        std::string name = rt_.desktop().inputBox("Modify category name :", kTitle, row->text());
        if (name.empty()) return;
        rt_.app().SaveMacroCategory(name, idOf(*row));
        row->setText(name);
    });
}

void frmMacros::cmdDelCateg_Click() {
    Trapped(rt_, "cmdDelCateg_Click()", [&] {
        ListItem* row = lstCateg.selectedItem();
        if (!row || idOf(*row) == 0) return;
        const std::string name = row->text();
        const int32_t id = idOf(*row);
        Desktop& desktop = rt_.desktop();
        if (desktop.msgBox("Are you sure you want to delete category '" + name + "'?",
                           mb::kYesNo | mb::kQuestion, kTitle) == mb::kNo)
            return;
        if (rt_.app().GetMacros(id).Count() >= 1) {
            desktop.msgBox("Cannot delete category '" + name + "' because contains macros!",
                           mb::kExclamation | mb::kOKOnly, kTitle);
            return;
        }
        if (!rt_.app().DeleteMacroCategory(id)) return;
        if (!OfferToSaveText()) return;
        lstMacro.clear();
        txtMacro.setText("");
        ForgetShownMacro();
        LoadMacroCategories(rt_, lstCateg);
        if (lstCateg.listItems().count() >= 1) {
            ListItem& first = lstCateg.listItems().item(1);
            first.setSelected(true);
            CategoryClick(first);
        }
    });
}

void frmMacros::lstCateg_KeyDown(int& KeyCode, int /*Shift*/) {
    if (KeyCode == key::kReturn)
        lstCateg_DblClick();
    else if (KeyCode == key::kDelete)
        cmdDelCateg.setValue(true);
}

// ---- Macros ----

void frmMacros::lstMacro_ItemClick(ListItem& item) {
    Trapped(rt_, "lstMacro_ItemClick()", [&] { MacroClick(item); });
}

void frmMacros::MacroClick(ListItem& row) {
    // Save stores the text under the selected row, so until the row's own text is shown the
    // selection stays on the macro whose text is there (none when no macro is shown).
    auto backToShown = [&] {
        lstMacro.setSelectedItem(lstMacro.listItems().find(itemKey(shownId_)));
    };
    if (!RestoreOnError(backToShown, [&] { return OfferToSaveText(); })) {
        backToShown();
        return;
    }
    const int32_t id = idOf(row);
    txtMacro.setText(RestoreOnError(backToShown, [&] { return rt_.app().GetMacroText(id); }));
    shownId_ = id;
    shownName_ = row.text();
    storedText_ = txtMacro.text();
    setCaption("Macro [" + row.text() + "]");
    ListItem* selected = lstMacro.selectedItem();
    LoadMacroRefs(selected ? idOf(*selected) : id);
}

void frmMacros::cmdNewMacro_Click() {
    Trapped(rt_, "cmdNewMacro_Click()", [&] {
        ListItem* categ = lstCateg.selectedItem();
        if (!categ || idOf(*categ) == 0) return;
        std::string name = rt_.desktop().inputBox("Enter macro name :", kTitle, "");
        if (name.empty()) return;
        int32_t id = rt_.app().SaveMacro(name, idOf(*categ), 0);
        // The library gave no macro: there is no row to show it in.
        if (id <= 0) throw Error::standard(err::kObjectNotSet);
        ListItem& row = lstMacro.listItems().add(0, itemKey(id), name);
        row.setTag(Variant(id));
        row.setSelected(true);
        row.ensureVisible();
        cmdEditMacro.setEnabled(true);
        MacroClick(row);
        cmdEditMacro.setValue(true);
    });
}

void frmMacros::lstMacro_DblClick() {
    Trapped(rt_, "lstMacro_DblClick()", [&] {
        ListItem* row = lstMacro.selectedItem();
        if (!row || idOf(*row) == 0) return;
        std::string name = rt_.desktop().inputBox("Modify macro name :", kTitle, row->text());
        if (name.empty()) return;
        rt_.app().SaveMacro(name, 0, idOf(*row));
        row->setText(name);
    });
}

void frmMacros::DeleteSelectedMacro() {
    ListItem* row = lstMacro.selectedItem();
    if (!row) return;
    const int32_t id = idOf(*row);
    if (rt_.desktop().msgBox("Are you sure you want to delete macro '" + row->text() + "'?",
                             mb::kYesNo | mb::kQuestion, kTitle) == mb::kNo)
        return;
    if (!rt_.app().DeleteMacro(id)) return;
    // The deleted macro's text is gone with it: nothing to offer to save.
    if (id == shownId_) ForgetShownMacro();
    if (ListItem* categ = lstCateg.selectedItem()) {
        CategoryClick(*categ);
    } else {
        lstMacro.listItems().remove(itemKey(id));
        txtMacro.setText("");
        lstRefMacro.clear();
    }
}

void frmMacros::cmdDelMacro_Click() {
    Trapped(rt_, "cmdDelMacro_Click()", [&] { DeleteSelectedMacro(); });
}

void frmMacros::cmdDelete_Click() {
    Trapped(rt_, "cmdDelete_Click()", [&] { DeleteSelectedMacro(); });
}

void frmMacros::lstMacro_KeyDown(int& KeyCode, int /*Shift*/) {
    if (KeyCode == key::kReturn)
        lstMacro_DblClick();
    else if (KeyCode == key::kDelete)
        cmdDelMacro_Click();
}

// ---- The edit panel ----

void frmMacros::cmdEditMacro_Click() {
    // The pressed state tells a click from the view look's call with the state cleared.
    const bool edit = cmdEditMacro.value();
    txtMacro.setLocked(!edit);
    txtMacro.setBackColor(edit ? color::rgb(255, 255, 255) : backColor());
    for (CommandButton* b :
         {&cmdDelete, &cmdExportMacro, &cmdImportMacro, &cmdSaveMacro, &cmdReferences})
        b->setEnabled(edit);
    if (edit) txtMacro.setFocus();
}

void frmMacros::cmdSaveMacro_Click() {
    Trapped(rt_, "cmdSaveMacro_Click()", [&] {
        ListItem* row = lstMacro.selectedItem();
        if (!row) return;
        const std::string text = txtMacro.text();
        if (rt_.app().SaveMacroText(idOf(*row), text) && idOf(*row) == shownId_) storedText_ = text;
    });
}

void frmMacros::cmdImportMacro_Click() {
    if (auto text = importTextFile(rt_, cmmDialog, kMacroTextImport)) txtMacro.setText(*text);
}

void frmMacros::cmdExportMacro_Click() {
    exportTextFile(rt_, cmmDialog, kMacroTextExport, txtMacro.text());
}

void frmMacros::cmdReferences_Click() {
    Trapped(rt_, "cmdReferences_Click()", [&] {
        ListItem* row = lstMacro.selectedItem();
        if (!row) return;
        const int32_t id = idOf(*row);
        auto dialog = std::make_unique<frmReferences>(rt_);
        UnloadOnExit unload{*dialog};
        dialog->cmdEdit.setVisible(false);
        for (const IdNameRow& ref : IdNameRows(rt_.app().GetMacroReferences(id, "m")))
            dialog->RefMacros.Add(Variant(ref.id), itemKey(ref.id));
        // From here on errors are ignored, step by step.
        Ignoring([&] {
            dialog->ensureLoaded();
            for (int32_t i = 1; i <= dialog->RefMacros.Count(); ++i)
                if (ListItem* item = dialog->lstMacro.listItems().find(dialog->RefMacros.Key(i)))
                    item->setChecked(true);
        });
        Ignoring([&] { dialog->show(true); });
        if (!dialog->isCancel) {
            Ignoring([&] { rt_.app().SaveMacroReferences(id, dialog->RefMacros, "m"); });
            Ignoring([&] { LoadMacroRefs(id); });
        }
    });
}

}  // namespace qel
