// The metrics file after a scan: write_metrics_file with N parents beside the bytes alone
// (metrics_text), one plain open/write/close of the same bytes, and that write made atomic by
// hand (temporary file, rename) with no text to make. The files go to $TMPDIR or /tmp, the
// kind of directory a textfile collector reads.
#include "app/outputs/metrics.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct BenchDir {
    std::string path;
    BenchDir() {
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/reapwatch-metrics-bench-XXXXXX";
        if (!mkdtemp(path.data())) path.clear();
    }
    ~BenchDir() {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
};

// `parents` groups of 1 to 5 zombies, with names of a typical length and starts in a shuffled
// order, so that choosing the parents with the oldest zombies has work to do.
ScanResult scan_with_parents(int parents) {
    ScanResult result;
    for (int i = 0; i < parents; ++i) {
        const int count = 1 + i % 5;
        for (int z = 0; z < count; ++z) {
            ZombieEntry& zombie = result.zombies.emplace_back();
            zombie.pid = 100000 + static_cast<int32_t>(result.zombies.size());
            zombie.parent_pid = 2000 + i;
            zombie.start_ticks = 100000 + (i * 7919L) % parents * 10 + z;
        }
        ParentGroup& group = result.parents.emplace_back();
        group.parent_pid = 2000 + i;
        group.command = "worker-pool-" + std::to_string(i);
        group.zombie_count = count;
    }
    result.processes = 30000;
    return result;
}

// Every parent diagnosed, a unit for every other one: the info series as a real run writes them.
const std::vector<ParentDiagnosis>& diagnoses_of(const ScanResult& result) {
    static std::vector<ParentDiagnosis> diagnoses;
    diagnoses.assign(result.parents.size(), ParentDiagnosis{});
    for (size_t i = 0; i < diagnoses.size(); ++i) {
        diagnoses[i].verdict.reason = i % 3 ? Reason::default_action : Reason::stopped;
        if (i % 2) diagnoses[i].facts.unit = "worker-pool.service";
    }
    return diagnoses;
}

MetricsSample sample_of(const ScanResult& result) {
    MetricsSample sample;
    sample.result = &result;
    sample.diagnoses = &diagnoses_of(result);
    sample.boot = BootClock{1699990000.123456, 100};
    sample.timestamp_seconds = 1700000000.123456;
    sample.duration_seconds = 0.004211;
    return sample;
}

void BM_WriteMetricsFile(benchmark::State& state) {
    BenchDir dir;
    const ScanResult result = scan_with_parents(static_cast<int>(state.range(0)));
    const MetricsSample sample = sample_of(result);
    const std::string path = dir.path + "/reapwatch.prom";
    std::string error;
    for (auto _ : state)
        if (!write_metrics_file(path, sample, error)) state.SkipWithError(error.c_str());
    state.counters["bytes"] = static_cast<double>(metrics_text(sample).size());
}
BENCHMARK(BM_WriteMetricsFile)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_MetricsText(benchmark::State& state) {
    const ScanResult result = scan_with_parents(static_cast<int>(state.range(0)));
    const MetricsSample sample = sample_of(result);
    for (auto _ : state) benchmark::DoNotOptimize(metrics_text(sample));
}
BENCHMARK(BM_MetricsText)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

bool write_bytes(const std::string& path, const std::string& text, int flags) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, 0644);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok;
}

// The same bytes, rewritten in place: what a writer without the rename would cost.
void BM_PlainWrite(benchmark::State& state) {
    BenchDir dir;
    const ScanResult result = scan_with_parents(100);
    const std::string text = metrics_text(sample_of(result));
    const std::string path = dir.path + "/reapwatch.prom";
    for (auto _ : state)
        if (!write_bytes(path, text, O_CREAT | O_TRUNC)) state.SkipWithError("write failed");
}
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMicrosecond);

// The same bytes through a fresh temporary file, fchmod and rename: the floor of the atomic
// method, without making the text.
void BM_TemporaryAndRename(benchmark::State& state) {
    BenchDir dir;
    const ScanResult result = scan_with_parents(100);
    const std::string text = metrics_text(sample_of(result));
    const std::string path = dir.path + "/reapwatch.prom";
    for (auto _ : state) {
        std::string temporary = dir.path + "/.reapwatch.prom.XXXXXX";
        const int fd = mkostemp(temporary.data(), O_CLOEXEC);
        const bool ok = fd >= 0 && fchmod(fd, 0644) == 0 &&
                        write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) close(fd);
        if (!ok || rename(temporary.c_str(), path.c_str()) != 0)
            state.SkipWithError("temporary write failed");
    }
}
BENCHMARK(BM_TemporaryAndRename)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
