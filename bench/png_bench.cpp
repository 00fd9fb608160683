// The screenshot writer and its checksums, each beside what it is measured against:
// - write_png_rgb of 960 x 544 (the default window) and 7680 x 4320 (the largest --geometry)
//   beside one fwrite of a file of the same size, the floor for an uncompressed writer;
// - the peak resident memory of a write and of a whole capture, measured in a fresh process
//   (VmHWM), against the RGB buffer plus the image read back;
// - crc32_update and adler32_update (and their portable paths) beside zlib's crc32 and adler32
//   over the same 64 KiB and 1 MiB;
// - image_to_rgb beside image_to_rgb_by_pixel over a 7680 x 4320 image.
// The captures run on a private Xvfb with a 7680 x 4320 screen that this program starts.
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true and compare
// the medians of each pair.
// The private X server first: its GoogleTest header must come before Xlib's macros.
#include "tests/support/x_server.hpp"
#include "toolkit/harness/checksums.hpp"
#include "toolkit/harness/png.hpp"
#include "toolkit/harness/screenshot.hpp"

#include <benchmark/benchmark.h>

#include <X11/Xutil.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Size {
    int width, height;
};
constexpr Size kSizes[] = {{960, 544}, {7680, 4320}};

std::size_t png_file_size(Size s) {
    const std::size_t n = std::size_t(s.height) * (1 + 3 * std::size_t(s.width));
    const std::size_t blocks = (n + 65534) / 65535;
    return 8 + 25 + (12 + 2 + n + 5 * blocks + 4) + 12;
}

std::vector<unsigned char> picture(Size s) {
    std::vector<unsigned char> rgb(std::size_t(s.width) * s.height * 3);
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

// ---- peak memory in a fresh process ----
//
// "png_bench --peak write W H PATH" and "png_bench --peak capture DISPLAY WINDOW W H PATH" do
// one write or one capture and print how far the resident size rose above what it was just
// before: VmHWM after the work less VmRSS before it. A fresh process, because a forked one
// would reuse heap pages that the benchmarks before it left resident.

// Kilobytes of a "Vm..." line of /proc/self/status.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, length, field) == 0 && line[length] == ':')
            return std::atol(line.c_str() + length + 1);
    return -1;
}

bool capture(Display* display, Window window, const std::string& path, std::string& error);

int measure_peak(int argc, char** argv) {
    const std::string what = argc > 2 ? argv[2] : "";
    std::string error;
    bool done = false;
    long before = 0;
    if (what == "write" && argc == 6) {
        const Size s{std::atoi(argv[3]), std::atoi(argv[4])};
        before = status_kib("VmRSS");
        const std::vector<unsigned char> rgb = picture(s);
        done = write_png_rgb(argv[5], s.width, s.height, rgb.data(), error);
    } else if (what == "capture" && argc == 8) {
        Display* display = XOpenDisplay(argv[3]);
        if (!display) return 1;
        before = status_kib("VmRSS");
        done = capture(display, Window(std::strtoul(argv[4], nullptr, 10)), argv[7], error);
    }
    if (!done) {
        std::fprintf(stderr, "png_bench --peak: %s\n", error.c_str());
        return 1;
    }
    std::printf("%lld\n", (status_kib("VmHWM") - before) * 1024LL);
    return 0;
}

// Runs this program again with the arguments and reads the number it prints; -1 on failure.
long long peak_bytes(std::vector<std::string> args) {
    args.insert(args.begin(), {"png_bench", "--peak"});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buffer[64];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, std::size_t(n));
    close(fds[0]);
    int status = -1;
    if (pid > 0) waitpid(pid, &status, 0);
    return status == 0 && !out.empty() ? std::atoll(out.c_str()) : -1;
}

void report_peak(benchmark::State& state, long long peak, Size s) {
    if (peak < 0) {
        state.SkipWithError("the peak could not be measured");
        return;
    }
    const double mib = 1024.0 * 1024.0;
    const double rgb = double(s.width) * s.height * 3;
    const double image = double(s.width) * s.height * 4;
    state.counters["peak_MiB"] = double(peak) / mib;
    state.counters["rgb+image_MiB"] = (rgb + image) / mib;
    state.counters["peak-rgb_MiB"] = (double(peak) - rgb) / mib;
}

// ---- writing the file ----

void BM_WritePng(benchmark::State& state) {
    const Size s = kSizes[state.range(0)];
    const std::vector<unsigned char> rgb = picture(s);
    const std::string path = scratch_path();
    std::string error;
    for (auto _ : state) {
        if (!write_png_rgb(path, s.width, s.height, rgb.data(), error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    // The RGB buffer is made in the measured process, so it counts as it does in a capture.
    report_peak(state,
                peak_bytes({"write", std::to_string(s.width), std::to_string(s.height), path}), s);
    state.counters["file_bytes"] = double(png_file_size(s));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(png_file_size(s)));
    unlink(path.c_str());
}
BENCHMARK(BM_WritePng)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_OneFwrite(benchmark::State& state) {
    const Size s = kSizes[state.range(0)];
    const std::vector<unsigned char> bytes(png_file_size(s), 0x5A);
    const std::string path = scratch_path();
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
    unlink(path.c_str());
}
BENCHMARK(BM_OneFwrite)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// ---- checksums ----

const std::vector<unsigned char>& noise() {
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(1 << 20);
        std::uint32_t seed = 2463534242u;
        for (unsigned char& b : d) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            b = static_cast<unsigned char>(seed);
        }
        return d;
    }();
    return data;
}

template <typename Fn>
void run_checksum(benchmark::State& state, Fn fn) {
    const std::size_t size = std::size_t(state.range(0));
    const unsigned char* data = noise().data();
    for (auto _ : state) benchmark::DoNotOptimize(fn(data, size));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
}

void BM_Crc32(benchmark::State& state) {
    run_checksum(state,
                 [](const unsigned char* p, std::size_t n) { return crc32_update(0, p, n); });
}
void BM_Crc32Portable(benchmark::State& state) {
    const ChecksumFn fn = checksum_paths().crc32_portable;
    run_checksum(state, [fn](const unsigned char* p, std::size_t n) { return fn(0, p, n); });
}
void BM_ZlibCrc32(benchmark::State& state) {
    run_checksum(state, [](const unsigned char* p, std::size_t n) {
        return crc32(0, p, static_cast<uInt>(n));
    });
}
void BM_Adler32(benchmark::State& state) {
    run_checksum(state,
                 [](const unsigned char* p, std::size_t n) { return adler32_update(1, p, n); });
}
void BM_Adler32Portable(benchmark::State& state) {
    const ChecksumFn fn = checksum_paths().adler32_portable;
    run_checksum(state, [fn](const unsigned char* p, std::size_t n) { return fn(1, p, n); });
}
void BM_ZlibAdler32(benchmark::State& state) {
    run_checksum(state, [](const unsigned char* p, std::size_t n) {
        return adler32(1, p, static_cast<uInt>(n));
    });
}
BENCHMARK(BM_Crc32)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_Crc32Portable)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_ZlibCrc32)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_Adler32)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_Adler32Portable)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_ZlibAdler32)->Arg(64 << 10)->Arg(1 << 20);

// ---- converting the image read back ----

// A 7680 x 4320 ZPixmap of 32-bit little-endian pixels in the 24-bit layout, as Xvfb and most
// servers send it.
struct ClientImage {
    std::vector<char> data;
    XImage image{};
};

ClientImage& big_image() {
    static ClientImage made = [] {
        ClientImage c;
        const Size s = kSizes[1];
        c.data.resize(std::size_t(s.width) * s.height * 4);
        for (std::size_t i = 0; i < c.data.size(); ++i)
            c.data[i] = static_cast<char>(i * 13 + i / 7);
        XImage& im = c.image;
        im.width = s.width;
        im.height = s.height;
        im.format = ZPixmap;
        im.data = c.data.data();
        im.byte_order = LSBFirst;
        im.bitmap_unit = 32;
        im.bitmap_bit_order = LSBFirst;
        im.bitmap_pad = 32;
        im.depth = 24;
        im.bytes_per_line = s.width * 4;
        im.bits_per_pixel = 32;
        im.red_mask = 0xFF0000;
        im.green_mask = 0x00FF00;
        im.blue_mask = 0x0000FF;
        XInitImage(&im);
        return c;
    }();
    return made;
}

void BM_ImageToRgb(benchmark::State& state) {
    XImage* image = &big_image().image;
    std::vector<unsigned char> rgb(std::size_t(image->width) * image->height * 3);
    const bool direct = state.range(0) == 0;
    for (auto _ : state) {
        if (direct)
            image_to_rgb(image, rgb.data());
        else
            image_to_rgb_by_pixel(image, rgb.data());
        benchmark::DoNotOptimize(rgb.data());
    }
    state.SetLabel(direct ? "direct" : "XGetPixel");
}
BENCHMARK(BM_ImageToRgb)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ---- the whole capture on a private server ----

Window painted_window(Display* display, Size s) {
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x203040;
    const Window window = XCreateWindow(
        display, RootWindow(display, screen), 0, 0, unsigned(s.width), unsigned(s.height), 0,
        CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapWindow(display, window);
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, 0xE0A010);
    XFillRectangle(display, window, gc, 100, 50, unsigned(s.width / 3), unsigned(s.height / 3));
    XFreeGC(display, gc);
    XSync(display, False);
    return window;
}

bool capture(Display* display, Window window, const std::string& path, std::string& error) {
    XLockDisplay(display);
    const bool written = capture_window_png(display, window, path, error);
    XUnlockDisplay(display);
    return written;
}

// How long the ticker holds the display lock for one screenshot, 300 ms of it the settle pause.
void BM_Capture(benchmark::State& state) {
    const Size s = kSizes[state.range(0)];
    const std::string name = testx::private_display_with("7680x4320x24");
    Display* display = name.empty() ? nullptr : XOpenDisplay(name.c_str());
    if (!display) {
        state.SkipWithError("cannot start a private Xvfb");
        return;
    }
    const Window window = painted_window(display, s);
    const std::string path = scratch_path();
    std::string error;
    for (auto _ : state) {
        if (!capture(display, window, path, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    // The measured process has a connection of its own; window ids are the server's.
    report_peak(state,
                peak_bytes({"capture", name, std::to_string(window), std::to_string(s.width),
                            std::to_string(s.height), path}),
                s);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    unlink(path.c_str());
}
BENCHMARK(BM_Capture)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    XInitThreads();
    if (argc > 1 && std::strcmp(argv[1], "--peak") == 0) return measure_peak(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
