// frmMacros' designed state (every control with its name, caption, place and font, and the
// wiring of the controls' events to their handlers) and its layout when the window is resized.
#include "common/modMain.h"
#include "common/modMinMax.h"
#include "dialogs/macro_library.h"

namespace qel {

namespace {

// The designed size is also the smallest: the constructor opens the window at 9105 by 6510 and
// hands the same pair to KeepMinimumSize, so the places below must fit within it.
constexpr int kMinWidth = 9105;
constexpr int kMinHeight = 6510;
// What the window's frame and caption take of its outer size.
constexpr int kFrameWidth = 210;
constexpr int kFrameHeight = 375;
constexpr int kStatusHeight = 315;

const Font kHeaderFont{"Arial", 8.25, true, 0};
const Font kMacroFont{"Courier New", 8.25, false, 0};

// The label and buttons are children of the strip, so their places count from its corner, while
// `top` counts from the window's. The delete button ends at 2460 + 375 = 2835, leaving 60 of the
// strip's 2895, the same margin the label has on the left.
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

}  // namespace

// Members are built in the order the header declares them, not the order written here. Each
// container (Picture2, picMacro, picEdit) must stay declared before the controls that take its
// address as their parent.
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

    // Ends at 120 + 5655 = 5775, level with the macro list (3360 + 2415).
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
    // Places inside the window leave out the frame, which the window's own size includes: the top
    // is 6510 - 375 - 315 = 5820 and the width 9105 - 210 = 8895.
    StatusBar1.move(0, kMinHeight - kFrameHeight - kStatusHeight, kMinWidth - kFrameWidth,
                    kStatusHeight);

    // Wired after the designed places are set, so none of the moves above can reach Form_Resize.
    // The lambdas hold this form's address, so the form must stay where it was built.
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

// Extra width goes to the edit pane, extra height to the pane and the macro list; the category
// list keeps its size. Each step has its own Ignoring, so a refused size, as when the window is
// minimised, does not stop the steps after it.
void frmMacros::Form_Resize() {
    const int w = width(), h = height();
    Ignoring([&] {
        picEdit.move(picEdit.left(), picEdit.top(), w - picEdit.left() - 200,
                     h - picEdit.top() - 700);
    });
    // At the designed height this gives 6510 - 3360 - 690 = 2460, so the list ends at 5820, where
    // the status bar starts.
    Ignoring([&] { lstMacro.setHeight(h - lstMacro.top() - 690); });
    // Reads picEdit's new size, so it must follow picEdit's move. With the pane 5690 high the text
    // gets 5690 - 1080 - 375 - 250 = 3985.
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

}  // namespace qel
