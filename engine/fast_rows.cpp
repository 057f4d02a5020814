/*
 * Formats data rows as XML text, has them deflated in chunks and puts them into a finished
 * package. A cell write goes through at(), which opens its row if needed, then cellStart(), and
 * lands directly in the output buffer; flush() closes the row and repairs it where the order of
 * calls requires that. FastRows moves completed rows from that buffer to the deflater and
 * remembers one segment per sheet for splice(). Rows must arrive in ascending order, because a row
 * once left is closed for good. The probe decides beforehand whether this text equals what
 * libxlsxwriter would write.
 */
#include "engine/fast_rows.h"

#include <unistd.h>
#include <xlsxwriter.h>

#include <filesystem>
#include <mutex>
#include <random>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/sheet_plan.h"
#include "engine/sheet_splice.h"

namespace qel {

namespace {

constexpr double kDefaultRowHeight = 15;  // libxlsxwriter's LXW_DEF_ROW_HEIGHT

// %.16G, as libxlsxwriter prints numbers.
void appendNumber(std::string& out, double v) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 16);
    // to_chars writes a small exponent letter: 1e20 comes out as "1e+20" and has to become
    // "1E+20".
    for (char* p = buf; p < res.ptr; ++p)
        if (*p == 'e') *p = 'E';
    out.append(buf, res.ptr);
}

void appendInt(std::string& out, int64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

// Control characters other than tab and line feed become _xHHHH_ (as libxlsxwriter's
// lxw_escape_control_characters does), then &, < and > their entities.

void appendEscaped(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Start of the stretch not yet copied. Plain text is appended in whole runs, only broken where
    // a character needs replacing.
    size_t from = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The highest character to escape is '>' at 0x3E, so the first comparison alone settles
        // letters and all bytes of multi-byte UTF-8.
        if (c >= 0x3F || (c >= 0x20 && c != '&' && c != '<' && c != '>') || c == '\t' || c == '\n')
            continue;
        out.append(s.data() + from, i - from);
        from = i + 1;
        switch (c) {
            case '&':
                out.append("&amp;");
                break;
            case '<':
                out.append("&lt;");
                break;
            case '>':
                out.append("&gt;");
                break;
            default: {
                // Only codes below 0x20 get here, hence the fixed "00" in front: 0x1F becomes
                // _x001F_.
                char e[7] = {'_', 'x', '0', '0', kHex[c >> 4], kHex[c & 15], '_'};
                out.append(e, 7);
            }
        }
    }
    out.append(s.data() + from, s.size() - from);
}

// isspace() of the first or last character once escaped: a control character there is escaped
// to "_x…_", so only blanks, tabs and line feeds count.
inline bool blankEnd(unsigned char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

// Drops any open row without writing it, so flush() has to come first if that row matters. The
// column and style fragments are kept, as their text is the same for every sheet.
void RowsXml::reset(double defaultRowHeight) {
    out_.clear();
    offsets_.clear();
    row_ = -1;
    heightSet_ = tagWritten_ = stale_ = false;
    sorted_ = true;
    level_ = 0;
    height_ = kDefaultRowHeight;
    defaultHeight_ = defaultRowHeight;
    lastRow_ = -1;
    anyOptions_ = false;
}

void RowsXml::begin(int64_t row) {
    flush();
    row_ = row;
    rowStart_ = cellsStart_ = out_.size();
    // The one-based row number is formatted once and reused by the start tag and every cell
    // reference of the row.
    auto res = std::to_chars(digits_, digits_ + sizeof digits_, row + 1);
    digitCount_ = static_cast<size_t>(res.ptr - digits_);
}

void RowsXml::startTag(bool empty) {
    // A row without options of its own still takes the sheet's default height, and carries an ht
    // attribute if that differs from 15.
    const double height = heightSet_ ? height_ : defaultHeight_;
    out_.append("<row r=\"");
    out_.append(digits_, digitCount_);
    out_.push_back('"');
    if (height != kDefaultRowHeight) {
        out_.append(" ht=\"");
        appendNumber(out_, height);
        out_.append("\" customHeight=\"1\"");
    }
    if (level_) {
        out_.append(" outlineLevel=\"");
        appendInt(out_, level_);
        out_.push_back('"');
    }
    out_.append(empty ? "/>" : ">");
}

void RowsXml::at(int64_t row, int32_t col) {
    if (row != row_) begin(row);
    // The start tag waits for the first cell, so that options set before it are already included
    // and no rebuild is needed.
    if (!tagWritten_) {
        startTag(false);
        tagWritten_ = true;
        cellsStart_ = out_.size();
    }
    // Equality counts as out of order too, since a second write to the same column must replace
    // the first, which only rebuild() does.
    if (!offsets_.empty() && col <= offsets_.back().first) sorted_ = false;
    // Offsets count from the first cell, not from the buffer's start, so they stay right when
    // takeWritten() moves the row or rebuild() makes a start tag of another length.
    offsets_.emplace_back(col, static_cast<uint32_t>(out_.size() - cellsStart_));
    const size_t c = static_cast<size_t>(col);
    if (c >= prefix_.size()) prefix_.resize(c + 1);
    if (prefix_[c].empty()) prefix_[c] = "<c r=\"" + columnLetters(col + 1);
}

// Relies on at() having filled this column's prefix and the row digits. The tag is left open: the
// caller appends ">" with content, or "/>".
void RowsXml::cellStart(int32_t col, int32_t xf, const char* type, size_t typeLength) {
    // One append of <c r="B12" s="3" t="…"
    char buf[96];
    const std::string& p = prefix_[static_cast<size_t>(col)];
    size_t n = 0;
    auto put = [&](const char* s, size_t len) {
        // Pieces gather in the local buffer and spill to the output when the next one does not
        // fit, so order is kept whatever their lengths.
        if (n + len > sizeof buf) {
            out_.append(buf, n);
            n = 0;
        }
        if (len > sizeof buf) {
            out_.append(s, len);
            return;
        }
        std::memcpy(buf + n, s, len);
        n += len;
    };
    put(p.data(), p.size());
    put(digits_, digitCount_);
    put("\"", 1);
    // Style 0 is the default format and gets no s attribute.
    if (xf > 0) {
        const size_t x = static_cast<size_t>(xf);
        if (x >= style_.size()) style_.resize(x + 1);
        if (style_[x].empty()) style_[x] = " s=\"" + std::to_string(xf) + "\"";
        put(style_[x].data(), style_[x].size());
    }
    if (type) {
        put(" t=\"", 4);
        put(type, typeLength);
        put("\"", 1);
    }
    out_.append(buf, n);
}

void RowsXml::rowOptions(int64_t row, double height, uint8_t level) {
    if (row != row_) begin(row);
    if (tagWritten_) stale_ = true;  // the start tag is made again at flush
    // Also marks a row without cells as worth writing; flush() then gives it an empty element.
    heightSet_ = true;
    anyOptions_ = true;
    height_ = height;
    level_ = level;
}

void RowsXml::number(int64_t row, int32_t col, double value, int32_t xf) {
    at(row, col);
    cellStart(col, xf, nullptr, 0);
    out_.append("><v>");
    appendNumber(out_, value);
    out_.append("</v></c>");
}

void RowsXml::string(int64_t row, int32_t col, std::string_view text, int32_t xf) {
    // Without a NUL, find() gives npos and the minimum is the full size.
    text = text.substr(0, std::min(text.size(), text.find('\0')));
    if (text.empty()) {
        if (xf <= 0) return;  // a blank cell without a format is not written
        at(row, col);
        cellStart(col, xf, nullptr, 0);
        out_.append("/>");
        return;
    }
    at(row, col);
    cellStart(col, xf, "inlineStr", 9);
    // The text is not empty here, so front() and back() are valid. Without the attribute, a reader
    // may drop blanks at the ends.
    const bool preserve = blankEnd(static_cast<unsigned char>(text.front())) ||
                          blankEnd(static_cast<unsigned char>(text.back()));
    out_.append(preserve ? "><is><t xml:space=\"preserve\">" : "><is><t>");
    appendEscaped(out_, text);
    out_.append("</t></is></c>");
}

void RowsXml::boolean(int64_t row, int32_t col, bool value, int32_t xf) {
    at(row, col);
    cellStart(col, xf, "b", 1);
    out_.append(value ? "><v>1</v></c>" : "><v>0</v></c>");
}

void RowsXml::formula(int64_t row, int32_t col, std::string_view formula, double cached,
                      int32_t xf) {
    // The <f> element holds the formula without its equals sign.
    if (!formula.empty() && formula.front() == '=') formula.remove_prefix(1);
    at(row, col);
    cellStart(col, xf, nullptr, 0);
    out_.append("><f>");
    appendEscaped(out_, formula);
    out_.append("</f><v>");
    appendNumber(out_, cached);
    out_.append("</v></c>");
}

// The current row made again from its cells: the start tag with the options as they are now,
// the cells in column order, of two writes to one cell the later one.
void RowsXml::rebuild() {
    // The cells are copied out first, because the buffer is cut back to the row's start and
    // written again from there.
    const std::string cells = out_.substr(cellsStart_);
    out_.resize(rowStart_);
    startTag(false);
    std::vector<std::pair<int32_t, uint32_t>> order = offsets_;
    // Stability keeps writes to one column in the order they came, so the last of a run is the
    // newest and the others are skipped.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < order.size(); ++i) {
        if (i + 1 < order.size() && order[i + 1].first == order[i].first) continue;
        const uint32_t from = order[i].second;
        uint32_t to = static_cast<uint32_t>(cells.size());  // where the next cell written begins
        // A cell ends where the next one written begins, whatever its column. If column 3 was
        // written at offset 0 and column 0 at 60, in 100 bytes of cells, column 0 takes 60 to 100
        // and column 3 takes 0 to 60.
        for (const auto& o : offsets_)
            if (o.second > from && o.second < to) to = o.second;
        out_.append(cells, from, to - from);
    }
}

std::string RowsXml::takeWritten(std::string next) {
    const size_t open = openRow();
    // Copies the open row before the buffer is cut; `next` loses its old content but lends its
    // capacity.
    next.assign(out_, open, std::string::npos);
    out_.resize(open);
    std::swap(out_, next);
    if (row_ >= 0) {
        // Must run before rowStart_ is cleared: starts of 1000 and 1015 become 0 and 15.
        cellsStart_ -= rowStart_;
        rowStart_ = 0;
    }
    return next;
}

void RowsXml::flush() {
    if (row_ < 0) return;
    if (!offsets_.empty()) {
        if (!sorted_ || stale_) rebuild();
        out_.append("</row>");
        lastRow_ = row_;
    } else if (heightSet_) {
        startTag(true);
        lastRow_ = row_;
    }
    // Clears everything belonging to the row, so that its height and level do not carry over to
    // the next one.
    offsets_.clear();
    sorted_ = true;
    heightSet_ = tagWritten_ = stale_ = false;
    height_ = kDefaultRowHeight;
    level_ = 0;
    row_ = -1;
}

namespace {

// The same cells through libxlsxwriter and through RowsXml; true when the rows after the header
// row come out the same and the sheet can be cut where the splice cuts it.
enum class Probe { Match, Differs, Failed };

Probe probe(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path dir = folder.empty() ? fs::temp_directory_path(ec) : fs::path(folder);
    std::random_device rd;
    const fs::path path =
        dir / (".qelprobe-" + std::to_string(::getpid()) + "-" + std::to_string(rd()) + ".xlsx");
    lxw_workbook_options wo{};
    wo.constant_memory = LXW_TRUE;
    std::string tmp = dir.string();
    wo.tmpdir = tmp.data();
    lxw_workbook* wb = workbook_new_opt(path.c_str(), &wo);
    if (!wb) return Probe::Failed;
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Probe");
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);
    lxw_format* money = workbook_add_format(wb);
    format_set_num_format(money, "0.00");
    const int32_t b = lxw_format_get_xf_index(bold), m = lxw_format_get_xf_index(money);
    // Covers the entities, control characters and a blank at the end in one string.
    const char* odd = "a & b < c > \x01\x1f\r end ";
    RowsXml rows;
    rows.reset(ws ? ws->default_row_height : 15);
    bool ok = ws != nullptr;
    if (ok) {
        worksheet_write_string(ws, 0, 0, "Header", bold);
        worksheet_write_string(ws, 0, 3, "Last", bold);
        worksheet_write_number(ws, 1, 0, 1234.5678, money);
        worksheet_write_number(ws, 1, 1, 1e20, nullptr);
        worksheet_write_string(ws, 1, 2, odd, nullptr);
        worksheet_write_boolean(ws, 1, 3, 1, bold);
        rows.number(1, 0, 1234.5678, m);
        rows.number(1, 1, 1e20, 0);
        rows.string(1, 2, odd, 0);
        rows.boolean(1, 3, true, b);
        lxw_row_col_options ro{0, 2, 0};
        worksheet_set_row_opt(ws, 2, LXW_DEF_ROW_HEIGHT, nullptr, &ro);
        // Column 3 is written before column 0 on purpose, in both writers, so the comparison
        // covers the reordering in rebuild() as well.
        worksheet_write_string(ws, 2, 3, "\tNorth Total", bold);
        worksheet_write_formula_num(ws, 2, 0, "=SUBTOTAL(9,A2:A2)", money, 1234.5678);
        rows.rowOptions(2, LXW_DEF_ROW_HEIGHT, 2);
        rows.string(2, 3, "\tNorth Total", b);
        rows.formula(2, 0, "=SUBTOTAL(9,A2:A2)", 1234.5678, m);
        rows.flush();
        // Written by libxlsxwriter alone, to check that what follows the data rows begins directly
        // after them.
        worksheet_write_string(ws, 3, 0, "Total", bold);
    }
    // The close stands before `ok` so that it runs even when adding the sheet failed.
    ok = workbook_close(wb) == LXW_NO_ERROR && ok;
    std::string xml, head, rest;
    ok = ok && readPackagePart(path.string(), "xl/worksheets/sheet1.xml", xml);
    fs::remove(path, ec);
    if (!ok) return Probe::Failed;
    // The package's rows: the header row, the probe's rows, the totals row.
    if (!splitSheetPart(xml, 2, head, rest)) return Probe::Differs;
    const std::string totals = "<row r=\"4\">";
    // The second comparison starts at a position that exists only if the first one matched, so the
    // order of the two matters.
    return rest.compare(0, rows.out().size(), rows.out()) == 0 &&
                   rest.compare(rows.out().size(), totals.size(), totals) == 0
               ? Probe::Match
               : Probe::Differs;
}

}  // namespace

bool fastRowsMatchLibxlsxwriter(const std::string& folder) {
    // Known once compared; a probe that could not be written (a full disk) is tried again.
    static std::mutex mutex;
    // Failed doubles as "not compared yet". The lock is held during the probe, so callers on other
    // threads wait for its result instead of writing their own.
    static Probe known = Probe::Failed;
    std::lock_guard<std::mutex> lock(mutex);
    if (known == Probe::Failed) known = probe(folder);
    return known == Probe::Match;
}

FastRows::FastRows(const FastRowsOptions& options)
    : chunkBytes_(std::max<size_t>(options.chunkBytes, 1)),
      deflate_(options.threads > 0 ? options.threads : defaultWriterThreads(), 6, options.folder) {}

FastRows::~FastRows() = default;

void FastRows::beginSheet(double defaultRowHeight) {
    // A sheet still open is ended first, or its rows would be lost in the reset.
    if (open_) endSheet();
    rows_.reset(defaultRowHeight);
    // A hand-over comes only after the row that crosses the chunk size, and the extra room usually
    // spares the buffer from growing.
    rows_.out().reserve(chunkBytes_ + 65536);
    deflate_.begin();
    open_ = true;
}

void FastRows::handOver() {
    // Nothing stands before the open row, as when a single row exceeds the chunk size; it waits
    // until a later row begins.
    if (rows_.openRow() == 0) return;
    std::string written = rows_.takeWritten(std::move(spare_));
    // The string that push() returns becomes the next spare, so buffers circulate instead of being
    // allocated for each chunk.
    spare_ = deflate_.push(std::move(written));
    spare_.reserve(chunkBytes_ + 65536);
}

bool FastRows::endSheet() {
    if (!open_) return false;
    // Closes the last row first; with no row open, the hand-over takes the whole buffer.
    rows_.flush();
    if (!rows_.out().empty()) handOver();
    Sheet s;
    s.segment = deflate_.finish();
    s.lastRow = rows_.lastRow();
    // The position in this list is the sheet's number in splice(), so a sheet without rows needs
    // its entry too.
    sheets_.push_back(s);
    open_ = false;
    return rows_.anyRowOptions();
}

// Needs the package complete on disk, and one beginSheet() for each sheet in workbook order: the
// first entry goes to sheet1.xml, the second to sheet2.xml.
void FastRows::splice(const std::string& path) {
    endSheet();
    std::vector<SplicedSheet> parts;
    for (size_t k = 0; k < sheets_.size(); ++k)
        parts.push_back(SplicedSheet{"xl/worksheets/sheet" + std::to_string(k + 1) + ".xml",
                                     sheets_[k].segment, sheets_[k].lastRow});
    spliceSheets(path, parts, deflate_.fd());
}

int FastRows::threads() const { return deflate_.threads(); }

}  // namespace qel
