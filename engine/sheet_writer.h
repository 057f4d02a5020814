#pragma once
// The libxlsxwriter sink of a run: rows in, a workbook out. It writes in constant-memory mode
// (each row goes to disk once the next one starts), so every row-based call happens in row
// order: group summaries as the keys change, the filter right after the last data row, then
// the totals; widths, column formats, tooltips and names come at the end, when they are known.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/row_source.h"
#include "engine/run_warnings.h"
#include "engine/sheet_plan.h"

namespace qel {

struct WriterOptions {
    int64_t rowsPerSheet = kMaxSheetRows;  // header, group summaries and totals included
    int32_t maxSheets = 16;
    bool continueOnNewSheet = true;  // false: more rows than one sheet holds is an error
    bool strict = false;             // cut, mistyped and invalid values are errors
    std::string tmpDir;              // libxlsxwriter's temporary files; empty: the system's
    // The data rows formatted by us and deflated on `threads` threads (0: the smaller of 8 and
    // the cores less one), spliced into libxlsxwriter's package; false: libxlsxwriter writes
    // every row (the plain path).
    bool fastRows = true;
    int threads = 0;
    size_t chunkBytes = 1 << 20;  // text per deflate chunk
    // Cell formats 0 to N-1 are left to a template the workbook is merged into afterwards, so
    // that the sheets' style numbers are already the merged workbook's.
    int32_t reservedFormats = 0;
    bool tabsUnselected = false;  // no tab selected, as the template's selection stays
    bool date1904 = false;        // dates count from 1904, as in the template
};

class SheetWriter {
  public:
    // Starts the workbook that close() writes at `path`; `plan` must have its columns resolved.
    SheetWriter(const std::string& path, const SheetPlan& plan, const WriterOptions& options,
                RunWarnings& warnings);
    ~SheetWriter();
    SheetWriter(const SheetWriter&) = delete;
    SheetWriter& operator=(const SheetWriter&) = delete;

    // Writes the batch's rows. Raises kRowLimit when the rows do not fit, kInvalidValue for a
    // value a strict run refuses, kWorkbookWrite when libxlsxwriter refuses.
    void write(const RowBatch& batch);
    // Closes open groups, writes filter, totals, widths and names, and packages the file.
    void close();
    // Drops everything without writing the file (after a failure or cancel).
    void discard();

    // Data rows written so far, and sheets begun.
    int64_t rows() const;
    int32_t sheets() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qel
