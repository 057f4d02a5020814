#pragma once
// How the program's heap treats the large blocks of its long lists.
//
// At 100,000 reports a list read from the catalogue is a few blocks of 2-6 MiB (the values of
// a collection, a record set's texts, a tree's nodes), and a window of 500,000 macros frees
// about 100 MiB when it closes. With the C library's default rule the first large block is
// mapped and unmapped on its own, and later ones are given back to the kernel at each free once
// the free top of the heap passes twice the largest block seen so far; the next read then
// faults every page in again (a tenth to a third of reading a list, depending on what ran
// before). The program therefore fixes both limits: blocks under 32 MiB (the C library's own
// ceiling for that rule) come from the heap, and up to 256 MiB of free heap is kept for the next
// list instead of being given back. Blocks from 32 MiB on are still mapped and given back at
// once. The cost is that memory a large list used stays with the process, for the next one.
//
// Called once at the start of main by the desktop program (and by the benchmarks of its work,
// so that they measure the heap the program runs with). The worker keeps the C library's
// defaults: a service that runs reports one after another for days gives memory back.
namespace qel {

inline constexpr int kHeapMapThreshold = 32 << 20;    // blocks from this size on are mapped
inline constexpr int kHeapTrimThreshold = 256 << 20;  // free heap kept before giving any back

// Applies the limits above; false where the C library offers no such setting.
bool configureProcessHeap();

}  // namespace qel
