#pragma once
// A report's sheet settings resolved once, before any row: the sheet's legal name, the frozen
// cell, the grouping keys, the font, and one rule per result column (header, Text or Number,
// width, hidden, totalled). The writer then only looks things up.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/row_source.h"
#include "engine/run_warnings.h"

namespace qel {

class Report;

// Excel's limits.
inline constexpr int64_t kMaxSheetRows = 1048576;
inline constexpr int32_t kMaxSheetColumns = 16384;
inline constexpr size_t kMaxCellChars = 32767;  // UTF-16 units
inline constexpr int32_t kMaxOutlineLevels = 7;

struct CellRef {
    int64_t row = 0;     // 1-based
    int32_t column = 0;  // 1-based
};

// "A2", "b2", "$C$3" and the like; nothing for any other text.
std::optional<CellRef> parseCellAddress(const std::string& text);
// 1 -> "A", 27 -> "AA".
std::string columnLetters(int32_t column);
// "J1044" from 0-based row and column.
std::string cellName(int64_t row0, int32_t column0);

// The grouping keys as 0-based column indexes in the order written: "C", "A,C", "1,3", "A:B".
// Nothing for bad text (an empty text gives an empty list).
std::optional<std::vector<int32_t>> parseGroupColumns(const std::string& text);

// The name Excel accepts for a sheet: []:*?/\ become _, no leading or trailing ', at most 31
// characters, not "History"; empty: the fallback, then "Report".
std::string legalSheetName(const std::string& wanted, const std::string& fallback);
// "Name (2)" for the second sheet, shortened so that it stays within 31 characters.
std::string continuationSheetName(const std::string& base, int32_t sheet);

struct ColumnRule {
    std::string header;
    bool text = false;  // "Text": every value as its exact text
    // A result column of no known type without a listed column: numbers as numbers, any other
    // value as its exact text.
    bool byKind = false;
    int32_t width = 0;  // character units; 0: fit to the content
    bool hidden = false;
    bool autosum = false;
    std::string sqlLabel;
    SqlType sqlType = SqlType::Unknown;
    int32_t scale = -1;
};

struct SheetPlan {
    std::string reportName;
    std::string sheetName;  // legal
    std::string title;
    std::optional<CellRef> freeze;  // nothing: no frozen panes
    bool autoFilter = false;
    bool gridLines = false;
    bool toolTips = false;
    std::vector<int32_t> groupKeys;  // 0-based result columns
    std::string groupText;           // as stored, for messages
    std::string fontName = "Arial";
    double fontSize = 10;
    std::vector<ColumnRule> columns;  // one per result column once resolved
    // The stored column list, before it meets the result.
    struct StoredColumn {
        std::string name, type;
        int32_t width = 0;
        bool hide = false, autosum = false;
    };
    std::vector<StoredColumn> stored;
    bool hasMacro = false;
};

// The header's input message: "Text column" or "Number column", the totals row (0: none),
// "hidden", and the SQL label and type where they differ from the sheet's.
std::string columnTip(const ColumnRule& rule, int64_t totalsRow);
// Characters of UTF-8 text, as a width counts them.
size_t displayLength(std::string_view text);

inline constexpr const char* kMacroWarning = "This report has a macro; macros are not run here.";

// Checks and resolves the stored settings without connecting. Bad FreezePanes or GroupCols text
// raises kInvalidValue naming the report; a changed sheet name, a font size out of range and a
// macro are warnings.
SheetPlan planSheet(const Report& report, RunWarnings& warnings);

// Matches the stored columns with the query's result by position. Raises kRowLimit past 16,384
// result columns and kInvalidValue when a grouping key names no result column.
void resolveColumns(SheetPlan& plan, const std::vector<SourceColumn>& result,
                    RunWarnings& warnings);

}  // namespace qel
