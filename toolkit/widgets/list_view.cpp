/*
 * Keeps a table of rows with one selection and a scroll position, and turns pointer and key events
 * into changes of both. Presses are tried against the scroll bar, then the headers, then the rows,
 * and the hit tests use the same bounds, sizes and top_row as the visible row count. Sorting
 * reorders `rows` and `row_keys` together and moves `selected` along with its row. Handlers update
 * state and run the callbacks but do not paint, so the caller must call draw() afterwards. `rows`
 * is open to direct changes, which is why the methods that add or sort first bring `row_keys` to
 * its length.
 */
#include "toolkit/widgets/list_view.hpp"

#include "toolkit/harness/themes.hpp"
#include "toolkit/render/contrast.hpp"

#include <X11/keysym.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <utility>

namespace {

// The icon grid's tile size. grid_columns, visible_rows and row_at divide by it, so the tile
// counts and the hit test agree.
constexpr int kTileWidth = 78;
constexpr int kTileHeight = 66;

// Rows of row_height pixels in room pixels; a non-positive row height shows none instead of
// dividing by zero.
int rows_in(int room, int row_height) {
    return row_height > 0 ? room / row_height : 0;
}

// Scrolls the least distance that shows the selected row; nothing when no row is shown.
void keep_in_view(ListView& list) {
    // With v = 10 and top_row = 5, selecting row 17 moves the top to 8 and selecting row 3 moves
    // it to 3. A negative selection shows the list from row 0.
    const int v = list.visible_rows();
    if (v <= 0) return;
    if (list.selected < list.top_row) list.top_row = std::max(list.selected, 0);
    if (list.selected >= list.top_row + v) list.top_row = list.selected - v + 1;
}

// The number a cell starts with (after spaces): an optional sign, digits and an optional
// fraction, as in "5000 zombie(s)" or "-1.5"; false when it starts with no digit.
bool leading_number(const std::string& cell, double& number) {
    // Marks out the number by hand, then converts just that range. Units and exponents are not
    // read: "1.2 MB" counts as 1.2, below "340 KB", and "1e5" counts as 1.
    std::size_t at = cell.find_first_not_of(' ');
    if (at == std::string::npos) return false;
    const std::size_t start = at;
    if (cell[at] == '-' || cell[at] == '+') ++at;
    const std::size_t digits = at;
    while (at < cell.size() && cell[at] >= '0' && cell[at] <= '9') ++at;
    // Digits on either side of the point are enough, so ".5" and "12." are numbers while "-" and
    // "." are not.
    bool any = at > digits;
    if (at < cell.size() && cell[at] == '.') {
        const std::size_t fraction = ++at;
        while (at < cell.size() && cell[at] >= '0' && cell[at] <= '9') ++at;
        any = any || at > fraction;
    }
    if (!any) return false;
    // from_chars takes no '+'.
    const std::size_t from = cell[start] == '+' ? start + 1 : start;
    const auto [end, error] = std::from_chars(cell.data() + from, cell.data() + at, number);
    (void)end;
    if (error == std::errc::result_out_of_range) {
        // Too big with a nonzero whole part, else too small: a fraction of many zeros.
        const std::size_t whole_end = cell.find('.', digits);
        // from_chars leaves `number` untouched when out of range, so a value is chosen here. A
        // nonzero digit before the point means too big; in "0.000...1" the first byte that is not
        // '0' is the point itself, which gives 0. Without a point whole_end is npos, and `at`
        // bounds the test instead.
        const bool big = cell.find_first_not_of('0', digits) < std::min(whole_end, at);
        number = big ? HUGE_VAL : 0.0;
        if (cell[start] == '-') number = -number;
    } else if (error != std::errc()) {
        return false;
    }
    return true;
}

// Takes an unsigned char so that bytes above 127 stay positive and sort after the ASCII letters.
int fold(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

// Text order: ASCII letters without regard to case, then byte by byte.
int compare_text(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int d =
            fold(static_cast<unsigned char>(a[i])) - fold(static_cast<unsigned char>(b[i]));
        if (d != 0) return d;
    }
    // A text that is a prefix of the other comes first. At equal length the plain byte comparison
    // settles texts that differ in case alone, "Beta" before "beta", so the result is 0 just for
    // identical texts.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

// One row's cell prepared for comparison. `text` points into `rows` and is valid only while the
// rows stay where they are; is_number stays false in a text column, which sends the comparison to
// the text.
struct SortKey {
    const std::string* text = nullptr;
    bool is_number = false;
    double number = 0;
};

// A cell that is a number sorts before one that is none, in either direction; numbers by
// value, the rest by text.
bool sorts_before(const SortKey& a, const SortKey& b, bool descending) {
    // Decided before `descending` is looked at, which keeps cells without a number last both ways.
    // Equal cells return false in either order, as std::stable_sort requires, and so keep their
    // relative order.
    if (a.is_number != b.is_number) return a.is_number;
    if (a.is_number) return descending ? a.number > b.number : a.number < b.number;
    const int d = compare_text(*a.text, *b.text);
    return descending ? d > 0 : d < 0;
}

} // namespace

// row_keys starts empty, so the demonstration rows are keyed by their index. A caller with its own
// data clears columns and rows first, since add_column and add_row append.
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
    row_keys.clear();
    selected = 0;
    top_row = 0;
    // Ends a thumb drag, whose grip belongs to a bar sized for the removed rows.
    thumb_grip = -1;
}

void ListView::add_row(const ListRow& cells) {
    // The size before the push is the new row's index, so keys count from 0 again after
    // clear_rows.
    add_row(cells, static_cast<int64_t>(rows.size()));
}

void ListView::add_row(const ListRow& cells, int64_t key) {
    // Rows pushed onto `rows` directly are keyed by their index.
    while (row_keys.size() < rows.size()) row_keys.push_back(static_cast<int64_t>(row_keys.size()));
    // Cuts keys left over when rows were removed from `rows` directly; otherwise the new key would
    // land beyond its row.
    row_keys.resize(rows.size());
    rows.push_back(cells);
    row_keys.push_back(key);
}

void ListView::set_bounds(int x, int y, int width, int height) {
    // Read before the bounds change, because visible_rows() depends on them and the question is
    // whether the old view held the selection.
    const int v = visible_rows();
    const bool was_in_view = selected >= top_row && selected < top_row + v;
    x1 = x;
    y1 = y;
    x2 = x + width;
    y2 = y + height;
    scroll_to(top_row);
    // The icon grid is left out because its visible_rows() counts lines of tiles, while `selected`
    // and top_row count rows.
    if (was_in_view && view_mode != ViewMode::icon_grid) keep_in_view(*this);
}

int ListView::max_top_row() const {
    // 100 rows with 18 visible give 82. visible_rows() is negative when the header is taller than
    // the list; without the inner max that would raise the limit above the row count.
    return std::max(static_cast<int>(rows.size()) - std::max(visible_rows(), 0), 0);
}

void ListView::scroll_to(int top) {
    top_row = std::clamp(top, 0, max_top_row());
}

int64_t ListView::key_of(int index) const {
    if (index < 0 || index >= static_cast<int>(rows.size())) return -1;
    const auto i = static_cast<std::size_t>(index);
    return i < row_keys.size() ? row_keys[i] : index;
}

int64_t ListView::selected_key() const {
    return key_of(selected);
}

bool ListView::select_key(int64_t key) {
    const int n = static_cast<int>(rows.size());
    // Searches from the top, so the first row wins when several share a key.
    for (int i = 0; i < n; ++i) {
        if (key_of(i) != key) continue;
        selected = i;
        if (view_mode != ViewMode::icon_grid) keep_in_view(*this);
        return true;
    }
    return false;
}

void ListView::sort_by(int column, bool descending) {
    // Stored before the column is checked, so a call with column -1 still sets the direction.
    sort_descending = descending;
    if (column < 0 || column >= static_cast<int>(columns.size())) {
        sort_column = -1;
        return;
    }
    sort_column = column;
    const std::size_t n = rows.size();
    while (row_keys.size() < n) row_keys.push_back(static_cast<int64_t>(row_keys.size()));
    row_keys.resize(n);

    const auto j = static_cast<std::size_t>(column);
    const bool numeric = columns[j].numeric;
    // Each cell is parsed once here rather than again in each comparison of the sort.
    std::vector<SortKey> keys(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Static so that the pointer kept in `keys` outlives this round of the loop. A row too
        // short for the column sorts as empty text, and in a numeric column as a cell without a
        // number.
        static const std::string empty;
        const std::string& cell = j < rows[i].size() ? rows[i][j] : empty;
        keys[i].text = &cell;
        if (numeric) keys[i].is_number = leading_number(cell, keys[i].number);
    }
    // Indices are sorted instead of rows: the pointers in `keys` stay valid during the sort, and
    // each old index remains known for moving the keys and the selection.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return sorts_before(keys[a], keys[b], descending);
    });

    std::vector<ListRow> sorted_rows(n);
    std::vector<int64_t> sorted_keys(n);
    int moved_selection = selected;
    for (std::size_t i = 0; i < n; ++i) {
        sorted_rows[i] = std::move(rows[order[i]]);
        sorted_keys[i] = row_keys[order[i]];
        // order[i] is the old index of the row now at i. With order {2, 0, 1} and row 0 selected,
        // the match comes at i = 1, so the selection becomes 1.
        if (static_cast<int>(order[i]) == selected) moved_selection = static_cast<int>(i);
    }
    rows = std::move(sorted_rows);
    row_keys = std::move(sorted_keys);
    // A selection outside the rows means none and is left as it is.
    if (selected >= 0 && selected < static_cast<int>(n)) {
        selected = moved_selection;
        if (view_mode != ViewMode::icon_grid) keep_in_view(*this);
    }
}

RGB ListView::shown_selection() const {
    return distinct_from(selection_rgb, background_rgb, accent_rgb, kSelectionContrast);
}

RGB ListView::focus_rgb(RGB text) const {
    return distinct_from(accent_rgb, background_rgb, text, kFocusContrast);
}

int ListView::grid_columns() const {
    // At least 1 even in a list narrower than a tile, so that Up and Down in handle_key still move
    // the selection.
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
        // A report 200 high with a header of 20 and rows of 18 has 176 pixels for rows and shows
        // 9; a partly visible tenth is not counted. Too little height gives a negative room, which
        // can make the result negative, so callers clamp it or test for it.
        return rows_in(h - header_height - 4, row_height);
    }
    return 0;
}

int ListView::row_at(int x, int y) const {
    int index = -1;
    switch (view_mode) {
    case ViewMode::report:
        // The header belongs to column_at. The second test guards the division below.
        if (y < y1 + header_height || row_height <= 0) return -1;
        // With y1 = 0, header 20, rows of 18 and top_row 5, y = 60 gives 38 / 18 = 2 and so row 7.
        // The 2-pixel gap under the header truncates to 0 and counts as the first visible row.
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
        // The strip to the right of the last tile must give no row; without the col test it would
        // select the first tile of the next line.
        if (col < 0 || row < 0 || col >= cols) return -1;
        index = row * cols + col;
        break;
    }
    }
    if (index < 0 || index >= static_cast<int>(rows.size())) return -1;
    return index;
}

int ListView::column_at(int x, int y) const {
    if (view_mode != ViewMode::report || y < y1 || y >= y1 + header_height) return -1;
    // Walks the headers from a 2-pixel margin: with widths 130, 70 and 110 and x1 = 0, x = 140
    // falls in 132..202, which is column 1. A column of width 0 is never hit.
    int hx = x1 + 2;
    for (std::size_t j = 0; j < columns.size(); ++j) {
        if (x >= hx && x < hx + columns[j].width) return static_cast<int>(j);
        hx += columns[j].width;
    }
    return -1;
}

ScrollBar ListView::scroll_bar() const {
    ScrollBar bar;
    if (view_mode == ViewMode::icon_grid) return bar;
    const int v = std::max(visible_rows(), 0);
    const int n = static_cast<int>(rows.size());
    if (n <= v) return bar;
    bar.x1 = x2 - 2 - kScrollBarWidth;
    bar.x2 = x2 - 2;
    bar.y1 = y1 + 2 + (view_mode == ViewMode::report ? header_height : 0);
    bar.y2 = y2 - 2;
    const int track = bar.y2 - bar.y1;
    // Too small a list returns the bar with its edges filled in but `shown` false, so callers have
    // to test `shown` before using them.
    if (track <= 0 || bar.x1 <= x1 + 2) return bar;
    bar.shown = true;
    // The thumb takes the visible share of the track: 176 * 9 / 100 = 15, raised to the least
    // length of 16. That least length is capped at the track because std::clamp needs its lower
    // bound not above its upper one. The long long product cannot overflow for large row counts.
    const int thumb = std::clamp(static_cast<int>(static_cast<long long>(track) * v / n),
                                 std::min(kScrollThumbMin, track), track);
    const int range = track - thumb;
    const int max_top = n - v;
    const int top = std::clamp(top_row, 0, max_top);
    // Maps [0, max_top] onto the free track, rounded to the nearest pixel: range 160, top 45 and
    // max_top 91 give 14491 / 182 = 79. n > v holds here, so max_top is at least 1 and the
    // division is defined.
    bar.thumb_y1 = bar.y1 + static_cast<int>((static_cast<long long>(range) * top * 2 + max_top) /
                                             (2 * static_cast<long long>(max_top)));
    bar.thumb_y2 = bar.thumb_y1 + thumb;
    return bar;
}

bool ListView::handle_press(int x, int y, unsigned int button) {
    if (!visible || !hit_test(*this, x, y)) return false;
    if (!enabled) return false;
    // Handled before `focused` is set, so the wheel scrolls without taking the focus. The icon
    // grid consumes the event too but stays put.
    if (button == Button4 || button == Button5) {
        if (view_mode != ViewMode::icon_grid)
            scroll_to(top_row + (button == Button5 ? kWheelRows : -kWheelRows));
        return true;
    }
    if (button != Button1) return false;
    focused = true;
    // A drag whose release went elsewhere (another window took the pointer) ends here.
    thumb_grip = -1;
    const ScrollBar bar = scroll_bar();
    // Tested before the rows because the bar lies over their right end, where row_at would also
    // find a row.
    if (bar.shown && x >= bar.x1 && x < bar.x2 && y >= bar.y1 && y < bar.y2) {
        const int page = std::max(visible_rows(), 1);
        if (y < bar.thumb_y1)
            scroll_to(top_row - page);
        else if (y >= bar.thumb_y2)
            scroll_to(top_row + page);
        else
            thumb_grip = y - bar.thumb_y1;
        return true;
    }
    const int column = column_at(x, y);
    if (column >= 0) {
        const ListColumn& c = columns[static_cast<std::size_t>(column)];
        // A second press on the sorted header turns the direction round; a new column starts
        // descending when numeric and ascending otherwise.
        sort_by(column, column == sort_column ? !sort_descending : c.numeric);
        if (on_sort) on_sort();
        return true;
    }
    const int index = row_at(x, y);
    // A press below the last row is consumed and gives the focus, but keeps the selection and does
    // not run on_select.
    if (index < 0) return true;
    selected = index;
    if (on_select) on_select();
    return true;
}

bool ListView::handle_motion(int, int y) {
    if (thumb_grip < 0) return false;
    const ScrollBar bar = scroll_bar();
    // The rows or the size may have changed during the drag, leaving no bar; the motion is still
    // consumed because the grip is held.
    if (!bar.shown) return true;
    const int range = (bar.y2 - bar.y1) - (bar.thumb_y2 - bar.thumb_y1);
    const int max_top = max_top_row();
    if (range <= 0) return true;
    // The row whose thumb position lies nearest the pointer's, so that the thumb follows it.
    const long long offset = std::clamp(y - thumb_grip - bar.y1, 0, range);
    // Inverts the mapping of scroll_bar(): offset 80 of range 160 with max_top 91 gives 14720 /
    // 320 = 46. The clamp above pins a pointer beyond the track to the first or last position.
    scroll_to(static_cast<int>((offset * max_top * 2 + range) / (2LL * range)));
    return true;
}

bool ListView::handle_release(int, int, unsigned int button) {
    if (thumb_grip < 0 || button != Button1) return false;
    thumb_grip = -1;
    return true;
}

bool ListView::handle_key(KeySym keysym) {
    const int n = static_cast<int>(rows.size());
    // The test for no rows also keeps n - 1 from falling below 0, which the clamp of the selection
    // relies on.
    if (!focused || !enabled || n == 0) return false;
    const bool grid = view_mode == ViewMode::icon_grid;
    const int v = visible_rows();
    // A page of rows, or of whole tile lines in the grid; at least one.
    const int page = std::max(v, 1) * (grid ? grid_columns() : 1);
    int target = selected;
    int top = top_row;
    switch (keysym) {
    case XK_Left:
        target = selected - 1;
        break;
    case XK_Right:
        target = selected + 1;
        break;
    case XK_Up:
        target = selected - (grid ? grid_columns() : 1);
        break;
    case XK_Down:
        target = selected + (grid ? grid_columns() : 1);
        break;
    case XK_Prior: // the selection keeps its place in the view while the view moves a page
        target = selected - page;
        top = std::clamp(top_row - page, 0, max_top_row());
        break;
    case XK_Next:
        target = selected + page;
        top = std::clamp(top_row + page, 0, max_top_row());
        break;
    case XK_Home:
        target = 0;
        break;
    case XK_End:
        target = n - 1;
        break;
    default:
        return false;
    }
    // Clamped on both sides so that a selection left out of range by the caller comes back.
    selected = std::clamp(target, 0, n - 1);
    // The page's new top goes in first, and keep_in_view then corrects it if the selection lies
    // outside. The grid has no scroll position to maintain.
    if (!grid) {
        top_row = top;
        keep_in_view(*this);
    }
    // Runs after selection and scroll position are final, and also when the clamp left the
    // selection where it was, as with Up on the first row.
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

    // Paint order matters from here on: the background wipes the old picture, the layout covers
    // it, the bar goes over the rows and the focus mark over everything.
    XSetForeground(display, gc, background);
    XFillRectangle(display, window, gc, x1, y1, static_cast<unsigned>(std::max(w, 0)),
                   static_cast<unsigned>(std::max(h, 0)));
    XSetForeground(display, gc, style.frame_pixel);
    XGCValues values;
    values.line_width = style.line_width;
    // The mask makes Xlib read line_width alone, so the other fields of `values` may stay unset.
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
    const ScrollBar bar = scroll_bar();
    if (bar.shown) draw_scroll_bar(bar);
    if (focused) draw_focus_mark(style.text_rgb);
    XFlush(display);
}
