#include "toolkit/process_heap.h"

#include <cstdlib>  // names the C library (__GLIBC__)

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qel {

bool configureProcessHeap() {
#if defined(__GLIBC__)
    // Setting either limit also turns the C library's own adjustment of them off.
    const bool mapped = mallopt(M_MMAP_THRESHOLD, kHeapMapThreshold) == 1;
    const bool trimmed = mallopt(M_TRIM_THRESHOLD, kHeapTrimThreshold) == 1;
    return mapped && trimmed;
#else
    return false;
#endif
}

}  // namespace qel
