#pragma once
// What a packed workbook's zip directory says about its parts, without unpacking them.
#include <string>

namespace qel {

// The unpacked size of one part of a zip; -1 when the file or the part cannot be read.
long long packedPartSize(const std::string& path, const std::string& part);

}  // namespace qel
