// List view: rows of text cells shown as an icon grid, a small or large row list, or a report
// table with column headers; one selected row moved by pointer presses and keys.
//
// The row and report layouts scroll: the arrow, Page Up/Down, Home and End keys keep the
// selection in view, the wheel scrolls three rows a step, and a thin scroll bar inside the
// right edge (only while the rows overflow) pages on a trough press and drags by its thumb. The
// icon grid never scrolls. The report sorts by a column on a header press; every row carries a
// key that follows it through a sort. No editing. The layouts' drawing lives in
// list_view_layouts.cpp; the row and bar arithmetic, sorting and fit_cell_text need no X server.
#pragma once

#include "toolkit/render/pixel_cache.hpp"
#include "toolkit/render/style.hpp"
#include "toolkit/widgets/widget.hpp"

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The least contrast ratio between a drawn selection and the list's background; themes whose
// selection colour sits closer to their surface (solarized's are equal) would hide the row.
inline constexpr double kSelectionContrast = 1.25;
// The least contrast ratio of the focus ring to the list's background.
inline constexpr double kFocusContrast = 1.8;

enum class ViewMode : int { icon_grid = 0, small_list = 1, large_list = 2, report = 3 };

struct ListColumn {
    std::string title;
    int width = 0;        // pixels
    bool numeric = false; // sorted as numbers (sort_by), biggest first on the first press
};

// Width of the scroll bar, drawn inside the frame and the 1-pixel gap at the right edge.
inline constexpr int kScrollBarWidth = 8;
// The thumb's least length, so that it stays a target in a table of many thousand rows.
inline constexpr int kScrollThumbMin = 16;
// Rows the wheel scrolls per step.
inline constexpr int kWheelRows = 3;

// The scroll bar's trough and thumb in window coordinates, x2 and y2 exclusive.
struct ScrollBar {
    bool shown = false;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int thumb_y1 = 0, thumb_y2 = 0;
};

// One string per cell; cell j shows in report column j, cell 0 is the label elsewhere.
using ListRow = std::vector<std::string>;

struct ListView : Widget {
    ViewMode view_mode = ViewMode::report;
    std::vector<ListColumn> columns; // three demonstration columns at construction
    std::vector<ListRow> rows;       // six demonstration rows at construction
    // Parallel to rows: what names each row through a sort. A row past its end is keyed by its
    // index; sort_by fills the gap first.
    std::vector<int64_t> row_keys;
    int selected = 0; // outside the rows: nothing is selected
    int top_row = 0;  // first row shown by the row and report layouts
    // The report's sort: the column, -1 for none (the rows in the order they were added), and
    // its direction. Rows added after a sort go to the end; sort_by again after a refill.
    int sort_column = -1;
    bool sort_descending = false;
    // While the thumb is dragged: where the pointer holds it, pixels below its top; else -1.
    int thumb_grip = -1;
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
    std::function<void()> on_sort;   // may be empty; runs after a header press has sorted
    // `focused` (Widget) draws a 2-pixel ring in focus_rgb on and just inside the frame.

    // class_name and text "TListView"; reads current_theme once.
    ListView(Display* display, int screen, Window window, GC gc, FontSet* fonts, int x, int y,
             int width, int height);

    void add_column(std::string title, int width);
    void clear_columns();
    void clear_rows(); // also resets selected and top_row to 0; the sort stays chosen
    void add_row(const ListRow& cells); // keyed by its index
    void add_row(const ListRow& cells, int64_t key);

    // Moves the bounds; top_row is clamped to the new size and a selection that was in view
    // stays in view.
    void set_bounds(int x, int y, int width, int height);

    // top_row clamped to [0, max(0, rows - visible_rows())]; the selection stays.
    void scroll_to(int top);

    // Stable sort of rows and row_keys together by one column's cells; the selected row stays
    // selected and is scrolled into view. A numeric column compares the number a cell starts
    // with (sign, digits, fraction; "5000 zombie(s)" is 5000), and a cell without one comes
    // after every number in either direction; text compares ASCII letters without regard to
    // case, then byte by byte. A column outside the columns (-1) sorts nothing: it leaves the
    // order and marks no column.
    void sort_by(int column, bool descending);

    int64_t key_of(int index) const; // -1 outside the rows
    int64_t selected_key() const;    // -1 for none
    // Selects the row with that key and scrolls it into view; false (nothing changed) when no
    // row has it. on_select does not run: the caller chose the row.
    bool select_key(int64_t key);

    // True when the event was consumed. Presses: button 1 selects a row, sorts by a header,
    // pages on the scroll bar's trough or grips its thumb; buttons 4 and 5 (the wheel) scroll
    // three rows without moving the selection. Motion and release serve a thumb drag.
    bool handle_press(int x, int y, unsigned int button);
    bool handle_motion(int x, int y);
    bool handle_release(int x, int y, unsigned int button);
    // Arrows step, Page Up/Down (Prior/Next) move a page of visible_rows(), Home and End go to
    // the first and last row; the row and report layouts keep the selection in view.
    bool handle_key(KeySym keysym);

    void draw();
    void draw_icon_grid(const Style& style, const Style& text_style, unsigned long selection_pixel);
    void draw_row_list(const Style& style, const Style& text_style, unsigned long selection_pixel,
                       bool large);
    void draw_report(const Style& style, const Style& text_style, unsigned long selection_pixel,
                     unsigned long grid_pixel);
    void draw_scroll_bar(const ScrollBar& bar);
    void draw_focus_mark(RGB text);

    // The colour the selection is drawn in: selection_rgb, unless its contrast ratio to
    // background_rgb is below kSelectionContrast; then accent_rgb blended over the background
    // just far enough to reach it (distinct_from in toolkit/render/contrast.hpp).
    RGB shown_selection() const;
    // The focus ring's colour: accent_rgb, unless its contrast ratio to background_rgb is below
    // kFocusContrast; then `text` (the text colour) blended over the background just far
    // enough to reach it.
    RGB focus_rgb(RGB text) const;

    // Row arithmetic of the current layout.
    int grid_columns() const;          // tiles per line of the icon grid: w / 78, at least 1
    int visible_rows() const;          // whole rows shown; tile lines for the icon grid
    int row_at(int x, int y) const;    // index under a window position, -1 for none
    int max_top_row() const;           // max(0, rows - visible_rows())
    int column_at(int x, int y) const; // report header column under a position, -1 for none
    ScrollBar scroll_bar() const;      // shown only for the row and report layouts' overflow
};

// The text when it fits max_width, else its longest prefix that fits followed by "..", else "..".
std::string fit_cell_text(const Style& text_style, std::string_view text, int max_width);
