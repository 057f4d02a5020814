#pragma once
// The data rows of a sheet written by us instead of libxlsxwriter: the same <row> and <c> text
// that libxlsxwriter's constant-memory mode writes, byte for byte (numbers as %.16g, inline
// strings with &<> escaped, control characters as _xHHHH_, xml:space="preserve" for blanks at
// either end, row heights and outline levels), formatted without an allocation per cell and
// deflated on several threads. libxlsxwriter still writes the header row, the totals and all
// the rest of the package; close() splices the rows into its sheets.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/parallel_deflate.h"

namespace qel {

// The <row> elements of one sheet, row after row as libxlsxwriter's constant-memory mode keeps
// them: a row is written out when a later row begins (or at flush), with its cells in column
// order (a later write to the same cell replaces the earlier one); a row without cells or
// settings is not written at all.
class RowsXml {
  public:
    // `defaultRowHeight` is the sheet's (libxlsxwriter's default_row_height).
    void reset(double defaultRowHeight);

    // Row settings as worksheet_set_row_opt sets them (height, outline level).
    void rowOptions(int64_t row, double height, uint8_t level);
    void number(int64_t row, int32_t col, double value, int32_t xf);
    // `text` as worksheet_write_string takes it: NUL-terminated there, so it ends at a NUL.
    void string(int64_t row, int32_t col, std::string_view text, int32_t xf);
    void boolean(int64_t row, int32_t col, bool value, int32_t xf);
    // `formula` with or without its leading '='.
    void formula(int64_t row, int32_t col, std::string_view formula, double cached, int32_t xf);

    // Writes the current row out.
    void flush();

    // The text written out so far; the caller takes it away in chunks.
    std::string& out() { return out_; }
    // The last row written out (0-based), or -1.
    int64_t lastRow() const { return lastRow_; }
    // Whether rowOptions() was called since reset().
    bool anyRowOptions() const { return anyOptions_; }

  private:
    void at(int64_t row, int32_t col);
    void cellStart(int32_t col, int32_t xf, const char* type);

    std::string out_;
    std::string cells_;                                  // the current row's cells
    std::vector<std::pair<int32_t, uint32_t>> offsets_;  // column and start of each cell
    std::vector<std::string> letters_;                   // column names, made as met
    int64_t row_ = -1;
    bool heightSet_ = false, sorted_ = true, anyOptions_ = false;
    double height_ = 15, defaultHeight_ = 15;
    uint8_t level_ = 0;
    int64_t lastRow_ = -1;
};

struct FastRowsOptions {
    int threads = 0;              // 0: defaultWriterThreads()
    size_t chunkBytes = 1 << 20;  // text per deflate chunk
    std::string folder;           // for the compressed rows
};

// The data rows of every sheet of a workbook: formatted into chunks, deflated by a pool, kept
// (compressed) in a file, and spliced into libxlsxwriter's package at the end.
class FastRows {
  public:
    explicit FastRows(const FastRowsOptions& options);
    ~FastRows();

    // Begins the rows of the next sheet.
    void beginSheet(double defaultRowHeight);
    RowsXml& rows() { return rows_; }
    // Hands over a chunk when enough text is there; call after each row.
    void maybeHandOver() {
        if (rows_.out().size() >= chunkBytes_) handOver();
    }
    // Ends the current sheet's rows; true when any of them had row options.
    bool endSheet();

    // Puts each sheet's rows into the package written by libxlsxwriter at `path` (sheet n is
    // xl/worksheets/sheet<n>.xml). Raises kWorkbookWrite.
    void splice(const std::string& path);

    int threads() const;

  private:
    void handOver();

    struct Sheet {
        DeflatedSegment segment;
        int64_t lastRow = -1;
    };
    RowsXml rows_;
    size_t chunkBytes_;
    ParallelDeflate deflate_;
    std::vector<Sheet> sheets_;
    bool open_ = false;
};

}  // namespace qel
