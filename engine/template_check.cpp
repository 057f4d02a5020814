/*
 * Opens a workbook's zip read-only and looks one part's unpacked size up in its directory, then
 * closes the archive without writing to it.
 */
#include "engine/template_check.h"

#include <zip.h>

namespace qel {

long long packedPartSize(const std::string& path, const std::string& part) {
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!z) return -1;
    zip_stat_t st;
    long long size = -1;
    if (zip_stat(z, part.c_str(), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
        size = static_cast<long long>(st.size);
    zip_discard(z);
    return size;
}

}  // namespace qel
