#pragma once
// Fills a report's template: the workbook the run wrote is merged into the template's package,
// package in, package out, the template itself only read.
//
// The output keeps every part of the template (styles, theme, document properties, defined
// names, charts, pivot tables, the macro project) except the sheets the report replaces:
// all of them with DeleteExistingSheets, else the sheet of the report's name and its
// continuation sheets, whose places the report's sheets take (appended when there are none).
// The parts those sheets alone used go with them, and so does the calculation chain.
//
// The run's sheets are copied as the writer packed them, never unpacked: the merge costs in
// proportion to the template. Their style numbers stay right because the writer keeps the
// template's cell formats' numbers free (reservedFormats()), and the merge appends the run's
// formats after the template's own in the template's styles. The small parts are rewritten as
// streams: the workbook (sheets, names, ReportData, recalculation on load, the active sheet),
// its relationships, the content types, styles, the properties, and the pivot caches (refreshed
// on load). Every other part, the template's kept sheets included, is copied as it is packed.
#include <cstdint>
#include <memory>
#include <string>

namespace qel {

struct MergeSettings {
    std::string sheetName;  // the report's first sheet; continuation sheets follow its pattern
    bool deleteExistingSheets = false;
    int32_t maxSheets = 16;
    std::string title;  // the workbook's Title; empty: the template's stays
};

class TemplateMerge {
  public:
    // Reads and checks the template; a bad one raises kTemplate naming the file (no zip, an
    // old .xls, an encrypted workbook, a zip bomb, foreign or unsafe entry names, broken XML).
    TemplateMerge(const std::string& templatePath, const MergeSettings& settings);
    ~TemplateMerge();
    TemplateMerge(const TemplateMerge&) = delete;
    TemplateMerge& operator=(const TemplateMerge&) = delete;

    // The cell formats the run's workbook must leave to the template (numbers 0 to N-1).
    int32_t reservedFormats() const;
    // The template counts dates from 1904.
    bool date1904() const;
    // The template keeps a macro project, so the output is an .xlsm workbook.
    bool macroEnabled() const;
    // The template's active sheet is one the report replaces, so the report's first sheet is the
    // active, selected one; else the template's stays so and the report's tabs are unselected.
    bool reportSheetActive() const;

    // Writes the merged workbook at `outputPath` from the run's workbook at `generatedPath`;
    // `macroName`: it will be named .xlsm, so it is a macro-enabled workbook even without
    // macros. Raises kWorkbookWrite (kTemplate for what the template lacks).
    void write(const std::string& generatedPath, const std::string& outputPath,
               bool macroName = false);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qel
