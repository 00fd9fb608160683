// A quiet watch round where the process-events connector is open, with every zombie followed by
// a pidfd beside every zombie beyond the pidfd budget (checked by kill(pid, 0) and its start
// time), and a full scan of the same table for scale. In the host's namespaces (the connector
// answers only there), root only; the table's 5,000 zombies are made for the run.
#include "app/proc/watch_state.hpp"
#include "bench/process_table.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int kZombies = 5000;

void quiet_rounds(benchmark::State& state, long most_pidfds) {
    WatchConfig config;
    config.most_pidfds = most_pidfds;
    WatchState watch;
    if (!start_watch(watch, config) || !watch.full_scans_only.empty()) {
        state.SkipWithError(("no process events: " + watch.full_scans_only).c_str());
        return;
    }
    watch_round(watch); // the full scan that starts every watch
    for (auto _ : state) benchmark::DoNotOptimize(watch_round(watch));
    state.counters["zombies"] = static_cast<double>(watch.result.zombies.size());
    state.counters["pidfds"] = static_cast<double>(watch.pidfds);
}

void BM_RoundAllByPidfd(benchmark::State& state) {
    quiet_rounds(state, kZombies * 2);
}
BENCHMARK(BM_RoundAllByPidfd)->Unit(benchmark::kMicrosecond);

void BM_RoundAllBeyondTheBudget(benchmark::State& state) {
    quiet_rounds(state, 0);
}
BENCHMARK(BM_RoundAllBeyondTheBudget)->Unit(benchmark::kMicrosecond);

void BM_FullScan(benchmark::State& state) {
    for (auto _ : state) {
        ScanResult result;
        benchmark::DoNotOptimize(result.scan());
    }
}
BENCHMARK(BM_FullScan)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    raise_descriptor_limit();
    bench_table::Table table;
    if (!bench_table::grow_table(table, bench_table::count_processes() + kZombies + 20, kZombies,
                                 20))
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench_table::remove_table(table);
    return 0;
}
