#pragma once
// Puts rows deflated elsewhere into a package libxlsxwriter wrote: its sheet part is cut right
// after the header row (the first </row> in <sheetData>), <dimension> is widened to the rows
// put in, and the part becomes the deflated head + the rows' segment + the deflated rest, one
// raw deflate stream whose CRC is combined from the three. libzip copies that entry as it is
// and every other entry unchanged, into a new file renamed over the package.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/parallel_deflate.h"

namespace qel {

struct SplicedSheet {
    std::string part;         // "xl/worksheets/sheet1.xml"
    DeflatedSegment segment;  // the rows after the header row, in `fd`
    int64_t lastRow = -1;     // the last row in the segment (0-based), -1 for none
};

// Raises kWorkbookWrite when the package cannot be read or written, or a sheet part is not laid
// out as expected.
void spliceSheets(const std::string& path, const std::vector<SplicedSheet>& sheets, int fd);

// The text of one part of a package; false when it cannot be read.
bool readPackagePart(const std::string& path, const std::string& part, std::string& text);

// The sheet part cut at the end of its header row, with <dimension> widened to `lastRow`
// (0-based): head and rest. False when the part is not laid out as libxlsxwriter writes it.
bool splitSheetPart(const std::string& xml, int64_t lastRow, std::string& head, std::string& rest);

}  // namespace qel
