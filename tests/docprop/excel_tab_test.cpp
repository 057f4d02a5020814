// The Excel Sheet tab driven as a person would against a real catalogue: the sheet settings, the
// column grid with its typed editors and entry row, the grid's row check, and what Save stores.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/panel_fixture.h"
#include "toolkit/regional.h"

namespace qel {
namespace {

using testing::MsgBoxCall;
using testing::PanelTest;

// One column as plain values, so a whole expected list can be compared with the stored or the
// shown list in a single check. The defaulted comparison covers all five members, and comparing
// vectors of it also covers order and count.
struct Col {
    std::string name, type;
    int32_t width = 0;
    bool hide = false, autosum = false;
    friend bool operator==(const Col&, const Col&) = default;
};

// GoogleTest picks this up to print a column when a comparison fails; without it the failure would
// show raw bytes. The flags print as 0 or 1.
std::ostream& operator<<(std::ostream& os, const Col& c) {
    return os << "{'" << c.name << "', '" << c.type << "', " << c.width << ", " << c.hide << ", "
              << c.autosum << "}";
}

// The grid's whole format string: bars part the columns, and the mark before each word sets the
// alignment, as in ">Width" for right and "^Hide" for centred. The trailing blanks belong to the
// header text, so their counts must agree with blanks[] in the first test.
const std::string kHeader = "    |<Name" + std::string(39, ' ') + "|<Type" + std::string(13, ' ') +
                            "|>Width" + std::string(12, ' ') + "|^Hide" + std::string(8, ' ') +
                            "|^Autosum" + std::string(5, ' ');

class ExcelTabTest : public PanelTest {
  protected:
    // Builds a report straight through the library, without the panel, so a test starts from known
    // stored data. The optional callback runs after the columns are set and before the one Save,
    // so both are stored together. A failed Save is recorded as a test failure, but the id is
    // still returned.
    int32_t addReport(const std::string& name, const std::vector<Col>& cols,
                      const std::function<void(ExcelSettings&)>& sheet = {}) {
        if (folder_ == 0) folder_ = app().CreateCategory(kRootCategory, "Sales");
        int32_t id = app().CreateReport(folder_, name, 0);
        auto r = app().GetReport(id, false);
        auto list = app().NewColumnList();
        for (const Col& c : cols) list->Add(c.name, c.type, c.width, c.hide, c.autosum, "");
        r->ExcelSettings()->setColumns(list);
        if (sheet) sheet(*r->ExcelSettings());
        EXPECT_TRUE(r->Save());
        return id;
    }

    // Loads the report and shows the Excel Sheet tab, as a person would open it.
    DocProp& load(int32_t id) {
        DocProp& p = panel();
        p.LoadMe(id, "", "");
        p.TabStrip1.clickTab("Excel");
        return p;
    }

    // Asks the app for the report by id instead of reading the panel's own object, so an edit that
    // is merely pending in the panel does not count as stored.
    std::shared_ptr<ExcelSettings> stored(int32_t id) {
        return app().GetReport(id, true)->ExcelSettings();
    }
    std::vector<Col> storedColumns(int32_t id) {
        std::vector<Col> out;
        auto list = stored(id)->Columns();
        // The library's list counts from 1, so the loop includes Count(); an empty list gives an
        // empty vector.
        for (int32_t i = 1; i <= list->Count(); ++i) {
            auto c = list->Item(i);
            out.push_back({c->Name(), c->ColType(), c->Width(), c->Hide(), c->Autosum()});
        }
        return out;
    }
    // The grid's data rows as the person sees them.
    std::vector<Col> gridColumns() {
        Grid& g = panel().grdCols;
        std::vector<Col> out;
        // Row 0 is the header and the last row is the entry row, so data rows run from 1 to rows()
        // - 2. With 2 rows the loop does not run; with 6 it reads rows 1 to 4. std::stoi throws on
        // a width without leading digits and stops at a separator ("1.000" would give 1), so use
        // this just for grids with plain whole widths.
        for (int r = 1; r <= g.rows() - 2; ++r)
            out.push_back({g.cellText(r, 1), g.cellText(r, 2), std::stoi(g.cellText(r, 3)),
                           g.cellValue(r, 4) == Variant(int32_t{1}),
                           g.cellValue(r, 5) == Variant(int32_t{1})});
        return out;
    }
    // A person fills in the entry row cell by cell.
    void typeRow(const std::string& name, const char* type, const std::string& width,
                 bool hide = false, bool autosum = false) {
        Grid& g = panel().grdCols;
        // The row number is taken once, before typing: the first entry turns this row into a data
        // row and adds a new last row, so asking again later would point at the wrong one.
        int r = g.rows() - 1;
        g.typeCell(r, 1, name);
        // The type is picked by its shown word, not by its list code. A null type leaves the cell
        // as it is.
        if (type) g.pickCell(r, 2, type);
        g.typeCell(r, 3, width);
        // The check cells of an entry row start at "0", so a single toggle leaves them ticked.
        if (hide) g.toggleCell(r, 4);
        if (autosum) g.toggleCell(r, 5);
    }

    // Category that holds a test's reports. 0 means that none exists yet; the first addReport
    // creates it and later calls reuse it.
    int32_t folder_ = 0;
};

TEST_F(ExcelTabTest, LoadLaysOutTheGridWithItsHeaderEditorsAndOneEmptyRow) {
    EXPECT_EQ(panel().txtFontName.text(), "Arial");  // before any report
    int32_t id = addReport("Empty", {});
    DocProp& p = load(id);
    Grid& g = p.grdCols;

    // The header plus the entry row, which is there even when the report has no columns.
    ASSERT_EQ(g.rows(), 2);
    ASSERT_EQ(g.cols(), 6);
    EXPECT_EQ(g.formatString(), kHeader);
    EXPECT_EQ(g.editStyle(), 2);
    EXPECT_TRUE(g.allowDeleteRows());
    EXPECT_TRUE(g.showCheckMessage());
    const Grid::Editor kinds[] = {Grid::Editor::None,   Grid::Editor::Text,  Grid::Editor::List,
                                  Grid::Editor::Number, Grid::Editor::Check, Grid::Editor::Check};
    const char* headers[] = {"", "Name", "Type", "Width", "Hide", "Autosum"};
    const int blanks[] = {4, 39, 13, 12, 8, 5};
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(g.colEditorKind(c), kinds[c]) << c;
        // The header text keeps its padding but loses the alignment mark: "<Name" with 39 blanks
        // comes back as "Name" with 39 blanks.
        EXPECT_EQ(g.colHeader(c), headers[c] + std::string(blanks[c], ' ')) << c;
    }
    EXPECT_EQ(g.colAlignment(3), Grid::Align::Right);
    EXPECT_EQ(g.colAlignment(4), Grid::Align::Center);
    // This must stop the test on failure, because the next lines index both entries.
    ASSERT_EQ(g.colListEntries(2).size(), 2u);
    EXPECT_EQ(g.colListEntries(2)[0].code, "1");
    EXPECT_EQ(g.colListEntries(2)[0].text, "Text");
    EXPECT_EQ(g.colListEntries(2)[1].code, "2");
    EXPECT_EQ(g.colListEntries(2)[1].text, "Number");

    // An empty grid saves an empty column list, and the defaults of a new sheet come back.
    p.Save();
    EXPECT_TRUE(p.WasSave());
    EXPECT_TRUE(storedColumns(id).empty());
    EXPECT_EQ(stored(id)->FontName(), "Arial");
    EXPECT_EQ(stored(id)->FontSize(), 10);
    EXPECT_TRUE(desktop.messages().empty());
}

TEST_F(ExcelTabTest, EverySettingAndColumnSurvivesALoadAndASave) {
    // The types go beyond the two words that the grid offers, and width 0 is included as the
    // smallest valid width.
    const std::vector<Col> cols = {{"Amount", "Number", 12, false, true},
                                   {"Customer", "Text", 30, true, false},
                                   {"Code", "text", 8, true, true},  // not "Text": a number
                                   {"Day", "Date", 0, false, false}};
    int32_t id = addReport("Sales", cols, [](ExcelSettings& x) {
        // The stray blanks are part of the values: trimming on load or on save would break the
        // checks below.
        x.setReportTitle("  Sales by region ");
        x.setSheetName(" Data");
        x.setGroupCols("A:B ");
        x.setFreezePanes(" B2 ");
        x.setFontName(" Tahoma  ");
        x.setFontSize(14);
        x.setGridLines(true);
        x.setToolTips(false);
        x.setAutoFilter(true);
    });
    DocProp& p = load(id);

    EXPECT_EQ(p.txtRepTitle.text(), "  Sales by region ");
    EXPECT_EQ(p.txtSheetName.text(), " Data");
    EXPECT_EQ(p.txtGroupCols.text(), "A:B ");
    EXPECT_EQ(p.txtFreezePanes.text(), " B2 ");
    EXPECT_EQ(p.txtFontName.text(), " Tahoma  ");
    EXPECT_EQ(p.txtFontSize.value(), 14.0);
    EXPECT_EQ(p.chkGridLines.value(), 1);
    EXPECT_EQ(p.chkToolTips.value(), 0);
    EXPECT_EQ(p.chkAutoFilter.value(), 1);
    ASSERT_EQ(p.grdCols.rows(), 6);
    // Just the exact word "Text" is shown as Text; "text" and "Date" both turn into "Number".
    // Since Save stores the shown words, the stored list is compared with the grid afterwards and
    // not with cols.
    EXPECT_EQ(gridColumns(), (std::vector<Col>{{"Amount", "Number", 12, false, true},
                                               {"Customer", "Text", 30, true, false},
                                               {"Code", "Number", 8, true, true},
                                               {"Day", "Number", 0, false, false}}));
    EXPECT_EQ(p.grdCols.cellText(1, 0), "    ");
    // Row 5 is the entry row after the header and four columns: its text cells are empty and its
    // two check cells hold "0".
    for (int c = 1; c < 6; ++c) EXPECT_EQ(p.grdCols.cellText(5, c), c >= 4 ? "0" : "") << c;

    p.Save();
    ASSERT_TRUE(p.WasSave());
    auto x = stored(id);
    EXPECT_EQ(x->ReportTitle(), "  Sales by region ");
    EXPECT_EQ(x->SheetName(), " Data");
    EXPECT_EQ(x->GroupCols(), "A:B ");
    EXPECT_EQ(x->FreezePanes(), " B2 ");
    EXPECT_EQ(x->FontName(), " Tahoma  ");
    EXPECT_EQ(x->FontSize(), 14);
    EXPECT_TRUE(x->GridLines());
    EXPECT_FALSE(x->ToolTips());
    EXPECT_TRUE(x->AutoFilter());
    EXPECT_EQ(storedColumns(id), gridColumns());  // the shown words, the entry row left out
    EXPECT_TRUE(desktop.messages().empty());
}

TEST_F(ExcelTabTest, WhatAPersonEditsIsWhatSaveStores) {
    int32_t id = addReport("Sales", {{"Amount", "Number", 12, true, false},
                                     {"Customer", "Text", 30, false, false},
                                     {"Old", "Text", 5, false, false}});
    DocProp& p = load(id);
    Grid& g = p.grdCols;

    p.txtRepTitle.type(" Quarter  ");
    p.txtSheetName.type("Q1");
    p.txtGroupCols.type(" C:D");
    p.txtFreezePanes.type("A2 ");
    p.txtFontName.type("Courier New");
    p.txtFontSize.type("9");
    // Each box is toggled once and expected to be on after the save, so this relies on addReport
    // leaving them off when no callback is given.
    p.chkGridLines.toggle();
    p.chkToolTips.toggle();
    p.chkAutoFilter.toggle();
    p.chkDelExSheet.toggle();

    g.toggleCell(1, 4);  // Hide cleared
    g.toggleCell(1, 5);  // Autosum ticked
    g.typeCell(2, 1, "Client");
    g.pickCell(2, 2, "Number");
    g.typeCell(2, 3, "40");
    // Deleting the last data row leaves the numbers of rows 1 and 2 alone. The five rows become
    // four, and row 3 is now the entry row that "Region" goes into.
    g.deleteRow(3);  // "Old"
    ASSERT_EQ(g.rows(), 4);
    typeRow("Region", "Text", "20", true, false);
    EXPECT_EQ(g.rows(), 5);  // typing into the entry row gave a new one
    typeRow("Total", "Number", "15", false, true);
    // Header, four data rows and a fresh entry row: "Region" took row 3 and "Total" row 4, which
    // leaves row 5 blank.
    ASSERT_EQ(g.rows(), 6);
    for (int c = 1; c < 6; ++c) EXPECT_EQ(g.cellText(5, c), c >= 4 ? "0" : "") << c;

    p.Save();
    ASSERT_TRUE(p.WasSave());
    EXPECT_EQ(storedColumns(id), (std::vector<Col>{{"Amount", "Number", 12, false, true},
                                                   {"Client", "Number", 40, false, false},
                                                   {"Region", "Text", 20, true, false},
                                                   {"Total", "Number", 15, false, true}}));
    auto x = stored(id);
    EXPECT_EQ(x->ReportTitle(), " Quarter  ");
    EXPECT_EQ(x->SheetName(), "Q1");
    EXPECT_EQ(x->GroupCols(), " C:D");
    EXPECT_EQ(x->FreezePanes(), "A2 ");
    EXPECT_EQ(x->FontName(), "Courier New");
    EXPECT_EQ(x->FontSize(), 9);
    EXPECT_TRUE(x->GridLines());
    EXPECT_TRUE(x->ToolTips());
    EXPECT_TRUE(x->AutoFilter());
    // This flag is kept on the report itself, not in its ExcelSettings, and is a number, not a
    // bool.
    EXPECT_EQ(app().GetReport(id, true)->DeleteExistingSheets(), 1);

    // Reloading shows what was stored; the next report's load resets the grid.
    load(id);
    EXPECT_EQ(gridColumns(), storedColumns(id));
    // Creating a report does not touch the panel, so the row typed next still lands in the first
    // report's grid. It is left unsaved, and loading the other report must drop it.
    int32_t other = addReport("Other", {{"Only", "Text", 3, false, false}});
    typeRow("Left over", "Text", "1");
    load(other);
    EXPECT_EQ(gridColumns(), (std::vector<Col>{{"Only", "Text", 3, false, false}}));
    EXPECT_EQ(g.rows(), 3);
}

TEST_F(ExcelTabTest, CheckBoxesStoreTrueOnlyWhenTicked) {
    int32_t id = addReport("Flags", {}, [](ExcelSettings& x) {
        x.setGridLines(true);
        x.setToolTips(true);
        x.setAutoFilter(true);
    });
    DocProp& p = load(id);
    // 2 (greyed) is a state that code may set; it is not ticked.
    p.chkGridLines.setValue(2);
    p.chkToolTips.toggle();
    p.Save();
    ASSERT_TRUE(p.WasSave());
    // The three boxes all start as true and cover the three cases: greyed stores false, cleared
    // stores false, and the untouched tick stays true.
    EXPECT_FALSE(stored(id)->GridLines());
    EXPECT_FALSE(stored(id)->ToolTips());
    EXPECT_TRUE(stored(id)->AutoFilter());
}

TEST_F(ExcelTabTest, FontSizeIsRoundedHalfToEven) {
    int32_t id = addReport("Font", {});
    // A tie goes to the even neighbour, so 10.5 gives 10 but 11.5 gives 12, and 1.5 and 2.5 both
    // give 2. Other values go to the nearest whole number. Plain rounding half up would fail on
    // 10.5 and 2.5.
    const struct {
        const char* typed;
        int16_t stored;
    } cases[] = {{"10.5", 10}, {"11.5", 12}, {"12.4", 12}, {"12.6", 13},
                 {"1.5", 2},   {"2.5", 2},   {"409", 409}};
    for (const auto& c : cases) {
        DocProp& p = load(id);
        p.txtFontSize.type(c.typed);
        p.Save();
        EXPECT_EQ(stored(id)->FontSize(), c.stored) << c.typed;
    }
    EXPECT_TRUE(desktop.messages().empty());
}

// A value the library cannot hold ends the save through its error report; nothing is stored.
TEST_F(ExcelTabTest, AWidthOrFontSizeOutOfRangeIsAnErrorAndNothingIsStored) {
    const std::vector<Col> cols = {{"Amount", "Number", 12, false, false}};
    int32_t id = addReport("Range", cols, [](ExcelSettings& x) { x.setSheetName("Before"); });
    // Each case spoils one field and keeps the other valid, so the message must name the right
    // one. 2147483648 is one above the int32_t limit, and 32767.5 lies just above the int16_t
    // limit. These values all count as numbers, so they pass the grid's row check and are refused
    // later, by the save itself.
    const struct {
        const char* width;
        const char* fontSize;
        int32_t number;
        std::string description;
    } cases[] = {
        {"2147483648", "10", err::kOverflow,
         "The width '2147483648' in row 2 is too large; a width is at most 2147483647."},
        {"1e30", "10", err::kOverflow,
         "The width '1e30' in row 2 is too large; a width is at most 2147483647."},
        {"-1", "10", err::kInvalidProperty,
         "The width '-1' in row 2 is negative; a width is 0 or more."},
        {"5", "32767.5", err::kOverflow,
         "The font size 32767.5 is too large; a font size is at most 32767."},
        {"5", "-1", err::kInvalidProperty,
         "The font size -1 is negative; a font size is 0 or more."},
    };
    for (const auto& c : cases) {
        // Messages pile up over the loop, so they are cleared to let the count of 1 below apply to
        // this save alone.
        desktop.clearCalls();
        DocProp& p = load(id);
        p.txtSheetName.type("After");
        // The report has one column, so this lands in row 2, the row that the expected messages
        // name.
        typeRow("Bad", "Number", c.width);
        p.txtFontSize.type(c.fontSize);
        p.Save();
        EXPECT_FALSE(p.WasSave()) << c.width << " " << c.fontSize;
        ASSERT_EQ(desktop.messages().size(), 1u) << c.width << " " << c.fontSize;
        const MsgBoxCall m = desktop.messages()[0];
        EXPECT_EQ(m.prompt, "Number : " + std::to_string(c.number) +
                                "\rDescription : " + c.description +
                                "\rSource : QELDocProp\rOrigin : frmRepProp.cmdApply_Click()");
        EXPECT_EQ(m.title, "Quelora");
        EXPECT_EQ(desktop.mousePointer(), MousePointer::Default);
        EXPECT_EQ(storedColumns(id), cols);
        EXPECT_EQ(stored(id)->SheetName(), "Before");
        // The refused save must also leave the panel's own report object alone. The valid sheet
        // name "After" may not slip in ahead of the bad value, or a later save of that object
        // could store it.
        EXPECT_EQ(p.qelReport()->ExcelSettings()->SheetName(), "Before");
    }
}

TEST_F(ExcelTabTest, WidthsAreReadInThePersonsRegionalSettings) {
    struct Case {
        const char* typed;
        int32_t stored;
    };
    // Decimals are rounded half to even; whole widths come back unchanged.
    const Case comma[] = {{"25", 25},
                          {"12,5", 12},
                          {"13,5", 14},
                          {"0,4", 0},
                          {"1.000", 1000},
                          {" 7 ", 7},
                          {"2147483647", 2147483647}};
    // The same marks with their roles swapped: here "12.5" is a fraction and "1,000" is a
    // thousand, while the list above reads "12,5" and "1.000" that way.
    const Case point[] = {{"25", 25}, {"12.5", 12}, {"13.5", 14}, {"1,000", 1000}};
    const struct {
        RegionalSettings settings;
        std::vector<Case> cases;
    } regions[] = {{RegionalSettings::german(), {std::begin(comma), std::end(comma)}},
                   {RegionalSettings::unitedStates(), {std::begin(point), std::end(point)}}};

    for (const auto& s : regions) {
        // The settings are switched before the report is loaded, so that showing, typing and
        // saving all happen under the same ones.
        rt.regional() = s.settings;
        // The separator in the name keeps the two reports apart.
        int32_t id = addReport("Widths " + s.settings.decimalSeparator, {});
        load(id);
        // Each call fills the current entry row and so opens the next one, which keeps the columns
        // in the order of the cases; the loop below pairs them by index.
        for (const Case& c : s.cases) typeRow(std::string("W ") + c.typed, "Number", c.typed);
        panel().Save();
        ASSERT_TRUE(panel().WasSave()) << s.settings.decimalSeparator;
        std::vector<Col> cols = storedColumns(id);
        // The counts must match before the loop indexes both lists.
        ASSERT_EQ(cols.size(), s.cases.size());
        for (size_t i = 0; i < cols.size(); ++i)
            EXPECT_EQ(cols[i].width, s.cases[i].stored) << s.cases[i].typed;
        // A whole width loaded under these settings is saved back unchanged.
        load(id);
        panel().Save();
        EXPECT_EQ(storedColumns(id), cols);
    }
    EXPECT_TRUE(desktop.messages().empty());
}

TEST_F(ExcelTabTest, RowCheckRefusesRowsThatCannotBeSavedAndTellsThePersonWhere) {
    const std::vector<Col> cols = {{"Amount", "Number", 12, false, false}};
    int32_t id = addReport("Check", cols);
    DocProp& p = load(id);
    Grid& g = p.grdCols;
    // Width and Hide filled in, the name forgotten.
    g.typeCell(2, 3, "20");
    g.toggleCell(2, 4);
    g.pickCell(2, 2, "Text");
    // A valid change beside the bad row: the refusal has to hold back the sheet settings as well
    // as the columns.
    p.txtSheetName.type("Not saved");

    p.Save();
    EXPECT_FALSE(p.WasSave());
    ASSERT_EQ(desktop.messages().size(), 1u);  // the grid's own; the panel shows nothing
    const MsgBoxCall m = desktop.messages()[0];
    // The message has one heading and then a line for each faulty cell, giving its row number and
    // its column's header without the padding.
    EXPECT_EQ(m.prompt, "The rows cannot be saved:\rRow 2, Name: a value is needed.");
    EXPECT_EQ(m.icon(), mb::kExclamation);
    EXPECT_EQ(m.buttons(), mb::kOKOnly);
    // The grid moves to the faulty cell and opens its editor, so the person can type the missing
    // name at once.
    EXPECT_EQ(g.row(), 2);
    EXPECT_EQ(g.col(), 1);
    EXPECT_TRUE(g.editing());
    EXPECT_EQ(desktop.mousePointer(), MousePointer::Default);
    EXPECT_EQ(storedColumns(id), cols);
    EXPECT_EQ(stored(id)->SheetName(), "");

    // A width that is no number can only come from code; the check names it too.
    g.setCell(1, 3, Variant("wide"));
    desktop.clearCalls();
    p.Save();
    ASSERT_EQ(desktop.messages().size(), 1u);
    EXPECT_EQ(desktop.messages()[0].prompt,
              "The rows cannot be saved:\rRow 1, Width: 'wide' is not a number.\rRow 2, Name: a "
              "value is needed.");
    // With several faults the grid goes to the first one in row order: row 1, Width comes before
    // row 2, Name.
    EXPECT_EQ(g.row(), 1);
    EXPECT_EQ(g.col(), 3);

    // Mended, the same rows are saved.
    g.typeCell(1, 3, "12");
    g.typeCell(2, 1, "Region");
    desktop.clearCalls();
    p.Save();
    EXPECT_TRUE(p.WasSave());
    EXPECT_TRUE(desktop.messages().empty());
    EXPECT_EQ(storedColumns(id), (std::vector<Col>{{"Amount", "Number", 12, false, false},
                                                   {"Region", "Text", 20, true, false}}));
    // This was typed before the first refused save, so it also shows that refusals leave the
    // person's pending edits in the panel.
    EXPECT_EQ(stored(id)->SheetName(), "Not saved");
}

TEST_F(ExcelTabTest, NamesWithTheColumnAndPackedSeparatorsAreKept) {
    // The bar parts columns in the grid's format string, so a name holding one must stay within
    // its cell. One name is nothing but a separator, and another has blanks around the bar that
    // must survive.
    const std::vector<Col> cols = {{"a|b", "Text", 1, false, false},
                                   {"x#$#y", "Number", 2, false, false},
                                   {"#$#", "Text", 3, false, false},
                                   {" | ", "Number", 4, false, false}};
    int32_t id = addReport("Odd names", cols);
    DocProp& p = load(id);
    EXPECT_EQ(gridColumns(), cols);
    // This name joins the code and the text of the first Type entry with the separator, so it
    // would show if names were taken apart like list entries.
    typeRow("1#$#Text", "Number", "5");
    typeRow("|Name|", "Text", "6");
    p.Save();
    ASSERT_TRUE(p.WasSave());
    std::vector<Col> want = cols;
    want.push_back({"1#$#Text", "Number", 5, false, false});
    want.push_back({"|Name|", "Text", 6, false, false});
    EXPECT_EQ(storedColumns(id), want);
    EXPECT_EQ(p.grdCols.cols(), 6);  // names never split the grid's columns
}

TEST_F(ExcelTabTest, TwoThousandColumnsLoadAndSaveInOrder) {
    std::vector<Col> cols;
    // The width equals the position, so a lost or swapped row shows up at once. The divisors 3, 2
    // and 5 mix the other fields: column 30 is Text, hidden and summed, while column 7 is Number
    // with neither flag.
    for (int i = 1; i <= 2000; ++i)
        cols.push_back({"Col " + std::to_string(i), i % 3 == 0 ? "Text" : "Number", i, i % 2 == 0,
                        i % 5 == 0});
    int32_t id = addReport("Wide", cols);
    DocProp& p = load(id);
    // 2000 data rows plus the header and the entry row; the row typed below therefore becomes row
    // 2001.
    ASSERT_EQ(p.grdCols.rows(), 2002);
    EXPECT_EQ(gridColumns(), cols);
    typeRow("Col 2001", "Text", "7");
    p.Save();
    ASSERT_TRUE(p.WasSave());
    cols.push_back({"Col 2001", "Text", 7, false, false});
    EXPECT_EQ(storedColumns(id), cols);
}

}  // namespace
}  // namespace qel
