// What the application tells the rendering layer about the window it paints into, so that the
// anti-aliased boxes need not ask the X server box by box.
//
// The window's size: the application notes it when it makes the window and again on every
// ConfigureNotify; a box drawn into that window clips to it instead of asking with XGetGeometry
// (one round trip per box). Any other drawable is still asked.
//
// The paint limit: a repaint that redraws only part of the window sets it for the time of the
// repaint; boxes then read back and put only what lies inside it, and a box wholly outside it
// counts as drawn. The application clips its own X drawing (the GC) to the same rectangle.
// One process-wide record; everything here runs on the event-loop thread.
#pragma once

#include <X11/Xlib.h>

struct PaintArea {
    Window window = 0; // 0: no window noted
    int width = 0;
    int height = 0;
    bool limited = false;
    int x1 = 0; // the limit, corners as everywhere: x2 = x1 + width
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
};

PaintArea& paint_area();

void note_window_size(Window window, int width, int height);

// The size of `drawable` when it is the noted window; false for any other drawable.
bool noted_size(Drawable drawable, int& width, int& height);

void limit_painting(int x1, int y1, int x2, int y2);
void end_paint_limit();
