#include "toolkit/render/render_mode.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

RenderMode render_mode_from_text(const char* text) {
    if (!text) return RenderMode::retained;
    if (std::strcmp(text, "immediate") == 0) return RenderMode::immediate;
    if (std::strcmp(text, "dirty") == 0) return RenderMode::dirty;
    return RenderMode::retained;
}

RenderMode& render_mode() {
    // A function-local static is initialised exactly once, even under concurrent first calls.
    static RenderMode mode = render_mode_from_text(std::getenv("FERNKIT_RENDER_MODE"));
    return mode;
}

BackBuffer& back_buffer() {
    static BackBuffer buffer;
    return buffer;
}

namespace {

GC default_gc(Display* display) {
    return DefaultGC(display, DefaultScreen(display));
}

void copy_whole(Display* display, Drawable from, Drawable to, int width, int height) {
    XCopyArea(display, from, to, default_gc(display), 0, 0, static_cast<unsigned>(width),
              static_cast<unsigned>(height), 0, 0);
}

} // namespace

bool present_from_back_buffer(Display* display, Window window, int x, int y, int width,
                              int height) {
    BackBuffer& buffer = back_buffer();
    buffer.expose_seen = true;
    const RenderMode mode = render_mode();
    if (mode == RenderMode::immediate) return false;
    if (!buffer.valid || buffer.pixmap == 0 || buffer.window != window) return false;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    if (attributes.width != buffer.width || attributes.height != buffer.height) {
        buffer.valid = false;
        return false;
    }
    if (mode == RenderMode::dirty && width > 0 && height > 0) {
        // 64-bit sums: an event rectangle near the int limits must not wrap.
        const long long left = std::max(x, 0);
        const long long top = std::max(y, 0);
        const long long right =
            std::min<long long>(static_cast<long long>(x) + width, buffer.width);
        const long long bottom =
            std::min<long long>(static_cast<long long>(y) + height, buffer.height);
        if (left < right && top < bottom) {
            XCopyArea(display, buffer.pixmap, window, default_gc(display), static_cast<int>(left),
                      static_cast<int>(top), static_cast<unsigned>(right - left),
                      static_cast<unsigned>(bottom - top), static_cast<int>(left),
                      static_cast<int>(top));
        }
    } else {
        copy_whole(display, buffer.pixmap, window, buffer.width, buffer.height);
    }
    XFlush(display);
    return true;
}

void capture_back_buffer(Display* display, Window window) {
    BackBuffer& buffer = back_buffer();
    if (render_mode() == RenderMode::immediate || !buffer.expose_seen) return;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return;
    if (attributes.map_state != IsViewable) return;
    if (buffer.window != window) {
        buffer.valid = false;
        buffer.window = window;
    }
    if (buffer.pixmap == 0 || buffer.width != attributes.width ||
        buffer.height != attributes.height) {
        if (buffer.pixmap != 0) XFreePixmap(display, buffer.pixmap);
        buffer.width = attributes.width;
        buffer.height = attributes.height;
        buffer.pixmap = XCreatePixmap(display, window, static_cast<unsigned>(buffer.width),
                                      static_cast<unsigned>(buffer.height),
                                      static_cast<unsigned>(attributes.depth));
    }
    copy_whole(display, window, buffer.pixmap, buffer.width, buffer.height);
    buffer.valid = true;
}
