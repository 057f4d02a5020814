#pragma once
// The main of a benchmark of the desktop program's work: the heap set up as the program's own
// main sets it up (toolkit/process_heap.h), then the benchmarks.
#include <benchmark/benchmark.h>

#include "toolkit/process_heap.h"

namespace qel::bench {

inline int desktopBenchmarkMain(int argc, char** argv) {
    configureProcessHeap();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace qel::bench
