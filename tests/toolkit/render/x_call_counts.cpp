/*
 * Puts counting wrappers in front of three Xlib functions. Each bumps its field in one shared
 * Counts and forwards to the next definition, looked up once on the first call. Nothing here
 * resets the counts.
 */
#include "tests/toolkit/render/x_call_counts.hpp"

#include <dlfcn.h>

namespace xcount {

Counts& counts() {
    static Counts all;
    return all;
}

XColor& last_alloc_request() {
    static XColor colour{};
    return colour;
}

} // namespace xcount

namespace {

template <typename Fn>
Fn real(const char* name) {
    // RTLD_NEXT skips the wrapper itself; finding that again would recurse without end.
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" Status XAllocColor(Display* display, Colormap colormap, XColor* colour) {
    static const auto next = real<Status (*)(Display*, Colormap, XColor*)>("XAllocColor");
    ++xcount::counts().alloc_color;
    // Copied before forwarding, because XAllocColor writes its result into the same struct.
    xcount::last_alloc_request() = *colour;
    return next(display, colormap, colour);
}

extern "C" XFontStruct* XLoadQueryFont(Display* display, const char* name) {
    static const auto next = real<XFontStruct* (*)(Display*, const char*)>("XLoadQueryFont");
    ++xcount::counts().load_query_font;
    return next(display, name);
}

extern "C" int XTextWidth(XFontStruct* font, const char* text, int length) {
    static const auto next = real<int (*)(XFontStruct*, const char*, int)>("XTextWidth");
    ++xcount::counts().text_width;
    return next(font, text, length);
}
