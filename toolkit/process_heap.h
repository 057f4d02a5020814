#pragma once
// How the program's heap treats the large blocks of its long lists.
//
// At 100,000 reports a list read from the catalogue is a few blocks of 2-6 MiB (the values of
// a collection, a record set's texts, a tree's nodes), freed when the window or the caller is
// done with it. With the C library's default rule the first such block is mapped and unmapped
// on its own, and later ones are given back to the kernel at each free once the free top of the
// heap passes twice the largest block seen; the next read then faults every page in again
// (a tenth or more of reading a list). The program therefore fixes both limits where that rule
// would end up for lists of this size: blocks under 32 MiB come from the heap, and up to 64 MiB
// of free heap is kept for the next list instead of being given back.
//
// Called once at the start of main by the desktop program (and by the benchmarks of its work,
// so that they measure the heap the program runs with). The worker keeps the C library's
// defaults: a service that runs reports one after another for days gives memory back.
namespace qel {

inline constexpr int kHeapMapThreshold = 32 << 20;   // blocks from this size on are mapped
inline constexpr int kHeapTrimThreshold = 64 << 20;  // free heap kept before giving any back

// Applies the limits above; false where the C library offers no such setting.
bool configureProcessHeap();

}  // namespace qel
