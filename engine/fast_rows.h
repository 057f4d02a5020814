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

    // The text written so far, the current row's start tag and cells included; the caller takes
    // it away in chunks, up to openRow().
    std::string& out() { return out_; }
    // Where the current row begins in out() (its size when no row is open).
    size_t openRow() const { return row_ < 0 ? out_.size() : rowStart_; }
    // Takes the text before the open row; the open row moves to the start of `next`, which
    // becomes out().
    std::string takeWritten(std::string next);
    // The last row written out (0-based), or -1.
    int64_t lastRow() const { return lastRow_; }
    // Whether rowOptions() was called since reset().
    bool anyRowOptions() const { return anyOptions_; }

  private:
    void at(int64_t row, int32_t col);
    void begin(int64_t row);
    void startTag(bool empty);
    void cellStart(int32_t col, int32_t xf, const char* type, size_t typeLength);
    void rebuild();

    // The current row is written straight into out_: its start tag at the first cell (or at
    // flush for a row of options only), its cells as they come. A row whose cells came out of
    // column order, or whose options came after its first cell, is rebuilt at flush.
    std::string out_;
    std::vector<std::pair<int32_t, uint32_t>>
        offsets_;                      // column and start of each cell, from rowStart_
    std::vector<std::string> prefix_;  // per column: <c r="B
    std::vector<std::string> style_;   // per style number:  s="12"
    char digits_[24] = {};             // the current row's number
    size_t digitCount_ = 0;
    size_t rowStart_ = 0, cellsStart_ = 0;
    int64_t row_ = -1;
    bool heightSet_ = false, sorted_ = true, anyOptions_ = false, tagWritten_ = false,
         stale_ = false;
    double height_ = 15, defaultHeight_ = 15;
    uint8_t level_ = 0;
    int64_t lastRow_ = -1;
};

// Whether the installed libxlsxwriter lays out a sheet and writes rows as RowsXml does: a small
// workbook written by both in `folder`, compared byte for byte, once per process. When it is
// not, the runs write through libxlsxwriter alone.
bool fastRowsMatchLibxlsxwriter(const std::string& folder);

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
    std::string spare_;  // the buffer out() becomes at the next hand-over
    size_t chunkBytes_;
    ParallelDeflate deflate_;
    std::vector<Sheet> sheets_;
    bool open_ = false;
};

}  // namespace qel
