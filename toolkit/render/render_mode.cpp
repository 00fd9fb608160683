/*
 * Keeps a pixmap copy of the window and decides at each Expose whether that copy can stand in for
 * a repaint. capture_back_buffer sends the copy and counts it, note_back_buffer_copy counts the
 * server's answer and records whether it was whole, and present_from_back_buffer copies pixels
 * back or returns false to demand a repaint. All three share one BackBuffer, and nothing is
 * captured until present_from_back_buffer has been called once.
 */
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

// Constant-initialised: it exists before and after every other static, so a thread that
// outlives main's return can still take it.
constinit std::mutex g_frame_mutex;

GC default_gc(Display* display) {
    return DefaultGC(display, DefaultScreen(display));
}

void copy_whole(Display* display, Drawable from, Drawable to, int width, int height) {
    XCopyArea(display, from, to, default_gc(display), 0, 0, static_cast<unsigned>(width),
              static_cast<unsigned>(height), 0, 0);
}

} // namespace

std::mutex& frame_mutex() {
    return g_frame_mutex;
}

bool present_from_back_buffer(Display* display, Window window, int x, int y, int width,
                              int height) {
    // Not recursive: a caller already holding the frame lock would deadlock here, so it takes the
    // lock for its repaint only after this has returned false.
    const std::lock_guard frame(g_frame_mutex);
    BackBuffer& buffer = back_buffer();
    // Set ahead of every early return, so that the repaint which a false result asks for can be
    // captured.
    buffer.expose_seen = true;
    const RenderMode mode = render_mode();
    if (mode == RenderMode::immediate) return false;
    if (!buffer.valid || buffer.pixmap == 0 || buffer.window != window) return false;
    // A copy known to have missed parts of the window would put stale pixels back there.
    if (buffer.copies_answered == buffer.copies_sent && !buffer.last_copy_whole) return false;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    // After a resize the pixmap no longer fits; it stays unused until the next capture replaces
    // it.
    if (attributes.width != buffer.width || attributes.height != buffer.height) {
        buffer.valid = false;
        return false;
    }
    // An empty rectangle in dirty mode falls through to the whole-window copy.
    if (mode == RenderMode::dirty && width > 0 && height > 0) {
        // 64-bit sums: an event rectangle near the int limits must not wrap.
        const long long left = std::max(x, 0);
        const long long top = std::max(y, 0);
        const long long right =
            std::min<long long>(static_cast<long long>(x) + width, buffer.width);
        const long long bottom =
            std::min<long long>(static_cast<long long>(y) + height, buffer.height);
        // With x = -10 and width = 30, left is 0 and right is 20, so 20 columns are copied. A
        // rectangle wholly outside the buffer copies nothing and still counts as repaired.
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

void retain_window_contents(Display* display, Window window) {
    if (render_mode() != RenderMode::retained) return;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return;
    if (DoesBackingStore(attributes.screen) == NotUseful) return;
    XSetWindowAttributes wanted{};
    wanted.backing_store = Always;
    XChangeWindowAttributes(display, window, CWBackingStore, &wanted);
}

// Takes no lock itself, because the repaint that ends here already holds it.
void capture_back_buffer(Display* display, Window window) {
    BackBuffer& buffer = back_buffer();
    // Counted before the early returns, so frames_shown advances in immediate mode too.
    ++buffer.frames;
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
        // Answers still due for the old pixmap name it, not this one.
        buffer.copies_sent = buffer.copies_answered = 0;
    }
    // The default GC asks for graphics exposures, so the server answers this copy.
    copy_whole(display, window, buffer.pixmap, buffer.width, buffer.height);
    // Until note_back_buffer_copy raises copies_answered to match, the outcome of this copy is
    // unknown; valid says only that a copy was sent.
    ++buffer.copies_sent;
    buffer.valid = true;
}

bool note_back_buffer_copy(const XEvent& event) {
    const std::lock_guard frame(g_frame_mutex);
    BackBuffer& buffer = back_buffer();
    if (event.type == NoExpose) {
        // The event's drawable is the destination of the copy, so answers to copies made into the
        // window are left to the caller.
        if (buffer.pixmap == 0 || event.xnoexpose.drawable != buffer.pixmap) return false;
        ++buffer.copies_answered;
        buffer.last_copy_whole = true;
        return true;
    }
    if (event.type == GraphicsExpose) {
        if (buffer.pixmap == 0 || event.xgraphicsexpose.drawable != buffer.pixmap) return false;
        // One event per rectangle missed; count says how many more of this copy follow.
        if (event.xgraphicsexpose.count == 0) {
            // Three missed rectangles arrive with counts 2, 1 and 0 and together add one answer,
            // which keeps the two counters comparable.
            ++buffer.copies_answered;
            buffer.last_copy_whole = false;
        }
        return true;
    }
    return false;
}

unsigned long frames_shown() {
    return back_buffer().frames;
}

bool back_buffer_current(Window window, int width, int height, Pixmap& pixmap) {
    const BackBuffer& buffer = back_buffer();
    // Stricter than present_from_back_buffer, which also serves an Expose while an answer is due:
    // here 3 copies sent and 2 answered is a refusal.
    if (render_mode() == RenderMode::immediate || !buffer.valid || buffer.pixmap == 0 ||
        buffer.window != window || buffer.width != width || buffer.height != height ||
        buffer.copies_answered != buffer.copies_sent || !buffer.last_copy_whole)
        return false;
    // Written only on success. The buffer still owns the pixmap, and a later capture may free it
    // once the lock is released.
    pixmap = buffer.pixmap;
    return true;
}
