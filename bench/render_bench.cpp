// The rendering layer against the bare X calls it stands in for, on a private Xvfb:
// - box images: rasterise_box_argb for the 920 x 146 table box and the 160 x 34 button;
// - render_aa_box with its mask cached, beside XGetImage + XPutImage of the same area;
// - text_width and pixel_for_rgb hits, beside XTextWidth and XAllocColor.
// Run with --benchmark_repetitions=N and compare the medians of each pair.
#include "toolkit/render/fonts.hpp"
#include "toolkit/render/pixel_cache.hpp"
#include "toolkit/render/rounded.hpp"
#include "toolkit/render/shape_mask.hpp"

#include <benchmark/benchmark.h>

#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

pid_t g_server = -1;
Display* g_display = nullptr;
Window g_window = 0;

// Xvfb on a display number of its own choosing (-displayfd), never the caller's DISPLAY.
std::string start_xvfb() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return "";
    g_server = fork();
    if (g_server == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int fd = dup(fds[1]);
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        const std::string fd_text = std::to_string(fd);
        execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1280x1024x24",
               "-nolisten", "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    return number.empty() ? "" : ":" + number;
}

void stop_xvfb() {
    if (g_server <= 0) return;
    kill(g_server, SIGTERM);
    waitpid(g_server, nullptr, 0);
}

// The dark theme's look: strength 1 gives a shadow of opacity 0.45.
ShapeKey box_key(int w, int h, int radius) {
    const RoundedStyle& rs = rounded_style();
    return {w,
            h,
            radius,
            rs.aa_border_width,
            rs.shadow_offset,
            rs.shadow_blur,
            rs.shadow_opacity,
            {40, 46, 56},
            {35, 40, 48},
            {70, 80, 96},
            rs.backdrop};
}

void BM_RasteriseTableBox(benchmark::State& state) {
    const ShapeKey key = box_key(920, 146, corner_radius(920, 146, 13));
    for (auto _ : state) benchmark::DoNotOptimize(rasterise_box_argb(key));
}
BENCHMARK(BM_RasteriseTableBox)->Unit(benchmark::kMicrosecond);

void BM_RasteriseButton(benchmark::State& state) {
    const ShapeKey key = box_key(160, 34, corner_radius(160, 34, 13));
    for (auto _ : state) benchmark::DoNotOptimize(rasterise_box_argb(key));
}
BENCHMARK(BM_RasteriseButton)->Unit(benchmark::kMicrosecond);

constexpr int kX1 = 40, kY1 = 40, kX2 = kX1 + 920, kY2 = kY1 + 146;

void BM_RenderAABoxWarm(benchmark::State& state) {
    const GC gc = DefaultGC(g_display, 0);
    const ShapeKey key = box_key(920, 146, corner_radius(920, 146, 13));
    for (auto _ : state) {
        render_aa_box(g_display, g_window, gc, kX1, kY1, kX2, kY2, key.radius, key.top, key.bottom,
                      key.frame, 1.0);
        XSync(g_display, False);
    }
    state.counters["area"] =
        double(cached_box_mask(key).image_width) * cached_box_mask(key).image_height;
}
BENCHMARK(BM_RenderAABoxWarm)->Unit(benchmark::kMicrosecond);

// The floor: read back and put the same area as the box image covers, nothing computed.
void BM_BareGetPut(benchmark::State& state) {
    const GC gc = DefaultGC(g_display, 0);
    const int margin = box_margin(box_key(920, 146, 18));
    const int x = kX1 - margin, y = kY1 - margin;
    const unsigned w = 920 + 2 * unsigned(margin), h = 146 + 2 * unsigned(margin);
    for (auto _ : state) {
        XImage* image = XGetImage(g_display, g_window, x, y, w, h, AllPlanes, ZPixmap);
        XPutImage(g_display, g_window, gc, image, 0, 0, x, y, w, h);
        XDestroyImage(image);
        XSync(g_display, False);
    }
    state.counters["area"] = double(w) * h;
}
BENCHMARK(BM_BareGetPut)->Unit(benchmark::kMicrosecond);

constexpr char kText[] = "Zombie parent 12345."; // 20 bytes

void BM_TextWidthHit(benchmark::State& state) {
    const XFontStruct* font = load_font(g_display, "fixed");
    text_width(font, kText);
    for (auto _ : state) benchmark::DoNotOptimize(text_width(font, kText));
}
BENCHMARK(BM_TextWidthHit);

void BM_XTextWidth(benchmark::State& state) {
    XFontStruct* font = load_font(g_display, "fixed");
    for (auto _ : state) benchmark::DoNotOptimize(XTextWidth(font, kText, 20));
}
BENCHMARK(BM_XTextWidth);

void BM_PixelForRgbHit(benchmark::State& state) {
    pixel_for_rgb(g_display, 0, 40, 46, 56);
    for (auto _ : state) benchmark::DoNotOptimize(pixel_for_rgb(g_display, 0, 40, 46, 56));
}
BENCHMARK(BM_PixelForRgbHit);

void BM_XAllocColor(benchmark::State& state) {
    const Colormap colormap = DefaultColormap(g_display, 0);
    for (auto _ : state) {
        XColor colour{};
        colour.red = 40 << 8;
        colour.green = 46 << 8;
        colour.blue = 56 << 8;
        colour.flags = DoRed | DoGreen | DoBlue;
        benchmark::DoNotOptimize(XAllocColor(g_display, colormap, &colour));
    }
}
BENCHMARK(BM_XAllocColor);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::string name = start_xvfb();
    g_display = name.empty() ? nullptr : XOpenDisplay(name.c_str());
    if (!g_display) {
        std::fprintf(stderr, "render_bench: cannot start a private Xvfb\n");
        stop_xvfb();
        return 1;
    }
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x0D1117;
    g_window =
        XCreateWindow(g_display, DefaultRootWindow(g_display), 0, 0, 1000, 260, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapWindow(g_display, g_window);
    XSync(g_display, False);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    XCloseDisplay(g_display);
    stop_xvfb();
    return 0;
}
