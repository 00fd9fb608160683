// Render mode and back buffer: how the window is repaired after an Expose event.
//
// Widgets always draw straight into the window. After each full repaint the window may be
// copied into one process-wide pixmap, the back buffer, from which later Expose events are served
// (the exposed rectangle in dirty mode, the whole window in retained mode) instead of a repaint.
// Drawing itself is the same in every mode. Everything here runs on the event-loop thread,
// except what the frame lock lets another thread see (the screenshot, on a connection of its own).
#pragma once

#include <X11/Xlib.h>

#include <mutex>

enum class RenderMode { immediate = 0, dirty = 1, retained = 2 };

// "immediate", "dirty", "retained" (exact, case-sensitive); everything else, null and
// "prerender" included, is retained.
RenderMode render_mode_from_text(const char* text);

// The process-wide mode. The first call, safe against concurrent first use, reads
// FERNKIT_RENDER_MODE; later assignments through the reference override it.
RenderMode& render_mode();

struct BackBuffer {
    Pixmap pixmap = 0;
    int width = 0;
    int height = 0;
    Window window = 0;  // captured from last
    bool valid = false; // holds the window at its current size
    bool expose_seen = false;
    // The server answers each copy of the window into the pixmap with NoExpose, or with
    // GraphicsExpose for the parts it could not copy (covered, off the screen). Until the last
    // copy is answered nobody knows whether the pixmap holds the whole window.
    unsigned long copies_sent = 0;
    unsigned long copies_answered = 0;
    bool last_copy_whole = false;
    unsigned long frames = 0; // full repaints finished (capture_back_buffer calls)
};

// The process-wide back buffer; its pixmap lives until replaced by one of another size.
BackBuffer& back_buffer();

// Repairs the exposed rectangle from the back buffer and flushes. False when the caller must
// repaint every widget (and then call capture_back_buffer).
bool present_from_back_buffer(Display* display, Window window, int x, int y, int width, int height);

// In retained mode, asks the server to keep the window's content where it is covered or off the
// screen (backing store), so that the back buffer's copy of it is whole and a window larger than
// the screen still has all of its pixels. Other modes, and servers without backing store, leave
// the window as it is. Call once, before the window is mapped.
void retain_window_contents(Display* display, Window window);

// Copies the viewable window into the back buffer, making a new pixmap when the size changed.
// The last step of a full repaint; sends nothing before the next flush.
void capture_back_buffer(Display* display, Window window);

// The answer to a copy made by capture_back_buffer, which the event loop hands here: true when
// `event` was a GraphicsExpose or NoExpose of the back buffer's pixmap (and so is dealt with).
bool note_back_buffer_copy(const XEvent& event);

// The frame lock. Whoever changes what the window shows holds it until the change is whole: a
// full repaint from its first drawing to its capture_back_buffer (present_from_back_buffer and
// note_back_buffer_copy take it themselves). A reader on another thread (the screenshot) holds it
// too, so that it never sees a frame half drawn nor the back buffer half updated.
std::mutex& frame_mutex();

// With frame_mutex held: the full repaints finished so far.
unsigned long frames_shown();

// With frame_mutex held: true when the back buffer holds the whole of `window` as it shows now
// (retained or dirty mode, the last copy answered and whole, `width` x `height` its size), with
// its pixmap in `pixmap`.
bool back_buffer_current(Window window, int width, int height, Pixmap& pixmap);
