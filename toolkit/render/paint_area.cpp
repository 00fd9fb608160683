/*
 * Setters and getters over one static record, which starts with no window and no limit. Noting a
 * size leaves the limit as it is.
 */
#include "toolkit/render/paint_area.hpp"

PaintArea& paint_area() {
    static PaintArea area;
    return area;
}

void note_window_size(Window window, int width, int height) {
    PaintArea& area = paint_area();
    area.window = window;
    area.width = width;
    area.height = height;
}

bool noted_size(Drawable drawable, int& width, int& height) {
    const PaintArea& area = paint_area();
    if (area.window == 0 || drawable != area.window) return false;
    width = area.width;
    height = area.height;
    return true;
}

void limit_painting(int x1, int y1, int x2, int y2) {
    PaintArea& area = paint_area();
    area.limited = true;
    area.x1 = x1;
    area.y1 = y1;
    area.x2 = x2;
    area.y2 = y2;
}

void end_paint_limit() {
    // The corners keep their old values, so they mean something only while limited is true.
    paint_area().limited = false;
}
