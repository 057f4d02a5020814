/*
 * Streams query rows into an xlsx workbook with a header, nested group summaries, totals and
 * further sheets once one is full. open() makes the formats and the first sheet; writeRow()
 * compares group keys, checks that the row and what must follow it fit, closes and opens groups,
 * then writes cells; close() adds totals, widths and names, then packs the file. Data and summary
 * rows go through libxlsxwriter or, when `fast` is set, through FastRows, whose rows are spliced
 * into the packed file; header and totals rows come from libxlsxwriter either way. Rows are
 * written strictly downwards, so sums, widths and keys are gathered in passing.
 */
#include "engine/sheet_writer.h"

#include <xlsxwriter.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>

#include "engine/cell_text.h"
#include "engine/fast_rows.h"
#include "engine/template_check.h"
#include "library/library_error.h"

namespace qel {

namespace {

// Bounds the memory of the unsorted check, per grouping level. Once this many composite keys are
// known, new ones are no longer recorded, and their repeats go unreported.
constexpr size_t kMaxTrackedKeys = 100000;
// Up to this magnitude every whole number has a double of its own; above it neighbours start to
// share one, which numberCell() warns about.
constexpr double kTwoPow53 = 9007199254740992.0;

// A running sum that keeps the low bits (Kahan), so that the cached totals match what a
// spreadsheet recalculates.
struct Sum {
    // `carry` is the rounding error of the last addition, taken off the next value. From 1e16,
    // adding 1 leaves the sum at 1e16 with carry -1; adding 1 again adds 2 and gives 1e16 + 2,
    // where a plain sum would still be 1e16. Compiler options that reorder floating-point
    // arithmetic would cancel the carry to zero.
    double sum = 0, carry = 0;
    void add(double v) {
        double y = v - carry;
        double t = sum + y;
        carry = (t - sum) - y;
        sum = t;
    }
    void clear() { sum = carry = 0; }
};

// Inside the quotes of a formula an apostrophe is written twice: O'Hara becomes 'O''Hara'.
std::string quotedSheet(const std::string& name) {
    std::string out = "'";
    for (char c : name) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Takes 0-based corners, both inclusive, and gives the 1-based form: (0, 0, 2, 9) becomes
// $A$1:$C$10. The dollar signs keep a defined name from shifting with the selected cell.
std::string absoluteRange(int32_t col0, int64_t row0, int32_t col1, int64_t row1) {
    return "$" + columnLetters(col0 + 1) + "$" + std::to_string(row0 + 1) + ":$" +
           columnLetters(col1 + 1) + "$" + std::to_string(row1 + 1);
}

}  // namespace

struct SheetWriter::Impl {
    // The plan and the warnings are held by reference and have to outlive the writer; the options
    // are copied.
    const SheetPlan& plan;
    WriterOptions options;
    RunWarnings& warnings;
    std::string path;
    // Owned here until close() hands it to workbook_close(). Null means that there is nothing left
    // to free, which discard() relies on.
    lxw_workbook* wb = nullptr;
    int32_t ncols = 0;
    int32_t levels = 0;  // grouping keys
    bool anyAutosum = false;
    // The first column that is neither summed nor hidden, so that the label does not take a
    // total's place. It stays -1 when there is no such column, and the totals rows then carry no
    // label.
    int32_t labelColumn = -1;  // where "Total" goes

    // Formats.
    lxw_format* header = nullptr;
    lxw_format* text = nullptr;
    lxw_format* general = nullptr;
    lxw_format* date = nullptr;
    lxw_format* dateTime = nullptr;
    lxw_format* time = nullptr;
    lxw_format* totalLabel = nullptr;
    lxw_format* groupLabel = nullptr;
    std::vector<lxw_format*> cellFormat;   // per column: the format of its numbers or text
    std::vector<lxw_format*> totalFormat;  // per column: its totals
    std::vector<lxw_format*> groupFormat;  // per column: its group summaries
    // One format per decimal scale, shared by the columns that have that scale.
    std::map<int32_t, lxw_format*> scaled;
    std::vector<lxw_format*> made;   // every format, in the order made
    std::unique_ptr<FastRows> fast;  // the data rows, when not libxlsxwriter's

    // Per column.
    std::vector<size_t> widest;  // auto-fit columns only
    // sheetSum starts again with each sheet, grandSum runs through to the end; both count data
    // rows only, never summary rows.
    std::vector<Sum> sheetSum, grandSum;

    // The sheets.
    struct Sheet {
        lxw_worksheet* ws = nullptr;
        std::string name;
        int64_t lastRow = 0;  // 0-based last row of header + data (summaries included)
        // 0-based, and -1 while the sheet has no totals row. The grand total and the header
        // tooltips point to it.
        int64_t totalsRow = -1;
    };
    std::vector<Sheet> sheets;
    lxw_worksheet* ws = nullptr;
    int64_t row = 0;         // next row to write on the current sheet, 0-based
    int64_t sheetRows = 0;   // data rows on the current sheet
    int64_t rows = 0;        // data rows in all
    std::string cellBuffer;  // a value's cleaned text, NUL-terminated for libxlsxwriter

    // Groups: one level per key, outermost first.
    struct Level {
        bool open = false;
        // Compared with the next row's key to find where a group ends. An inner key alone does not
        // identify a group, as the same value can stand under several outer ones; the composite
        // below does.
        std::string key;        // the key's text of the open group
        std::string composite;  // the keys of this level and the outer ones
        // The group's first data row on the current sheet, 0-based. A group carried over to a new
        // sheet starts afresh there, so its subtotal covers that sheet's rows only.
        int64_t firstRow = 0;
        int64_t rows = 0;
        // Per column, filled for autosum columns only and cleared when a group opens.
        std::vector<Sum> sums;
        // The value counts how many separate groups the key has formed so far; more than one means
        // that the query is not sorted by it.
        std::unordered_map<std::string, int32_t> groupsOf;  // by composite key
        std::string unsortedValue;                          // first value met in two groups
        std::string continued;  // composite key carried over to a new sheet
    };
    std::vector<Level> group;
    // The keys of the row being written, one per level. writeRow() fills them before openGroup()
    // copies them into the groups it opens.
    std::vector<std::string> keyText;

    Impl(const SheetPlan& p, const WriterOptions& o, RunWarnings& w)
        : plan(p), options(o), warnings(w) {}

    [[noreturn]] void fail(const std::string& what, lxw_error e) {
        throw libraryError(liberr::kWorkbookWrite, "The workbook of '" + plan.reportName +
                                                       "' could not be written: " + what + " (" +
                                                       lxw_strerror(e) + ").");
    }
    void check(lxw_error e, const char* what) {
        if (e != LXW_NO_ERROR) fail(what, e);
    }

    // Border 1 is a thin line below (the header), 2 a thin line above (the totals), 0 none. Each
    // call makes a new format, so callers keep the pointer instead of asking again per cell.
    lxw_format* format(const char* numFormat, bool bold, int border) {
        lxw_format* f = workbook_add_format(wb);
        if (!f) fail("a cell format could not be made", LXW_ERROR_MEMORY_MALLOC_FAILED);
        format_set_font_name(f, plan.fontName.c_str());
        format_set_font_size(f, plan.fontSize);
        if (numFormat) format_set_num_format(f, numFormat);
        if (bold) format_set_bold(f);
        if (border == 1) format_set_bottom(f, LXW_BORDER_THIN);
        if (border == 2) format_set_top(f, LXW_BORDER_THIN);
        made.push_back(f);
        return f;
    }

    // Placeholders take the numbers of the template's formats (0 is the workbook's default),
    // each distinct so that none is shared; the merge leaves them out.
    void reserveFormats() {
        // Has to run before the first call of format(). With reservedFormats = 5 the placeholders
        // take 1 to 4, and the header format, made next, gets 5. With 0 or 1 nothing is reserved.
        for (int32_t i = 1; i < options.reservedFormats; ++i) {
            lxw_format* f = workbook_add_format(wb);
            if (!f) fail("a cell format could not be made", LXW_ERROR_MEMORY_MALLOC_FAILED);
            const std::string code = "\"reserved " + std::to_string(i) + "\"";
            format_set_num_format(f, code.c_str());
            // libxlsxwriter gives a format its number when it is first asked for, so this call
            // assigns the number as well as checking it.
            if (lxw_format_get_xf_index(f) != i)
                fail("the template's cell formats could not be kept free",
                     LXW_ERROR_MEMORY_MALLOC_FAILED);
        }
    }

    // Scale 2 gives "0.00" and scale 0 gives "0". The zeros stop at 30, so scale 38 is shown with
    // 30 decimals; the stored value is not rounded by this.
    static std::string scaleFormat(int32_t scale) {
        if (scale <= 0) return "0";
        return "0." + std::string(static_cast<size_t>(std::min(scale, 30)), '0');
    }

    void open(const std::string& target) {
        path = target;
        lxw_workbook_options wo{};
        // In this mode libxlsxwriter keeps only the current row in memory and sends earlier ones
        // to a temporary file. Rows must therefore be written in ascending order, and a finished
        // row can no longer be changed.
        wo.constant_memory = LXW_TRUE;
        wo.tmpdir = options.tmpDir.empty() ? nullptr : const_cast<char*>(options.tmpDir.c_str());
        // Lets a sheet part or the package grow past the 4 GB that plain zip headers can describe.
        wo.use_zip64 = LXW_TRUE;
        wb = workbook_new_opt(path.c_str(), &wo);
        if (!wb) fail("the workbook could not be started", LXW_ERROR_MEMORY_MALLOC_FAILED);
        reserveFormats();

        ncols = static_cast<int32_t>(plan.columns.size());
        levels = static_cast<int32_t>(plan.groupKeys.size());
        header = format(nullptr, true, 1);
        text = format("@", false, 0);
        general = format(nullptr, false, 0);
        date = format("yyyy-mm-dd", false, 0);
        dateTime = format("yyyy-mm-dd hh:mm:ss", false, 0);
        time = format("hh:mm:ss", false, 0);
        totalLabel = format(nullptr, true, 2);
        groupLabel = format(nullptr, true, 0);
        // Per scale, the bold formats of the totals row (first, with a line above) and of the
        // group summaries (second, without).
        std::map<int32_t, std::pair<lxw_format*, lxw_format*>> boldScaled;
        for (int32_t c = 0; c < ncols; ++c) {
            const ColumnRule& rule = plan.columns[static_cast<size_t>(c)];
            lxw_format* cell = general;
            lxw_format* total = nullptr;
            lxw_format* sub = nullptr;
            // A text column keeps the "@" format whatever its SQL type, so a spreadsheet does not
            // turn its digits into numbers. Only decimals with a known scale get fixed decimals;
            // the rest stay in the general format.
            if (rule.text) {
                cell = text;
            } else if (rule.sqlType == SqlType::Decimal && rule.scale >= 0) {
                // The map gives a null pointer for a scale not met before, so the format is made
                // once: two columns of scale 2 share "0.00".
                auto& f = scaled[rule.scale];
                if (!f) f = format(scaleFormat(rule.scale).c_str(), false, 0);
                cell = f;
                auto& b = boldScaled[rule.scale];
                if (!b.first) {
                    b.first = format(scaleFormat(rule.scale).c_str(), true, 2);
                    b.second = format(scaleFormat(rule.scale).c_str(), true, 0);
                }
                total = b.first;
                sub = b.second;
            }
            if (!total) {
                total = rule.autosum ? totalLabel : nullptr;
                sub = groupLabel;
            }
            cellFormat.push_back(cell);
            totalFormat.push_back(total ? total : totalLabel);
            groupFormat.push_back(sub);
            anyAutosum = anyAutosum || rule.autosum;
            if (labelColumn < 0 && !rule.autosum && !rule.hidden) labelColumn = c;
        }
        // The style numbers in the order the formats were made, before any cell is written:
        // then they do not depend on which format the rows meet first, and the data rows can
        // be written with them by either writer.
        for (lxw_format* f : made) lxw_format_get_xf_index(f);
        // Has to be decided before startSheet() below, which announces the first sheet to it.
        // While `fast` is null, the put methods call libxlsxwriter instead.
        if (options.fastRows && fastRowsMatchLibxlsxwriter(options.tmpDir)) {
            FastRowsOptions fo;
            fo.threads = options.threads;
            fo.chunkBytes = options.chunkBytes;
            fo.folder = options.tmpDir;
            fast = std::make_unique<FastRows>(fo);
        }
        // Widths start from the header's length, so that a column fits its header even when its
        // values are shorter or the query returns no rows.
        widest.assign(static_cast<size_t>(ncols), 0);
        for (int32_t c = 0; c < ncols; ++c)
            widest[static_cast<size_t>(c)] =
                displayLength(plan.columns[static_cast<size_t>(c)].header);
        sheetSum.assign(static_cast<size_t>(ncols), Sum{});
        grandSum.assign(static_cast<size_t>(ncols), Sum{});
        group.assign(static_cast<size_t>(levels), Level{});
        for (Level& l : group) l.sums.assign(static_cast<size_t>(ncols), Sum{});
        keyText.assign(static_cast<size_t>(levels), std::string());

        // The header, one data row, a summary per level and two totals rows: with two keys and an
        // autosum column, 2 + 2 + 2 = 6. This is what fits() asks for on a fresh sheet, so after a
        // roll-over the row has room and writeRow() need not check again.
        const int64_t least = 2 + levels + reserve(2);
        if (options.rowsPerSheet < least || options.rowsPerSheet > kMaxSheetRows)
            throw libraryError(liberr::kInvalidValue,
                               "A sheet of '" + plan.reportName + "' needs room for at least " +
                                   std::to_string(least) + " rows, and holds at most 1,048,576.");
        lxw_doc_properties props{};
        props.title = const_cast<char*>(plan.title.c_str());
        if (!plan.title.empty()) check(workbook_set_properties(wb, &props), "the title");
        startSheet();
    }

    // Rows kept free at the bottom of sheet `n` (1-based) for its totals and the grand total.
    int64_t reserve(int32_t n) const { return anyAutosum ? (n >= 2 ? 2 : 1) : 0; }

    // The address used in warnings and errors. It names the sheet only once there is more than
    // one; before that the cell name is enough.
    std::string sheetCell(int64_t r, int32_t c) const {
        std::string cell = cellName(r, c);
        return sheets.size() > 1 ? quotedSheet(sheets.back().name) + "!" + cell : cell;
    }

    void startSheet() {
        const int32_t n = static_cast<int32_t>(sheets.size()) + 1;
        Sheet s;
        s.name = continuationSheetName(plan.sheetName, n);
        s.ws = workbook_add_worksheet(wb, s.name.c_str());
        if (!s.ws)
            fail("the sheet '" + s.name + "' could not be added", LXW_ERROR_SHEETNAME_ALREADY_USED);
        ws = s.ws;
        // Added before anything below can raise an error or count a warning, since sheetCell()
        // reads the size and the end of this list.
        sheets.push_back(s);
        worksheet_gridlines(ws, plan.gridLines ? LXW_SHOW_ALL_GRIDLINES : LXW_HIDE_ALL_GRIDLINES);
        // The plan names the first cell that scrolls, 1-based. Row 2, column 1 freezes just the
        // header row: panes at (1, 0), and rows 0 to 0 repeated on printed pages. Row 1 with
        // column 1 freezes nothing.
        if (plan.freeze && (plan.freeze->row > 1 || plan.freeze->column > 1)) {
            worksheet_freeze_panes(ws, static_cast<lxw_row_t>(plan.freeze->row - 1),
                                   static_cast<lxw_col_t>(plan.freeze->column - 1));
            if (plan.freeze->row > 1)
                check(worksheet_repeat_rows(ws, 0, static_cast<lxw_row_t>(plan.freeze->row - 2)),
                      "the printed title rows");
        }
        if (!plan.title.empty()) {
            std::string title;
            // An ampersand starts a code in a page header, so the title's own are doubled: R&D is
            // passed as R&&D. The prefix added next centres the text and makes it bold.
            for (char c : plan.title) title += c == '&' ? std::string("&&") : std::string(1, c);
            std::string h = "&C&\"-,Bold\"" + title;
            // libxlsxwriter refuses a page header of more than 255 characters. The size here is in
            // bytes, so a title with many accented letters is shortened earlier than the limit
            // requires.
            if (h.size() > 255) h = excerpt(h, 200);
            check(worksheet_set_header(ws, h.c_str()), "the page header");
        }
        // The usual 15 pt row is kept for fonts up to 11 pt. Larger ones get 1.35 times the font
        // size, rounded to a quarter point: 14 pt gives 18.9, rounded to 19.
        if (plan.fontSize > 11)
            worksheet_set_default_row(ws, std::round(plan.fontSize * 1.35 * 4) / 4, LXW_FALSE);
        // The outline symbols go below the detail rows, because writeSummary() puts each summary
        // under its group.
        if (levels > 0) worksheet_outline_settings(ws, LXW_TRUE, LXW_TRUE, LXW_TRUE, LXW_FALSE);
        for (int32_t c = 0; c < ncols; ++c) {
            // Row -1 tells clean() that the text is not a data cell: it is mended in the same way,
            // but no warning is counted for it.
            std::string h = clean(plan.columns[static_cast<size_t>(c)].header, -1, c);
            check(worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), h.c_str(), header),
                  "the header");
        }
        // Follows worksheet_set_default_row() above, since it passes on the row height that call
        // may have changed.
        if (fast) fast->beginSheet(ws->default_row_height);
        // Row 0 is the header. The sheet's sums start again, while grandSum and `widest` carry on,
        // so that columns are equally wide on all sheets.
        row = 1;
        sheetRows = 0;
        for (Sum& s2 : sheetSum) s2.clear();
    }

    // A value's text made fit for a cell: invalid UTF-8 replaced, cut to 32,767 characters.
    std::string clean(std::string_view value, int64_t r, int32_t c) {
        std::string out;
        const ColumnRule& rule = plan.columns[static_cast<size_t>(c)];
        if (!validUtf8(value)) {
            if (options.strict) strictFail(r, c, "holds invalid UTF-8");
            if (r >= 0) warnings.count("utf8", rule.header, sheetCell(r, c));
            out = replaceInvalidUtf8(value);
        } else {
            out.assign(value);
        }
        // A NUL would end the text where libxlsxwriter takes it (a C string), and XML cannot
        // hold one: it becomes U+FFFD, as invalid UTF-8 does.
        if (out.find('\0') != std::string::npos) {
            if (options.strict) strictFail(r, c, "holds a NUL character");
            if (r >= 0) warnings.count("nul", rule.header, sheetCell(r, c));
            std::string mended;
            for (char ch : out)
                mended += ch == '\0' ? std::string("\xEF\xBF\xBD") : std::string(1, ch);
            out = std::move(mended);
        }
        // UTF-8 never has fewer bytes than the text has UTF-16 units, so only texts above the
        // limit in bytes need counting. 20,000 letters é are 40,000 bytes but 20,000 units, and
        // stay whole.
        if (out.size() > kMaxCellChars) {
            size_t cut = cutToUtf16Units(out, kMaxCellChars);
            if (cut < out.size()) {
                if (options.strict) strictFail(r, c, "is longer than 32,767 characters");
                if (r >= 0) warnings.count("cut", rule.header, sheetCell(r, c));
                out.resize(cut);
            }
        }
        return out;
    }

    // Raises an error and never returns, so callers need no branch after it. The value, when
    // given, is made valid UTF-8 and shortened before it goes into the message.
    [[noreturn]] void strictFail(int64_t r, int32_t c, const std::string& what,
                                 std::string_view value = {}) {
        std::string v = value.empty() ? "" : " '" + excerpt(replaceInvalidUtf8(value), 40) + "'";
        throw libraryError(liberr::kInvalidValue,
                           "The report '" + plan.reportName + "' stopped (strict run): " +
                               plan.columns[static_cast<size_t>(c)].header + " " + sheetCell(r, c) +
                               v + " " + what + ". Nothing was written.");
    }

    void track(int32_t c, size_t length) {
        size_t& w = widest[static_cast<size_t>(c)];
        if (length > w) w = length;
    }

    // The cell writers: libxlsxwriter's, or ours for the data rows.
    void putString(int64_t r, int32_t c, const std::string& value, lxw_format* f,
                   const char* what) {
        if (fast)
            fast->rows().string(r, c, value, lxw_format_get_xf_index(f));
        else
            check(worksheet_write_string(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                                         value.c_str(), f),
                  what);
    }
    // Called before the row's first cell, by both callers.
    void putRowLevel(int64_t r, uint8_t level, const char* what) {
        if (fast) {
            fast->rows().rowOptions(r, LXW_DEF_ROW_HEIGHT, level);
            // libxlsxwriter gives the sheet's deepest level in <sheetFormatPr>.
            if (level > ws->outline_row_level) ws->outline_row_level = level;
            return;
        }
        lxw_row_col_options ro{0, level, 0};
        check(
            worksheet_set_row_opt(ws, static_cast<lxw_row_t>(r), LXW_DEF_ROW_HEIGHT, nullptr, &ro),
            what);
    }
    // `cached` is the result stored beside the formula, which a program shows when it does not
    // recalculate on opening.
    void putFormula(int64_t r, int32_t c, const std::string& formula, lxw_format* f, double cached,
                    const char* what) {
        if (fast)
            fast->rows().formula(r, c, formula, cached, lxw_format_get_xf_index(f));
        else
            check(
                worksheet_write_formula_num(ws, static_cast<lxw_row_t>(r),
                                            static_cast<lxw_col_t>(c), formula.c_str(), f, cached),
                what);
    }

    // Empty text writes no cell at all, so a blank stays truly blank to functions such as COUNTA.
    void writeString(int64_t r, int32_t c, std::string_view value, lxw_format* f) {
        if (value.empty()) return;
        // Comparing bytes with the character limit is enough here: a text that passes cannot be
        // too long, and one that fails may still come back whole from clean().
        if (validUtf8(value) && value.size() <= kMaxCellChars &&
            value.find('\0') == std::string_view::npos) {
            // Nothing to mend: ours takes the text as it is.
            if (plan.columns[static_cast<size_t>(c)].width == 0) track(c, displayLength(value));
            if (fast) {
                fast->rows().string(r, c, value, lxw_format_get_xf_index(f));
                return;
            }
            // libxlsxwriter needs a terminated string, which a view does not promise. The buffer
            // is a member so that its memory is reused from cell to cell.
            cellBuffer.assign(value);
        } else {
            cellBuffer = clean(value, r, c);
            if (plan.columns[static_cast<size_t>(c)].width == 0)
                track(c, displayLength(cellBuffer));
        }
        putString(r, c, cellBuffer, f, "a text cell");
    }

    // `shown` is the number of characters the value is taken to need on screen, used for auto-fit
    // only. The callers pass finite values: a single NaN would spoil the column's sums down to the
    // grand total.
    void writeNumber(int64_t r, int32_t c, double v, lxw_format* f, size_t shown) {
        if (fast)
            fast->rows().number(r, c, v, lxw_format_get_xf_index(f));
        else
            check(worksheet_write_number(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                                         v, f),
                  "a number cell");
        const ColumnRule& rule = plan.columns[static_cast<size_t>(c)];
        if (rule.width == 0) track(c, shown);
        if (rule.autosum) {
            sheetSum[static_cast<size_t>(c)].add(v);
            grandSum[static_cast<size_t>(c)].add(v);
            // The value goes to every level at once, so a summary has its sum ready and inner sums
            // need not be added up when an outer group closes.
            for (Level& l : group) l.sums[static_cast<size_t>(c)].add(v);
        }
    }

    // A numeric cell cannot hold NaN or infinity, so the cell is left empty and counted, and
    // nothing is added to the sums.
    void notFinite(int64_t r, int32_t c) {
        if (options.strict) strictFail(r, c, "is NaN or infinity");
        warnings.count("not-finite", plan.columns[static_cast<size_t>(c)].header, sheetCell(r, c));
    }

    // The bytes themselves are not written; the cell gets a note of their number, such as
    // "(binary, 12 bytes)". A strict run goes on as well, with the warning.
    void binary(int64_t r, int32_t c, const Cell& cell, lxw_format* f) {
        warnings.count("binary", plan.columns[static_cast<size_t>(c)].header, sheetCell(r, c));
        writeString(
            r, c, "(binary, " + withSeparators(static_cast<int64_t>(cell.text.size())) + " bytes)",
            f);
    }

    // Writes the value as text whatever kind it arrives in. Integers keep all their digits this
    // way, which a numeric cell would lose for long identifiers.
    void textCell(int64_t r, int32_t c, const Cell& cell) {
        char buf[40];
        switch (cell.kind) {
            case Cell::Kind::Null:
                return;
            case Cell::Kind::Integer: {
                auto res = std::to_chars(buf, buf + sizeof buf, cell.integer);
                writeString(r, c, std::string_view(buf, static_cast<size_t>(res.ptr - buf)), text);
                return;
            }
            case Cell::Kind::Double: {
                if (!std::isfinite(cell.real)) return notFinite(r, c);
                // Gives the shortest text that reads back as the same double, independent of the
                // locale: 0.1 is written as "0.1". At most 24 characters are needed, so the buffer
                // cannot run out.
                auto res = std::to_chars(buf, buf + sizeof buf, cell.real);
                writeString(r, c, std::string_view(buf, static_cast<size_t>(res.ptr - buf)), text);
                return;
            }
            case Cell::Kind::Boolean:
                writeString(r, c, cell.integer ? "TRUE" : "FALSE", text);
                return;
            case Cell::Kind::Binary:
                binary(r, c, cell, text);
                return;
            default:
                writeString(r, c, cell.text, text);
                return;
        }
    }

    // A value that should be a number but is none is kept as text instead of being lost; it takes
    // no part in the sums.
    void mismatch(int64_t r, int32_t c, std::string_view value) {
        if (options.strict) strictFail(r, c, "is not a number", value);
        warnings.count("not-number", plan.columns[static_cast<size_t>(c)].header, sheetCell(r, c),
                       excerpt(replaceInvalidUtf8(value), 40));
        writeString(r, c, value, general);
    }

    // Only counts a warning, in strict runs too; the caller still writes the rounded number.
    void precision(int64_t r, int32_t c) {
        warnings.count("precision", plan.columns[static_cast<size_t>(c)].header, sheetCell(r, c));
    }

    // A date, date-time or time text as a date serial in its format; false when it is none.
    bool dateCell(int64_t r, int32_t c, std::string_view value) {
        DateValue d;
        if (!parseIsoDateTime(value, d)) return false;
        // A time of day is a fraction of a day and does not depend on the starting date, so it is
        // not shifted. For dates, 1904-01-01 goes from 1462 to 0, and the day before it would be
        // -1: false is returned and the caller keeps it as text.
        if (options.date1904 && d.kind != DateValue::Time) {
            d.serial -= 1462;                // days from 1900-01-00 to 1904-01-01
            if (d.serial < 0) return false;  // before 1904: not a date there
        }
        lxw_format* f = d.kind == DateValue::Date       ? date
                        : d.kind == DateValue::DateTime ? dateTime
                                                        : time;
        // The last argument is the length of the text its format shows: 10 for yyyy-mm-dd, 8 for
        // hh:mm:ss, 19 for both with a space.
        writeNumber(r, c, d.serial, f,
                    d.kind == DateValue::Date   ? 10
                    : d.kind == DateValue::Time ? 8
                                                : 19);
        return true;
    }

    void numberCell(int64_t r, int32_t c, const Cell& cell) {
        lxw_format* f = cellFormat[static_cast<size_t>(c)];
        switch (cell.kind) {
            case Cell::Kind::Null:
                return;
            case Cell::Kind::Integer: {
                // Compared as a double, because taking the absolute value of the smallest 64-bit
                // integer would overflow.
                if (std::fabs(static_cast<double>(cell.integer)) > kTwoPow53) precision(r, c);
                char buf[24];
                auto res = std::to_chars(buf, buf + sizeof buf, cell.integer);
                writeNumber(r, c, static_cast<double>(cell.integer), f,
                            static_cast<size_t>(res.ptr - buf));
                return;
            }
            case Cell::Kind::Double:
                if (!std::isfinite(cell.real)) return notFinite(r, c);
                writeNumber(r, c, cell.real, f, shownLength(cell.real));
                return;
            case Cell::Kind::Boolean:
                if (fast)
                    fast->rows().boolean(r, c, cell.integer != 0, lxw_format_get_xf_index(f));
                else
                    check(worksheet_write_boolean(ws, static_cast<lxw_row_t>(r),
                                                  static_cast<lxw_col_t>(c), cell.integer != 0, f),
                          "a boolean cell");
                // "FALSE" is the longer of the two words shown. Booleans are not added to the
                // sums, even in an autosum column.
                if (plan.columns[static_cast<size_t>(c)].width == 0) track(c, 5);
                return;
            case Cell::Kind::Binary:
                binary(r, c, cell, general);
                return;
            case Cell::Kind::Date:
            case Cell::Kind::DateTime:
            case Cell::Kind::Time:
                if (!dateCell(r, c, cell.text)) mismatch(r, c, cell.text);
                return;
            case Cell::Kind::Decimal:
            case Cell::Kind::Text: {
                // Decimals arrive as text too. A value of blanks only is treated like a null and
                // leaves no cell.
                std::string_view t = trimBlanks(cell.text);
                if (t.empty()) return;
                double v = 0;
                int digits = 0;
                if (parseNumber(t, v, digits)) {
                    if (!std::isfinite(v)) return notFinite(r, c);
                    // A double is sure to keep 15 significant decimal digits. Beyond that the last
                    // ones may change, so the cell is counted but still written.
                    if (digits > 15) precision(r, c);
                    writeNumber(r, c, v, f, t.size());
                    return;
                }
                // Tried only after the number has failed, so text that reads as a number is never
                // taken for a date. A decimal is not tried as a date at all.
                if (cell.kind == Cell::Kind::Text && dateCell(r, c, t)) return;
                mismatch(r, c, cell.text);
                return;
            }
        }
    }

    // The text by which rows are grouped. A null and an empty text give the same key and so form
    // one group, labelled "(blank)". Doubles take their shortest exact text, so two different
    // finite values never share a key.
    std::string keyOf(const Cell& cell) const {
        char buf[40];
        switch (cell.kind) {
            case Cell::Kind::Null:
                return {};
            case Cell::Kind::Integer: {
                auto res = std::to_chars(buf, buf + sizeof buf, cell.integer);
                return std::string(buf, res.ptr);
            }
            case Cell::Kind::Double: {
                auto res = std::to_chars(buf, buf + sizeof buf, cell.real);
                return std::string(buf, res.ptr);
            }
            case Cell::Kind::Boolean:
                return cell.integer ? "TRUE" : "FALSE";
            default:
                return std::string(cell.text);
        }
    }

    void writeSummary(int32_t level) {
        Level& l = group[static_cast<size_t>(level)];
        // With two keys the data rows have outline level 2, the inner summaries 1 and the outer
        // ones 0, so collapsing a level hides the rows below it and keeps its summary in view.
        putRowLevel(row, static_cast<uint8_t>(level), "a group summary row");
        const int32_t keyColumn = plan.groupKeys[static_cast<size_t>(level)];
        std::string value = l.key.empty() ? "(blank)" : l.key;
        // With an autosum column the label reads like "North Total"; without one the summary has
        // no figures, so it gives the row count instead, as in "North (1 row)".
        std::string label =
            anyAutosum ? value + " Total"
                       : value + " (" + withSeparators(l.rows) + (l.rows == 1 ? " row)" : " rows)");
        // The ending can push a long key past the cell limit, so the label is cleaned as a whole.
        // Row -1 avoids a second warning for a key that its own cells have already counted.
        label = clean(label, -1, keyColumn);
        putString(row, keyColumn, label, groupLabel, "a group summary");
        for (int32_t c = 0; c < ncols; ++c) {
            if (!plan.columns[static_cast<size_t>(c)].autosum) continue;
            const std::string col = columnLetters(c + 1);
            // `row` is 0-based and so equals the 1-based number of the row above: from firstRow 1
            // with the summary at row 4 the formula in row 5 is SUBTOTAL(9,C2:C4). SUBTOTAL skips
            // other SUBTOTAL cells, so an outer range may span inner summaries without counting
            // them twice.
            const std::string formula = "=SUBTOTAL(9," + col + std::to_string(l.firstRow + 1) +
                                        ":" + col + std::to_string(row) + ")";
            putFormula(row, c, formula, groupFormat[static_cast<size_t>(c)],
                       l.sums[static_cast<size_t>(c)].sum, "a group subtotal");
        }
        l.open = false;
        ++row;
    }

    // From the innermost level outwards, so that an outer summary lands below the inner ones it
    // includes. With `from` equal to `levels` nothing is closed.
    void closeGroups(int32_t from) {
        for (int32_t j = levels - 1; j >= from; --j)
            if (group[static_cast<size_t>(j)].open) writeSummary(j);
    }

    void openGroup(int32_t j, int64_t r) {
        Level& l = group[static_cast<size_t>(j)];
        l.open = true;
        l.key = keyText[static_cast<size_t>(j)];
        // The outer level's composite is read here, so levels have to be opened from the outermost
        // in. The separator keeps the keys "a", "bc" apart from "ab", "c".
        l.composite =
            (j > 0 ? group[static_cast<size_t>(j - 1)].composite + '\x1f' : std::string()) + l.key;
        l.firstRow = r;
        l.rows = 0;
        for (Sum& s : l.sums) s.clear();
        // A group cut only by the end of a sheet is not a second group, and must not make a sorted
        // query look unsorted. The mark is cleared either way, since it applies to the first group
        // opened on the new sheet only.
        if (l.composite == l.continued) {
            l.continued.clear();
            return;  // the same group, carried over to a new sheet
        }
        l.continued.clear();
        auto it = l.groupsOf.find(l.composite);
        if (it == l.groupsOf.end()) {
            if (l.groupsOf.size() < kMaxTrackedKeys) l.groupsOf.emplace(l.composite, 1);
        } else if (++it->second == 2 && l.unsortedValue.empty()) {
            l.unsortedValue = l.composite;
        }
    }

    // The rows a data row needs here: itself, the summaries it closes, and the summaries and
    // totals still to come below it.
    bool fits(int32_t firstChange) const {
        const int32_t n = static_cast<int32_t>(sheets.size());
        int64_t closing = 0;
        for (int32_t j = firstChange; j < levels; ++j)
            if (group[static_cast<size_t>(j)].open) ++closing;
        // `row` is also the number of rows already used. At row 5 with two levels, one open group
        // to close and one totals row kept, 5 + 1 + 1 + 2 + 1 = 10 rows are needed, which just
        // fits a limit of 10.
        return row + closing + 1 + levels + reserve(n) <= options.rowsPerSheet;
    }

    void finishSheet(bool last) {
        // Open groups are closed first, as their summaries still belong to the data rows and
        // advance `row` to where the totals go.
        closeGroups(0);
        if (fast && fast->endSheet()) {
            // libxlsxwriter keeps a row height set once for the rows after it (its one row of
            // constant-memory mode is reused): after grouped rows, the totals get the plain
            // 15 pt instead of the sheet's default height. The same here, so that both writers
            // give the same sheet. The header row, still held, is written out first.
            lxw_worksheet_write_single_row(ws);
            ws->optimize_row->height_changed = LXW_TRUE;
            ws->optimize_row->height = LXW_DEF_ROW_HEIGHT;
        }
        Sheet& s = sheets.back();
        // Taken before the totals are written, so that the filter, and the name ReportData on the
        // first sheet, leave them out and sorting does not move them.
        s.lastRow = row - 1;
        if (plan.autoFilter)
            check(worksheet_autofilter(ws, 0, 0, static_cast<lxw_row_t>(s.lastRow),
                                       static_cast<lxw_col_t>(ncols - 1)),
                  "the filter");
        // Totals are written through libxlsxwriter even when `fast` holds the data: they come
        // after the spliced rows, in the part of the sheet that libxlsxwriter keeps.
        if (anyAutosum) {
            s.totalsRow = row;
            if (labelColumn >= 0)
                check(worksheet_write_string(ws, static_cast<lxw_row_t>(row),
                                             static_cast<lxw_col_t>(labelColumn), "Total",
                                             totalLabel),
                      "the totals label");
            for (int32_t c = 0; c < ncols; ++c) {
                if (!plan.columns[static_cast<size_t>(c)].autosum) continue;
                const std::string col = columnLetters(c + 1);
                const int64_t last1 = std::max<int64_t>(row, 2);
                const std::string formula =
                    "=SUBTOTAL(9," + col + "2:" + col + std::to_string(last1) + ")";
                check(worksheet_write_formula_num(ws, static_cast<lxw_row_t>(row),
                                                  static_cast<lxw_col_t>(c), formula.c_str(),
                                                  totalFormat[static_cast<size_t>(c)],
                                                  sheetSum[static_cast<size_t>(c)].sum),
                      "a total");
            }
            ++row;
            // With a single sheet its own total is already the grand total. fits() has kept this
            // extra row free on every sheet after the first.
            if (last && sheets.size() > 1) {
                if (labelColumn >= 0)
                    check(worksheet_write_string(ws, static_cast<lxw_row_t>(row),
                                                 static_cast<lxw_col_t>(labelColumn), "Grand total",
                                                 totalLabel),
                          "the grand total label");
                for (int32_t c = 0; c < ncols; ++c) {
                    if (!plan.columns[static_cast<size_t>(c)].autosum) continue;
                    // Adds the totals cells of the sheets, not their rows, so group summaries are
                    // not counted and a filter on one sheet carries through. Every sheet has its
                    // totalsRow by now, as finishSheet() runs before the next sheet starts.
                    std::string formula = "=SUM(";
                    for (size_t k = 0; k < sheets.size(); ++k) {
                        if (k) formula += ",";
                        formula +=
                            quotedSheet(sheets[k].name) + "!" + cellName(sheets[k].totalsRow, c);
                    }
                    formula += ")";
                    check(worksheet_write_formula_num(ws, static_cast<lxw_row_t>(row),
                                                      static_cast<lxw_col_t>(c), formula.c_str(),
                                                      totalFormat[static_cast<size_t>(c)],
                                                      grandSum[static_cast<size_t>(c)].sum),
                          "a grand total");
                }
                ++row;
            }
        }
    }

    // Both limits are tested before the current sheet is touched. The caller of write() gets the
    // error, and the workbook is then dropped without being packed.
    void rollOver() {
        const int32_t n = static_cast<int32_t>(sheets.size());
        if (!options.continueOnNewSheet)
            throw libraryError(liberr::kRowLimit,
                               "The query of '" + plan.reportName + "' returned more than " +
                                   withSeparators(sheetRows) +
                                   " rows, the most one sheet holds; nothing was written.");
        if (n >= options.maxSheets)
            throw libraryError(liberr::kRowLimit,
                               "The query of '" + plan.reportName + "' returned more than " +
                                   withSeparators(rows) + " rows, the most " +
                                   std::to_string(options.maxSheets) +
                                   " sheets hold in one run; nothing was written.");
        // Must come before finishSheet(), which closes the groups and clears `open`. openGroup()
        // uses the mark to recognise a group that continues on the new sheet.
        for (Level& l : group) l.continued = l.open ? l.composite : std::string();
        finishSheet(false);
        startSheet();
    }

    void writeRow(const RowBatch& batch, size_t i) {
        // The outermost level whose key differs, or `levels` when none does. With North, A open,
        // the row North, B gives 1, while South, A gives 0: the inner group starts anew although
        // its key is the same.
        int32_t change = levels;
        // Between rows the levels are either all open or all closed, so the first one speaks for
        // the rest. They are closed at the start and after a roll-over, and then the first level
        // counts as changed.
        bool anyOpen = levels > 0 && group[0].open;
        // The loop goes on after the first change has been found, because openGroup() needs the
        // keys of the inner levels too.
        for (int32_t j = 0; j < levels; ++j) {
            keyText[static_cast<size_t>(j)] =
                keyOf(batch.at(i, static_cast<size_t>(plan.groupKeys[static_cast<size_t>(j)])));
            if (change == levels &&
                (!anyOpen || keyText[static_cast<size_t>(j)] != group[static_cast<size_t>(j)].key))
                change = j;
        }
        if (!fits(change)) {
            rollOver();
            // finishSheet() has closed every group, so all levels are opened again on the new
            // sheet, whatever changed.
            change = 0;
        }
        if (levels > 0) {
            // Closing comes first: each summary moves `row` down, and the new groups must start at
            // the data row below them.
            closeGroups(change);
            for (int32_t j = change; j < levels; ++j) openGroup(j, row);
            putRowLevel(row, static_cast<uint8_t>(levels), "a grouped row");
            for (Level& l : group) ++l.rows;
        }
        for (int32_t c = 0; c < ncols; ++c) {
            const Cell& cell = batch.at(i, static_cast<size_t>(c));
            const ColumnRule& rule = plan.columns[static_cast<size_t>(c)];
            // A byKind column follows the value instead of the column: integers, doubles and
            // booleans become numeric or boolean cells, the rest becomes text.
            if (rule.text || (rule.byKind && cell.kind != Cell::Kind::Integer &&
                              cell.kind != Cell::Kind::Double && cell.kind != Cell::Kind::Boolean))
                textCell(row, c, cell);
            else
                numberCell(row, c, cell);
        }
        ++row;
        ++sheetRows;
        ++rows;
        // Called only between rows, so what is handed over never ends in the middle of one.
        if (fast) fast->maybeHandOver();
    }

    // Runs after the last row, because auto-fit widths are known only then. libxlsxwriter writes
    // the column settings when it packs the file, so they can still be set for sheets whose rows
    // are done.
    void finishColumns() {
        for (Sheet& s : sheets) {
            for (int32_t c = 0; c < ncols; ++c) {
                const ColumnRule& rule = plan.columns[static_cast<size_t>(c)];
                // Two characters of margin are added and the result stops at 60: a longest text of
                // 12 gives 14, one of 75 gives 60. A width set in the plan is used as it is.
                double width = rule.width > 0 ? rule.width
                                              : static_cast<double>(std::min<size_t>(
                                                    widest[static_cast<size_t>(c)] + 2, 60));
                lxw_row_col_options co{static_cast<uint8_t>(rule.hidden ? 1 : 0), 0, 0};
                check(worksheet_set_column_opt(s.ws, static_cast<lxw_col_t>(c),
                                               static_cast<lxw_col_t>(c), width,
                                               cellFormat[static_cast<size_t>(c)], &co),
                      "a column");
                if (plan.toolTips) {
                    std::string title = excerpt(clean(rule.header, -1, c), 28);
                    // The row number passed is 1-based, with 0 for a column that has no total on
                    // this sheet.
                    std::string message =
                        columnTip(rule, rule.autosum && s.totalsRow >= 0 ? s.totalsRow + 1 : 0);
                    // libxlsxwriter refuses tooltip messages over 255 characters and titles over
                    // 32, so both are shortened before the call.
                    if (message.size() > 250) message = excerpt(message, 200);
                    lxw_data_validation dv{};
                    // Any value is allowed: the validation is there only for the message it shows
                    // when the header cell is selected.
                    dv.validate = LXW_VALIDATION_TYPE_ANY;
                    dv.show_input = LXW_VALIDATION_ON;
                    dv.input_title = title.empty() ? nullptr : title.data();
                    dv.input_message = message.data();
                    check(worksheet_data_validation_cell(s.ws, 0, static_cast<lxw_col_t>(c), &dv),
                          "a header tooltip");
                }
            }
        }
    }

    void finishGroups() {
        for (int32_t j = 0; j < levels; ++j) {
            const Level& l = group[static_cast<size_t>(j)];
            if (l.unsortedValue.empty()) continue;
            // Cuts the composite down to this level's own key. At the outermost level there is no
            // separator, rfind() gives npos, and adding 1 wraps to 0, which keeps the whole text.
            std::string value = l.unsortedValue.substr(l.unsortedValue.rfind('\x1f') + 1);
            const std::string col = columnLetters(plan.groupKeys[static_cast<size_t>(j)] + 1);
            warnings.note("unsorted",
                          "GroupCols " + col + ": the query is not sorted by " + col + " (value '" +
                              excerpt(replaceInvalidUtf8(value), 40) + "' forms " +
                              std::to_string(l.groupsOf.at(l.unsortedValue)) + " groups).");
        }
    }

    // The order matters: the last totals rows have to be known before the tooltips mention them,
    // and the sheets have to be complete before they are measured and packed.
    void close() {
        finishSheet(true);
        finishColumns();
        finishGroups();
        const Sheet& first = sheets.front();
        // Covers the first sheet only, from the header to the last data or summary row. Three
        // columns with the last row at index 10 give $A$1:$C$11.
        const std::string range =
            "=" + quotedSheet(first.name) + "!" +
            absoluteRange(0, 0, ncols - 1, std::max<int64_t>(first.lastRow, 0));
        check(workbook_define_name(wb, "ReportData", range.c_str()), "the name ReportData");
        // libxlsxwriter selects the first sheet unless another one is active: naming a sheet
        // that is not there leaves every tab unselected, for the template's selection to stay.
        if (options.tabsUnselected) wb->active_sheet = UINT16_MAX;
        // libxlsxwriter does not check its writes of the rows to its temporary files: a full
        // disk there would give a short sheet and a success. So the rows written so far are
        // flushed and checked here, and the packed sheets measured against them afterwards.
        std::vector<long long> flushed;
        // Has to be done before workbook_close(), which closes these temporary files and frees the
        // sheets.
        for (const Sheet& sh : sheets) {
            FILE* rowsFile = sh.ws->optimize_tmpfile;
            long long at = 0;
            if (rowsFile) {
                if (std::fflush(rowsFile) != 0 || std::ferror(rowsFile))
                    fail("the rows could not be kept in the cache folder " + options.tmpDir +
                             " (is the disk full?)",
                         LXW_ERROR_CREATING_TMPFILE);
                // The position after the flush is the number of bytes written so far. Rows may
                // still follow during packing, so it is a lower bound for the finished part.
                at = ftello(rowsFile);
            }
            flushed.push_back(at);
        }
        lxw_error e = workbook_close(wb);
        // workbook_close() frees the workbook even when it fails. The pointer is cleared before
        // the error is raised, or discard() would free it a second time.
        wb = nullptr;
        if (e != LXW_NO_ERROR) fail("packing the file failed", e);
        // Needs the packed file, since the rows are put into its sheet parts. The measuring below
        // comes after it and so sees the final parts.
        if (fast) {
            fast->splice(path);
            fast.reset();
        }
        for (size_t k = 0; k < flushed.size(); ++k) {
            // Sheet parts are numbered from 1 in the order the sheets were added, which is the
            // order of `sheets`. The part also holds the XML around the rows, so one smaller than
            // the flushed rows has lost some.
            long long size =
                packedPartSize(path, "xl/worksheets/sheet" + std::to_string(k + 1) + ".xml");
            if (size < flushed[k])
                fail("the sheet '" + sheets[k].name + "' came out short (is the disk full?)",
                     LXW_ERROR_ZIP_FILE_OPERATION);
        }
    }
};

SheetWriter::SheetWriter(const std::string& path, const SheetPlan& plan,
                         const WriterOptions& options, RunWarnings& warnings)
    : impl_(std::make_unique<Impl>(plan, options, warnings)) {
    // C++ does not run the destructor of an object whose constructor throws, so a workbook opened
    // halfway has to be freed here.
    try {
        impl_->open(path);
    } catch (...) {
        discard();
        throw;
    }
}

SheetWriter::~SheetWriter() { discard(); }

// A batch is only a portion of the rows: groups, sums and the current sheet carry on from one call
// to the next.
void SheetWriter::write(const RowBatch& batch) {
    for (size_t i = 0; i < batch.rows(); ++i) impl_->writeRow(batch, i);
}

void SheetWriter::close() { impl_->close(); }

// Can be called again or after close(), when there is nothing left to free. Freeing the workbook
// does not pack it, so an abandoned run leaves no finished package. The counters stay readable, as
// only the writers are released.
void SheetWriter::discard() {
    if (!impl_) return;
    impl_->fast.reset();
    if (impl_->wb) {
        lxw_workbook_free(impl_->wb);
        impl_->wb = nullptr;
    }
}

// Data rows over all sheets, without headers, summaries and totals.
int64_t SheetWriter::rows() const { return impl_->rows; }
int32_t SheetWriter::sheets() const { return static_cast<int32_t>(impl_->sheets.size()); }

}  // namespace qel
