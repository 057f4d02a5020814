/*
 * Stores an editable table as raw text and keeps one spare row at the end for new entries. Column
 * settings and cell texts sit in two parallel stores, so adding or removing columns touches both.
 * Code-side calls check their indexes and write directly, while a person's edits first pass the
 * reachability and edit-style checks, then store the text and go through a shared step that
 * appends or folds the last row and raises the change callback. Changes count up a generation
 * number and notify, so a renderer can either listen or poll.
 */
#include "toolkit/grid.h"

#include <algorithm>

#include "toolkit/desktop.h"
#include "toolkit/form.h"
#include "toolkit/regional.h"

namespace qel {

namespace {

// Splits a packed list entry into code and text at its first occurrence, so the text part may
// itself contain the separator.
constexpr std::string_view kPackSeparator = "#$#";

// Both helpers are marked noreturn because callers go straight on to index or assign after calling
// them, relying on the throw to stop them.
[[noreturn]] void outOfRange() { throw Error::standard(err::kSubscript); }
[[noreturn]] void invalid() { throw Error::standard(err::kInvalidProperty); }

// Strips blanks only, not tabs or line breaks; a text of nothing but blanks comes back empty.
std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

}  // namespace

// Starts with two rows and two columns: the header, one empty entry row, the fixed column 0 and
// one editable column.
Grid::Grid(Container* parent, std::string name) : Control(parent, std::move(name)) {
    columns_.resize(2);
    cells_.assign(2, std::vector<std::string>(2));
}

// Counts before notifying, so a listener that reads generation() already sees the new number.
void Grid::changed(Prop p) {
    ++generation_;
    notify(p);
}

// The range check behind the column accessors. Setters call it for the check alone and then index
// columns_ themselves, since it hands back a const reference.
const Grid::Column& Grid::column(int col) const {
    if (col < 0 || col >= cols()) outOfRange();
    return columns_[static_cast<size_t>(col)];
}

void Grid::checkCell(int row, int col) const {
    if (row < 0 || row >= rows() || col < 0 || col >= cols()) outOfRange();
}

void Grid::setRows(int n) {
    if (n < 1) invalid();
    if (n == rows()) return;
    bool shrinking = n < rows();
    // When the grid grows, the former entry row stays in place and counts as a data row, because
    // only the position of a row makes it the entry row.
    cells_.resize(static_cast<size_t>(n), std::vector<std::string>(static_cast<size_t>(cols())));
    // The last row is the entry row, so a cut leaves it empty: two rows are the header and one
    // empty row, whatever the grid held.
    if (shrinking && n >= 2) cells_.back().assign(static_cast<size_t>(cols()), std::string());
    // A current cell that was cut off goes back to 0, 0 and out of edit, so row_ does not point
    // past the end.
    if (row_ >= n) setCurrent(0, 0, false);
    changed(Prop::Items);
}

void Grid::setCols(int n) {
    if (n < 1) invalid();
    if (n == cols()) return;
    columns_.resize(static_cast<size_t>(n));
    // Every row must stay as wide as columns_, since cells are indexed by column without a further
    // check. Columns added here start with Editor::None.
    for (auto& r : cells_) r.resize(static_cast<size_t>(n));
    if (col_ >= n) setCurrent(0, 0, false);
    changed(Prop::Columns);
}

void Grid::setEditStyle(int v) {
    if (v < 0 || v > 2) invalid();
    editStyle_ = v;
    changed(Prop::Other);
}

// Sets header, alignment and initial width from the pieces. For "<Name|>Size", column 0 becomes
// left-aligned "Name" and column 1 right-aligned "Size", each 4 * 90 = 360 twips wide. Columns
// beyond the last piece keep what they had, and editors and lists are not touched.
void Grid::setFormatString(std::string v) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t bar = v.find('|', start);
        pieces.push_back(
            v.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        // The piece after the last bar is stored before the loop ends, so there is at least one
        // piece: an empty string gives one empty piece, and a trailing bar gives an empty last
        // one.
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    if (static_cast<int>(pieces.size()) > cols()) setCols(static_cast<int>(pieces.size()));
    for (size_t i = 0; i < pieces.size(); ++i) {
        Column& c = columns_[i];
        std::string text = pieces[i];
        c.align = Align::General;
        if (!text.empty()) {
            switch (text.front()) {
                case '<':
                    c.align = Align::Left;
                    break;
                case '>':
                    c.align = Align::Right;
                    break;
                case '^':
                    c.align = Align::Center;
                    break;
                default:
                    break;
            }
            // The alignment mark is removed before the width is worked out, so it adds nothing to
            // the width or the header.
            if (c.align != Align::General) text.erase(0, 1);
        }
        c.width = static_cast<int>(text.size()) * kTwipsPerChar;
        c.header = std::move(text);
    }
    format_ = std::move(v);
    changed(Prop::Columns);
}

const std::string& Grid::colHeader(int col) const { return column(col).header; }
Grid::Align Grid::colAlignment(int col) const { return column(col).align; }
int Grid::colWidth(int col) const { return column(col).width; }

void Grid::setColWidth(int col, int twips) {
    column(col);
    if (twips < 0) invalid();
    columns_[static_cast<size_t>(col)].width = twips;
    changed(Prop::Columns);
}

// Everything is checked before the column is written, so a refused call leaves the old editor in
// place. Editor::None is refused here too; a column has it only until its first editor is set.
void Grid::colEditor(int col, ColumnEditor editor) {
    column(col);
    switch (editor.kind) {
        case Editor::Text:
        case Editor::List:
        case Editor::Number:
        case Editor::Check:
            break;
        default:
            invalid();
    }
    if (editor.decimals < 0) invalid();
    Column& c = columns_[static_cast<size_t>(col)];
    c.editor = editor.kind;
    c.texts[0] = std::move(editor.mask);
    c.texts[1] = std::move(editor.format);
    c.texts[2] = std::move(editor.defaultText);
    c.decimals = editor.decimals;
    c.required = editor.required != 0;
    changed(Prop::Columns);
}

Grid::Editor Grid::colEditorKind(int col) const { return column(col).editor; }
int32_t Grid::colDecimals(int col) const { return column(col).decimals; }

// Replaces the whole list. "7#$#Open" gives code "7" and text "Open"; an entry without the
// separator serves as both its own code and its text. Codes already in cells are not checked again
// here.
void Grid::colList(int col, const std::vector<std::string>& entries) {
    column(col);
    std::vector<ListEntry> list;
    for (const std::string& e : entries) {
        size_t sep = e.find(kPackSeparator);
        if (sep == std::string::npos)
            list.push_back({e, e});
        else
            list.push_back({e.substr(0, sep), e.substr(sep + kPackSeparator.size())});
    }
    columns_[static_cast<size_t>(col)].list = std::move(list);
    changed(Prop::Columns);
}

const std::vector<Grid::ListEntry>& Grid::colListEntries(int col) const { return column(col).list; }

void Grid::addRow(int& row, bool insert, const std::vector<Variant>& values) {
    if (row < 1) outOfRange();
    if (static_cast<int>(values.size()) > cols()) outOfRange();
    std::vector<std::string> cells(static_cast<size_t>(cols()));
    // Values are converted before any row is touched, so a value that cannot be converted leaves
    // the rows as they were. Columns without a value get empty text.
    for (size_t c = 0; c < values.size(); ++c) cells[c] = toCell(static_cast<int>(c), values[c]);
    // A grid cut down to its header gets an entry row back first, since the steps below count on
    // one.
    if (rows() < 2) cells_.resize(2, std::vector<std::string>(static_cast<size_t>(cols())));
    int entry = rows() - 1;
    if (insert) {
        // With 4 rows the entry row is 3, so a request for row 9 inserts at 3 and pushes the entry
        // row to 4; the caller's row becomes 3.
        int at = std::min(row, entry);
        cells_.insert(cells_.begin() + at, std::move(cells));
        row = at;
    } else {
        if (row > entry) outOfRange();
        cells_[static_cast<size_t>(row)] = std::move(cells);
        // Filling the entry row makes it a data row, so a new empty row must follow it.
        if (row == entry) cells_.emplace_back(static_cast<size_t>(cols()));
    }
    changed(Prop::Items);
}

// Header texts come from columns_, not from cells_[0]. A list code without an entry shows as empty
// here, while cellValue still returns the code itself.
std::string Grid::cellText(int row, int col) const {
    checkCell(row, col);
    if (row == 0) return columns_[static_cast<size_t>(col)].header;
    const std::string& raw = cells_[static_cast<size_t>(row)][static_cast<size_t>(col)];
    const Column& c = columns_[static_cast<size_t>(col)];
    if (c.editor == Editor::List) {
        for (const ListEntry& e : c.list)
            if (e.code == raw) return e.text;
        return {};
    }
    if (c.editor == Editor::Check) return raw == "1" ? "1" : "0";
    return raw;
}

Variant Grid::cellValue(int row, int col) const {
    checkCell(row, col);
    if (row == 0) return Variant(columns_[static_cast<size_t>(col)].header);
    const std::string& raw = cells_[static_cast<size_t>(row)][static_cast<size_t>(col)];
    if (columns_[static_cast<size_t>(col)].editor == Editor::Check)
        return Variant(int32_t{raw == "1" ? 1 : 0});
    return Variant(raw);
}

void Grid::setCell(int row, int col, const Variant& value) {
    checkCell(row, col);
    if (row == 0) invalid();
    cells_[static_cast<size_t>(row)][static_cast<size_t>(col)] = toCell(col, value);
    changed(Prop::Items);
}

// The caller must have checked col. Any nonzero number becomes "1" in a check column, so check
// cells compare against that one text.
std::string Grid::toCell(int col, const Variant& value) const {
    if (columns_[static_cast<size_t>(col)].editor == Editor::Check)
        return value.toLong(regional_) != 0 ? "1" : "0";
    return value.toString(regional_);
}

// Cell texts already stored are not rewritten; they are read with the new separators from then on.
void Grid::setRegional(const RegionalSettings& rs) {
    regional_ = rs;
    changed(Prop::Other);
}

// Does no range check, so callers pass a valid cell. An unchanged position returns early, without
// a count or a notification.
void Grid::setCurrent(int row, int col, bool editing) {
    if (row == row_ && col == col_ && editing == editing_) return;
    row_ = row;
    col_ = col;
    editing_ = editing;
    ++generation_;
    notify(Prop::Selection);
}

void Grid::editCell(int row, int col) {
    checkCell(row, col);
    setCurrent(row, col, true);
    setFocus();
}

void Grid::setAllowDeleteRows(bool v) {
    allowDelete_ = v;
    changed(Prop::Other);
}

void Grid::setShowCheckMessage(bool v) {
    showCheckMessage_ = v;
    changed(Prop::Other);
}

// Finds the desktop through the outermost container, which may be a form or a user control; under
// any other it returns nullptr and the row check shows no message.
Desktop* Grid::desktop() const {
    const Container* top = topContainer();
    if (auto* f = dynamic_cast<const Form*>(top)) return &f->desktop();
    if (auto* u = dynamic_cast<const UserControl*>(top)) return &u->desktop();
    return nullptr;
}

bool Grid::validateRows(std::vector<std::string>& problems) {
    problems.clear();
    int badRow = 0, badCol = 0;
    auto refuse = [&](int r, int c, std::string what) {
        // Only the first fault sets the cell to go to; later ones just add their line.
        if (problems.empty()) badRow = r, badCol = c;
        problems.push_back(std::move(what));
    };
    // Skips the header, the entry row and the fixed column 0. With 4 rows, rows 1 and 2 are
    // checked.
    for (int r = 1; r < rows() - 1; ++r) {
        for (int c = 1; c < cols(); ++c) {
            const Column& col = columns_[static_cast<size_t>(c)];
            const std::string& raw = cells_[static_cast<size_t>(r)][static_cast<size_t>(c)];
            std::string where = "Row " + std::to_string(r) + ", " + trimmed(col.header) + ": ";
            // A check cell reads as 0 when empty, so it has nothing to miss, even in a required
            // column.
            if (col.editor == Editor::Check || col.editor == Editor::None) continue;
            if (raw.empty()) {
                if (col.required) refuse(r, c, where + "a value is needed.");
                continue;
            }
            if (col.editor == Editor::List) {
                bool known = false;
                for (const ListEntry& e : col.list) known = known || e.code == raw;
                if (!known) refuse(r, c, where + "'" + raw + "' is not in the list.");
            } else if (col.editor == Editor::Number && !regional_.parseNumber(raw)) {
                refuse(r, c, where + "'" + raw + "' is not a number.");
            }
        }
    }
    if (problems.empty()) return true;
    // The person is taken to the first cell to mend; the message then says what is wrong.
    editCell(badRow, badCol);
    if (showCheckMessage_) {
        if (Desktop* d = desktop()) {
            std::string text = "The rows cannot be saved:";
            for (const std::string& p : problems) text += "\r" + p;
            d->msgBox(text, mb::kOKOnly | mb::kExclamation, "QELDocProp");
        }
    }
    return false;
}

// Reachability and range come before the edit style, so a cell outside the grid raises the
// subscript error even in a read-only grid.
void Grid::requireEditable(int row, int col, Editor expected, const char* action) const {
    requireReachable(action);
    checkCell(row, col);
    auto refuse = [&](const std::string& why) {
        throw Error(err::kInvalidCall,
                    std::string("A person cannot ") + action + " '" + name() + "': " + why,
                    "QELDocProp.Toolkit");
    };
    if (editStyle_ == 0) refuse("it is read-only");
    if (row == 0 || col == 0) refuse("the header row and column are fixed");
    if (row == rows() - 1 && editStyle_ < 2) refuse("it takes no new rows");
    Editor e = columns_[static_cast<size_t>(col)].editor;
    // Typing is accepted in text and number columns and in those with no editor set; picking and
    // ticking need exactly their own kind.
    bool fits = e == expected || (expected == Editor::Text && e == Editor::Number) ||
                (expected == Editor::Text && e == Editor::None);
    if (!fits) refuse("the column has another kind of editor");
}

// A check cell of "0" counts as empty, and column 0 is not looked at, so a row with text only
// there is empty too.
bool Grid::rowEmpty(int row) const {
    const std::vector<std::string>& cells = cells_[static_cast<size_t>(row)];
    for (int c = 1; c < cols(); ++c) {
        const std::string& raw = cells[static_cast<size_t>(c)];
        if (columns_[static_cast<size_t>(c)].editor == Editor::Check ? raw == "1" : !raw.empty())
            return false;
    }
    return true;
}

void Grid::foldEmptyTail() {
    // An empty row is an entry row; two of them at the end would give the owner a data row
    // that holds nothing.
    while (rows() > 2 && rowEmpty(rows() - 2)) cells_.erase(cells_.end() - 2);
    if (row_ >= rows()) setCurrent(rows() - 1, col_, false);
}

// The order matters: the new entry row is appended first, so the edited row counts as data when
// the fold looks at it, and a row left empty folds away again. The callback runs last, once rows
// and current cell have settled.
void Grid::personEdited(int row, int col) {
    if (row == rows() - 1) cells_.emplace_back(static_cast<size_t>(cols()));
    setCurrent(row, col, false);
    foldEmptyTail();
    changed(Prop::Items);
    if (onCellChange) onCellChange(row, col);
}

void Grid::typeCell(int row, int col, const std::string& text) {
    requireEditable(row, col, Editor::Text, "type into");
    const Column& c = columns_[static_cast<size_t>(col)];
    if (c.editor == Editor::Number && !text.empty() && !regional_.parseNumber(text))
        throw Error::standard(err::kTypeMismatch);
    // Typing nothing into the entry row leaves it the entry row.
    if (text.empty() && row == rows() - 1) return;
    // This reference must not be used after personEdited, which may append or erase rows and so
    // move the storage it points into.
    std::string& cell = cells_[static_cast<size_t>(row)][static_cast<size_t>(col)];
    cell = text;
    personEdited(row, col);
}

void Grid::pickCell(int row, int col, const std::string& entryText) {
    requireEditable(row, col, Editor::List, "pick in");
    const Column& c = columns_[static_cast<size_t>(col)];
    const ListEntry* found = nullptr;
    for (const ListEntry& e : c.list)
        if (e.text == entryText) {
            found = &e;
            break;
        }
    if (!found) invalid();
    // Stores the code, not the text the person saw. When several entries show the same text, the
    // first one is taken.
    cells_[static_cast<size_t>(row)][static_cast<size_t>(col)] = found->code;
    personEdited(row, col);
}

void Grid::toggleCell(int row, int col) {
    requireEditable(row, col, Editor::Check, "tick");
    std::string& cell = cells_[static_cast<size_t>(row)][static_cast<size_t>(col)];
    cell = cell == "1" ? "0" : "1";
    personEdited(row, col);
}

// Makes its own checks because the rule is about a row, not a column's editor. The row that moves
// up becomes current, and onCellChange is not raised.
void Grid::deleteRow(int row) {
    requireReachable("delete a row of");
    if (row < 0 || row >= rows()) outOfRange();
    auto refuse = [&](const char* why) {
        throw Error(err::kInvalidCall,
                    "A person cannot delete a row of '" + name() + "': " + std::string(why),
                    "QELDocProp.Toolkit");
    };
    if (editStyle_ == 0 || !allowDelete_) refuse("deleting rows is not allowed");
    if (row == 0) refuse("the header row is fixed");
    if (row == rows() - 1) refuse("the entry row stays");
    cells_.erase(cells_.begin() + row);
    setCurrent(std::min(row, rows() - 1), col_, false);
    foldEmptyTail();
    changed(Prop::Items);
}

}  // namespace qel
