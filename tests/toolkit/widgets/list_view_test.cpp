// List view: the demonstration content, the row operations, the press and key handlers of all
// four layouts as tables, and the layouts drawn on the private X server and read back.
#include "tests/toolkit/widgets/widget_fixture.hpp"

#include "toolkit/render/contrast.hpp"
#include "toolkit/widgets/list_view.hpp"

#include <X11/keysym.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

using widgettest::DrawTest;
using widgettest::LookGuard;
using widgettest::make_list;
using widgettest::packed;
using widgettest::Snapshot;

// The colours are read from the fields without any draw, so they must be in place once the
// constructor returns. The list is const for the same reason: nothing but construction may have
// filled it.
TEST(ListViewContent, DemonstrationColumnsRowsAndColours) {
    LookGuard look;
    const ListView list(nullptr, 0, 0, nullptr, nullptr, 5, 6, 300, 200);
    EXPECT_EQ(list.class_name, "TListView");
    EXPECT_EQ(list.text, "TListView");
    EXPECT_EQ(list.view_mode, ViewMode::report);
    ASSERT_EQ(list.columns.size(), 3u);
    EXPECT_EQ(list.columns[0].title, "Name");
    EXPECT_EQ(list.columns[0].width, 130);
    EXPECT_EQ(list.columns[1].title, "Size");
    EXPECT_EQ(list.columns[1].width, 70);
    EXPECT_EQ(list.columns[2].title, "Type");
    EXPECT_EQ(list.columns[2].width, 110);
    // A new list arrives with these sample rows in it, so code that wants its own content has to
    // call clear_rows and clear_columns first, as later tests do.
    const std::vector<ListRow> rows = {
        {"alpha.txt", "12 KB", "Text file"}, {"beta.png", "340 KB", "PNG image"},
        {"gamma.cpp", "8 KB", "C++ source"}, {"delta.zip", "1.2 MB", "Archive"},
        {"epsilon", "-", "Folder"},          {"zeta.dat", "96 KB", "Data file"},
    };
    EXPECT_EQ(list.rows, rows);
    EXPECT_EQ(list.selected, 0);
    EXPECT_EQ(list.top_row, 0);
    EXPECT_EQ(list.header_height, 20);
    EXPECT_EQ(list.row_height, 18);
    EXPECT_EQ(list.background_rgb, (RGB{255, 255, 255}));
    EXPECT_EQ(list.selection_rgb, (RGB{180, 205, 240}));
    EXPECT_EQ(list.grid_rgb, (RGB{215, 215, 215}));
    EXPECT_EQ(list.disabled_rgb, (RGB{140, 140, 140}));
    EXPECT_EQ(list.accent_rgb, (RGB{60, 110, 200}));
    EXPECT_FALSE(list.on_select);

    // The theme is switched before the second list is built because the fields take their colours
    // at construction. Background, grid, disabled and accent follow the theme, while the selection
    // keeps its fixed light blue.
    current_theme = find_theme("solarized-dark");
    const ListView themed(nullptr, 0, 0, nullptr, nullptr, 5, 6, 300, 200);
    EXPECT_EQ(themed.background_rgb, (RGB{0x00, 0x2B, 0x36}));
    EXPECT_EQ(themed.selection_rgb, (RGB{180, 205, 240})) << "whatever the theme";
    EXPECT_EQ(themed.grid_rgb, (RGB{0x58, 0x6E, 0x75}));
    EXPECT_EQ(themed.disabled_rgb, (RGB{0x83, 0x94, 0x96}));
    EXPECT_EQ(themed.accent_rgb, (RGB{0x26, 0x8B, 0xD2}));
}

// The selection and scroll position start away from zero, at 4 and 3, so that the zeros found
// after clear_rows prove a reset and not merely the initial values.
TEST(ListViewContent, RowAndColumnOperations) {
    ListView list(nullptr, 0, 0, nullptr, nullptr, 0, 0, 300, 200);
    list.selected = 4;
    list.top_row = 3;
    list.clear_rows();
    EXPECT_TRUE(list.rows.empty());
    EXPECT_EQ(list.selected, 0);
    EXPECT_EQ(list.top_row, 0);
    ListRow cells = {"a", "b"};
    list.add_row(cells);
    cells[0] = "changed";
    // A row without cells is accepted and counts as a row. Code that reads a cell must therefore
    // check the row's length and not rely on the number of columns.
    list.add_row({});
    ASSERT_EQ(list.rows.size(), 2u);
    EXPECT_EQ(list.rows[0], (ListRow{"a", "b"})) << "a copy";
    EXPECT_TRUE(list.rows[1].empty());
    EXPECT_EQ(list.selected, 0);

    list.clear_columns();
    EXPECT_TRUE(list.columns.empty());
    list.add_column("PID", 80);
    // An untitled column of width 0 is kept as well, so the count is 2 and later columns would
    // keep their positions.
    list.add_column("", 0);
    ASSERT_EQ(list.columns.size(), 2u);
    EXPECT_EQ(list.columns[0].title, "PID");
    EXPECT_EQ(list.columns[0].width, 80);
    EXPECT_EQ(list.rows.size(), 2u) << "columns leave rows alone";
}

// One press on a fresh list. Position and size are in window coordinates with the list at 0, 0,
// and the expected values cover the return value, the focus, the selection and the number of
// callbacks.
struct PressCase {
    const char* what;
    ViewMode mode;
    int width, height, rows, top_row;
    int x, y;
    unsigned button;
    bool visible, enabled;
    bool consumed, focused;
    int selected; // afterwards; the list starts with selected = 1
    int selects;  // on_select runs
};

TEST(ListViewPress, RowArithmeticOfEveryLayout) {
    using enum ViewMode;
    const PressCase cases[] = {
        {"report header", report, 300, 200, 6, 0, 50, 5, 1, true, true, true, true, 1, 0},
        {"report header's last line", report, 300, 200, 6, 0, 50, 19, 1, true, true, true, true, 1,
         0},
        {"report gap above row 0", report, 300, 200, 6, 0, 50, 20, 1, true, true, true, true, 0, 1},
        {"report row 0 end", report, 300, 200, 6, 0, 50, 39, 1, true, true, true, true, 0, 1},
        {"report row 3", report, 300, 200, 6, 0, 50, 22 + 3 * 18, 1, true, true, true, true, 3, 1},
        {"report scrolled", report, 300, 200, 6, 2, 50, 25, 1, true, true, true, true, 2, 1},
        {"report already selected", report, 300, 200, 6, 0, 50, 22 + 18, 1, true, true, true, true,
         1, 1},
        {"report below the last row", report, 300, 200, 6, 0, 50, 22 + 6 * 18, 1, true, true, true,
         true, 1, 0},
        {"small list row 4", small_list, 300, 200, 6, 0, 50, 2 + 4 * 20, 1, true, true, true, true,
         4, 1},
        {"small list gap", small_list, 300, 200, 6, 0, 50, 0, 1, true, true, true, true, 0, 1},
        {"small list scrolled", small_list, 300, 200, 6, 3, 50, 2 + 20, 1, true, true, true, true,
         4, 1},
        {"large list row 2", large_list, 300, 200, 6, 0, 50, 2 + 2 * 30 + 29, 1, true, true, true,
         true, 2, 1},
        {"large list past the rows", large_list, 300, 200, 6, 0, 50, 2 + 6 * 30, 1, true, true,
         true, true, 1, 0},
        {"icon grid line 1 column 3", icon_grid, 920, 146, 20, 0, 4 + 3 * 78 + 10, 4 + 66 + 10, 1,
         true, true, true, true, 14, 1},
        {"icon grid ignores top_row", icon_grid, 920, 146, 20, 5, 10, 10, 1, true, true, true, true,
         0, 1},
        {"icon grid margin counts as column 0", icon_grid, 920, 146, 20, 0, 1, 1, 1, true, true,
         true, true, 0, 1},
        {"icon grid right of the last column", icon_grid, 920, 146, 20, 0, 4 + 11 * 78 + 1, 10, 1,
         true, true, true, true, 1, 0},
        {"icon grid past the items", icon_grid, 920, 146, 12, 0, 4 + 5 * 78, 4 + 66, 1, true, true,
         true, true, 1, 0},
        {"icon grid narrower than a tile", icon_grid, 50, 146, 6, 0, 10, 4 + 66 + 1, 1, true, true,
         true, true, 1, 1},
        {"no rows", report, 300, 200, 0, 0, 50, 30, 1, true, true, true, true, 1, 0},
        {"button 3", report, 300, 200, 6, 0, 50, 30, 3, true, true, false, false, 1, 0},
        {"disabled", report, 300, 200, 6, 0, 50, 30, 1, true, false, false, false, 1, 0},
        {"invisible", report, 300, 200, 6, 0, 50, 30, 1, false, true, false, false, 1, 0},
        {"outside", report, 300, 200, 6, 0, 301, 30, 1, true, true, false, false, 1, 0},
        {"bottom edge belongs", report, 300, 200, 6, 0, 50, 200, 1, true, true, true, true, 1, 0},
    };
    LookGuard look;
    for (const PressCase& c : cases) {
        ListView list = make_list(c.mode, c.width, c.height, c.rows);
        // Starting at 1 tells a hit on row 0 from a press that hits nothing, since the latter must
        // leave 1 standing.
        list.selected = 1;
        list.top_row = c.top_row;
        list.visible = c.visible;
        list.enabled = c.enabled;
        int selects = 0;
        list.on_select = [&selects] { ++selects; };
        EXPECT_EQ(list.handle_press(c.x, c.y, c.button), c.consumed) << c.what;
        EXPECT_EQ(list.focused, c.focused) << c.what;
        EXPECT_EQ(list.selected, c.selected) << c.what;
        EXPECT_EQ(list.top_row, c.top_row) << c.what << ": presses never scroll";
        // The count is what separates a press on the row already selected, which reports once,
        // from a press on the header or below the rows. All of them end with selected = 1.
        EXPECT_EQ(selects, c.selects) << c.what;
    }
}

// on_select is optional, and a press must work while it is unset. The press at y = 58 lies 36
// pixels below the first row's top, and 36 / 18 = 2.
TEST(ListViewPress, WithoutOnSelect) {
    ListView list = make_list(ViewMode::report, 300, 200, 6);
    EXPECT_TRUE(list.handle_press(50, 22 + 2 * 18, 1));
    EXPECT_EQ(list.selected, 2);
}

// One key sent to a focused list. Both the selection and top_row are checked afterwards, because a
// step in the row layouts may have to scroll and a step in the grid must not.
struct KeyCase {
    const char* what;
    ViewMode mode;
    int width, height, rows;
    int selected, top_row;
    KeySym key;
    bool consumed;
    int selected_after, top_after;
};

TEST(ListViewKeys, StepsClampAndKeepTheSelectionInView) {
    using enum ViewMode;
    // At height 146 the report shows (146 - 22) / 18 = 6 rows, the small list 144 / 20 = 7 and the
    // large list 144 / 30 = 4. A selection below the view sets top_row to selected - shown + 1: 15
    // steps up to 14, and 14 - 6 + 1 = 9. Up and Down in the grid move by a line of 11 and clamp,
    // so 3 + 11 = 14 becomes 9 with ten items.
    const KeyCase cases[] = {
        {"down", report, 920, 146, 10, 2, 0, XK_Down, true, 3, 0},
        {"right steps like down", report, 920, 146, 10, 2, 0, XK_Right, true, 3, 0},
        {"left steps like up", report, 920, 146, 10, 2, 0, XK_Left, true, 1, 0},
        {"down on the last row", report, 920, 146, 6, 5, 0, XK_Down, true, 5, 0},
        {"up on row 0", report, 920, 146, 6, 0, 0, XK_Up, true, 0, 0},
        {"report 146 shows six: scrolls at 6", report, 920, 146, 10, 5, 0, XK_Down, true, 6, 1},
        {"report 146 inside the view", report, 920, 146, 10, 4, 0, XK_Down, true, 5, 0},
        {"report 110 shows four", report, 920, 110, 10, 3, 0, XK_Down, true, 4, 1},
        {"up above top_row scrolls up", report, 920, 146, 10, 3, 3, XK_Up, true, 2, 2},
        {"selection far below the view", report, 920, 146, 20, 15, 0, XK_Up, true, 14, 9},
        {"small list 146 shows seven", small_list, 300, 146, 10, 6, 0, XK_Down, true, 7, 1},
        {"large list 146 shows four", large_list, 300, 146, 10, 3, 0, XK_Down, true, 4, 1},
        {"large list inside", large_list, 300, 146, 10, 2, 0, XK_Down, true, 3, 0},
        {"grid down", icon_grid, 920, 146, 20, 3, 0, XK_Down, true, 14, 0},
        {"grid down to the last", icon_grid, 920, 146, 10, 3, 0, XK_Down, true, 9, 0},
        {"grid up", icon_grid, 920, 146, 20, 14, 0, XK_Up, true, 3, 0},
        {"grid up to 0", icon_grid, 920, 146, 20, 5, 0, XK_Up, true, 0, 0},
        {"grid right", icon_grid, 920, 146, 20, 10, 0, XK_Right, true, 11, 0},
        {"grid left leaves top_row", icon_grid, 920, 146, 20, 10, 4, XK_Left, true, 9, 4},
        {"grid down leaves top_row", icon_grid, 920, 146, 30, 3, 2, XK_Down, true, 14, 2},
        {"narrow grid steps 1", icon_grid, 50, 146, 10, 3, 0, XK_Down, true, 4, 0},
        {"selection past the end comes back", report, 920, 146, 6, 100, 0, XK_Up, true, 5, 0},
        {"negative selection comes back", report, 920, 146, 6, -5, 0, XK_Down, true, 0, 0},
        {"other key", report, 920, 146, 10, 2, 0, XK_Return, false, 2, 0},
        {"tab is for the window", report, 920, 146, 10, 2, 0, XK_Tab, false, 2, 0},
        {"no rows", report, 920, 146, 0, 0, 0, XK_Down, false, 0, 0},
    };
    LookGuard look;
    for (const KeyCase& c : cases) {
        ListView list = make_list(c.mode, c.width, c.height, c.rows);
        // Focus is set directly because keys are refused without it, and a press to gain it could
        // move the selection the case starts from.
        list.focused = true;
        list.selected = c.selected;
        list.top_row = c.top_row;
        int selects = 0;
        list.on_select = [&selects] { ++selects; };
        EXPECT_EQ(list.handle_key(c.key), c.consumed) << c.what;
        EXPECT_EQ(list.selected, c.selected_after) << c.what;
        EXPECT_EQ(list.top_row, c.top_after) << c.what;
        // A consumed key reports once even when the clamp leaves the selection where it was, as
        // with Down on the last row. A key that is not consumed reports nothing, and that includes
        // an arrow in an empty list.
        EXPECT_EQ(selects, c.consumed ? 1 : 0) << c.what;
    }
}

// Walks one list through its focus states in order: unfocused, refused press, accepted press,
// disabled, enabled again. Each step depends on the state the one before it left behind.
TEST(ListViewKeys, OnlyAfterAnAcceptedPressAndWhileEnabled) {
    LookGuard look;
    ListView list = make_list(ViewMode::report, 920, 146, 6);
    EXPECT_FALSE(list.handle_key(XK_Down)) << "before the first press";
    EXPECT_FALSE(list.handle_press(50, 50, 3));
    EXPECT_FALSE(list.handle_key(XK_Down)) << "a refused press does not focus";
    // A header press gives focus without choosing a row, so the selection is still 0 and the Down
    // that follows leads to 1.
    EXPECT_TRUE(list.handle_press(50, 5, 1)) << "the header focuses";
    EXPECT_TRUE(list.handle_key(XK_Down));
    EXPECT_EQ(list.selected, 1);
    list.enabled = false;
    EXPECT_FALSE(list.handle_key(XK_Down));
    EXPECT_EQ(list.selected, 1);
    // No press follows the re-enabling, yet the next key is accepted: disabling blocks keys but
    // does not take the focus away.
    list.enabled = true;
    list.visible = false;
    EXPECT_TRUE(list.handle_key(XK_Down)) << "keys do not look at visible";
}

// Guards against a stale scroll position. If top_row stayed at 7 after the rows were replaced by a
// single one, that row would lie above the view and the report would look empty.
TEST(ListViewKeys, ClearThenAddShowsRowZeroFirst) {
    ListView list = make_list(ViewMode::report, 920, 146, 20);
    list.focused = true;
    for (int i = 0; i < 12; ++i) list.handle_key(XK_Down);
    ASSERT_EQ(list.selected, 12);
    // Twelve steps from row 0 end on row 12, and with six rows shown the view has to start at 12 -
    // 6 + 1 = 7.
    ASSERT_EQ(list.top_row, 7);
    list.clear_rows();
    list.add_row({"only"});
    EXPECT_EQ(list.selected, 0);
    EXPECT_EQ(list.top_row, 0);
    // With one row the step is clamped back to 0, but the key still counts as handled.
    EXPECT_TRUE(list.handle_key(XK_Down));
    EXPECT_EQ(list.selected, 0);
}

// row_height is a public field and a divisor in the row arithmetic, and integer division by zero
// is undefined in C++. A height of 0 must therefore be caught before the division and mean that no
// row is shown.
TEST(ListViewRows, ZeroRowHeightShowsNoRows) {
    ListView list = make_list(ViewMode::report, 920, 146, 6);
    list.row_height = 0;
    EXPECT_EQ(list.visible_rows(), 0);
    // The press is taken because it lies in the list, but no row can be worked out from it, so the
    // selection stays. The key below needs no row height to step and moves on to row 1.
    EXPECT_TRUE(list.handle_press(50, 60, 1));
    EXPECT_EQ(list.selected, 0);
    EXPECT_TRUE(list.handle_key(XK_Down));
    EXPECT_EQ(list.selected, 1);
}

// Drawing. The list view lies at 20, 30; the plain look unless stated.
constexpr unsigned long kBackground = 0xFFFFFF;
// The default selection colour 180, 205, 240 as a pixel value, one byte for each channel: 0xB4,
// 0xCD, 0xF0. Snapshots return pixels in this form.
constexpr unsigned long kSelection = 0xB4CDF0;
constexpr unsigned long kGrid = 0xD7D7D7;

// Builds lists on the fixture's display, window and graphics context at 20, 30. With that origin
// the report's first row starts at y = 30 + 22 = 52 and the list ends before x = 940, the numbers
// the sampling below relies on.
class ListViewDraw : public DrawTest {
  protected:
    ListView make(ViewMode mode, int width, int height) {
        ListView list(s->display, s->fonts.screen, s->window, gc, &s->fonts, 20, 30, width, height);
        list.view_mode = mode;
        return list;
    }
    // Gives the rows three cells to match the three default columns. clear_rows also resets the
    // selection and top_row, so a test has to set those two after this call.
    static void fill_rows(ListView& list, int n) {
        list.clear_rows();
        for (int i = 0; i < n; ++i) list.add_row({"item" + std::to_string(i), "b", "c"});
    }
};

// The highlighted position is selected - top_row when the row exists and falls among the six
// shown: 6 - 1 = 5 is visible, while 6 - 0 = 6 is one too far.
struct HighlightCase {
    const char* what;
    int rows, selected, top_row;
    int highlighted_k; // the shown row position that is highlighted, -1 for none
};

TEST_F(ListViewDraw, ReportHighlightsTheSelectedRowOnlyWhenShown) {
    // 920 x 146: six rows shown at y = 30 + 22 + 18k.
    const HighlightCase cases[] = {
        {"row 2", 6, 2, 0, 2},
        {"row 0", 6, 0, 0, 0},
        {"row 5, the last shown", 6, 5, 0, 5},
        {"below the view", 7, 6, 0, -1},
        {"scrolled into view", 7, 6, 1, 5},
        {"above the view", 7, 0, 1, -1},
        {"past the rows", 6, 6, 0, -1},
        {"negative", 6, -1, 0, -1},
    };
    // The cases run in the plain look and in a theme's rounded look with the same expected
    // colours, since the style may change shapes but not the list's own colour fields.
    for (const bool rounded : {false, true}) {
        for (const HighlightCase& c : cases) {
            blank();
            if (rounded)
                apply_theme_style(find_theme("github-light"));
            else
                rounded_style() = RoundedStyle{};
            // The style is global and is set above for both looks, before drawing, so that no run
            // inherits the look of the one before it.
            ListView list = make(ViewMode::report, 920, 146);
            fill_rows(list, c.rows);
            list.selected = c.selected;
            list.top_row = c.top_row;
            list.draw();
            Snapshot shot(*s);
            ASSERT_TRUE(shot.ok());
            for (int k = 0; k < 6; ++k) {
                const unsigned long expected = k == c.highlighted_k ? kSelection : kBackground;
                // x = 900 lies right of the last column, which ends at 332, so no glyph can cover
                // the sample. Adding 9 to the row's top picks its middle, clear of the grid lines.
                EXPECT_EQ(shot.at(900, 52 + 18 * k + 9), expected)
                    << c.what << ", row position " << k << (rounded ? " (rounded)" : "");
            }
            if (c.highlighted_k < 0) {
                // The samples above look at six points. Counting over the whole list also finds a
                // highlight painted where no row is shown, such as below the sixth position.
                EXPECT_EQ(shot.count(kSelection, 20, 30, 940, 176), 0) << c.what;
            }
        }
    }
}

struct ThemeSelectionCase {
    const char* theme;
    unsigned long drawn; // the selected row's colour over the theme's surface
};

// A program gives its tables the theme's surface and selection colours. Where the two are
// closer than 1.25:1 the selected row is drawn in the smallest blend of the accent over the
// surface that reaches 1.25:1; every other theme draws its own selection colour.
TEST_F(ListViewDraw, SelectionStandsOffTheSurfaceInEveryTheme) {
    const ThemeSelectionCase cases[] = {
        {"github-dark", 0x1F6FEB},  {"one-dark", 0x3E4451},         {"dracula", 0x44475A},
        {"monokai", 0x424E45},      {"tokyo-night", 0x2F3853},      {"catppuccin-mocha", 0x45475A},
        {"nord", 0x455262},         {"solarized-dark", 0x0D455C},   {"gruvbox-dark", 0x504945},
        {"github-light", 0xD0E1F5}, {"catppuccin-latte", 0xCCD0DA}, {"solarized-light", 0xC3D4D4},
    };
    // Ties the table to kThemes, so adding or removing a theme without adjusting the cases stops
    // the test here.
    ASSERT_EQ(std::size(cases), kThemes.size());
    for (const ThemeSelectionCase& c : cases) {
        blank();
        // Must come before make, because the list takes accent_rgb from the current theme when it
        // is built, and the blend search below uses that accent.
        current_theme = find_theme(c.theme);
        ASSERT_NE(current_theme, nullptr) << c.theme;
        ListView list = make(ViewMode::report, 920, 146);
        list.background_rgb = theme_rgb_or(current_theme, theme_slot::surface, {});
        list.selection_rgb = theme_rgb_or(current_theme, theme_slot::selection, {});
        list.selected = 1;
        list.draw();
        Snapshot shot(*s);
        EXPECT_EQ(shot.at(900, 52 + 18 + 9), c.drawn) << c.theme;
        // Row 0 is not selected and has to keep the plain surface colour, which shows that the
        // adjustment stays within the selected row.
        EXPECT_EQ(shot.at(900, 52 + 9), packed(list.background_rgb)) << c.theme;

        // Splits the pixel into channels; the shifts bind tighter than the mask. 0x1F6FEB becomes
        // 31, 111, 235.
        const RGB drawn{int(c.drawn >> 16), int(c.drawn >> 8 & 0xFF), int(c.drawn & 0xFF)};
        EXPECT_GE(contrast_ratio(drawn, list.background_rgb), 1.25) << c.theme;
        // A theme whose own selection stands off far enough must be drawn unchanged, and the
        // search for a blend does not apply to it.
        if (contrast_ratio(list.selection_rgb, list.background_rgb) >= 1.25) {
            EXPECT_EQ(drawn, list.selection_rgb) << c.theme << " draws as it always did";
            continue;
        }
        // Finds the first weight that gives the drawn colour. Neighbouring weights can round to
        // the same colour, so taking the first match makes k - 1 a different one. Starting at 1
        // keeps k - 1 from going below 0, and stopping at 255 ends the search when nothing
        // matches.
        int k = 1;
        while (k < 255 && !(blend_over(list.background_rgb, list.accent_rgb, k) == drawn)) ++k;
        EXPECT_EQ(blend_over(list.background_rgb, list.accent_rgb, k), drawn)
            << c.theme << ": a blend of the accent over the surface";
        // Shows that the weight is minimal: one step less must still fall short of the threshold.
        EXPECT_LT(contrast_ratio(blend_over(list.background_rgb, list.accent_rgb, k - 1),
                                 list.background_rgb),
                  1.25)
            << c.theme << ": the smallest blend that reaches 1.25";
    }
}

TEST_F(ListViewDraw, ReportGridLinesUnderEveryShownRow) {
    // Two selections move the covered line, so the line under row 1 and the line under row 2 are
    // each seen both bare and painted over.
    for (const int selected : {2, 3}) {
        blank();
        ListView list = make(ViewMode::report, 920, 146);
        list.selected = selected;
        // Cuts the six sample rows to five, which leaves one of the six visible positions empty
        // for the last check of this test.
        list.rows.resize(5);
        list.draw();
        Snapshot shot(*s);
        for (int k = 0; k < 5; ++k) {
            // The line under row k shares its y with the top of row k + 1: under row 1 it is 52 +
            // 36 = 88, where row 2 begins. This is why the highlight of row 2 covers it.
            const int line = 52 + 18 * (k + 1);
            // The highlight of a selected row paints over the line above it.
            const unsigned long expected = k + 1 == selected ? kSelection : kGrid;
            EXPECT_EQ(shot.at(900, line), expected) << "line under row " << k;
            EXPECT_EQ(shot.at(22, line), expected) << "starts at x1 + 2";
            // A 1-pixel-wide line with butt caps stops short of its end point x2 - 2.
            EXPECT_EQ(shot.at(937, line), expected) << "reaches x2 - 3";
            // The pixel between the line and the frame stays background even where the highlight
            // lies, so the highlight ends at x = 937 like the line.
            EXPECT_EQ(shot.at(938, line), kBackground);
            EXPECT_EQ(shot.at(21, line), kBackground);
            EXPECT_EQ(shot.at(939, line), packed(widgettest::kFrame)) << "the frame";
        }
        // y = 160 is where the line under the sixth row would be, the row that resize removed.
        EXPECT_EQ(shot.at(900, 52 + 18 * 6), kBackground) << "no line without a row";
    }
}

// The box edges are running sums of the default widths from x = 22: 22 + 130 = 152, 152 + 70 = 222
// and 222 + 110 = 332. Neighbouring boxes share an edge.
TEST_F(ListViewDraw, ReportHeaderBoxesAndFrame) {
    ListView list = make(ViewMode::report, 920, 146);
    list.draw();
    Snapshot shot(*s);
    const unsigned long frame = packed(widgettest::kFrame);
    const unsigned long face = packed(widgettest::kFace);
    // Boxes from 22 to 152, 222 and 332, from y1 + 1 to y1 + header_height.
    for (const int edge : {22, 152, 222, 332}) EXPECT_EQ(shot.at(edge, 40), frame) << edge;
    EXPECT_EQ(shot.at(100, 31), frame) << "top of the first box";
    EXPECT_EQ(shot.at(100, 50), frame) << "bottom of the first box";
    EXPECT_EQ(shot.at(100, 45), face);
    EXPECT_EQ(shot.at(300, 45), face);
    EXPECT_EQ(shot.at(340, 40), kBackground) << "right of the last column";
    // The outer frame, one pixel wide, x2 and y2 exclusive.
    EXPECT_EQ(shot.at(20, 100), frame);
    EXPECT_EQ(shot.at(939, 100), frame);
    EXPECT_EQ(shot.at(500, 30), frame);
    EXPECT_EQ(shot.at(500, 175), frame);
    // One pixel beyond the last frame column and row, the window must be untouched, which fixes
    // 940 and 176 as exclusive ends.
    EXPECT_EQ(shot.at(940, 100), widgettest::kWindowBg);
    EXPECT_EQ(shot.at(500, 176), widgettest::kWindowBg);
    // Titles are drawn in the text colour inside their boxes.
    const unsigned long text = packed(widgettest::kText);
    EXPECT_GT(shot.count(text, 27, 31, 152, 50), 20);
    EXPECT_GT(shot.count(text, 157, 31, 222, 50), 20);
}

TEST_F(ListViewDraw, ReportCellsStopAtColumnsAndNarrowColumnsStayEmpty) {
    const unsigned long text = packed(widgettest::kText);
    ListView list = make(ViewMode::report, 920, 146);
    list.clear_columns();
    // A 15-pixel column covers x 22 to 37 and pushes the next one to 37..137. Cell text begins 5
    // pixels into its column, so row 0's second cell starts at 42.
    list.add_column("Narrow title", 15);
    list.add_column("B", 100);
    list.clear_rows();
    // Three cells for two columns, and the next row has fewer cells than columns: drawing must
    // stop at whichever runs out first.
    list.add_row({"WWWW", "WWWW", "WWWWWWWWWWWW"});
    list.add_row({"WWWW"});
    list.selected = -1;
    list.draw();
    Snapshot shot(*s);
    EXPECT_GT(shot.count(text, 27, 31, 120, 50), 40) << "the title runs past its narrow box";
    // The area spans both rows, y 52 to 88, because each has text in its first cell that must be
    // left out. Titles are treated differently and may run over.
    EXPECT_EQ(shot.count(text, 22, 52, 37, 88), 0) << "no cell text in a 15-pixel column";
    EXPECT_GT(shot.count(text, 42, 52, 137, 70), 20) << "row 0 cell 1";
    EXPECT_EQ(shot.count(text, 137, 52, 940, 88), 0) << "cell 2 has no column";
    EXPECT_EQ(shot.count(text, 22, 70, 940, 88), 0) << "row 1 has only its narrow cell";
}

TEST_F(ListViewDraw, DisabledTextButNotBoxesTakeTheDisabledColour) {
    ListView list = make(ViewMode::report, 920, 146);
    list.enabled = false;
    // A colour found nowhere else in the drawing, 0x5AC81E as a pixel, so that counting it counts
    // disabled text alone.
    list.disabled_rgb = {90, 200, 30};
    list.draw();
    Snapshot shot(*s);
    EXPECT_GT(shot.count(0x5AC81E, 20, 30, 940, 176), 100);
    EXPECT_EQ(shot.count(packed(widgettest::kText), 20, 30, 940, 176), 0);
    EXPECT_EQ(shot.at(100, 45), packed(widgettest::kFace));
}

// Tiles repeat every 78 by 66 pixels from 24, 34. A twelfth would span 882 to 956 and cross the
// list's end at 940; a third line would start at 166 and end at 228, below 176. That leaves 22 of
// the 30 items shown.
TEST_F(ListViewDraw, IconGridElevenByTwoIn920By146) {
    ListView list = make(ViewMode::icon_grid, 920, 146);
    fill_rows(list, 30);
    list.selected = 5;
    list.top_row = 3;
    list.rows[0][0] = "a label much wider than the tile";
    list.draw();
    Snapshot shot(*s);
    const unsigned long face = packed(widgettest::kFace);
    // The loops go one line and one column past what fits, so a surplus tile is noticed as well as
    // a missing one.
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 12; ++col) {
            const int tx = 24 + 78 * col;
            const int ty = 34 + 66 * row;
            if (ty + 20 >= 176) {
                // For the third line ty + 20 = 186 is below the list, so the sample is taken at y
                // = 172, still inside it and within the tile that must not be there.
                EXPECT_NE(shot.at(tx + 37, 172), face) << "no third line";
                continue;
            }
            const unsigned long expected = col < 11 ? face : kBackground;
            EXPECT_EQ(shot.at(tx + 37, ty + 20), expected) << "tile " << col << ", " << row;
        }
    }
    // Item 5's tile (74 x 62) is filled with the selection colour; top_row plays no part.
    const int tx5 = 24 + 78 * 5;
    // Item 5's tile starts at 24 + 5 * 78 = 414, so the filled corners are 414, 34 and 487, 95.
    // The next pixels right and below belong to the 4-pixel gap and stay background.
    EXPECT_EQ(shot.at(tx5, 34), kSelection);
    EXPECT_EQ(shot.at(tx5 + 73, 34 + 61), kSelection);
    EXPECT_EQ(shot.at(tx5 + 74, 40), kBackground);
    EXPECT_EQ(shot.at(tx5 + 2, 34 + 62), kBackground);
    // The long label is cut to 68 pixels inside its tile.
    const unsigned long text = packed(widgettest::kText);
    EXPECT_GT(shot.count(text, 24, 74, 98, 96), 20);
    // A 68-pixel label centred in a 74-pixel tile leaves 3 pixels at each side and covers x 27 to
    // 95. Text just outside that range would mean the cut was missed or the label was off centre.
    EXPECT_EQ(shot.count(text, 20, 74, 27, 96), 0);
    EXPECT_EQ(shot.count(text, 95, 74, 102, 96), 0);
}

// Item 25 exists among the 30, but only items 0 to 21 have a tile. The grid does not scroll to
// reach it and must not paint a highlight elsewhere.
TEST_F(ListViewDraw, IconGridSelectionBeyondTheTilesIsNotShown) {
    ListView list = make(ViewMode::icon_grid, 920, 146);
    fill_rows(list, 30);
    list.selected = 25;
    list.draw();
    Snapshot shot(*s);
    EXPECT_EQ(shot.count(kSelection, 20, 30, 940, 176), 0);
}

struct RowListCase {
    ViewMode mode;
    int rh, s, shown;
};

TEST_F(ListViewDraw, RowListsShowSevenSmallOrFourLargeRows) {
    // The row counts follow from the height less the 2-pixel top margin: 144 / 20 = 7 and 144 / 30
    // = 4, with the remainder left empty.
    const RowListCase cases[] = {{ViewMode::small_list, 20, 14, 7},
                                 {ViewMode::large_list, 30, 22, 4}};
    const unsigned long face = packed(widgettest::kFace);
    const unsigned long text = packed(widgettest::kText);
    for (const RowListCase& c : cases) {
        blank();
        ListView list = make(c.mode, 920, 146);
        fill_rows(list, 10);
        // Set after fill_rows, which would overwrite it. An empty cell must still get its icon,
        // and its row must keep its place in the list.
        list.rows[1][0] = "";
        list.selected = 2;
        list.draw();
        Snapshot shot(*s);
        // The icon is centred in its row: (20 - 14) / 2 = 3 pixels from the top in the small list
        // and (30 - 22) / 2 = 4 in the large one.
        const int io = (c.rh - c.s) / 2;
        for (int k = 0; k <= c.shown; ++k) {
            const int rt = 32 + k * c.rh;
            if (k == c.shown) {
                // In the small list the eighth row would start at 172 and the sample would land at
                // 177, outside the list, so it is held at 175.
                EXPECT_NE(shot.at(26 + c.s / 2, std::min(rt + io + 2, 175)), face)
                    << "row " << k << " is not shown";
                continue;
            }
            EXPECT_EQ(shot.at(26 + c.s / 2, rt + io + c.s / 2), face) << "icon of row " << k;
            EXPECT_EQ(shot.at(900, rt + c.rh / 2), k == 2 ? kSelection : kBackground) << k;
            // This pixel is the first line of the next row. Under row 1 it belongs to the
            // highlighted row 2, and elsewhere a grid line would show here, which these layouts do
            // not have.
            EXPECT_EQ(shot.at(900, rt + c.rh), k == 1 ? kSelection : kBackground)
                << "no grid line under row " << k;
            const int glyphs = shot.count(text, 20, rt, 940, rt + c.rh);
            if (k == 1)
                EXPECT_EQ(glyphs, 0) << "empty cell 0: icon without a label";
            else
                EXPECT_GT(glyphs, 10) << "label of row " << k;
            EXPECT_EQ(shot.count(text, 20, rt, 20 + c.s + 12, rt + c.rh), 0)
                << "text starts at x1 + s + 12";
        }
    }
}

struct TextPlaceCase {
    const char* what;
    ViewMode mode;
    const char* text;
    int x, baseline_offset; // baseline = top + baseline_offset + (ascent - descent) / 2
    int top;                // of the row, header or label box
    int x1, y1, x2, y2;     // the area that holds this text and no other
};

// Every layout's texts at their exact places: the glyph pixels of the drawn list equal those of
// XDrawString at the expected position, so a text one pixel off in either direction shows.
TEST_F(ListViewDraw, TextsSitWhereEachLayoutPutsThem) {
    // The list at 20, 30, 920 x 146; rows "item<i>", "b", "c".
    using enum ViewMode;
    // Worked through for the grid: "item0" is 35 pixels wide, so x = 24 + (74 - 35) / 2 = 24 + 19
    // = 43; "item12" is 42 wide, so x = 24 + 78 + 16 = 118.
    const TextPlaceCase cases[] = {
        // Row lists: x1 + s + 12; baseline rt + (rh + ascent - descent) / 2, rt = y1 + 2 + k rh.
        {"small list row 0", small_list, "item0", 20 + 14 + 12, 20, 32, 22, 32, 938, 52},
        {"small list row 3", small_list, "item3", 20 + 14 + 12, 20, 32 + 60, 22, 92, 938, 112},
        {"large list row 0", large_list, "item0", 20 + 22 + 12, 30, 32, 22, 32, 938, 62},
        {"large list row 2", large_list, "item2", 20 + 22 + 12, 30, 32 + 60, 22, 92, 938, 122},
        // Report: titles at hx + 5, baseline y1 + 1 + (header - 1 + ascent - descent) / 2; cells
        // at cx + 5, baseline rt + (row_height + ascent - descent) / 2, rt = y1 + 22 + 18 k.
        {"report title 0", report, "Name", 22 + 5, 19, 31, 22, 31, 152, 50},
        {"report title 2", report, "Type", 222 + 5, 19, 31, 222, 31, 332, 50},
        {"report row 0 cell 0", report, "item0", 22 + 5, 18, 52, 22, 52, 152, 70},
        {"report row 2 cell 1", report, "b", 152 + 5, 18, 88, 152, 88, 222, 106},
        {"report row 1 cell 2", report, "c", 222 + 5, 18, 70, 222, 70, 332, 88},
        // Icon grid: x = tx + (74 - width) / 2, baseline lt + (22 + ascent - descent) / 2 with
        // lt = ty + 40; item 12 is the second tile of the second line (eleven per line).
        {"tile 0", icon_grid, "item0", 24 + (74 - 35) / 2, 22, 34 + 40, 24, 74, 98, 96},
        {"tile 12", icon_grid, "item12", 24 + 78 + (74 - 42) / 2, 22, 34 + 66 + 40, 102, 140, 176,
         162},
    };
    const unsigned long text = packed(widgettest::kText);
    const XFontStruct* font = s->fonts.styles[0].font;
    ASSERT_NE(font, nullptr);
    // The widths 35 and 42 in the table hold only for a font with 7-pixel glyphs, so another font
    // stops the test before it reports false offsets. The cast is needed because XTextWidth takes
    // a non-const pointer.
    ASSERT_EQ(XTextWidth(const_cast<XFontStruct*>(font), "item0", 5), 35) << "7-pixel glyphs";
    for (const TextPlaceCase& c : cases) {
        blank();
        ListView list = make(c.mode, 920, 146);
        fill_rows(list, 14);
        list.selected = -1;
        list.draw();
        Snapshot drawn(*s);
        // The list's pixels are already held in the snapshot, so the window can be cleared and the
        // reference text drawn alone.
        blank();
        // The list draws with this same graphics context, so font and foreground must be set again
        // before the reference text is drawn.
        XSetFont(s->display, gc, font->fid);
        XSetForeground(s->display, gc, text);
        // The sum is halved once, as a whole. Halving the parts can lose a pixel: with 19, an
        // ascent of 10 and a descent of 3, 26 / 2 is 13, but 19 / 2 + 7 / 2 is 12.
        const int baseline = c.top + (c.baseline_offset + font->ascent - font->descent) / 2;
        XDrawString(s->display, s->window, gc, c.x, baseline, c.text,
                    static_cast<int>(std::strlen(c.text)));
        Snapshot expected(*s);
        int glyphs = 0, differing = 0;
        for (int y = c.y1; y < c.y2; ++y) {
            for (int x = c.x1; x < c.x2; ++x) {
                glyphs += expected.at(x, y) == text;
                // Compares whether both pixels have the text colour, not the pixels themselves,
                // since the reference has no list background, icon or frame behind its text.
                differing += (drawn.at(x, y) == text) != (expected.at(x, y) == text);
            }
        }
        // Without this, a case whose area misses the text would pass with nothing on either side
        // to compare.
        EXPECT_GT(glyphs, 10) << c.what;
        EXPECT_EQ(differing, 0) << c.what;
    }
}

// The counted area holds the list's whole rectangle and a margin around it, so even a stray frame
// pixel would lower the total.
TEST_F(ListViewDraw, NothingWhenInvisible) {
    ListView list = make(ViewMode::report, 920, 146);
    list.visible = false;
    list.draw();
    Snapshot shot(*s);
    EXPECT_EQ(shot.count(widgettest::kWindowBg, 0, 0, 960, 200), 960 * 200);
}

// Xlib takes widths and heights as unsigned numbers, so an inner size that goes negative, such as
// 3 - 4, would turn into a huge rectangle. The two counted areas lie below and to the right of the
// largest list and must stay untouched.
TEST_F(ListViewDraw, DegenerateSizesDrawInsideTheirRectangle) {
    ListView list = make(ViewMode::report, 0, 0);
    list.draw();
    ListView flat = make(ViewMode::small_list, 3, 3);
    flat.draw();
    ListView zero_rows = make(ViewMode::report, 920, 146);
    // Drawing needs the same care with a zero row height as presses do, because the number of rows
    // to draw depends on it.
    zero_rows.row_height = 0;
    zero_rows.draw();
    Snapshot shot(*s);
    EXPECT_EQ(shot.count(widgettest::kWindowBg, 0, 180, 1000, 400), 1000 * 220);
    EXPECT_EQ(shot.count(widgettest::kWindowBg, 945, 0, 1000, 180), 55 * 180);
}

} // namespace
