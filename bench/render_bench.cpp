// The rendering layer against the bare X calls it stands in for, on a private Xvfb:
// - box images: rasterise_box_argb for the 920 x 146 table box and the 160 x 34 button;
// - render_aa_box with its mask cached, beside XGetImage + XPutImage of the same area;
// - text_width and pixel_for_rgb hits, beside XTextWidth and XAllocColor.
// Run with --benchmark_repetitions=N and compare the medians of each pair.
// The private X server first: its GoogleTest header must come before Xlib's macros.
#include "tests/support/x_server.hpp"
#include "toolkit/render/fonts.hpp"
#include "toolkit/render/pixel_cache.hpp"
#include "toolkit/render/rounded.hpp"
#include "toolkit/render/shape_mask.hpp"

#include <benchmark/benchmark.h>

#include <X11/Xutil.h>

#include <cstdio>
#include <string>

namespace {

Display* g_display = nullptr;
Window g_window = 0;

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
    g_display = testx::open_display();
    if (!g_display) {
        std::fprintf(stderr, "render_bench: cannot start a private Xvfb\n");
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
    return 0;
}
