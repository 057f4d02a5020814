// The panel's designed state: every control of every tab with its name, caption, place, lock,
// colours and enabled state, and the wiring of the controls' events to their handlers.
#include <initializer_list>

#include "common/modMain.h"
#include "dialogs/data_source_dialog.h"
#include "dialogs/report_picker.h"
#include "docprop/docprop.h"

namespace qel {

namespace {

// Designed size of the panel and the place the frames share under the tab headers.
constexpr int kPanelWidth = 9600, kPanelHeight = 6600;
// The frames keep a margin of 90 at the left, right and bottom and leave 360 for the tab headers.
// The width is 9600 - 180 = 9420, ending at 9510, and the height is 6600 - 450 = 6150, ending at
// 6510.
constexpr int kFrameLeft = 90, kFrameTop = 360;
constexpr int kFrameWidth = kPanelWidth - 180, kFrameHeight = kPanelHeight - 450;

// The two fonts differ in their last value alone. The description takes the first, the SQL and
// macro texts take the second.
const Font kFixedPitch{"Courier New", 8.25, false, 0};
const Font kFixedPitchCE{"Courier New", 8.25, false, 238};

// Positions count from the control's own container, not from the panel: labReportKey at 60, 30
// lies just inside Picture2.
void place(Control& c, int left, int top, int width, int height) {
    c.move(left, top, width, height);
}

// Locks the field against typing and takes it off the Tab key's path without disabling it. Code
// can still fill it with setText, as the loaders do.
void readOnly(TextBox& t, Color back) {
    t.setLocked(true);
    t.setTabStop(false);
    t.setBackColor(back);
}

// The default width suits the General tab, where a label at 120 ends at 1720, short of the field
// column at 1800. The narrower Excel labels pass their own width.
void caption(Label& l, const char* text, int left, int top, int width = 1600) {
    l.setCaption(text);
    place(l, left, top, width, 255);
}

// Buttons in a row stand 1260 apart, which leaves a gap of 60 at the default width, as with 75,
// 1335 and 2595. An ampersand in the text marks the access key.
void button(CommandButton& b, const char* text, int left, int top, int width = 1200,
            int height = 375) {
    b.setCaption(text);
    place(b, left, top, width, height);
}

// The button is as tall as a one-line field (315), so it can stand at the end of one. Since it has
// no caption, the tool tip is what tells its purpose.
void pictureButton(CommandButton& b, const char* picture, const char* tip, int left, int top) {
    b.setPicture(picture);
    b.setToolTipText(tip);
    place(b, left, top, 330, 315);
}

}  // namespace

// Each control receives its container's address. Members are built in the order of their
// declaration in the class, not of this list, so a container has to be declared ahead of the
// controls inside it. The base is built before rt_ is set and therefore takes the desktop from the
// parameter.
DocProp::DocProp(Runtime& rt)
    : UserControl("DocProp", rt.desktop()),
      TabStrip1(this, "TabStrip1"),
      cmmDialog(this, "cmmDialog"),
      fraGeneral(this, "fraGeneral"),
      lblCheckOut(&fraGeneral, "lblCheckOut"),
      lblRepVersion(&fraGeneral, "lblRepVersion"),
      lblRepCategory(&fraGeneral, "lblRepCategory"),
      lblRepName(&fraGeneral, "lblRepName"),
      lblRepFilePath(&fraGeneral, "lblRepFilePath"),
      lblRepDescription(&fraGeneral, "lblRepDescription"),
      txtCheckOut(&fraGeneral, "txtCheckOut"),
      Picture2(&fraGeneral, "Picture2"),
      labReportKey(&Picture2, "labReportKey"),
      txtRepVersion(&fraGeneral, "txtRepVersion"),
      txtRepCategory(&fraGeneral, "txtRepCategory"),
      txtRepName(&fraGeneral, "txtRepName"),
      txtRepFilePath(&fraGeneral, "txtRepFilePath"),
      cmdNewTemplate(&fraGeneral, "cmdNewTemplate"),
      cmdBrowse(&fraGeneral, "cmdBrowse"),
      txtRepDescription(&fraGeneral, "txtRepDescription", /*rich=*/false),
      fraDatabase(this, "fraDatabase"),
      cmbDataSource(&fraDatabase, "cmbDataSource"),
      txtDataSource(&fraDatabase, "txtDataSource"),
      txtSQLString(&fraDatabase, "txtSQLString", /*rich=*/true),
      cmdAddDSN(&fraDatabase, "cmdAddDSN"),
      cmdEditDSN(&fraDatabase, "cmdEditDSN"),
      cmdDeleteDSN(&fraDatabase, "cmdDeleteDSN"),
      cmdEditSQL(&fraDatabase, "cmdEditSQL"),
      cmdImport(&fraDatabase, "cmdImport"),
      cmdExport(&fraDatabase, "cmdExport"),
      fraExcel(this, "fraExcel"),
      picExcelSettings(&fraExcel, "picExcelSettings"),
      lblRepTitle(&picExcelSettings, "lblRepTitle"),
      lblSheetName(&picExcelSettings, "lblSheetName"),
      lblGroupCols(&picExcelSettings, "lblGroupCols"),
      lblFreezePanes(&picExcelSettings, "lblFreezePanes"),
      lblFontName(&picExcelSettings, "lblFontName"),
      lblFontSize(&picExcelSettings, "lblFontSize"),
      txtRepTitle(&picExcelSettings, "txtRepTitle"),
      txtSheetName(&picExcelSettings, "txtSheetName"),
      txtGroupCols(&picExcelSettings, "txtGroupCols"),
      txtFreezePanes(&picExcelSettings, "txtFreezePanes"),
      txtFontName(&picExcelSettings, "txtFontName"),
      txtFontSize(&picExcelSettings, "txtFontSize"),
      chkGridLines(&picExcelSettings, "chkGridLines"),
      chkToolTips(&picExcelSettings, "chkToolTips"),
      chkAutoFilter(&picExcelSettings, "chkAutoFilter"),
      chkDelExSheet(&picExcelSettings, "chkDelExSheet"),
      grdCols(&fraExcel, "grdCols"),
      fraMacro(this, "fraMacro"),
      lstRefMacro(&fraMacro, "lstRefMacro"),
      txtMacro(&fraMacro, "txtMacro", /*rich=*/true),
      cmdImportMacro(&fraMacro, "cmdImportMacro"),
      cmdExportMacro(&fraMacro, "cmdExportMacro"),
      cmdReferences(&fraMacro, "cmdReferences"),
      cmdEditMacro(&fraMacro, "cmdEditMacro"),
      fraRelated(this, "fraRelated"),
      lstRelated(&fraRelated, "lstRelated"),
      cmdAddRelated(&fraRelated, "cmdAddRelated"),
      cmdDelRelated(&fraRelated, "cmdDelRelated"),
      cmdOpenRelated(&fraRelated, "cmdOpenRelated"),
      fraWhereUsed(this, "fraWhereUsed"),
      lstWhereUsed(&fraWhereUsed, "lstWhereUsed"),
      cmdAdd(&fraWhereUsed, "cmdAdd"),
      cmdDelete(&fraWhereUsed, "cmdDelete"),
      cmdOpen(&fraWhereUsed, "cmdOpen"),
      rt_(rt),
      qelReport_(rt),
      qelCateg_(rt) {
    // The design comes first and the handlers second, so sizing the frames and selecting the first
    // tab cannot run a resize or click handler on a half-built panel.
    CreateControls();
    WireEvents();
}

// Defined here rather than in the class because destroying the dialogs held by the panel needs
// their full types, which the two dialog headers above supply.
DocProp::~DocProp() = default;

// Sets what holds before a document is loaded; LoadMe fills in the values later. It must run once
// per panel, because the tabs and column headers are added to whatever is already there.
void DocProp::CreateControls() {
    place(*this, 0, 0, kPanelWidth, kPanelHeight);
    place(TabStrip1, 0, 0, kPanelWidth, kPanelHeight);
    // Position 0 appends, so the tabs stand in the order of these calls. The second argument is
    // the key by which LoadMe and AdjustTabSet find, remove and re-create a tab; changing a key
    // here means changing it there too. A re-created tab gets its caption from AdjustTabSet, not
    // the padded one given here.
    TabStrip1.tabs().add(0, "General", "  General   ");
    TabStrip1.tabs().add(0, "Database", "  Database  ");
    TabStrip1.tabs().add(0, "Excel", " Excel Sheet    ");
    TabStrip1.tabs().add(0, "Macro", "    Macro    ");
    TabStrip1.tabs().add(0, "Related", "    Related Items");
    TabStrip1.tabs().add(0, "WhereUsed", "    Where Used");
    // Tabs are counted from 1, so this selects General, the tab whose frame is left visible below.
    TabStrip1.setSelectedItem(&TabStrip1.tabs().item(1));

    // The six frames share one rectangle, so a single one may be visible at a time. It has to be
    // the frame of the selected tab.
    for (Frame* f : {&fraGeneral, &fraDatabase, &fraExcel, &fraMacro, &fraRelated, &fraWhereUsed}) {
        place(*f, kFrameLeft, kFrameTop, kFrameWidth, kFrameHeight);
        f->setVisible(f == &fraGeneral);
    }

    // General: identity fields from top to bottom, then the description.
    constexpr int kLabelLeft = 120, kFieldLeft = 1800;
    // The key label sits inside this box with a margin of 60 at the sides and 30 above and below:
    // 3000 - 120 = 2880 wide and 315 - 60 = 255 high.
    place(Picture2, kLabelLeft, 150, 3000, 315);
    Picture2.setBackColor(color::kWhite);
    // Placeholder text; LoadMe replaces it with the report or folder key.
    labReportKey.setCaption("Label2");
    place(labReportKey, 60, 30, 2880, 255);
    // The rows below are 420 apart, with fields at 600, 1020, 1440 and so on. Each label starts 60
    // lower than its field, which centres the text line beside it.
    caption(lblCheckOut, "Check Out by", kLabelLeft, 660);
    place(txtCheckOut, kFieldLeft, 600, 3600, 315);
    readOnly(txtCheckOut, color::kCaptionText);
    caption(lblRepVersion, "Document Type", kLabelLeft, 1080);
    place(txtRepVersion, kFieldLeft, 1020, 3600, 315);
    readOnly(txtRepVersion, color::kButtonFace);
    caption(lblRepCategory, "Category", kLabelLeft, 1500);
    place(txtRepCategory, kFieldLeft, 1440, 7500, 315);
    readOnly(txtRepCategory, color::kMenu);
    caption(lblRepName, "Name", kLabelLeft, 1920);
    place(txtRepName, kFieldLeft, 1860, 7500, 315);
    readOnly(txtRepName, color::kButtonFace);
    caption(lblRepFilePath, "Destination file", kLabelLeft, 2340);
    // Unlike its neighbours this field can be typed in, and SaveItem refuses a path that names no
    // existing file. It is 6780 wide instead of 7500 to make room for the two picture buttons: it
    // ends at 8580, the buttons start at 8610 and 8970, and the second ends at 9300 like the wide
    // fields.
    place(txtRepFilePath, kFieldLeft, 2280, 6780, 315);
    pictureButton(cmdNewTemplate, "new", "Select report", 8610, 2280);
    pictureButton(cmdBrowse, "browse", "Open report", 8970, 2280);
    caption(lblRepDescription, "Description", kLabelLeft, 2760);
    txtRepDescription.setMultiLine(true);
    txtRepDescription.setFont(kFixedPitch);
    // Takes the rest of the frame less a margin of 100, which gives 7520 by 3350 at the designed
    // size.
    place(txtRepDescription, kFieldLeft, 2700, kFrameWidth - kFieldLeft - 100,
          kFrameHeight - 2700 - 100);

    // Database: the data source with its catalogue buttons, its connection string, the SQL text.
    place(cmbDataSource, 75, 150, 5400, 315);
    button(cmdAddDSN, "&Add", 5580, 120);
    button(cmdEditDSN, "&Edit", 6840, 120);
    button(cmdDeleteDSN, "&Delete", 8100, 120);
    // Locked because it shows the connection string with its secrets masked. Save writes the real
    // string from dsConnectionString_, so text typed here would be lost.
    place(txtDataSource, 75, 600, kFrameWidth - 200, 315);
    readOnly(txtDataSource, color::kScrollBars);
    button(cmdEditSQL, "Edit", 75, 1020);
    button(cmdImport, "&Import", 1335, 1020);
    button(cmdExport, "E&xport", 2595, 1020);
    // Both start disabled. cmdEditSQL_Click enables the two together, while SetEditingButtons sets
    // Import, but not Export, when a report is loaded.
    cmdImport.setEnabled(false);
    cmdExport.setEnabled(false);
    txtSQLString.setMultiLine(true);
    txtSQLString.setFont(kFixedPitchCE);
    // The SQL text is locked and grey until cmdEditSQL_Click unlocks it and turns it white.
    // SaveItem puts back this same state, so the colour shows whether the text can be edited.
    txtSQLString.setLocked(true);
    txtSQLString.setBackColor(color::kScrollBars);
    place(txtSQLString, 75, 1500, kFrameWidth - 200, kFrameHeight - 1500 - 100);

    // Excel Sheet: the settings on their picture box, the column grid below.
    place(picExcelSettings, 75, 150, kFrameWidth - 180, 1860);
    caption(lblRepTitle, "Report title", 60, 120, 1200);
    place(txtRepTitle, 1320, 60, 4200, 315);
    caption(lblSheetName, "Sheet name", 60, 540, 1200);
    place(txtSheetName, 1320, 480, 4200, 315);
    caption(lblGroupCols, "Group cols", 60, 960, 1200);
    place(txtGroupCols, 1320, 900, 2000, 315);
    caption(lblFreezePanes, "FreezePanes ", 3420, 960, 1100);
    place(txtFreezePanes, 4560, 900, 960, 315);
    caption(lblFontName, "Font", 60, 1380, 1200);
    place(txtFontName, 1320, 1320, 2000, 315);
    txtFontName.setText("Arial");
    caption(lblFontSize, "Size", 3420, 1380, 1100);
    place(txtFontSize, 4560, 1320, 960, 315);
    chkGridLines.setCaption("Show gridlines");
    place(chkGridLines, 5800, 60, 2800, 315);
    chkToolTips.setCaption("Show tool tips");
    place(chkToolTips, 5800, 480, 2800, 315);
    chkAutoFilter.setCaption("AutoFilter");
    place(chkAutoFilter, 5800, 900, 2800, 315);
    chkDelExSheet.setCaption("&Delete existing sheets");
    place(chkDelExSheet, 5800, 1320, 2800, 315);
    place(grdCols, 75, 2100, kFrameWidth - 75 - 100, kFrameHeight - 2100 - 100);

    // Macro: the references, the buttons, the macro text.
    lstRefMacro.columnHeaders().add(0, "", "References");
    lstRefMacro.setBackColor(color::kScrollBars);
    place(lstRefMacro, 75, 120, 4500, 840);
    button(cmdEditMacro, "&Edit", 4740, 120);
    button(cmdImportMacro, "&Import", 6000, 120);
    button(cmdExportMacro, "E&xport", 7260, 120);
    button(cmdReferences, "&References", 4740, 585);
    // SetEditingButtons later sets Import and References according to the person's rights and the
    // report's lock; Export is not among its buttons.
    cmdImportMacro.setEnabled(false);
    cmdExportMacro.setEnabled(false);
    cmdReferences.setEnabled(false);
    txtMacro.setMultiLine(true);
    txtMacro.setFont(kFixedPitchCE);
    // Starts locked and grey, like the SQL text.
    txtMacro.setLocked(true);
    txtMacro.setBackColor(color::kScrollBars);
    place(txtMacro, 75, 1080, kFrameWidth - 180, kFrameHeight - 1180);

    // Related Items and Where Used: the buttons over a checked list of four columns.
    auto linkTab = [](ListView& list, CommandButton& add, CommandButton& del, CommandButton& open) {
        // One layout serves both link tabs, so a change here moves the controls of both.
        button(add, "&Add Items", 75, 120);
        button(del, "&Delete", 1335, 120);
        button(open, "&Open", 2595, 120);
        list.setCheckboxes(true);
        // Names, dates and users vary in length: each column fits its widest entry.
        list.setColumnsFitContents(true);
        for (const char* h : {"Document", "Modified", "Path", "Check Out"})
            list.columnHeaders().add(0, "", h);
        place(list, 75, 600, kFrameWidth - 180, kFrameHeight - 700);
    };
    // The plain names cmdAdd, cmdDelete and cmdOpen belong to Where Used; the Related Items
    // buttons carry the suffix Related.
    linkTab(lstRelated, cmdAddRelated, cmdDelRelated, cmdOpenRelated);
    linkTab(lstWhereUsed, cmdAdd, cmdDelete, cmdOpen);

    // Tab order: the strip, then each frame's controls from top to bottom, left to right. The
    // read-only fields keep their place in it but the Tab key skips them (no tab stop).
    int order = 0;
    // The element type is spelled out because the pointers are of different control classes and no
    // common type would be deduced. Indexes run from 0 for the strip to 43 for lstWhereUsed; a new
    // control belongs at its place in this list, and those after it shift by one.
    for (Control* c : std::initializer_list<Control*>{
             &TabStrip1,     &txtCheckOut,    &Picture2,       &txtRepVersion,  &txtRepCategory,
             &txtRepName,    &txtRepFilePath, &cmdNewTemplate, &cmdBrowse,      &txtRepDescription,
             &cmbDataSource, &cmdAddDSN,      &cmdEditDSN,     &cmdDeleteDSN,   &txtDataSource,
             &cmdEditSQL,    &cmdImport,      &cmdExport,      &txtSQLString,   &txtRepTitle,
             &txtSheetName,  &txtGroupCols,   &txtFreezePanes, &txtFontName,    &txtFontSize,
             &chkGridLines,  &chkToolTips,    &chkAutoFilter,  &chkDelExSheet,  &grdCols,
             &lstRefMacro,   &cmdEditMacro,   &cmdImportMacro, &cmdExportMacro, &cmdReferences,
             &txtMacro,      &cmdAddRelated,  &cmdDelRelated,  &cmdOpenRelated, &lstRelated,
             &cmdAdd,        &cmdDelete,      &cmdOpen,        &lstWhereUsed})
        c->setTabIndex(order++);
}

// The handlers capture the panel's address, so the panel must stay where it was built. The
// controls are its members, so their handlers do not outlive it.
void DocProp::WireEvents() {
    onResize = [this] { UserControl_Resize(); };
    TabStrip1.onClick = [this] { TabStrip1_Click(); };
    // The frame pointer is captured by value: each handler keeps its own frame after the loop
    // variable is gone.
    for (Frame* f : {&fraGeneral, &fraDatabase, &fraExcel, &fraMacro, &fraRelated, &fraWhereUsed})
        f->onResize = [this, f] { LayoutFrame(*f); };

    cmdBrowse.onClick = [this] { cmdBrowse_Click(); };
    cmdNewTemplate.onClick = [this] { cmdNewTemplate_Click(); };

    cmbDataSource.onClick = [this] { cmbDataSource_Click(); };
    cmdEditSQL.onClick = [this] { cmdEditSQL_Click(); };
    cmdImport.onClick = [this] { cmdImport_Click(); };
    cmdExport.onClick = [this] { cmdExport_Click(); };
    cmdAddDSN.onClick = [this] { cmdAddDSN_Click(); };
    cmdEditDSN.onClick = [this] { cmdEditDSN_Click(); };
    cmdDeleteDSN.onClick = [this] { cmdDeleteDSN_Click(); };

    cmdEditMacro.onClick = [this] { cmdEditMacro_Click(); };
    cmdImportMacro.onClick = [this] { cmdImportMacro_Click(); };
    cmdExportMacro.onClick = [this] { cmdExportMacro_Click(); };
    cmdReferences.onClick = [this] { cmdReferences_Click(); };

    cmdAddRelated.onClick = [this] { cmdAddRelated_Click(); };
    cmdDelRelated.onClick = [this] { cmdDelRelated_Click(); };
    cmdOpenRelated.onClick = [this] { cmdOpenRelated_Click(); };
    // A double click on a row runs the same handler as the Open button, here and in the Where Used
    // list below.
    lstRelated.onDblClick = [this] { cmdOpenRelated_Click(); };
    cmdAdd.onClick = [this] { cmdAdd_Click(); };
    cmdDelete.onClick = [this] { cmdDelete_Click(); };
    cmdOpen.onClick = [this] { cmdOpen_Click(); };
    lstWhereUsed.onDblClick = [this] { cmdOpen_Click(); };
}

}  // namespace qel
