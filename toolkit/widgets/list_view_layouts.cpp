// The three layouts ListView::draw chooses between, and the two-dot shortening of cell texts.
// All geometry is fixed in pixels; only the vertical placement of text follows the font.
#include "toolkit/widgets/list_view.hpp"

#include "toolkit/render/fonts.hpp"
#include "toolkit/render/rounded.hpp"

#include <algorithm>

namespace {

constexpr int kTileWidth = 78;
constexpr int kTileHeight = 66;
constexpr int kTileFill = 74; // the tile less its 4-pixel gap
constexpr int kTileFillHeight = 62;
constexpr int kIconSize = 34;
// Works out to 20, which centres the 34-pixel icon in the 74-pixel fill; the gap on the tile's
// right takes no part in the centring.
constexpr int kIconLeft = (kTileFill - kIconSize) / 2;
constexpr int kTileLabelWidth = 68;

// Xlib takes sizes as unsigned, so a negative width such as -3 would wrap to a huge rectangle;
// here it becomes 0.
unsigned side(int length) {
    return static_cast<unsigned>(std::max(length, 0));
}

// Rounds towards minus infinity, where plain division rounds towards zero: -3 gives -2, not -1.
// Text wider than its space therefore keeps the same centring rule as text that fits.
int floor_half(int v) {
    return v >= 0 ? v / 2 : -((-v + 1) / 2);
}

// A missing font counts as zero height, so the layouts can still place boxes and fills while
// draw_text draws nothing.
int ascent_of(const Style& s) {
    return s.font ? s.font->ascent : 0;
}
int descent_of(const Style& s) {
    return s.font ? s.font->descent : 0;
}

// Here y is the baseline, not the top of the text. The call leaves its own font and foreground in
// the shared gc, so callers set their colour again before the next fill or line.
void draw_text(Display* display, Window window, GC gc, const Style& text_style, int x, int y,
               const std::string& text) {
    if (!text_style.font || text.empty()) return;
    XSetFont(display, gc, text_style.font->fid);
    XSetForeground(display, gc, text_style.text_pixel);
    XDrawString(display, window, gc, x, y, text.data(), static_cast<int>(text.size()));
}

const std::string& cell_or_empty(const ListRow& row, std::size_t j) {
    // Static, because the function returns a reference that must outlive the call; a row with
    // fewer cells than asked for yields this empty string.
    static const std::string empty;
    return j < row.size() ? row[j] : empty;
}

// A triangle 9 pixels wide and 5 high, pointing down for a descending sort, up for an ascending
// one, its middle 10 pixels left of the header box's right edge and its middle line on
// `middle`; none in a box too narrow to hold it beside its title's start. Lines of 9, 7, 5, 3
// and 1 pixels, so that every server fills the same pixels.
void draw_sort_mark(Display* display, Window window, GC gc, unsigned long pixel, int box_right,
                    int middle, int box_width, bool descending) {
    if (box_width < 24) return;
    const int cx = box_right - 10;
    XRectangle lines[5];
    // Each line starts one pixel further right and is two shorter, so both directions share x and
    // width and only y is mirrored. With box_right 100, middle 12 and descending, cx is 90: the
    // first line covers x 86 to 94 at y 10, the last only x 90 at y 14.
    for (int r = 0; r < 5; ++r) {
        lines[r].x = static_cast<short>(cx - 4 + r);
        lines[r].y = static_cast<short>(descending ? middle - 2 + r : middle + 2 - r);
        lines[r].width = static_cast<unsigned short>(9 - 2 * r);
        lines[r].height = 1;
    }
    XSetForeground(display, gc, pixel);
    XFillRectangles(display, window, gc, lines, 5);
}

} // namespace

// Text that fits comes back unchanged. Otherwise one byte at a time is dropped from the end and
// the remainder is measured again together with its dots, so the dots count towards max_width.
// When no byte is left the result is "..", even if that is wider than max_width, which also ends
// the loop for zero or negative widths.
std::string fit_cell_text(const Style& text_style, std::string_view text, int max_width) {
    if (text_width(text_style.font, text) <= max_width) return std::string(text);
    std::string rest(text);
    for (;;) {
        if (rest.empty()) return "..";
        std::string candidate = rest + "..";
        if (text_width(text_style.font, candidate) <= max_width) return candidate;
        rest.pop_back();
    }
}

void ListView::draw_icon_grid(const Style& style, const Style& text_style,
                              unsigned long selection_pixel) {
    // Used as a divisor below, so grid_columns() must not return 0.
    const int cols = grid_columns();
    const int n = static_cast<int>(rows.size());
    const int ascent = ascent_of(text_style);
    const int descent = descent_of(text_style);
    for (int i = 0; i < n; ++i) {
        const int tx = x1 + 4 + kTileWidth * (i % cols);
        const int ty = y1 + 4 + kTileHeight * (i / cols);
        // Only whole tiles are drawn, and later tiles are never higher up, so the loop can stop
        // here. With y1 0 and y2 200 the tile rows start at 4, 70 and 136; the third would need
        // 202 and is left out.
        if (ty + kTileHeight > y2) break;
        if (i == selected) {
            XSetForeground(display, gc, selection_pixel);
            XFillRectangle(display, window, gc, tx, ty, kTileFill, kTileFillHeight);
        }
        draw_raised_box(display, window, gc, style, tx + kIconLeft, ty + 3,
                        tx + kIconLeft + kIconSize, ty + 3 + kIconSize);
        const std::string label = fit_cell_text(
            text_style, cell_or_empty(rows[static_cast<std::size_t>(i)], 0), kTileLabelWidth);
        // The label area runs from 40 pixels below the tile's top to the fill's lower edge, 22
        // pixels. With ascent 11 and descent 3 the baseline lands (22 + 11 - 3) / 2 = 15 below lt.
        const int lt = ty + kIconSize + 6;
        const int lx = tx + floor_half(kTileFill - text_width(text_style.font, label));
        draw_text(display, window, gc, text_style, lx,
                  lt + floor_half(ty + kTileFillHeight - lt + ascent - descent), label);
    }
}

void ListView::draw_row_list(const Style& style, const Style& text_style,
                             unsigned long selection_pixel, bool large) {
    const int rh = large ? 30 : 20;
    const int s = large ? 22 : 14;
    const int io = (rh - s) / 2;
    // Counts whole rows after taking 2 pixels off the top and the bottom: a height of 105 with
    // 20-pixel rows gives 101 / 20 = 5.
    const int v = (y2 - y1 - 4) / rh;
    // A negative top_row would turn into a huge index in the size_t cast below.
    if (v <= 0 || top_row < 0) return;
    const int n = static_cast<int>(rows.size());
    const int w = x2 - x1;
    const int baseline = (rh + ascent_of(text_style) - descent_of(text_style)) / 2;
    // With the scroll bar shown the rows end at its left edge, and their labels before it.
    const ScrollBar bar = scroll_bar();
    // The fill starts at x1 + 2, so both widths are measured from there: up to bar.x1 with the
    // bar, up to x2 - 2 without it.
    const int fill = bar.shown ? bar.x1 - x1 - 2 : w - 4;
    // The icon box ends at x1 + 6 + s, which leaves 6 pixels before the label.
    const int tx = x1 + s + 12;
    for (int k = 0; k < v; ++k) {
        const int index = top_row + k;
        if (index >= n) break;
        const int rt = y1 + 2 + k * rh;
        if (index == selected) {
            XSetForeground(display, gc, selection_pixel);
            XFillRectangle(display, window, gc, x1 + 2, rt, side(fill), side(rh));
        }
        draw_raised_box(display, window, gc, style, x1 + 6, rt + io, x1 + 6 + s, rt + io + s);
        const std::string& label = cell_or_empty(rows[static_cast<std::size_t>(index)], 0);
        draw_text(display, window, gc, text_style, tx, rt + baseline,
                  bar.shown ? fit_cell_text(text_style, label, bar.x1 - 2 - tx) : label);
    }
}

void ListView::draw_report(const Style& style, const Style& text_style,
                           unsigned long selection_pixel, unsigned long grid_pixel) {
    const int ascent = ascent_of(text_style);
    const int descent = descent_of(text_style);
    // The header comes before the row count is checked, so it still appears when no row fits or
    // the list is empty. Cells below start at the same x1 + 2 and advance by the same column
    // widths, which keeps them under their titles.
    int hx = x1 + 2;
    for (std::size_t j = 0; j < columns.size(); ++j) {
        const ListColumn& column = columns[j];
        draw_raised_box(display, window, gc, style, hx, y1 + 1, hx + column.width,
                        y1 + header_height);
        draw_text(display, window, gc, text_style, hx + 5,
                  y1 + 1 + (header_height - 1 + ascent - descent) / 2, column.title);
        if (static_cast<int>(j) == sort_column)
            draw_sort_mark(display, window, gc, text_style.text_pixel, hx + column.width,
                           y1 + 1 + header_height / 2, column.width, sort_descending);
        hx += column.width;
    }

    const int v = visible_rows();
    if (v <= 0 || top_row < 0) return;
    const int n = static_cast<int>(rows.size());
    const int w = x2 - x1;
    const int baseline = (row_height + ascent - descent) / 2;
    // With the scroll bar shown the rows end at its left edge, and no cell reaches under it.
    const ScrollBar bar = scroll_bar();
    const int right = bar.shown ? bar.x1 : x2 - 2;
    for (int k = 0; k < v; ++k) {
        const int index = top_row + k;
        if (index >= n) break;
        const int rt = y1 + header_height + 2 + k * row_height;
        if (index == selected) {
            XSetForeground(display, gc, selection_pixel);
            XFillRectangle(display, window, gc, x1 + 2, rt,
                           side(bar.shown ? right - x1 - 2 : w - 4), side(row_height));
        }
        // Set again for every row, since the selection fill and the cell texts change the
        // foreground. The line lies on the first pixel line of the next row, so a selected row's
        // fill paints over the line above it.
        XSetForeground(display, gc, grid_pixel);
        XDrawLine(display, window, gc, x1 + 2, rt + row_height, right, rt + row_height);

        const ListRow& row = rows[static_cast<std::size_t>(index)];
        // Cells beyond the last column are ignored, and a short row leaves its remaining columns
        // blank.
        const std::size_t cells = std::min(columns.size(), row.size());
        int cx = x1 + 2;
        for (std::size_t j = 0; j < cells; ++j) {
            // A column crossing the bar is cut to what is left of it. With 50 pixels left of an
            // 80-pixel column, room is 42 and the text ends by cx + 47. Past the bar, width goes
            // negative and the room test skips the cell.
            const int width = bar.shown ? std::min(columns[j].width, right - cx) : columns[j].width;
            const int room = width - 8;
            if (room > 7) {
                draw_text(display, window, gc, text_style, cx + 5, rt + baseline,
                          fit_cell_text(text_style, row[j], room));
            }
            cx += columns[j].width;
        }
    }
}

void ListView::draw_scroll_bar(const ScrollBar& bar) {
    XSetForeground(display, gc, widget_pixel(*this, grid_rgb));
    XFillRectangle(display, window, gc, bar.x1, bar.y1, side(bar.x2 - bar.x1),
                   side(bar.y2 - bar.y1));
    // The thumb goes on after the track, which would otherwise cover it, and is inset one pixel on
    // each side so the track shows as a border.
    XSetForeground(display, gc, widget_pixel(*this, disabled_rgb));
    XFillRectangle(display, window, gc, bar.x1 + 1, bar.thumb_y1, side(bar.x2 - bar.x1 - 2),
                   side(bar.thumb_y2 - bar.thumb_y1));
}

void ListView::draw_focus_mark(RGB text) {
    const int w = x2 - x1;
    const int h = y2 - y1;
    if (w < 4 || h < 4) return;
    XSetForeground(display, gc, widget_pixel(*this, focus_rgb(text)));
    XGCValues values;
    values.line_width = 1;
    XChangeGC(display, gc, GCLineWidth, &values);
    // XDrawRectangle covers one pixel more than the width and height it is given, so w - 1 ends on
    // x2 - 1, inside the exclusive edge. The second outline sits one pixel further in, and
    // together they form a 2-pixel frame.
    XDrawRectangle(display, window, gc, x1, y1, side(w - 1), side(h - 1));
    XDrawRectangle(display, window, gc, x1 + 1, y1 + 1, side(w - 3), side(h - 3));
}
