// The editable column grid: header format, typed editors, rows added by code, the entry row a
// person types into, deleting rows and the row check.
#include "toolkit/grid.h"

#include <gtest/gtest.h>

#include "tests/toolkit/control_fixture.h"
#include "toolkit/form.h"
#include "toolkit/regional.h"
#include "toolkit/testing/scripted_desktop.h"

namespace qel {
namespace {

using testing::errorOf;
using testing::ScriptedDesktop;

// Each segment between bars describes one column. A leading <, > or ^ sets left, right or center
// alignment and is not part of the header text; the first segment has no mark and gets the general
// alignment. The trailing blanks matter because the text's length sets the column width: Name plus
// 39 blanks makes 43 characters, so 43 times kTwipsPerChar.
const std::string kHeader =
    "    |"
    "<Name" +
    std::string(39, ' ') + "|" + "<Type" + std::string(13, ' ') + "|" + ">Width" +
    std::string(12, ' ') + "|" + "^Hide" + std::string(8, ' ') + "|" + "^Autosum" +
    std::string(5, ' ');

// The column grid as the Excel tab sets it up, on a panel with a scripted desktop.
struct ColumnGrid : ::testing::Test {
    // Two rows are the smallest useful grid here: row 0 is the header and row 1 the empty entry
    // row. The tests count from that state, so one column added by code makes three rows.
    ColumnGrid() {
        grdCols.setRows(2);
        grdCols.setCols(6);
        grdCols.setEditStyle(2);
        grdCols.setFormatString(kHeader);
        grdCols.setAllowDeleteRows(true);
        grdCols.setShowCheckMessage(true);
        using E = Grid::Editor;
        // The editor kind decides which person-side call a cell accepts: typeCell for Text and
        // Number, pickCell for List, toggleCell for Check. Other pairings tried below are refused
        // with kInvalidCall.
        grdCols.colEditor(1, {.kind = E::Text, .decimals = 2, .required = 2});
        grdCols.colEditor(2, {.kind = E::List, .decimals = 2, .required = 2});
        grdCols.colEditor(3, {.kind = E::Number, .decimals = 0, .required = 2});
        grdCols.colEditor(4, {.kind = E::Check, .decimals = 2, .required = 2});
        grdCols.colEditor(5, {.kind = E::Check, .decimals = 2, .required = 2});
        // The part before the separator is the code the cell stores, and the part after it is the
        // text the cell shows. A cell holding "2" therefore reads "Number" through cellText and
        // "2" through cellValue.
        grdCols.colList(2, {"1#$#Text", "2#$#Number"});
    }
    // Adds one data row by code and checks that it landed where the test expects it. A failed
    // ASSERT leaves just this helper, so the calling test would still run on.
    void addColumn(int row, const char* name, int type, int width, int hide, int autosum) {
        // addRow takes the row by reference and writes back the place it really used, so it gets a
        // copy that can be compared with the request.
        int r = row;
        grdCols.addRow(
            r, true,
            {Variant("    "), Variant(name), Variant(int32_t{type}), Variant(int32_t{width}),
             Variant(int32_t{hide}), Variant(int32_t{autosum})});
        ASSERT_EQ(r, row);
    }
    // The order of declaration matters: the panel refers to the desktop, the frame to the panel
    // and the grid to the frame. Members are built in this order and destroyed in reverse, so a
    // parent outlives its child.
    ScriptedDesktop desktop;
    UserControl DocProp{"DocProp", desktop};
    Frame fraExcel{&DocProp, "fraExcel"};
    Grid grdCols{&fraExcel, "grdCols"};
};

TEST_F(ColumnGrid, FormatStringGivesHeadersAlignmentsAndWidths) {
    struct Col {
        std::string header;
        Grid::Align align;
    };
    // The expected headers have lost their alignment marks but kept their trailing blanks, because
    // the width check below multiplies this same length.
    const Col cols[] = {{"    ", Grid::Align::General},
                        {"Name" + std::string(39, ' '), Grid::Align::Left},
                        {"Type" + std::string(13, ' '), Grid::Align::Left},
                        {"Width" + std::string(12, ' '), Grid::Align::Right},
                        {"Hide" + std::string(8, ' '), Grid::Align::Center},
                        {"Autosum" + std::string(5, ' '), Grid::Align::Center}};
    ASSERT_EQ(grdCols.cols(), 6);
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(grdCols.colHeader(c), cols[c].header) << c;
        EXPECT_EQ(grdCols.cellText(0, c), cols[c].header) << c;
        EXPECT_EQ(grdCols.colAlignment(c), cols[c].align) << c;
        EXPECT_EQ(grdCols.colWidth(c),
                  static_cast<int>(cols[c].header.size()) * Grid::kTwipsPerChar)
            << c;
    }
    EXPECT_EQ(grdCols.colEditorKind(2), Grid::Editor::List);
    EXPECT_EQ(grdCols.colListEntries(2)[1].text, "Number");
    // A kind outside the known editors and a negative number of decimals are both refused, and
    // column 1 keeps the Text editor it had.
    EXPECT_EQ(errorOf([&] { grdCols.colEditor(1, {.kind = static_cast<Grid::Editor>(3)}); }),
              err::kInvalidProperty);
    EXPECT_EQ(errorOf([&] { grdCols.colEditor(1, {.kind = Grid::Editor::Text, .decimals = -1}); }),
              err::kInvalidProperty);
    EXPECT_EQ(grdCols.colEditorKind(1), Grid::Editor::Text);
}

TEST_F(ColumnGrid, RowsAddedByCodeStayBeforeTheEntryRowAndShowTheirValues) {
    addColumn(1, "Amount", 2, 12, 0, 1);
    addColumn(2, "Customer", 1, 30, 1, 0);
    // With two rows added, the entry row stands at 3. The request for row 99 is cut back to 3, the
    // entry row moves on to 4, and the grid has five rows.
    int far = 99;  // past the entry row: placed just before it
    grdCols.addRow(far, true, {Variant("    "), Variant("Late"), Variant(int32_t{1})});
    EXPECT_EQ(far, 3);
    ASSERT_EQ(grdCols.rows(), 5);
    EXPECT_EQ(grdCols.cellText(1, 1), "Amount");
    EXPECT_EQ(grdCols.cellText(1, 2), "Number");  // the entry's text for code 2
    // The list code went in as an int32 but is read back as a string, while the check columns give
    // back int32 values.
    EXPECT_EQ(grdCols.cellValue(1, 2), Variant("2"));
    EXPECT_EQ(grdCols.cellText(1, 3), "12");
    EXPECT_EQ(grdCols.cellValue(1, 4), Variant(int32_t{0}));
    EXPECT_EQ(grdCols.cellValue(1, 5), Variant(int32_t{1}));
    EXPECT_EQ(grdCols.cellText(2, 2), "Text");
    EXPECT_EQ(grdCols.cellValue(2, 4), Variant(int32_t{1}));
    for (int c = 0; c < 6; ++c)  // the entry row
        EXPECT_EQ(grdCols.cellText(4, c), c >= 4 ? "0" : "") << c;
    EXPECT_EQ(grdCols.cellValue(4, 4), Variant(int32_t{0}));

    // Going back to two rows drops the data rows and leaves an empty entry row, with no text of
    // "Amount" remaining in row 1. Growing to three rows then adds an empty row.
    grdCols.setRows(2);  // the reset of every load
    EXPECT_EQ(grdCols.rows(), 2);
    for (int c = 0; c < 6; ++c) EXPECT_EQ(grdCols.cellText(1, c), c >= 4 ? "0" : "") << c;
    grdCols.setRows(3);
    EXPECT_EQ(grdCols.cellText(2, 1), "");
    // Row 0 is the header, so nothing can be inserted there. Reading row 3 of a three-row grid
    // fails with the same error, since rows count from 0.
    int zero = 0;
    EXPECT_EQ(errorOf([&] { grdCols.addRow(zero, true, {}); }), err::kSubscript);
    EXPECT_EQ(errorOf([&] { grdCols.cellText(3, 0); }), err::kSubscript);
}

TEST_F(ColumnGrid, TypingIntoTheEntryRowMakesANewRowAndKeepsAnEmptyEntryRowLast) {
    addColumn(1, "Amount", 2, 12, 0, 1);
    // Counts the cell changes reported for edits by a person. Typing an empty text into the empty
    // entry row reports none, so the six edits below give five.
    int changes = 0;
    grdCols.onCellChange = [&](int, int) { ++changes; };
    // The entry row stands at 2. Typing into it turns it into a data row, and a fresh entry row
    // appears at 3, which makes four rows.
    grdCols.typeCell(2, 1, "Region");
    ASSERT_EQ(grdCols.rows(), 4);
    EXPECT_EQ(grdCols.cellText(2, 1), "Region");
    grdCols.pickCell(2, 2, "Text");
    grdCols.typeCell(2, 3, "25");
    grdCols.toggleCell(2, 4);
    EXPECT_EQ(grdCols.rows(), 4);  // edits of a data row add nothing
    EXPECT_EQ(grdCols.cellValue(2, 2), Variant("1"));
    EXPECT_EQ(grdCols.cellValue(2, 4), Variant(int32_t{1}));
    for (int c = 1; c < 6; ++c) EXPECT_EQ(grdCols.cellText(3, c), c >= 4 ? "0" : "") << c;

    grdCols.typeCell(3, 1, "");  // nothing typed: still the entry row
    EXPECT_EQ(grdCols.rows(), 4);
    grdCols.toggleCell(3, 5);  // a tick in the entry row starts a row too
    EXPECT_EQ(grdCols.rows(), 5);
    EXPECT_EQ(changes, 5);

    struct Refusal {
        const char* what;
        std::function<void()> act;
        int number;
    };
    // The error tells the cause apart: kTypeMismatch for text that is no number, kInvalidProperty
    // for a word missing from the list, kInvalidCall for a cell that does not take this kind of
    // edit, and kSubscript for a cell that does not exist.
    const Refusal refusals[] = {
        {"text in a number cell", [&] { grdCols.typeCell(1, 3, "wide"); }, err::kTypeMismatch},
        {"two decimal points", [&] { grdCols.typeCell(1, 3, "1.2.5"); }, err::kTypeMismatch},
        {"a word the list lacks", [&] { grdCols.pickCell(1, 2, "Date"); }, err::kInvalidProperty},
        {"typing into a list cell", [&] { grdCols.typeCell(1, 2, "Text"); }, err::kInvalidCall},
        {"ticking a text cell", [&] { grdCols.toggleCell(1, 1); }, err::kInvalidCall},
        {"the fixed column", [&] { grdCols.typeCell(1, 0, "x"); }, err::kInvalidCall},
        {"the header row", [&] { grdCols.typeCell(0, 1, "x"); }, err::kInvalidCall},
        {"outside the grid", [&] { grdCols.typeCell(9, 1, "x"); }, err::kSubscript},
    };
    for (const Refusal& r : refusals) EXPECT_EQ(errorOf(r.act), r.number) << r.what;
    // A refused edit leaves the old cell text in place and adds no row.
    EXPECT_EQ(grdCols.cellText(1, 3), "12");
    EXPECT_EQ(grdCols.cellText(1, 2), "Number");
    EXPECT_EQ(grdCols.rows(), 5);
}

TEST_F(ColumnGrid, EditStylesLimitWhatAPersonMayEdit) {
    addColumn(1, "Amount", 2, 12, 0, 1);
    // Style 1 lets a person change existing data rows but not start a new one in the entry row.
    // Style 0 refuses both, and the fixture's style 2 allows both.
    grdCols.setEditStyle(1);
    grdCols.typeCell(1, 1, "Total");
    EXPECT_EQ(errorOf([&] { grdCols.typeCell(2, 1, "New"); }), err::kInvalidCall);
    grdCols.setEditStyle(0);
    EXPECT_EQ(errorOf([&] { grdCols.typeCell(1, 1, "Sum"); }), err::kInvalidCall);
    EXPECT_EQ(grdCols.cellText(1, 1), "Total");
    EXPECT_EQ(grdCols.rows(), 3);
}

TEST_F(ColumnGrid, DeletingRowsKeepsTheHeaderAndTheEntryRow) {
    addColumn(1, "A", 1, 10, 0, 0);
    addColumn(2, "B", 1, 10, 0, 0);
    addColumn(3, "C", 1, 10, 0, 0);
    // Row C moves up from 3 to 2 and the entry row from 4 to 3, which is why deleting row 3 is
    // refused further down.
    grdCols.deleteRow(2);
    ASSERT_EQ(grdCols.rows(), 4);
    EXPECT_EQ(grdCols.cellText(1, 1), "A");
    EXPECT_EQ(grdCols.cellText(2, 1), "C");
    EXPECT_EQ(errorOf([&] { grdCols.deleteRow(0); }), err::kInvalidCall);
    EXPECT_EQ(errorOf([&] { grdCols.deleteRow(3); }), err::kInvalidCall);  // the entry row
    grdCols.setAllowDeleteRows(false);
    EXPECT_EQ(errorOf([&] { grdCols.deleteRow(1); }), err::kInvalidCall);
    EXPECT_EQ(grdCols.rows(), 4);
}

TEST_F(ColumnGrid, RowCheckNamesEachFaultAndTellsThePerson) {
    // The leftover entry shows that validateRows empties the list before it reports, so a caller
    // may reuse one vector.
    std::vector<std::string> problems{"left over"};
    addColumn(1, "Amount", 2, 12, 0, 1);
    EXPECT_TRUE(grdCols.validateRows(problems));
    EXPECT_TRUE(problems.empty());
    EXPECT_TRUE(desktop.messages().empty());

    grdCols.typeCell(2, 1, "Region");     // no type, no width yet
    // setCell does not check the value against the list, so a bad code stays in the cell until the
    // row check finds it.
    grdCols.setCell(1, 2, Variant("7"));  // a code the list lacks, set by code
    EXPECT_FALSE(grdCols.validateRows(problems));
    // Problems come row by row and, within a row, by column. Row 2 has no complaint about Hide or
    // Autosum, as an untouched check cell holds 0 and not an empty value.
    EXPECT_EQ(problems, (std::vector<std::string>{"Row 1, Type: '7' is not in the list.",
                                                  "Row 2, Type: a value is needed.",
                                                  "Row 2, Width: a value is needed."}));
    ASSERT_EQ(desktop.messages().size(), 1u);
    // One message carries all the problems, joined by carriage returns under a common first line.
    const auto m = desktop.messages()[0];
    EXPECT_EQ(m.prompt,
              "The rows cannot be saved:\rRow 1, Type: '7' is not in the list.\rRow 2, Type: a "
              "value is needed.\rRow 2, Width: a value is needed.");
    EXPECT_EQ(m.icon(), mb::kExclamation);
    EXPECT_EQ(m.buttons(), mb::kOKOnly);

    // With the message switched off the check still fails, here because row 2 has no width, but
    // the count of messages stays at one.
    grdCols.setShowCheckMessage(false);
    grdCols.pickCell(1, 2, "Text");
    grdCols.pickCell(2, 2, "Number");
    EXPECT_FALSE(grdCols.validateRows());
    EXPECT_EQ(desktop.messages().size(), 1u);
    grdCols.typeCell(2, 3, "8");
    EXPECT_TRUE(grdCols.validateRows());  // the empty entry row is never checked
}

TEST_F(ColumnGrid, NumbersAreWrittenAndReadInTheGridsRegionalSettings) {
    grdCols.setRegional(RegionalSettings::german());
    int r = 1;
    // The number goes in as a double and is turned into text with the grid's decimal comma.
    grdCols.addRow(r, true, {Variant("    "), Variant("Rate"), Variant(int32_t{2}), Variant(12.5)});
    EXPECT_EQ(grdCols.cellText(1, 3), "12,5");  // from code, shown the person's way

    // A typed number is kept as typed, decimals included: the reader rounds as it needs.
    grdCols.typeCell(2, 1, "Amount");
    grdCols.pickCell(2, 2, "Number");
    grdCols.typeCell(2, 3, "7,25");
    EXPECT_EQ(grdCols.cellText(2, 3), "7,25");
    // A second decimal comma makes the text no number in the German settings. The refusal keeps
    // the earlier "7,25".
    EXPECT_EQ(errorOf([&] { grdCols.typeCell(2, 3, "7,2,5"); }), err::kTypeMismatch);
    EXPECT_EQ(grdCols.cellText(2, 3), "7,25");
    EXPECT_TRUE(grdCols.validateRows());

    // Set by code, the malformed text is accepted as it is and is reported later by the row check.
    grdCols.setCell(1, 3, Variant("1,2,3"));  // no number with a comma for the decimals
    std::vector<std::string> problems;
    EXPECT_FALSE(grdCols.validateRows(problems));
    EXPECT_EQ(problems, std::vector<std::string>{"Row 1, Width: '1,2,3' is not a number."});

    grdCols.setRegional(RegionalSettings::unitedStates());
    // errorOf gives 0 when the call raises nothing. The text refused under the German settings
    // passes here, because the comma now separates thousands and its position is not checked.
    EXPECT_EQ(errorOf([&] { grdCols.typeCell(2, 3, "7,2,5"); }), 0);  // commas as thousands
    grdCols.setCell(1, 3, Variant(3.5));
    EXPECT_EQ(grdCols.cellText(1, 3), "3.5");
}

TEST_F(ColumnGrid, RowCheckPutsTheFirstRefusedCellInEditAndAnEditCommitsIt) {
    addColumn(1, "Amount", 2, 12, 0, 1);
    addColumn(2, "Region", 1, 20, 0, 0);
    EXPECT_FALSE(grdCols.editing());
    // The entry row at 3 becomes a data row although its name is empty, so the row check must name
    // both the missing name and the missing type.
    grdCols.typeCell(3, 3, "15");  // a width typed into the entry row, and no name
    grdCols.toggleCell(3, 4);
    grdCols.setCell(1, 3, Variant("wide"));
    std::vector<std::string> problems;
    EXPECT_FALSE(grdCols.validateRows(problems));
    EXPECT_EQ(problems, (std::vector<std::string>{"Row 1, Width: 'wide' is not a number.",
                                                  "Row 3, Name: a value is needed.",
                                                  "Row 3, Type: a value is needed."}));
    // The current cell moves to the first problem in reporting order, row 1 and column 3, and the
    // grid takes the focus with that cell in edit.
    EXPECT_EQ(grdCols.row(), 1);
    EXPECT_EQ(grdCols.col(), 3);
    EXPECT_TRUE(grdCols.editing());
    EXPECT_TRUE(grdCols.hasFocus());

    // Typing a valid value ends the edit state. The next check passes row 1 and stops at row 3,
    // column 1.
    grdCols.typeCell(1, 3, "12");
    EXPECT_FALSE(grdCols.editing());
    EXPECT_FALSE(grdCols.validateRows());
    EXPECT_EQ(grdCols.row(), 3);  // now the row without a name
    EXPECT_EQ(grdCols.col(), 1);
    grdCols.typeCell(3, 1, "Total");
    grdCols.pickCell(3, 2, "Number");
    EXPECT_TRUE(grdCols.validateRows());
    EXPECT_EQ(desktop.messages().size(), 2u);  // one per refusal
}

TEST_F(ColumnGrid, ExactlyOneEmptyRowStaysLastWhenAPersonEmptiesRows) {
    addColumn(1, "Amount", 2, 12, 0, 1);
    // The grid starts with three rows: header, Amount and the entry row at 2.
    grdCols.toggleCell(2, 5);  // a tick starts a row...
    ASSERT_EQ(grdCols.rows(), 4);
    grdCols.toggleCell(2, 5);  // ...and taking it back leaves one entry row again
    EXPECT_EQ(grdCols.rows(), 3);

    grdCols.typeCell(2, 1, "Region");
    grdCols.typeCell(3, 1, "Total");
    ASSERT_EQ(grdCols.rows(), 5);
    grdCols.typeCell(2, 1, "");  // emptied in the middle: still a row, for the check to name
    EXPECT_EQ(grdCols.rows(), 5);
    // Row 2 was already empty, so clearing row 3 leaves two empty rows above the entry row. They
    // fold together, five rows become three, and the current row moves to the entry row at 2.
    grdCols.typeCell(3, 1, "");  // the last two are empty now: both fold into the entry row
    EXPECT_EQ(grdCols.rows(), 3);
    EXPECT_EQ(grdCols.cellText(1, 1), "Amount");
    EXPECT_EQ(grdCols.row(), 2);
    EXPECT_TRUE(grdCols.validateRows());

    grdCols.typeCell(2, 1, "Region");
    grdCols.typeCell(3, 1, "Total");
    grdCols.typeCell(2, 1, "");
    // Before this call there are five rows, with row 2 empty and row 3 named Total. Removing row 3
    // brings the empty row next to the entry row, and the two become one.
    grdCols.deleteRow(3);  // deleting the last named row leaves the emptied one last: it folds
    EXPECT_EQ(grdCols.rows(), 3);
    grdCols.deleteRow(1);
    EXPECT_EQ(grdCols.rows(), 2);
    EXPECT_EQ(grdCols.row(), 1);
}

}  // namespace
}  // namespace qel
