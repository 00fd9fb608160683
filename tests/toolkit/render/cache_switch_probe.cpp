// Run by caches_test in a fresh process, because the cache switch is read once per process.
// Asks for one colour, one font and one text width twice each on the display named by argv[1]
// and prints what the caches did: "disabled=D alloc=N load=N width=N same_font=B".
#include "tests/toolkit/render/x_call_counts.hpp"
#include "toolkit/render/fonts.hpp"
#include "toolkit/render/pixel_cache.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    Display* display = XOpenDisplay(argv[1]);
    if (!display) return 3;
    for (int i = 0; i < 2; ++i) pixel_for_rgb(display, 0, 1, 2, 3);
    XFontStruct* first = load_font(display, "fixed");
    XFontStruct* second = load_font(display, "fixed");
    for (int i = 0; i < 2; ++i) text_width(first, "probe");
    const xcount::Counts& n = xcount::counts();
    std::printf("disabled=%d alloc=%d load=%d width=%d same_font=%d\n", cache_disabled() ? 1 : 0,
                n.alloc_color, n.load_query_font, n.text_width, first == second ? 1 : 0);
    std::fflush(stdout);
    // Uncached fonts belong to no one but this probe.
    if (first != second) {
        XFreeFont(display, first);
        XFreeFont(display, second);
    }
    XCloseDisplay(display);
    return 0;
}
