#include "toolkit/widgets/list_view.hpp"

#include "toolkit/harness/themes.hpp"
#include "toolkit/render/contrast.hpp"

#include <X11/keysym.h>

#include <algorithm>
#include <utility>

namespace {

constexpr int kTileWidth = 78;
constexpr int kTileHeight = 66;

// Rows of row_height pixels in room pixels; a non-positive row height shows none instead of
// dividing by zero.
int rows_in(int room, int row_height) {
    return row_height > 0 ? room / row_height : 0;
}

} // namespace

ListView::ListView(Display* display_, int screen_, Window window_, GC gc_, FontSet* fonts_, int x,
                   int y, int width, int height)
    : Widget(display_, screen_, window_, gc_, fonts_, x, y, width, height, "TListView",
             "TListView"),
      columns{{"Name", 130}, {"Size", 70}, {"Type", 110}}, rows{{"alpha.txt", "12 KB", "Text file"},
                                                                {"beta.png", "340 KB", "PNG image"},
                                                                {"gamma.cpp", "8 KB", "C++ source"},
                                                                {"delta.zip", "1.2 MB", "Archive"},
                                                                {"epsilon", "-", "Folder"},
                                                                {"zeta.dat", "96 KB", "Data file"}},
      background_rgb(theme_rgb_or(current_theme, theme_slot::background, {255, 255, 255})),
      accent_rgb(theme_rgb_or(current_theme, theme_slot::accent, {60, 110, 200})),
      grid_rgb(theme_rgb_or(current_theme, theme_slot::border, {215, 215, 215})),
      disabled_rgb(theme_rgb_or(current_theme, theme_slot::muted, {140, 140, 140})) {}

void ListView::add_column(std::string title, int width) {
    columns.push_back({std::move(title), width});
}

void ListView::clear_columns() {
    columns.clear();
}

void ListView::clear_rows() {
    rows.clear();
    selected = 0;
    top_row = 0;
}

void ListView::add_row(const ListRow& cells) {
    rows.push_back(cells);
}

RGB ListView::shown_selection() const {
    return distinct_from(selection_rgb, background_rgb, accent_rgb, kSelectionContrast);
}

int ListView::grid_columns() const {
    return std::max((x2 - x1) / kTileWidth, 1);
}

int ListView::visible_rows() const {
    const int h = y2 - y1;
    switch (view_mode) {
    case ViewMode::icon_grid:
        return rows_in(h - 4, kTileHeight);
    case ViewMode::small_list:
        return rows_in(h - 4, 20);
    case ViewMode::large_list:
        return rows_in(h - 4, 30);
    case ViewMode::report:
        return rows_in(h - header_height - 4, row_height);
    }
    return 0;
}

int ListView::row_at(int x, int y) const {
    int index = -1;
    switch (view_mode) {
    case ViewMode::report:
        if (y < y1 + header_height || row_height <= 0) return -1;
        index = (y - y1 - header_height - 2) / row_height + top_row;
        break;
    case ViewMode::small_list:
        index = (y - y1 - 2) / 20 + top_row;
        break;
    case ViewMode::large_list:
        index = (y - y1 - 2) / 30 + top_row;
        break;
    case ViewMode::icon_grid: {
        const int cols = grid_columns();
        // Truncation toward zero makes the 4-pixel margin count as the first column and line.
        const int col = (x - x1 - 4) / kTileWidth;
        const int row = (y - y1 - 4) / kTileHeight;
        if (col < 0 || row < 0 || col >= cols) return -1;
        index = row * cols + col;
        break;
    }
    }
    if (index < 0 || index >= static_cast<int>(rows.size())) return -1;
    return index;
}

bool ListView::handle_press(int x, int y, unsigned int button) {
    if (!visible || !hit_test(*this, x, y)) return false;
    if (!enabled || button != 1) return false;
    focused = true;
    const int index = row_at(x, y);
    if (index < 0) return true;
    selected = index;
    if (on_select) on_select();
    return true;
}

bool ListView::handle_key(KeySym keysym) {
    const int n = static_cast<int>(rows.size());
    if (!focused || !enabled || n == 0) return false;
    int direction = 0;
    if (keysym == XK_Left || keysym == XK_Up) direction = -1;
    if (keysym == XK_Right || keysym == XK_Down) direction = 1;
    if (direction == 0) return false;

    const bool grid = view_mode == ViewMode::icon_grid;
    const bool vertical = keysym == XK_Up || keysym == XK_Down;
    const int step = grid && vertical ? grid_columns() : 1;
    // Clamped on both sides so that a selection left out of range by the caller comes back.
    selected = std::clamp(selected + direction * step, 0, n - 1);
    if (!grid) {
        const int v = visible_rows();
        if (selected < top_row) top_row = selected;
        if (selected >= top_row + v) top_row = selected - v + 1;
    }
    if (on_select) on_select();
    return true;
}

void ListView::draw() {
    if (!visible) return;
    const Style style = widget_style(*this);
    const Style text_style = widget_text_style(*this, disabled_rgb);
    const unsigned long background = widget_pixel(*this, background_rgb);
    const unsigned long selection = widget_pixel(*this, shown_selection());
    const unsigned long grid = widget_pixel(*this, grid_rgb);
    const int w = x2 - x1;
    const int h = y2 - y1;

    XSetForeground(display, gc, background);
    XFillRectangle(display, window, gc, x1, y1, static_cast<unsigned>(std::max(w, 0)),
                   static_cast<unsigned>(std::max(h, 0)));
    XSetForeground(display, gc, style.frame_pixel);
    XGCValues values;
    values.line_width = style.line_width;
    XChangeGC(display, gc, GCLineWidth, &values);
    // A negative size would reach X as a huge unsigned one.
    if (w >= 1 && h >= 1)
        XDrawRectangle(display, window, gc, x1, y1, static_cast<unsigned>(w - 1),
                       static_cast<unsigned>(h - 1));

    switch (view_mode) {
    case ViewMode::report:
        draw_report(style, text_style, selection, grid);
        break;
    case ViewMode::small_list:
        draw_row_list(style, text_style, selection, false);
        break;
    case ViewMode::large_list:
        draw_row_list(style, text_style, selection, true);
        break;
    case ViewMode::icon_grid:
        draw_icon_grid(style, text_style, selection);
        break;
    }
    XFlush(display);
}
