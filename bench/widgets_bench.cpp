// One warm draw of the 920 x 146 report list view (six rows) and of a 160 x 34 button, with the
// plain look and with a theme's rounded look, on a private Xvfb; and a wheel step of the same
// report holding 10,000 rows (the step and the draw it needs, with its scroll bar).
//
// The counters per draw show what reaches the server: XAllocColor and XLoadQueryFont are
// interposed here and must stay at 0 once the caches are warm; XTextWidth (client-side, but what
// the text-width cache saves) likewise. "requests" is the XNextRequest difference of one draw,
// "readbacks" the XGetGeometry and XGetImage round trips the anti-aliased blending needs by design.
#include "tests/support/x_server.hpp"
#include "toolkit/harness/themes.hpp"
#include "toolkit/render/rounded.hpp"
#include "toolkit/render/style.hpp"
#include "toolkit/widgets/button.hpp"
#include "toolkit/widgets/list_view.hpp"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>

namespace {

struct Counts {
    long alloc_color = 0;
    long load_query_font = 0;
    long text_width = 0;
    long get_geometry = 0;
    long get_image = 0;
};

Counts counts;

template <typename Fn>
Fn next_symbol(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (!symbol) std::abort();
    return reinterpret_cast<Fn>(symbol);
}

} // namespace

extern "C" {

Status XAllocColor(Display* display, Colormap colormap, XColor* color) {
    static auto real = next_symbol<Status (*)(Display*, Colormap, XColor*)>("XAllocColor");
    ++counts.alloc_color;
    return real(display, colormap, color);
}

XFontStruct* XLoadQueryFont(Display* display, const char* name) {
    static auto real = next_symbol<XFontStruct* (*)(Display*, const char*)>("XLoadQueryFont");
    ++counts.load_query_font;
    return real(display, name);
}

int XTextWidth(XFontStruct* font, const char* text, int count) {
    static auto real = next_symbol<int (*)(XFontStruct*, const char*, int)>("XTextWidth");
    ++counts.text_width;
    return real(font, text, count);
}

Status XGetGeometry(Display* display, Drawable drawable, Window* root, int* x, int* y,
                    unsigned int* width, unsigned int* height, unsigned int* border,
                    unsigned int* depth) {
    static auto real =
        next_symbol<Status (*)(Display*, Drawable, Window*, int*, int*, unsigned int*,
                               unsigned int*, unsigned int*, unsigned int*)>("XGetGeometry");
    ++counts.get_geometry;
    return real(display, drawable, root, x, y, width, height, border, depth);
}

XImage* XGetImage(Display* display, Drawable drawable, int x, int y, unsigned int width,
                  unsigned int height, unsigned long plane_mask, int format) {
    static auto real = next_symbol<XImage* (*)(Display*, Drawable, int, int, unsigned int,
                                               unsigned int, unsigned long, int)>("XGetImage");
    ++counts.get_image;
    return real(display, drawable, x, y, width, height, plane_mask, format);
}

} // extern "C"

namespace {

struct Scene {
    Display* display = nullptr;
    Window window = 0;
    FontSet fonts;
};

Scene& scene() {
    static Scene s = [] {
        Scene made;
        made.display = testx::open_display();
        if (!made.display) return made;
        const int screen = DefaultScreen(made.display);
        made.window = testx::make_window(made.display, 0, 0, 1000, 300, 0x0D1117);
        made.fonts.display = made.display;
        made.fonts.window = made.window;
        made.fonts.screen = screen;
        made.fonts.gc = DefaultGC(made.display, screen);
        made.fonts.add_style("default", {22, 27, 34}, {48, 54, 61}, {230, 237, 243},
                             {230, 237, 243}, 6, 1, "-misc-fixed-medium-r-normal--13-*");
        return made;
    }();
    return s;
}

void set_look(bool themed) {
    rounded_style() = RoundedStyle{};
    if (themed) apply_theme_style(find_theme("github-dark"));
}

// The scene in the look the benchmark's argument asks for (1: themed); nullptr, the benchmark
// skipped, without a private X server or its font.
Scene* themed_scene(benchmark::State& state) {
    Scene& s = scene();
    if (!s.display || s.fonts.styles.empty()) {
        state.SkipWithError("no private X server or font");
        return nullptr;
    }
    set_look(state.range(0) != 0);
    return &s;
}

// Times draw() plus an XSync, so that the server's share of the work is in the figure too; the
// counters are those of one warm draw.
template <typename Widget>
void run(benchmark::State& state, Widget& widget) {
    Scene& s = scene();
    widget.draw(); // warms the caches
    XSync(s.display, False);

    counts = {};
    const unsigned long before = XNextRequest(s.display);
    widget.draw();
    const unsigned long requests = XNextRequest(s.display) - before;
    XSync(s.display, False);
    const Counts one = counts;

    for (auto _ : state) {
        widget.draw();
        XSync(s.display, False);
    }
    state.counters["XAllocColor"] = static_cast<double>(one.alloc_color);
    state.counters["XLoadQueryFont"] = static_cast<double>(one.load_query_font);
    state.counters["XTextWidth"] = static_cast<double>(one.text_width);
    state.counters["readbacks"] = static_cast<double>(one.get_geometry + one.get_image);
    state.counters["requests"] = static_cast<double>(requests);
}

// The zombie table's columns, with `rows` rows of long commands.
void fill_report(ListView& list, int rows) {
    list.clear_columns();
    list.add_column("PID", 80);
    list.add_column("Command", 300);
    list.add_column("Parent", 80);
    list.add_column("Parent command", 456);
    list.clear_rows();
    for (int i = 0; i < rows; ++i) {
        const std::string pid = std::to_string(4100 + i);
        list.add_row({pid, "defunct-worker-with-a-long-name-" + pid, "812", "supervisor"});
    }
}

void BM_ReportDraw(benchmark::State& state) {
    Scene* scene = themed_scene(state);
    if (!scene) return;
    Scene& s = *scene;
    ListView list(s.display, s.fonts.screen, s.window, s.fonts.gc, &s.fonts, 40, 40, 920, 146);
    fill_report(list, 6);
    list.selected = 2;
    run(state, list);
    set_look(false);
}
BENCHMARK(BM_ReportDraw)->ArgName("themed")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A wheel step over the report, down and up by turns, then its draw.
struct WheelStep {
    ListView& list;
    int step = 0;
    void draw() {
        list.handle_press(400, 100, (step++ / 50) % 2 ? 4 : 5);
        list.draw();
    }
};

void BM_ReportWheelStep(benchmark::State& state) {
    Scene* scene = themed_scene(state);
    if (!scene) return;
    Scene& s = *scene;
    ListView list(s.display, s.fonts.screen, s.window, s.fonts.gc, &s.fonts, 40, 40, 920, 146);
    fill_report(list, 10000);
    list.selected = 2;
    list.scroll_to(5000);
    WheelStep step{list};
    run(state, step);
    set_look(false);
}
BENCHMARK(BM_ReportWheelStep)->ArgName("themed")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ButtonDraw(benchmark::State& state) {
    Scene* scene = themed_scene(state);
    if (!scene) return;
    Scene& s = *scene;
    Button button(s.display, s.fonts.screen, s.window, s.fonts.gc, &s.fonts, 40, 220, 160, 34);
    button.text = "Show example data";
    button.focused = true;
    run(state, button);
    set_look(false);
}
BENCHMARK(BM_ButtonDraw)->ArgName("themed")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
