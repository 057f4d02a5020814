#pragma once
// A report's output sheet: its settings, its macro text and its list of columns. Plain values
// kept as their stored records; they are stored by the report's Save.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/records.h"

namespace qel {

class Column {
  public:
    Column() = default;
    explicit Column(ColumnRecord rec) : rec_(std::move(rec)) {}

    const std::string& Name() const { return rec_.name; }
    void setName(std::string v) { rec_.name = std::move(v); }
    // The type word; "Text" marks a text column, any other word a number column.
    const std::string& ColType() const { return rec_.colType; }
    void setColType(std::string v) { rec_.colType = std::move(v); }
    int32_t Width() const { return rec_.width; }
    void setWidth(int32_t v) { rec_.width = v; }
    bool Hide() const { return rec_.hide; }
    void setHide(bool v) { rec_.hide = v; }
    bool Autosum() const { return rec_.autosum; }
    void setAutosum(bool v) { rec_.autosum = v; }

    const ColumnRecord& record() const { return rec_; }

  private:
    ColumnRecord rec_;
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
    // The settings as stored, without the columns (the report gives those to Columns()).
    explicit ExcelSettings(ExcelRecord rec)
        : rec_(std::move(rec)), columns_(std::make_shared<ColumnList>()) {}

    const std::string& MacroText() const { return rec_.macroText; }
    void setMacroText(std::string v) { rec_.macroText = std::move(v); }
    const std::string& ReportTitle() const { return rec_.reportTitle; }
    void setReportTitle(std::string v) { rec_.reportTitle = std::move(v); }
    const std::string& SheetName() const { return rec_.sheetName; }
    void setSheetName(std::string v) { rec_.sheetName = std::move(v); }
    const std::string& FontName() const { return rec_.fontName; }
    void setFontName(std::string v) { rec_.fontName = std::move(v); }
    int16_t FontSize() const { return rec_.fontSize; }
    void setFontSize(int16_t v) { rec_.fontSize = v; }
    bool GridLines() const { return rec_.gridLines; }
    void setGridLines(bool v) { rec_.gridLines = v; }
    bool ToolTips() const { return rec_.toolTips; }
    void setToolTips(bool v) { rec_.toolTips = v; }
    bool AutoFilter() const { return rec_.autoFilter; }
    void setAutoFilter(bool v) { rec_.autoFilter = v; }
    const std::string& FreezePanes() const { return rec_.freezePanes; }
    void setFreezePanes(std::string v) { rec_.freezePanes = std::move(v); }
    const std::string& GroupCols() const { return rec_.groupCols; }
    void setGroupCols(std::string v) { rec_.groupCols = std::move(v); }
    // Never nothing: setting nothing gives an empty list.
    const std::shared_ptr<ColumnList>& Columns() const { return columns_; }
    void setColumns(std::shared_ptr<ColumnList> v) {
        columns_ = v ? std::move(v) : std::make_shared<ColumnList>();
    }

    const ExcelRecord& record() const { return rec_; }

  private:
    ExcelRecord rec_;
    std::shared_ptr<ColumnList> columns_;
};

}  // namespace qel
