#pragma once
// The catalogue sizes of the list benchmarks: 10,000 and 100,000 reports, and 1,000,000 as well
// when QELDOCPROP_BENCH_MILLION is set (the growth columns of the README; seeding a million
// reports takes a while in each process that wants them).
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace qel::bench {

inline bool millionWanted() {
    const char* v = std::getenv("QELDOCPROP_BENCH_MILLION");
    return v && *v && *v != '0';
}

// For ->Apply(): the sizes above as the benchmark's argument.
inline void listSizes(benchmark::internal::Benchmark* b) {
    b->Arg(10000)->Arg(100000);
    if (millionWanted()) b->Arg(1000000);
}

}  // namespace qel::bench
