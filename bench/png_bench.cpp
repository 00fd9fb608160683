// The screenshot writer at the program's default window size, 960 x 544:
// - write_png_rgb beside a bare fwrite of a file of the same size (the floor for an
//   uncompressed writer), with the writer's peak heap use per byte of raw picture;
// - crc32_update and adler32_update beside zlib's crc32 and adler32 over the same data;
// - capture_window_png of a painted window on a private Xvfb, 300 ms of it the settle pause.
// Run with --benchmark_repetitions=N and compare the medians of each pair.
#include "tests/support/x_server.hpp"
#include "toolkit/harness/png.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

// ---- heap accounting: every operator new of the process ----

// The replacements below pair malloc with free themselves, which GCC cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<std::size_t> g_heap_now{0};
std::atomic<std::size_t> g_heap_peak{0};
} // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    const std::size_t now = g_heap_now += malloc_usable_size(p);
    std::size_t peak = g_heap_peak.load();
    while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    g_heap_now -= malloc_usable_size(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

constexpr int kWidth = 960;
constexpr int kHeight = 544;
constexpr std::size_t kFileSize = 1567447;

std::vector<unsigned char> picture() {
    std::vector<unsigned char> rgb(std::size_t(kWidth) * kHeight * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<unsigned char>(i * 7 + i / 2880);
    return rgb;
}

std::string scratch_path() {
    char name[] = "/tmp/png-bench-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return name;
}

void BM_WritePng(benchmark::State& state) {
    const std::vector<unsigned char> rgb = picture();
    const std::string path = scratch_path();
    std::string error;
    g_heap_peak = g_heap_now.load();
    const std::size_t before = g_heap_now;
    for (auto _ : state) {
        if (!write_png_rgb(path, kWidth, kHeight, rgb.data(), error))
            state.SkipWithError(error.c_str());
    }
    state.counters["peak_heap_per_raw"] = double(g_heap_peak - before) / double(rgb.size());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kFileSize));
    unlink(path.c_str());
}
BENCHMARK(BM_WritePng)->Unit(benchmark::kMillisecond);

void BM_BareWrite(benchmark::State& state) {
    const std::vector<unsigned char> bytes(kFileSize, 0x5A);
    const std::string path = scratch_path();
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kFileSize));
    unlink(path.c_str());
}
BENCHMARK(BM_BareWrite)->Unit(benchmark::kMillisecond);

const std::vector<unsigned char>& rows() {
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d = picture();
        d.resize(std::size_t(kHeight) * (1 + 3 * kWidth), 0);
        return d;
    }();
    return data;
}

void BM_Crc32(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(crc32_update(0, rows().data(), rows().size()));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(rows().size()));
}
BENCHMARK(BM_Crc32)->Unit(benchmark::kMicrosecond);

void BM_ZlibCrc32(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(crc32(0, rows().data(), uInt(rows().size())));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(rows().size()));
}
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMicrosecond);

void BM_Adler32(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(adler32_update(1, rows().data(), rows().size()));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(rows().size()));
}
BENCHMARK(BM_Adler32)->Unit(benchmark::kMicrosecond);

void BM_ZlibAdler32(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(adler32(1, rows().data(), uInt(rows().size())));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(rows().size()));
}
BENCHMARK(BM_ZlibAdler32)->Unit(benchmark::kMicrosecond);

// The time the ticker holds the display lock for one screenshot.
void BM_Capture(benchmark::State& state) {
    Display* display = XOpenDisplay(testx::private_display().c_str());
    if (!display) {
        state.SkipWithError("cannot start a private Xvfb");
        return;
    }
    const Window window = testx::make_window(display, 0, 0, kWidth, kHeight, 0x203040);
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, 0xE0A010);
    XFillRectangle(display, window, gc, 100, 50, 300, 200);
    XFreeGC(display, gc);
    const std::string path = scratch_path();
    std::string error;
    for (auto _ : state) {
        XLockDisplay(display);
        const bool written = capture_window_png(display, window, path, error);
        XUnlockDisplay(display);
        if (!written) state.SkipWithError(error.c_str());
    }
    unlink(path.c_str());
    XCloseDisplay(display);
}
BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    XInitThreads();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
