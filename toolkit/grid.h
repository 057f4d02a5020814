#pragma once
// The editable column grid: a fixed header row 0 and a fixed column 0, typed column editors
// (free text, drop-down list, number, check box), and an empty entry row kept last.
//
// Rows are counted from 0 (the header) to rows() - 1; the last row is the entry row, so the
// data rows are 1 .. rows() - 2. When a person types into the entry row (or picks or ticks in
// it), it becomes a data row and a new empty entry row is appended. Columns are counted from 0;
// column 0 is fixed (not editable by a person).
//
// Cells hold their raw value as text: a list cell its entry's code, a check cell "1" or "0" (an
// empty check cell reads 0), number and text cells what was entered. Numbers are written and
// read in the grid's regional settings (a point until the owner gives it the person's own), so
// a cell shows a number the way the person writes it; a typed number is kept as typed.
//
// The grid has a current cell, which may be in edit: a person's edit makes the edited cell
// current and commits it; the row check puts the first cell it refuses in edit.
//
// Changes notify Prop::Items (rows, cells) and Prop::Columns (columns, headers, editors);
// generation() counts them for a renderer that polls.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/control.h"
#include "toolkit/regional.h"
#include "toolkit/variant.h"

namespace qel {

class Desktop;

class Grid : public Control {
  public:
    // Editor kinds as colEditor takes them.
    enum class Editor : int { None = 0, Text = 1, List = 2, Number = 4, Check = 5 };
    enum class Align { General, Left, Right, Center };
    // The approximate width of one header character, which sets a column's initial width.
    static constexpr int kTwipsPerChar = 90;

    Grid(Container* parent, std::string name);
    const char* kind() const override { return "Grid"; }

    // The number of rows including the header row; at least 1 (380 below). Shrinking drops
    // rows at the end and empties the new last row (the entry row), so 2 leaves the header and
    // one empty row; growing appends empty rows.
    int rows() const { return static_cast<int>(cells_.size()); }
    void setRows(int n);
    // The number of columns including the fixed column 0; at least 1.
    int cols() const { return static_cast<int>(columns_.size()); }
    void setCols(int n);
    // How a person may edit: 0 not at all, 1 the data rows only, 2 the data rows and the
    // entry row (a new row per entry). Other values raise 380.
    int editStyle() const { return editStyle_; }
    void setEditStyle(int v);

    // "|"-separated header pieces, one per column from 0; a leading "<", ">" or "^" aligns the
    // column left, right or centred, the rest of the piece (blanks included) is its header text,
    // and the text's length sets the column's initial width. More pieces than columns add
    // columns.
    const std::string& formatString() const { return format_; }
    void setFormatString(std::string v);
    const std::string& colHeader(int col) const;
    Align colAlignment(int col) const;
    int colWidth(int col) const;
    void setColWidth(int col, int twips);

    // A column's editor, by name: grid.colEditor(2, {.kind = Grid::Editor::List, .required = 2}).
    struct ColumnEditor {
        // Text, List, Number or Check; any other value raises 380.
        Editor kind = Editor::Text;
        // A renderer's mask, format and default text, kept as given.
        std::string mask{}, format{}, defaultText{};
        // At least 0 (380 otherwise); for a number column the decimals a renderer shows.
        int32_t decimals = 0;
        // Other than 0: the row check wants a value in the column.
        int32_t required = 0;
    };
    // Sets a column's editor. The headless grid does not read the texts and the decimals, and
    // keeps a typed number as typed, decimals included, for its reader to round as it needs.
    void colEditor(int col, ColumnEditor editor);
    Editor colEditorKind(int col) const;
    int32_t colDecimals(int col) const;
    // The drop-down entries of a list column, each packed as "code#$#text".
    void colList(int col, const std::vector<std::string>& entries);
    struct ListEntry {
        std::string code;
        std::string text;
    };
    const std::vector<ListEntry>& colListEntries(int col) const;

    // Adds the values of columns 0.. to a row. With insert, a new row is placed at `row`
    // (clamped so that the entry row stays last) and `row` is set to where it went; without, the
    // cells of data row `row` are replaced (the entry row, given so, becomes a data row). A row
    // below 1 raises 9, and so do more values than columns.
    void addRow(int& row, bool insert, const std::vector<Variant>& values);

    // The cell as shown: a list cell shows its entry's text ("" when its code has no entry).
    std::string cellText(int row, int col) const;
    // The cell's value: a check cell 1 or 0 (32-bit), any other cell its raw text.
    Variant cellValue(int row, int col) const;
    // Code sets a raw value (a list code, 0/1 for a check cell), with no entry-row handling.
    void setCell(int row, int col, const Variant& value);

    // The separators numbers are written and read with.
    const RegionalSettings& regional() const { return regional_; }
    void setRegional(const RegionalSettings& rs);

    // The current cell (0, 0 before any) and whether it is in edit.
    int row() const { return row_; }
    int col() const { return col_; }
    bool editing() const { return editing_; }
    // Code makes a cell current and puts it in edit, with the focus on the grid.
    void editCell(int row, int col);

    // Whether a person may delete data rows.
    bool allowDeleteRows() const { return allowDelete_; }
    void setAllowDeleteRows(bool v);
    // Whether the row check tells the person what is missing (a message box through the
    // desktop of the grid's form).
    bool showCheckMessage() const { return showCheckMessage_; }
    void setShowCheckMessage(bool v);

    // Checks the data rows: every column whose editor wants a value has one, list cells hold
    // a code of their list, number cells read as numbers. Fills `problems` (replacing what it
    // held) with one line per fault, naming its row and column, and returns true when there is
    // none. On a fault the first refused cell is put in edit and, when showCheckMessage is on,
    // the person is told every fault in one message box.
    bool validateRows(std::vector<std::string>& problems);
    bool validateRows() {
        std::vector<std::string> p;
        return validateRows(p);
    }

    // What a person does; each is refused (Error 5) when the grid is out of reach or the edit
    // style forbids it. A row or column outside the grid raises 9.
    // Types `text` into a text or number cell (a number cell takes only a number in the grid's
    // regional settings, Error 13; "" empties the cell).
    void typeCell(int row, int col, const std::string& text);
    // Picks the entry shown as `entryText` in a list cell (380 when no entry shows it).
    void pickCell(int row, int col, const std::string& entryText);
    // Ticks or clears a check cell.
    void toggleCell(int row, int col);
    // Deletes a data row (refused for the header and the entry row, and unless allowed).
    // Emptying every cell of the last data row (or deleting rows down to empty ones) leaves
    // exactly one empty row at the end: the entry row.
    void deleteRow(int row);
    // Raised after a person changed a cell.
    std::function<void(int row, int col)> onCellChange;

    uint64_t generation() const { return generation_; }

  private:
    struct Column {
        std::string header;
        Align align = Align::General;
        int width = 0;
        Editor editor = Editor::None;
        std::string texts[3];
        int32_t decimals = 0;
        bool required = false;
        std::vector<ListEntry> list;
    };
    const Column& column(int col) const;
    void checkCell(int row, int col) const;
    void changed(Prop p);
    // Person-side checks; returns nothing, throws when the edit is not allowed.
    void requireEditable(int row, int col, Editor expected, const char* action) const;
    // After a person's edit of `row`: the entry row becomes a data row, and empty data rows
    // right above the entry row fold into it.
    void personEdited(int row, int col);
    bool rowEmpty(int row) const;
    void foldEmptyTail();
    void setCurrent(int row, int col, bool editing);
    std::string toCell(int col, const Variant& value) const;
    Desktop* desktop() const;

    std::vector<Column> columns_;
    std::vector<std::vector<std::string>> cells_;  // cells_[row][col]; row 0 holds the headers
    std::string format_;
    int editStyle_ = 2;
    bool allowDelete_ = false;
    bool showCheckMessage_ = false;
    RegionalSettings regional_;
    int row_ = 0, col_ = 0;
    bool editing_ = false;
    uint64_t generation_ = 0;
};

}  // namespace qel
