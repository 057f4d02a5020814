/*
 * Turns the free text of a report's settings into checked values, in two stages. planSheet() needs
 * only the report: it parses the addresses and grouping keys, makes the sheet name legal and
 * copies the listed columns. resolveColumns() needs that plan and the query's columns, and builds
 * one rule for each result column. Text that cannot be understood raises an error, while a setting
 * that can be replaced or ignored becomes a note in the run's warnings. Columns are 1-based while
 * they are parsed as letters or numbers and 0-based once they are grouping keys.
 */
#include "engine/sheet_plan.h"

#include <algorithm>
#include <cctype>

#include "library/library_error.h"
#include "library/report.h"

namespace qel {

namespace {

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Letters A..XFD to 1-based; 0 when not letters or past the last column.
int32_t lettersToColumn(const std::string& s) {
    // Three letters are enough for the last column, and the limit also keeps the sum below from
    // overflowing.
    if (s.empty() || s.size() > 3) return 0;
    int32_t c = 0;
    for (char ch : s) {
        if (!std::isalpha(static_cast<unsigned char>(ch))) return 0;
        // Base 26 with digits 1 to 26 and no zero: AB is 1 * 26 + 2 = 28, and XFD is 24 * 676 + 6
        // * 26 + 4 = 16384.
        c = c * 26 + (std::toupper(static_cast<unsigned char>(ch)) - 'A' + 1);
    }
    return c <= kMaxSheetColumns ? c : 0;
}

// One grouping key: letters or a 1-based number; 0 when neither.
int32_t keyColumn(const std::string& s) {
    if (s.empty()) return 0;
    if (std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // The highest column, 16384, has five digits; refusing longer text first means std::stoi
        // cannot go out of range.
        if (s.size() > 5) return 0;
        int32_t v = std::stoi(s);
        return v >= 1 && v <= kMaxSheetColumns ? v : 0;
    }
    return lettersToColumn(s);
}

std::string utf8Prefix(const std::string& s, size_t chars) {
    size_t i = 0, n = 0;
    while (i < s.size()) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // Stops only at the lead byte of the character after the last one wanted, so the
            // continuation bytes of the last one are kept.
            if (n == chars) break;
            ++n;
        }
        ++i;
    }
    return s.substr(0, i);
}

const char* sqlTypeName(SqlType t) {
    switch (t) {
        case SqlType::Integer:
            return "integer";
        case SqlType::Float:
            return "float";
        case SqlType::Decimal:
            return "decimal";
        case SqlType::Boolean:
            return "boolean";
        case SqlType::Date:
            return "date";
        case SqlType::DateTime:
            return "date-time";
        case SqlType::Time:
            return "time";
        case SqlType::Text:
            return "text";
        case SqlType::Binary:
            return "binary";
        case SqlType::Unknown:
            break;
    }
    return "";
}

// Types that belong in a Number column by default. Booleans, dates and times count too; Unknown
// does not, so callers test for it separately.
bool numericType(SqlType t) {
    return t == SqlType::Integer || t == SqlType::Float || t == SqlType::Decimal ||
           t == SqlType::Boolean || t == SqlType::Date || t == SqlType::DateTime ||
           t == SqlType::Time;
}

}  // namespace

std::optional<CellRef> parseCellAddress(const std::string& text) {
    std::string s = trim(text);
    size_t i = 0;
    if (i < s.size() && s[i] == '$') ++i;
    size_t letters = i;
    while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
    // With no letters the substring is empty and the column comes back as 0, so a bare number such
    // as "12" is refused here.
    int32_t column = lettersToColumn(s.substr(letters, i - letters));
    if (column == 0) return std::nullopt;
    if (i < s.size() && s[i] == '$') ++i;
    size_t digits = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    // Nothing may follow the digits, and a leading zero rules out both row 0 and forms such as
    // "A01". Seven digits are enough for row 1048576 and keep std::stoll in range.
    if (i != s.size() || i == digits || i - digits > 7 || s[digits] == '0') return std::nullopt;
    int64_t row = std::stoll(s.substr(digits));
    if (row > kMaxSheetRows) return std::nullopt;
    return CellRef{row, column};
}

std::string columnLetters(int32_t column) {
    std::string out;
    while (column > 0) {
        // The 1 taken off makes up for the missing zero digit. For 28: 27 % 26 = 1 gives B, 27 /
        // 26 = 1 is left and gives A in front, so "AB". Zero or less gives an empty string.
        int32_t r = (column - 1) % 26;
        out.insert(out.begin(), static_cast<char>('A' + r));
        column = (column - 1) / 26;
    }
    return out;
}

std::string cellName(int64_t row0, int32_t column0) {
    return columnLetters(column0 + 1) + std::to_string(row0 + 1);
}

std::optional<std::vector<int32_t>> parseGroupColumns(const std::string& text) {
    std::vector<int32_t> keys;
    std::string s = trim(text);
    if (s.empty()) return keys;
    size_t start = 0;
    // The test is <= so that a trailing comma still yields one more, empty part: "A," is refused
    // instead of being read as "A".
    while (start <= s.size()) {
        size_t comma = s.find(',', start);
        std::string part =
            trim(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        size_t colon = part.find(':');
        int32_t first = 0, last = 0;
        if (colon == std::string::npos) {
            first = last = keyColumn(part);
        } else {
            // Each end of a range is read on its own, so letters and numbers may be mixed: "1:C"
            // is the same as "A:C".
            first = keyColumn(trim(part.substr(0, colon)));
            last = keyColumn(trim(part.substr(colon + 1)));
        }
        // A reversed range such as "C:A" is refused, not swapped.
        if (first == 0 || last == 0 || last < first) return std::nullopt;
        for (int32_t c = first; c <= last; ++c) {
            // A column named twice, directly or through overlapping ranges such as "A:C,B", makes
            // the whole text bad.
            if (std::find(keys.begin(), keys.end(), c - 1) != keys.end()) return std::nullopt;
            keys.push_back(c - 1);
            // Checked after every key, so a wide range such as "A:XFD" ends at its eighth column.
            if (static_cast<int32_t>(keys.size()) > kMaxOutlineLevels) return std::nullopt;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return keys;
}

std::string legalSheetName(const std::string& wanted, const std::string& fallback) {
    // The order matters: characters are replaced one for one before the length is measured, and
    // trailing quotes are dropped after the cut to 31, because the cut can bring a quote to the
    // end.
    auto clean = [](std::string s) {
        for (char& c : s)
            if (std::string_view("[]:*?/\\").find(c) != std::string_view::npos ||
                static_cast<unsigned char>(c) < 0x20)
                c = '_';
        s = trim(s);
        while (!s.empty() && s.front() == '\'') s.erase(s.begin());
        s = utf8Prefix(s, 31);
        while (!s.empty() && s.back() == '\'') s.pop_back();
        return trim(s);
    };
    std::string name = clean(wanted);
    if (name.empty()) name = clean(fallback);
    if (name.empty()) name = "Report";
    // Compared in lower case, so "HISTORY" is caught as well. The seven-letter name has room for
    // the underscore.
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "history") name += "_";
    return name;
}

std::string continuationSheetName(const std::string& base, int32_t sheet) {
    if (sheet <= 1) return base;
    std::string suffix = " (" + std::to_string(sheet) + ")";
    // The suffix is plain ASCII, so its bytes equal its characters: " (2)" takes 4 and leaves 27
    // for the base name.
    std::string head = utf8Prefix(base, 31 - suffix.size());
    while (!head.empty() && (head.back() == '\'' || head.back() == ' ')) head.pop_back();
    return head + suffix;
}

// Works through the settings in turn and throws at the first bad one, so notes made before that
// point are already in the warnings. The columns of the returned plan stay empty until
// resolveColumns() fills them.
SheetPlan planSheet(const Report& report, RunWarnings& warnings) {
    const ExcelSettings& xl = *report.ExcelSettings();
    SheetPlan plan;
    plan.reportName = report.Name();
    auto bad = [&](const std::string& what) {
        return libraryError(liberr::kInvalidValue,
                            "The report '" + report.Name() + "' cannot run: " + what + ".");
    };

    plan.sheetName = legalSheetName(xl.SheetName(), report.Name());
    // An empty stored name gives no warning, since taking the report's name is then the normal
    // case.
    if (!xl.SheetName().empty() && plan.sheetName != xl.SheetName())
        warnings.note("sheet-name", "The sheet name '" + xl.SheetName() +
                                        "' is not allowed in Excel; the sheet is called '" +
                                        plan.sheetName + "'.");
    plan.title = xl.ReportTitle();

    const std::string freeze = trim(xl.FreezePanes());
    if (!freeze.empty()) {
        plan.freeze = parseCellAddress(freeze);
        if (!plan.freeze)
            throw bad("FreezePanes '" + xl.FreezePanes() + "' is not a cell such as B2");
    }
    plan.autoFilter = xl.AutoFilter();
    plan.gridLines = xl.GridLines();
    plan.toolTips = xl.ToolTips();

    auto keys = parseGroupColumns(xl.GroupCols());
    if (!keys)
        throw bad("GroupCols '" + xl.GroupCols() +
                  "' names no columns such as C, A,C, 1,3 or A:B (at most 7)");
    plan.groupKeys = *keys;
    plan.groupText = trim(xl.GroupCols());

    plan.fontName = trim(xl.FontName()).empty() ? "Arial" : trim(xl.FontName());
    plan.fontSize = xl.FontSize();
    if (xl.FontSize() < 1 || xl.FontSize() > 409) {
        warnings.note("font-size", "The font size " + std::to_string(xl.FontSize()) +
                                       " is outside 1 to 409; the sheet uses 10.");
        plan.fontSize = 10;
    }

    const ColumnList& list = *xl.Columns();
    // Item() counts from 1, while the stored list is filled from 0 to line up with the result's
    // positions.
    for (int32_t i = 1; i <= list.Count(); ++i) {
        auto c = list.Item(i);
        plan.stored.push_back({c->Name(), c->ColType(), c->Width(), c->Hide(), c->Autosum()});
    }
    plan.hasMacro = !trim(xl.MacroText()).empty();
    if (plan.hasMacro) warnings.note("macro", kMacroWarning);
    return plan;
}

void resolveColumns(SheetPlan& plan, const std::vector<SourceColumn>& result,
                    RunWarnings& warnings) {
    // Comes before the key check, whose cast of the size to int32_t relies on this limit. Both
    // checks throw before the plan's columns are touched.
    if (result.size() > static_cast<size_t>(kMaxSheetColumns))
        throw libraryError(liberr::kRowLimit,
                           "The query of '" + plan.reportName + "' returns " +
                               withSeparators(static_cast<int64_t>(result.size())) +
                               " columns; a sheet holds at most 16,384. Nothing was written.");
    for (int32_t key : plan.groupKeys)
        if (key >= static_cast<int32_t>(result.size()))
            throw libraryError(liberr::kInvalidValue,
                               "The report '" + plan.reportName + "' cannot run: GroupCols '" +
                                   plan.groupText + "' names column " + columnLetters(key + 1) +
                                   ", but the query returns " + std::to_string(result.size()) +
                                   " columns.");
    // Clearing first lets the same plan be resolved again without piling up rules.
    plan.columns.clear();
    for (size_t i = 0; i < result.size(); ++i) {
        ColumnRule rule;
        rule.sqlLabel = result[i].label;
        rule.sqlType = result[i].type;
        rule.scale = result[i].scale;
        if (i < plan.stored.size()) {
            const auto& s = plan.stored[i];
            // A listed column with no name takes the query's label as its header.
            rule.header = s.name.empty() ? result[i].label : s.name;
            rule.text = s.type == "Text";
            rule.width = s.width <= 0 ? 0 : std::min(s.width, 255);
            rule.hidden = s.hide;
            rule.autosum = s.autosum;
            // A Text column has no numbers to add up, so its total is switched off and noted, and
            // the run goes on.
            if (rule.autosum && rule.text) {
                rule.autosum = false;
                warnings.note("autosum-text",
                              "Autosum on the Text column '" + rule.header + "' is ignored.");
            }
        } else {
            rule.header = result[i].label;
            // An unlisted column follows its SQL type: Text and Binary become text columns, the
            // numeric types number columns. Unknown sets byKind instead, which leaves the choice
            // to each value.
            rule.text = !numericType(result[i].type) && result[i].type != SqlType::Unknown;
            rule.byKind = result[i].type == SqlType::Unknown;
        }
        plan.columns.push_back(std::move(rule));
    }
    // A report that lists no columns at all leaves everything to the defaults on purpose, so only
    // a partly listed result is noted. With 3 listed and 5 returned, the note names column D.
    if (!plan.stored.empty() && result.size() > plan.stored.size())
        warnings.note("columns-extra",
                      "The query returns " + std::to_string(result.size()) +
                          " columns and the report lists " + std::to_string(plan.stored.size()) +
                          "; the columns from " +
                          columnLetters(static_cast<int32_t>(plan.stored.size()) + 1) +
                          " on use the defaults.");
    if (result.size() < plan.stored.size())
        warnings.note("columns-surplus", "The report lists " + std::to_string(plan.stored.size()) +
                                             " columns and the query returns " +
                                             std::to_string(result.size()) + "; the last " +
                                             std::to_string(plan.stored.size() - result.size()) +
                                             " listed columns are ignored.");
}

std::string columnTip(const ColumnRule& rule, int64_t totalsRow) {
    std::string text = rule.text ? "Text column" : "Number column";
    if (totalsRow > 0) text += ", totalled in row " + std::to_string(totalsRow);
    if (rule.hidden) text += ", hidden";
    const bool otherLabel = !rule.sqlLabel.empty() && rule.sqlLabel != rule.header;
    // Equal flags mean a mismatch: a text column over a numeric SQL type, or a number column over
    // a type that is not numeric.
    const bool otherType =
        rule.sqlType != SqlType::Unknown && rule.text == numericType(rule.sqlType);
    // A "Amount" number column over a decimal labelled "amt" ends in "; in SQL amt (decimal)". The
    // type is left out when its name is empty, as for Unknown.
    if (otherLabel || otherType) {
        text += "; in SQL " + rule.sqlLabel;
        if (*sqlTypeName(rule.sqlType)) text += std::string(" (") + sqlTypeName(rule.sqlType) + ")";
    }
    return text;
}

// Characters in UTF-8 text (continuation bytes not counted).
size_t displayLength(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace qel
