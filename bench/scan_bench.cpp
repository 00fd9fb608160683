// ScanResult::scan over this host's real process table.
#include "app/proc/scan.hpp"

#include <benchmark/benchmark.h>

// Two independent timings, a process scan and a sample_columns call, share the library's stock
// main.
static void BM_ScanRealProc(benchmark::State& state) {
    size_t zombies = 0;
    for (auto _ : state) {
        // Built afresh inside the loop, so its construction and destruction are timed too.
        ScanResult result;
        benchmark::DoNotOptimize(result.scan());
        zombies = result.zombies.size();
    }
    // The last iteration's count, not a mean.
    state.counters["zombies"] = static_cast<double>(zombies);
}
BENCHMARK(BM_ScanRealProc)->Unit(benchmark::kMicrosecond);

static void BM_SampleColumns(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(sample_columns());
}
BENCHMARK(BM_SampleColumns)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
