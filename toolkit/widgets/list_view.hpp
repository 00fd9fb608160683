// List view: rows of text cells shown as an icon grid, a small or large row list, or a report
// table with column headers; one selected row moved by pointer presses and arrow keys.
//
// The row and report layouts scroll on arrow keys to keep the selection in view; the icon grid
// never scrolls. No scroll bar, sorting, resizing or editing. The layouts' drawing lives in
// list_view_layouts.cpp; the row arithmetic and fit_cell_text need no X server.
#pragma once

#include "toolkit/render/pixel_cache.hpp"
#include "toolkit/render/style.hpp"
#include "toolkit/widgets/widget.hpp"

#include <X11/Xlib.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The least contrast ratio between a drawn selection and the list's background; themes whose
// selection colour sits closer to their surface (solarized's are equal) would hide the row.
inline constexpr double kSelectionContrast = 1.25;

enum class ViewMode : int { icon_grid = 0, small_list = 1, large_list = 2, report = 3 };

struct ListColumn {
    std::string title;
    int width = 0; // pixels
};

// One string per cell; cell j shows in report column j, cell 0 is the label elsewhere.
using ListRow = std::vector<std::string>;

struct ListView : Widget {
    ViewMode view_mode = ViewMode::report;
    std::vector<ListColumn> columns; // three demonstration columns at construction
    std::vector<ListRow> rows;       // six demonstration rows at construction
    int selected = 0;                // outside the rows: nothing is selected
    int top_row = 0;                 // first row shown by the row and report layouts
    int header_height = 20;
    int row_height = 18;
    RGB background_rgb; // the theme's background, else 255, 255, 255
    RGB selection_rgb{180, 205, 240};
    // The theme's accent, else 60, 110, 200: what a selection too close to the background is
    // drawn in instead (shown_selection).
    RGB accent_rgb;
    RGB grid_rgb;                    // the theme's border, else 215, 215, 215
    RGB disabled_rgb;                // the theme's muted colour, else 140, 140, 140
    std::function<void()> on_select; // may be empty; runs after each selection step

    // class_name and text "TListView"; reads current_theme once.
    ListView(Display* display, int screen, Window window, GC gc, FontSet* fonts, int x, int y,
             int width, int height);

    void add_column(std::string title, int width);
    void clear_columns();
    void clear_rows(); // also resets selected and top_row to 0
    void add_row(const ListRow& cells);

    // True when the event was consumed.
    bool handle_press(int x, int y, unsigned int button);
    bool handle_key(KeySym keysym);

    void draw();
    void draw_icon_grid(const Style& style, const Style& text_style, unsigned long selection_pixel);
    void draw_row_list(const Style& style, const Style& text_style, unsigned long selection_pixel,
                       bool large);
    void draw_report(const Style& style, const Style& text_style, unsigned long selection_pixel,
                     unsigned long grid_pixel);

    // The colour the selection is drawn in: selection_rgb, unless its contrast ratio to
    // background_rgb is below kSelectionContrast; then accent_rgb blended over the background
    // just far enough to reach it (distinct_from in toolkit/render/contrast.hpp).
    RGB shown_selection() const;

    // Row arithmetic of the current layout.
    int grid_columns() const;       // tiles per line of the icon grid: w / 78, at least 1
    int visible_rows() const;       // whole rows shown; tile lines for the icon grid
    int row_at(int x, int y) const; // index under a window position, -1 for none
};

// The text when it fits max_width, else its longest prefix that fits followed by "..", else "..".
std::string fit_cell_text(const Style& text_style, std::string_view text, int max_width);
