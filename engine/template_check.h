#pragma once
// What is at a report's workbook path before a run replaces it. The engine writes fresh
// workbooks only, so it replaces a file only when nothing in it would be lost: no file, an empty
// workbook (sheets without cells, no defined names, drawings, tables or macros, as
// CreateReportTemplate makes them), or the engine's own output of an earlier run that nobody
// has changed since.
#include <cstdint>
#include <string>

namespace qel {

enum class WorkbookState { Missing, Empty, EngineOutput, HasContent, NotAWorkbook };

// `why` names the first content found ("sheet1.xml has cells", "vbaProject.bin").
// `idReport` is the report about to run: another report's output counts as content.
WorkbookState inspectWorkbook(const std::string& path, int32_t idReport,
                              std::string* why = nullptr);

// A fingerprint of a workbook's parts (names, sizes and checksums from the zip directory);
// empty when the file is no zip. Kept beside an output so that the next run knows its own file.
std::string workbookFingerprint(const std::string& path);
// Where the fingerprint of the engine's output at `path` is kept: ".Name.xlsx.qelrun".
std::string fingerprintPath(const std::string& path);
void rememberOutput(const std::string& path, int32_t idReport);
// The unpacked size of one part of a zip; -1 when the file or the part cannot be read.
long long packedPartSize(const std::string& path, const std::string& part);

}  // namespace qel
