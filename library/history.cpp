/*
 * Compares two stored states of a report and turns the differences into entries a person can read,
 * then shortens such a list to one line. changedFields appends its entries in a fixed order,
 * through compare where the shown values decide, and directly where they can hide a difference or
 * need a special label. changeSummary knows column entries only by their "Column " label and the
 * number after it, so the wording of those labels is a contract between the two functions.
 */
#include "library/history.h"

#include <algorithm>
#include <set>

#include "library/connection_string.h"

namespace qel {

namespace {

std::string yesNo(bool v) { return v ? "Yes" : "No"; }

void compare(std::vector<FieldChange>& out, const char* field, const std::string& before,
             const std::string& after) {
    if (before != after) out.push_back({field, before, after});
}

// A long text (SQL, macro) is named with its size; the diff shows what changed in it.
std::string linesOf(const std::string& text) {
    // Counts newlines, plus one for a last line without its own: "a\nb" and "a\nb\n" both give 2,
    // and an empty text gives 0.
    const auto lines =
        std::count(text.begin(), text.end(), '\n') + (!text.empty() && text.back() != '\n' ? 1 : 0);
    return std::to_string(lines) + (lines == 1 ? " line" : " lines");
}

std::string columnText(const ColumnRecord& c) {
    return c.name + " (" + c.colType + ", width " + std::to_string(c.width) +
           (c.hide ? ", hidden" : "") + (c.autosum ? ", Autosum" : "") + ")";
}

}  // namespace

std::vector<FieldChange> changedFields(const ReportRecord& before, const ReportRecord& after) {
    std::vector<FieldChange> out;
    compare(out, "Name", before.name, after.name);
    compare(out, "Description", before.description, after.description);
    compare(out, "File path", before.filePath, after.filePath);
    compare(out, "Version", before.version, after.version);
    compare(out, "Delete existing sheets", yesNo(before.deleteExistingSheets != 0),
            yesNo(after.deleteExistingSheets != 0));

    // Stands in for a missing data part, so b and a can be bound without a null check at each use.
    static const DataSettingsRecord kNone;
    const DataSettingsRecord& b = before.data ? *before.data : kNone;
    const DataSettingsRecord& a = after.data ? *after.data : kNone;
    // The full texts decide, but only line counts are kept, so an edit within a line can read "3
    // lines" on both sides. Through compare, such an edit would be lost.
    if (b.sqlString != a.sqlString || b.hasQuery != a.hasQuery)
        out.push_back({"SQL", b.hasQuery ? linesOf(b.sqlString) : "none",
                       a.hasQuery ? linesOf(a.sqlString) : "none"});
    compare(out, "Data source", b.hasDataSource ? b.dataSource.name : "",
            a.hasDataSource ? a.dataSource.name : "");
    // Both sides are redacted before the comparison, so only redacted text enters the list, and
    // equal redacted forms give no entry.
    compare(
        out, "Connection string",
        b.hasDataSource ? ConnectionString::Parse(b.dataSource.connectionString).Redacted() : "",
        a.hasDataSource ? ConnectionString::Parse(a.dataSource.connectionString).Redacted() : "");
    compare(out, "Data source description", b.hasDataSource ? b.dataSource.description : "",
            a.hasDataSource ? a.dataSource.description : "");

    const ExcelRecord& xb = before.excel;
    const ExcelRecord& xa = after.excel;
    compare(out, "Report title", xb.reportTitle, xa.reportTitle);
    compare(out, "Sheet name", xb.sheetName, xa.sheetName);
    compare(out, "Font", xb.fontName, xa.fontName);
    compare(out, "Font size", std::to_string(xb.fontSize), std::to_string(xa.fontSize));
    compare(out, "Grid lines", yesNo(xb.gridLines), yesNo(xa.gridLines));
    compare(out, "Tool tips", yesNo(xb.toolTips), yesNo(xa.toolTips));
    compare(out, "AutoFilter", yesNo(xb.autoFilter), yesNo(xa.autoFilter));
    compare(out, "Freeze panes", xb.freezePanes, xa.freezePanes);
    compare(out, "Group columns", xb.groupCols, xa.groupCols);

    // Columns are paired by position, not by name. Going from A, B, C to B, C reports new names
    // for columns 1 and 2 and the removal of column 3.
    const size_t common = std::min(before.columns.size(), after.columns.size());
    for (size_t i = 0; i < common; ++i) {
        const ColumnRecord& cb = before.columns[i];
        const ColumnRecord& ca = after.columns[i];
        const std::string n = "Column " + std::to_string(i + 1) + ": ";
        if (cb.name != ca.name) out.push_back({n + "name", cb.name, ca.name});
        if (cb.colType != ca.colType) out.push_back({n + "type", cb.colType, ca.colType});
        if (cb.width != ca.width)
            out.push_back({n + "width", std::to_string(cb.width), std::to_string(ca.width)});
        if (cb.hide != ca.hide) out.push_back({n + "hidden", yesNo(cb.hide), yesNo(ca.hide)});
        if (cb.autosum != ca.autosum)
            out.push_back({n + "Autosum", yesNo(cb.autosum), yesNo(ca.autosum)});
    }
    // At most one of these two loops runs, since common equals the shorter list's size. An empty
    // "after" marks a removed column, an empty "before" an added one.
    for (size_t i = common; i < before.columns.size(); ++i)
        out.push_back({"Column " + std::to_string(i + 1), columnText(before.columns[i]), ""});
    for (size_t i = common; i < after.columns.size(); ++i)
        out.push_back({"Column " + std::to_string(i + 1), "", columnText(after.columns[i])});

    if (xb.macroText != xa.macroText)
        out.push_back({"Macro text", linesOf(xb.macroText), linesOf(xa.macroText)});
    return out;
}

std::string changeSummary(const std::vector<FieldChange>& changes) {
    if (changes.empty()) return "no change";
    std::string out;
    std::set<size_t> columns;
    bool columnsNamed = false;
    for (const FieldChange& c : changes) {
        if (c.field.rfind("Column ", 0) == 0) {
            // stoul stops at the first character that is no digit, so "Column 3: width" and
            // "Column 3" both give 3 and the set counts that column once. A label with no number
            // after "Column " would make it throw.
            columns.insert(std::stoul(c.field.substr(7)));
            if (!columnsNamed) {
                columnsNamed = true;
                out += out.empty() ? "" : ", ";
                // Holds the place of the first column entry, because the count is known only after
                // the loop. Name, two changes to column 1, one to column 4 and the macro text
                // become "Name, 2 columns, Macro text".
                out += "@columns@";
            }
            continue;
        }
        out += (out.empty() ? "" : ", ") + c.field;
    }
    if (columnsNamed) {
        const std::string n =
            std::to_string(columns.size()) + (columns.size() == 1 ? " column" : " columns");
        // 9 is the length of the placeholder; the two must change together.
        out.replace(out.find("@columns@"), 9, n);
    }
    return out;
}

}  // namespace qel
