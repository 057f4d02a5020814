#include "engine/fast_rows.h"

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
inline bool isControl(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n'; }

void appendEscaped(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    size_t from = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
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

void RowsXml::reset(double defaultRowHeight) {
    out_.clear();
    cells_.clear();
    offsets_.clear();
    row_ = -1;
    heightSet_ = false;
    sorted_ = true;
    level_ = 0;
    height_ = kDefaultRowHeight;
    defaultHeight_ = defaultRowHeight;
    lastRow_ = -1;
    anyOptions_ = false;
}

void RowsXml::at(int64_t row, int32_t col) {
    if (row != row_) {
        flush();
        row_ = row;
    }
    if (!offsets_.empty() && col <= offsets_.back().first) sorted_ = false;
    offsets_.emplace_back(col, static_cast<uint32_t>(cells_.size()));
    if (static_cast<size_t>(col) >= letters_.size()) letters_.resize(static_cast<size_t>(col) + 1);
    if (letters_[static_cast<size_t>(col)].empty())
        letters_[static_cast<size_t>(col)] = columnLetters(col + 1);
}

void RowsXml::cellStart(int32_t col, int32_t xf, const char* type) {
    cells_.append("<c r=\"");
    cells_.append(letters_[static_cast<size_t>(col)]);
    appendInt(cells_, row_ + 1);
    cells_.push_back('"');
    if (xf) {
        cells_.append(" s=\"");
        appendInt(cells_, xf);
        cells_.push_back('"');
    }
    if (type) {
        cells_.append(" t=\"");
        cells_.append(type);
        cells_.push_back('"');
    }
}

void RowsXml::rowOptions(int64_t row, double height, uint8_t level) {
    if (row != row_) {
        flush();
        row_ = row;
    }
    heightSet_ = true;
    anyOptions_ = true;
    height_ = height;
    level_ = level;
}

void RowsXml::number(int64_t row, int32_t col, double value, int32_t xf) {
    at(row, col);
    cellStart(col, xf, nullptr);
    cells_.append("><v>");
    appendNumber(cells_, value);
    cells_.append("</v></c>");
}

void RowsXml::string(int64_t row, int32_t col, std::string_view text, int32_t xf) {
    text = text.substr(0, std::min(text.size(), text.find('\0')));
    if (text.empty()) {
        if (!xf) return;  // a blank cell without a format is not written
        at(row, col);
        cellStart(col, xf, nullptr);
        cells_.append("/>");
        return;
    }
    at(row, col);
    cellStart(col, xf, "inlineStr");
    const bool preserve = blankEnd(static_cast<unsigned char>(text.front())) ||
                          blankEnd(static_cast<unsigned char>(text.back()));
    cells_.append(preserve ? "><is><t xml:space=\"preserve\">" : "><is><t>");
    appendEscaped(cells_, text);
    cells_.append("</t></is></c>");
}

void RowsXml::boolean(int64_t row, int32_t col, bool value, int32_t xf) {
    at(row, col);
    cellStart(col, xf, "b");
    cells_.append(value ? "><v>1</v></c>" : "><v>0</v></c>");
}

void RowsXml::formula(int64_t row, int32_t col, std::string_view formula, double cached,
                      int32_t xf) {
    if (!formula.empty() && formula.front() == '=') formula.remove_prefix(1);
    at(row, col);
    cellStart(col, xf, nullptr);
    cells_.append("><f>");
    appendEscaped(cells_, formula);
    cells_.append("</f><v>");
    appendNumber(cells_, cached);
    cells_.append("</v></c>");
}

void RowsXml::flush() {
    if (row_ < 0) return;
    const bool hasCells = !offsets_.empty();
    if (hasCells || heightSet_) {
        const double height = heightSet_ ? height_ : defaultHeight_;
        out_.append("<row r=\"");
        appendInt(out_, row_ + 1);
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
        if (!hasCells) {
            out_.append("/>");
        } else {
            out_.push_back('>');
            if (sorted_) {
                out_.append(cells_);
            } else {
                // Column order; of two writes to one cell the later one.
                std::stable_sort(offsets_.begin(), offsets_.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
                for (size_t i = 0; i < offsets_.size(); ++i) {
                    if (i + 1 < offsets_.size() && offsets_[i + 1].first == offsets_[i].first)
                        continue;
                    const uint32_t from = offsets_[i].second;
                    // A cell's text ends where the next one written after it begins.
                    uint32_t to = static_cast<uint32_t>(cells_.size());
                    for (const auto& o : offsets_)
                        if (o.second > from && o.second < to) to = o.second;
                    out_.append(cells_, from, to - from);
                }
            }
            out_.append("</row>");
        }
        lastRow_ = row_;
    }
    cells_.clear();
    offsets_.clear();
    sorted_ = true;
    heightSet_ = false;
    height_ = kDefaultRowHeight;
    level_ = 0;
    row_ = -1;
}

FastRows::FastRows(const FastRowsOptions& options)
    : chunkBytes_(std::max<size_t>(options.chunkBytes, 1)),
      deflate_(options.threads > 0 ? options.threads : defaultWriterThreads(), 6, options.folder) {}

FastRows::~FastRows() = default;

void FastRows::beginSheet(double defaultRowHeight) {
    if (open_) endSheet();
    rows_.reset(defaultRowHeight);
    rows_.out().reserve(chunkBytes_ + 65536);
    deflate_.begin();
    open_ = true;
}

void FastRows::handOver() {
    std::string next = deflate_.push(std::move(rows_.out()));
    next.reserve(chunkBytes_ + 65536);
    rows_.out() = std::move(next);
}

bool FastRows::endSheet() {
    if (!open_) return false;
    rows_.flush();
    if (!rows_.out().empty()) handOver();
    Sheet s;
    s.segment = deflate_.finish();
    s.lastRow = rows_.lastRow();
    sheets_.push_back(s);
    open_ = false;
    return rows_.anyRowOptions();
}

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
