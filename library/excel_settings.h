#pragma once
// A report's output sheet: its settings, its macro text and its list of columns. Plain values;
// they are stored by the report's Save.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace qel {

class Column {
  public:
    const std::string& Name() const { return name_; }
    void setName(std::string v) { name_ = std::move(v); }
    // The type word; "Text" marks a text column, any other word a number column.
    const std::string& ColType() const { return colType_; }
    void setColType(std::string v) { colType_ = std::move(v); }
    int32_t Width() const { return width_; }
    void setWidth(int32_t v) { width_ = v; }
    bool Hide() const { return hide_; }
    void setHide(bool v) { hide_ = v; }
    bool Autosum() const { return autosum_; }
    void setAutosum(bool v) { autosum_ = v; }

  private:
    std::string name_;
    std::string colType_;
    int32_t width_ = 0;
    bool hide_ = false;
    bool autosum_ = false;
};

// Columns in their order, counted from 1. A key given to Add finds the column again in this list
// only; keys are not stored with the report.
class ColumnList {
  public:
    std::shared_ptr<Column> Add(const std::string& name, const std::string& colType, int32_t width,
                                bool hide, bool autosum, const std::string& key = "");
    // 1-based; out of range raises error 9. An absent key raises error 5.
    std::shared_ptr<Column> Item(int32_t index) const;
    std::shared_ptr<Column> Item(const std::string& key) const;
    int32_t Count() const { return static_cast<int32_t>(columns_.size()); }

  private:
    std::vector<std::shared_ptr<Column>> columns_;
    std::unordered_map<std::string, std::shared_ptr<Column>> byKey_;
};

class ExcelSettings {
  public:
    ExcelSettings() : columns_(std::make_shared<ColumnList>()) {}

    const std::string& MacroText() const { return macroText_; }
    void setMacroText(std::string v) { macroText_ = std::move(v); }
    const std::string& ReportTitle() const { return reportTitle_; }
    void setReportTitle(std::string v) { reportTitle_ = std::move(v); }
    const std::string& SheetName() const { return sheetName_; }
    void setSheetName(std::string v) { sheetName_ = std::move(v); }
    const std::string& FontName() const { return fontName_; }
    void setFontName(std::string v) { fontName_ = std::move(v); }
    int16_t FontSize() const { return fontSize_; }
    void setFontSize(int16_t v) { fontSize_ = v; }
    bool GridLines() const { return gridLines_; }
    void setGridLines(bool v) { gridLines_ = v; }
    bool ToolTips() const { return toolTips_; }
    void setToolTips(bool v) { toolTips_ = v; }
    bool AutoFilter() const { return autoFilter_; }
    void setAutoFilter(bool v) { autoFilter_ = v; }
    const std::string& FreezePanes() const { return freezePanes_; }
    void setFreezePanes(std::string v) { freezePanes_ = std::move(v); }
    const std::string& GroupCols() const { return groupCols_; }
    void setGroupCols(std::string v) { groupCols_ = std::move(v); }
    // Never nothing: setting nothing gives an empty list.
    const std::shared_ptr<ColumnList>& Columns() const { return columns_; }
    void setColumns(std::shared_ptr<ColumnList> v) {
        columns_ = v ? std::move(v) : std::make_shared<ColumnList>();
    }

  private:
    std::string macroText_;
    std::string reportTitle_;
    std::string sheetName_;
    std::string fontName_ = "Arial";
    int16_t fontSize_ = 10;
    bool gridLines_ = false;
    bool toolTips_ = false;
    bool autoFilter_ = false;
    std::string freezePanes_;
    std::string groupCols_;
    std::shared_ptr<ColumnList> columns_;
};

}  // namespace qel
