// The Excel Sheet tab: the output sheet's settings and the column grid.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/modMain.h"
#include "docprop/docprop.h"

namespace qel {

namespace {

// The grid's header: "|" between columns, the alignment mark first, and the blanks after each
// title giving the column its initial width.
const std::string kGridHeader =
    "    |"
    "<Name                                       |"
    "<Type             |"
    ">Width            |"
    "^Hide        |"
    "^Autosum     ";

// Grid columns.
constexpr int kColName = 1, kColType = 2, kColWidth = 3, kColHide = 4, kColAutosum = 5;

// A whole number, a half to even, from NumberToText's point form.
double pointNumber(const std::string& text) {
    std::optional<double> v = RegionalSettings::unitedStates().parseNumber(text);
    if (!v) throw Error::standard(err::kTypeMismatch);
    return roundHalfEven(*v);
}

// A width cell's text as a 32-bit width. The text is read in the person's regional form, as
// the grid shows it, then through NumberToText's point form; reading that form in the regional
// settings instead would take "12.5" (from "12,5" under a comma setting) for 125. Decimals are
// rounded half to even; a width below 0 or beyond 32 bits is refused.
int32_t columnWidth(const Runtime& rt, int row, const std::string& text) {
    auto fault = [&](int32_t number, const std::string& why) {
        return Error(number, "The width '" + text + "' in row " + std::to_string(row) + " " + why,
                     "QELDocProp");
    };
    std::optional<double> typed = rt.regional().parseNumber(text);
    if (!typed) throw fault(err::kTypeMismatch, "is not a number.");
    double value = 0;
    try {
        value = pointNumber(NumberToText(rt, Variant(text)));
    } catch (const Error& e) {
        if (e.Number() != err::kOverflow) throw;
        value = std::copysign(std::numeric_limits<double>::infinity(), *typed);
    }
    if (value < 0) throw fault(err::kInvalidProperty, "is negative; a width is 0 or more.");
    if (value > std::numeric_limits<int32_t>::max())
        throw fault(err::kOverflow, "is too large; a width is at most 2147483647.");
    return static_cast<int32_t>(value);
}

// The numeric box's value as a 16-bit font size, rounded half to even (10.5 gives 10).
int16_t fontSize(const Runtime& rt, double size) {
    if (std::isnan(size)) throw Error(err::kTypeMismatch, "The font size is not a number.");
    auto fault = [&](int32_t number, const std::string& why) {
        return Error(number, "The font size " + Variant(size).toString(rt.regional()) + " " + why,
                     "QELDocProp");
    };
    double rounded = roundHalfEven(size);
    if (rounded < 0) throw fault(err::kInvalidProperty, "is negative; a font size is 0 or more.");
    if (rounded > std::numeric_limits<int16_t>::max())
        throw fault(err::kOverflow, "is too large; a font size is at most 32767.");
    return static_cast<int16_t>(rounded);
}

}  // namespace

void DocProp::ResetGrid() {
    grdCols.setRows(2);
    grdCols.setCols(6);
    grdCols.setEditStyle(2);
    grdCols.setFormatString(kGridHeader);
    // The person types and reads widths in their own regional form.
    grdCols.setRegional(rt_.regional());
}

void DocProp::LoadExcelTab(int32_t /*IdReport*/) {
    grdCols.setRows(2);
    grdCols.setAllowDeleteRows(true);
    grdCols.setShowCheckMessage(true);

    using E = Grid::Editor;
    grdCols.colEditor(kColName, {.kind = E::Text, .decimals = 2, .required = 2});
    grdCols.colEditor(kColType, {.kind = E::List, .decimals = 2, .required = 2});
    grdCols.colEditor(kColWidth, {.kind = E::Number, .decimals = 0, .required = 2});
    grdCols.colEditor(kColHide, {.kind = E::Check, .decimals = 2, .required = 2});
    grdCols.colEditor(kColAutosum, {.kind = E::Check, .decimals = 2, .required = 2});
    grdCols.colList(kColType, {"1#$#Text", "2#$#Number"});

    txtFreezePanes.setText(qelReport_->ExcelSettings()->FreezePanes());
    txtGroupCols.setText(qelReport_->ExcelSettings()->GroupCols());
    txtFontName.setText(qelReport_->ExcelSettings()->FontName());
    txtFontSize.setValue(static_cast<double>(qelReport_->ExcelSettings()->FontSize()));
    chkAutoFilter.setValue(qelReport_->ExcelSettings()->AutoFilter() ? 1 : 0);
    chkGridLines.setValue(qelReport_->ExcelSettings()->GridLines() ? 1 : 0);
    chkToolTips.setValue(qelReport_->ExcelSettings()->ToolTips() ? 1 : 0);
    txtSheetName.setText(qelReport_->ExcelSettings()->SheetName());
    txtRepTitle.setText(qelReport_->ExcelSettings()->ReportTitle());

    const int32_t n = qelReport_->ExcelSettings()->Columns()->Count();
    for (int32_t i = 1; i <= n; ++i) {
        std::shared_ptr<Column> c = qelReport_->ExcelSettings()->Columns()->Item(i);
        int row = i;
        grdCols.addRow(
            row, true,
            {Variant("    "), Variant(c->Name()), Variant(int32_t{c->ColType() == "Text" ? 1 : 2}),
             Variant(c->Width()), Variant(int32_t{c->Hide() ? 1 : 0}),
             Variant(int32_t{c->Autosum() ? 1 : 0})});
    }
}

bool DocProp::SaveExcelTab(Report& work) {
    // The grid tells the person what is wrong with its rows; the save only stops.
    std::vector<std::string> problems;
    if (!grdCols.validateRows(problems)) return false;

    work.ExcelSettings()->setColumns(SelfRef<ColumnList>::blank(app()));
    const int m = grdCols.rows() - 2;
    for (int i = 1; i <= m; ++i) {
        std::string name = grdCols.cellText(i, kColName);
        std::string type = grdCols.cellText(i, kColType);
        std::string widthText = grdCols.cellText(i, kColWidth);
        Variant hide = grdCols.cellValue(i, kColHide);
        Variant autosum = grdCols.cellValue(i, kColAutosum);
        int32_t width = columnWidth(rt_, i, widthText);
        work.ExcelSettings()->Columns()->Add(name, type, width, hide == Variant(int32_t{1}),
                                             autosum == Variant(int32_t{1}), "");
    }

    work.ExcelSettings()->setAutoFilter(chkAutoFilter.value() == 1);
    work.ExcelSettings()->setToolTips(chkToolTips.value() == 1);
    work.ExcelSettings()->setGridLines(chkGridLines.value() == 1);
    work.ExcelSettings()->setFontSize(fontSize(rt_, txtFontSize.value()));
    work.ExcelSettings()->setFontName(txtFontName.text());
    work.ExcelSettings()->setFreezePanes(txtFreezePanes.text());
    work.ExcelSettings()->setGroupCols(txtGroupCols.text());
    work.ExcelSettings()->setSheetName(txtSheetName.text());
    work.ExcelSettings()->setReportTitle(txtRepTitle.text());
    return true;
}

}  // namespace qel
