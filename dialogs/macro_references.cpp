/*
 * Lets the person tick macros one category at a time while RefMacros gathers the ticks of them
 * all. The caller fills RefMacros before the form loads, because loading ticks the first list from
 * it. Every change of category goes through SelectCategory, which saves the old list's ticks,
 * loads the new rows and ticks them again. Saving folds in the last list and clears isCancel; the
 * caller then reads both from the hidden form.
 */
#include "dialogs/macro_references.h"

#include <memory>
#include <unordered_set>

#include "common/macro_lists.h"
#include "common/modMain.h"
#include "common/modMinMax.h"
#include "dialogs/macro_library.h"
#include "library/application.h"
#include "library/packed.h"

namespace qel {

namespace {

constexpr int kMinWidth = 4530;
constexpr int kMinHeight = 2500;
// What the window's frame and caption take of its outer size.
constexpr int kFrameWidth = 210;
constexpr int kFrameHeight = 375;

}  // namespace

frmReferences::frmReferences(Runtime& rt)
    : Form("frmReferences", rt.desktop()),
      Label1(this, "Label1"),
      cmbCateg(this, "cmbCateg"),
      lstMacro(this, "lstMacro"),
      picSB(this, "picSB"),
      cmdEdit(&picSB, "cmdEdit"),
      cmdOK(&picSB, "cmdOK"),
      cmdCancel(&picSB, "cmdCancel"),
      Subclass1(this, "Subclass1"),
      rt_(rt) {
    setCaption("  References");
    move(0, 0, 5400, 5700);

    Label1.setCaption("Category");
    Label1.move(120, 165, 900, 255);
    cmbCateg.move(1080, 120, 4120, 330);
    lstMacro.setCheckboxes(true);
    lstMacro.columnHeaders().add(0, "", "Macro name", 4800);
    lstMacro.move(80, 540, 5150, 4160);
    picSB.setAlign(2);
    // The strip's place follows from the window's size: 5700 - 375 - 600 = 4725 down and 5400 -
    // 210 = 5190 across. Form_Resize gives the same places at the designed size, so change the two
    // together.
    picSB.move(0, 4725, 5190, 600);
    cmdEdit.setCaption("&Edit");
    cmdEdit.move(120, 112, 1200, 375);
    cmdOK.setCaption("&Save");
    cmdOK.move(2680, 112, 1200, 375);
    cmdCancel.setCaption("&Cancel");
    cmdCancel.setCancel(true);
    cmdCancel.move(3980, 112, 1200, 375);

    onLoad = [this] { Form_Load(); };
    onResize = [this] { Form_Resize(); };
    onUnload = [this] { Form_Unload(); };
    cmbCateg.onClick = [this] { cmbCateg_Click(); };
    cmdOK.onClick = [this] { cmdOK_Click(); };
    cmdCancel.onClick = [this] { cmdCancel_Click(); };
    cmdEdit.onClick = [this] { cmdEdit_Click(); };
    KeepMinimumSize(Subclass1, kMinWidth, kMinHeight);
}

frmReferences::~frmReferences() = default;

// Errors of loading go to whoever loads the dialog.
void frmReferences::Form_Load() {
    isCancel = true;
    LoadWindowPlacement(*this, false, rt_.settings(), rt_.regional());
    SetMinMax(*this, Subclass1);
    LoadMacroCategories(rt_, cmbCateg);
    if (cmbCateg.comboItems().count() >= 1) SelectCategory();
}

void frmReferences::Form_Unload() {
    Trapped(rt_, "Form_Unload()",
            [&] { SaveWindowPlacement(*this, false, rt_.settings(), rt_.regional()); });
}

void frmReferences::Form_Resize() {
    const int w = width(), h = height();
    Ignoring([&] { cmbCateg.setWidth(w - cmbCateg.left() - 200); });
    Ignoring([&] {
        lstMacro.move(80, lstMacro.top(), w - 250, h - lstMacro.top() - picSB.height() - 400);
    });
    // The strip is docked to the bottom edge; the toolkit leaves docking to the form.
    Ignoring(
        [&] { picSB.move(0, h - kFrameHeight - picSB.height(), w - kFrameWidth, picSB.height()); });
    Ignoring([&] { cmdCancel.setLeft(w - cmdCancel.width() - 220); });
    // Measured from cmdCancel's new place, so it must come second: at width 5400 Cancel goes to
    // 3980 and Save to 3980 - 1200 - 100 = 2680.
    Ignoring([&] { cmdOK.setLeft(cmdCancel.left() - cmdOK.width() - 100); });
}

void frmReferences::cmbCateg_Click() {
    Trapped(rt_, "cmbCateg_Click()", [&] { SelectCategory(); });
}

void frmReferences::SelectCategory() {
    ComboItem* selected = cmbCateg.selectedItem();
    if (!selected) return;
    // Must run before LoadMacros replaces the rows, or the ticks made in the old category are
    // lost. On the first load the list is still empty, so the caller's RefMacros passes through
    // unchanged.
    SyncRefMacros();
    LoadMacros(rt_, selected->tag().toLong(), lstMacro);
    TickRefMacros();
}

// Touches only the ids in the shown list. With 3 and 7 in RefMacros and a list showing 7 unticked
// and 9 ticked, the result is 3 and 9: macro 3, of another category, stays.
void frmReferences::SyncRefMacros() {
    for (ListItem& item : lstMacro.listItems()) {
        int32_t id = item.tag().toLong();
        if (item.checked())
            AddRefMacro(id);
        else
            RemoveRefMacro(id);
    }
}

// An id without a row here belongs to another category and is passed over. Rows are only ticked,
// never cleared.
void frmReferences::TickRefMacros() {
    for (int32_t i = 1; i <= RefMacros.Count(); ++i)
        Ignoring([&] {
            if (ListItem* item = lstMacro.listItems().find(itemKey(RefMacros.Item(i).toLong())))
                item->setChecked(true);
        });
}

void frmReferences::AddRefMacro(int32_t Id) {
    std::string key = itemKey(Id);
    if (!RefMacros.Exists(key)) RefMacros.Add(Variant(Id), key);
}

void frmReferences::RemoveRefMacro(int32_t Id) {
    std::string key = itemKey(Id);
    if (RefMacros.Exists(key)) RefMacros.Remove(key);
}

void frmReferences::cmdOK_Click() {
    SyncRefMacros();
    isCancel = false;
    hide();
}

// isCancel stays True from loading. RefMacros may already hold ticks folded in by category
// switches, so the caller must check isCancel before storing it.
void frmReferences::cmdCancel_Click() { hide(); }

void frmReferences::cmdEdit_Click() {
    Trapped(rt_, "cmdEdit_Click()", [&] {
        {
            auto library = std::make_unique<frmMacros>(rt_);
            // Declared after `library`, so it unloads the window before the pointer destroys it,
            // also when LoadMe throws.
            UnloadOnExit unload{*library};
            library->LoadMe();
        }
        DropDeletedMacros();
    });
}

void frmReferences::DropDeletedMacros() {
    std::unordered_set<std::string> present;
    for (const IdName& macro : rt_.app().MacroRows(kAllMacrosId)) present.insert(itemKey(macro.id));
    // Runs backwards because a removal moves the later items down one: going forwards, removing
    // item 2 would put item 3 in its place and skip it.
    for (int32_t i = RefMacros.Count(); i >= 1; --i)
        if (!present.count(RefMacros.Key(i))) RefMacros.Remove(i);
    // Rows of deleted macros would come back into RefMacros at the next switch.
    std::vector<std::string> gone;
    // Keys are collected first, since removing rows inside this loop would change the list it is
    // walking.
    for (const ListItem& item : lstMacro.listItems())
        if (!present.count(item.key())) gone.push_back(item.key());
    for (const std::string& key : gone) lstMacro.listItems().remove(key);
}

}  // namespace qel
