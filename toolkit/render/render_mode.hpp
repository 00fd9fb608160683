// Render mode and back buffer: how the window is repaired after an Expose event.
//
// Widgets always draw straight into the window. After each full repaint the window may be
// copied into one process-wide pixmap, the back buffer, from which later Expose events are served
// (the exposed rectangle in dirty mode, the whole window in retained mode) instead of a repaint.
// Drawing itself is the same in every mode. Everything here runs on the event-loop thread.
#pragma once

#include <X11/Xlib.h>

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
};

// The process-wide back buffer; its pixmap lives until replaced by one of another size.
BackBuffer& back_buffer();

// Repairs the exposed rectangle from the back buffer and flushes. False when the caller must
// repaint every widget (and then call capture_back_buffer).
bool present_from_back_buffer(Display* display, Window window, int x, int y, int width, int height);

// Copies the viewable window into the back buffer, making a new pixmap when the size changed.
// The last step of a full repaint; sends nothing before the next flush.
void capture_back_buffer(Display* display, Window window);
