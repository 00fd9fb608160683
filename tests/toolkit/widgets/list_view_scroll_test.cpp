// Scrolling the list view: the wheel, the page keys, Home and End, the scroll bar's trough and
// thumb, scroll_to and a change of bounds; then the same steps drawn on the private X server,
// each compared pixel for pixel with a list that holds only the rows that should show.
#include "tests/toolkit/widgets/widget_fixture.hpp"

#include "toolkit/widgets/list_view.hpp"

#include <X11/keysym.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using widgettest::DrawTest;
using widgettest::LookGuard;
using widgettest::make_list;
using widgettest::packed;
using widgettest::Snapshot;

// A 920 x 146 report at 0, 0 shows six rows. With 40 rows its bar is x 910..918 and
// y 22..144: a 122-pixel track, an 18-pixel thumb (122 * 6 / 40), 104 pixels of travel for
// 34 rows of scrolling.
constexpr int kBarX = 914;
constexpr unsigned long kSelection = 0xB4CDF0; // the plain look's

using Step = std::function<bool(ListView&)>;

// X reports the wheel as presses of button 4 (up) and button 5 (down), so a wheel step goes
// through handle_press like a click. The lambdas capture by value because they outlive the call
// that makes them.
Step wheel(int x, int y, unsigned button) {
    return [=](ListView& l) { return l.handle_press(x, y, button); };
}
Step key(KeySym k) {
    return [=](ListView& l) { return l.handle_key(k); };
}
Step press(int x, int y) {
    return [=](ListView& l) { return l.handle_press(x, y, 1); };
}

// The state put into the list before the step, then what is expected after it. consumed is what
// the handler itself returns, so a case can tell an event that was taken without effect from one
// that was declined.
struct ScrollCase {
    const char* what;
    ViewMode mode;
    int width, rows;
    int selected, top_row;
    bool enabled;
    Step step;
    bool consumed;
    int selected_after, top_after;
    int selects; // on_select runs
};

// Each case gets its own list, so no scroll position or grip carries over. All lists are 146 high,
// which makes a page six report rows or seven small-list rows.
TEST(ListViewScroll, WheelKeysAndTroughMoveTheViewAndTheSelectionAsTheyShould) {
    using enum ViewMode;
    // The last page of 40 rows starts at 34, so a wheel step from 33 stops there and not at 36.
    // Page Down moves selection and view by six, from 2 and 0 to 8 and 6. With row 30 selected and
    // the view at 0 it selects 36, and the view goes on to 31 so that 36 is its last row. In the
    // grid two lines of eleven take 3 to 25. In the last case y 30 lies in row 0, below the
    // 22-pixel header.
    const ScrollCase cases[] = {
        // The wheel: three rows a step, the selection left where it is.
        {"wheel down", report, 920, 40, 0, 0, true, wheel(100, 80, 5), true, 0, 3, 0},
        {"wheel down stops at the last page", report, 920, 40, 0, 33, true, wheel(100, 80, 5), true,
         0, 34, 0},
        {"wheel up", report, 920, 40, 12, 10, true, wheel(100, 80, 4), true, 12, 7, 0},
        {"wheel up at the top", report, 920, 40, 0, 0, true, wheel(100, 80, 4), true, 0, 0, 0},
        {"wheel over the header", report, 920, 40, 0, 0, true, wheel(100, 5, 5), true, 0, 3, 0},
        {"wheel over the bar", report, 920, 40, 0, 0, true, wheel(kBarX, 100, 5), true, 0, 3, 0},
        {"wheel where the rows fit", report, 920, 5, 0, 0, true, wheel(100, 80, 5), true, 0, 0, 0},
        {"wheel in the small list", small_list, 300, 40, 0, 0, true, wheel(100, 80, 5), true, 0, 3,
         0},
        {"wheel in the grid", icon_grid, 920, 40, 0, 0, true, wheel(100, 80, 5), true, 0, 0, 0},
        {"wheel beside the list", report, 920, 40, 0, 0, true, wheel(921, 80, 5), false, 0, 0, 0},
        {"wheel on a disabled list", report, 920, 40, 0, 0, false, wheel(100, 80, 5), false, 0, 0,
         0},
        {"button 2 is no wheel", report, 920, 40, 0, 0, true, wheel(100, 80, 2), false, 0, 0, 0},
        // Page Up/Down move the selection and the view a page; the selection keeps its place.
        {"page down", report, 920, 40, 2, 0, true, key(XK_Next), true, 8, 6, 1},
        {"page down on the last page", report, 920, 40, 36, 34, true, key(XK_Next), true, 39, 34,
         1},
        {"page up", report, 920, 40, 20, 18, true, key(XK_Prior), true, 14, 12, 1},
        {"page up near the top", report, 920, 40, 3, 1, true, key(XK_Prior), true, 0, 0, 1},
        {"page down brings a selection out of view back", report, 920, 40, 30, 0, true,
         key(XK_Next), true, 36, 31, 1},
        {"page down where the rows fit", report, 920, 5, 2, 0, true, key(XK_Next), true, 4, 0, 1},
        {"page down in the small list", small_list, 300, 40, 0, 0, true, key(XK_Next), true, 7, 7,
         1},
        {"page down in the grid: two lines of eleven", icon_grid, 920, 40, 3, 0, true, key(XK_Next),
         true, 25, 0, 1},
        {"home", report, 920, 40, 20, 18, true, key(XK_Home), true, 0, 0, 1},
        {"end", report, 920, 40, 2, 0, true, key(XK_End), true, 39, 34, 1},
        {"end in the grid", icon_grid, 920, 40, 2, 0, true, key(XK_End), true, 39, 0, 1},
        {"end on a disabled list", report, 920, 40, 2, 0, false, key(XK_End), false, 2, 0, 0},
        // The trough pages without moving the selection; the thumb is gripped, not moved.
        {"trough below the thumb", report, 920, 40, 1, 0, true, press(kBarX, 100), true, 1, 6, 0},
        {"trough above the thumb", report, 920, 40, 1, 20, true, press(kBarX, 30), true, 1, 14, 0},
        {"trough below the thumb on the last page", report, 920, 40, 1, 30, true, press(kBarX, 143),
         true, 1, 34, 0},
        {"thumb", report, 920, 40, 1, 0, true, press(kBarX, 30), true, 1, 0, 0},
        {"where the bar would be, rows that fit", report, 920, 5, 1, 0, true, press(kBarX, 30),
         true, 0, 0, 1},
    };
    LookGuard look;
    for (const ScrollCase& c : cases) {
        ListView list = make_list(c.mode, c.width, 146, c.rows);
        list.focused = true;
        list.enabled = c.enabled;
        list.selected = c.selected;
        list.top_row = c.top_row;
        int selects = 0;
        // Counts the notifications. A key that moves the selection gives exactly one, while the
        // wheel, the trough and the thumb give none because they only move the view.
        list.on_select = [&selects] { ++selects; };
        // The step runs inside this check, so it has to stay ahead of the ones that read the list.
        EXPECT_EQ(c.step(list), c.consumed) << c.what;
        EXPECT_EQ(list.selected, c.selected_after) << c.what;
        EXPECT_EQ(list.top_row, c.top_after) << c.what;
        EXPECT_EQ(selects, c.selects) << c.what;
    }
}

TEST(ListViewScroll, TheWheelDoesNotTakeTheFocus) {
    ListView list = make_list(ViewMode::report, 920, 146, 40);
    EXPECT_TRUE(list.handle_press(100, 80, 5));
    EXPECT_FALSE(list.focused);
    EXPECT_TRUE(list.handle_press(kBarX, 100, 1)) << "the trough does";
    EXPECT_TRUE(list.focused);
}

// One drag followed from press to release. The press at y 30 grips the thumb 8 pixels below its
// top at 22, and each later motion is measured from that grip, not from the previous motion.
TEST(ListViewScroll, TheThumbFollowsTheDragAndLetsGoOnRelease) {
    ListView list = make_list(ViewMode::report, 920, 146, 40);
    list.selected = 2;
    const ScrollBar start = list.scroll_bar();
    ASSERT_TRUE(start.shown);
    EXPECT_EQ(start.thumb_y1, 22);
    EXPECT_EQ(start.thumb_y2, 40);
    EXPECT_FALSE(list.handle_motion(kBarX, 60)) << "no drag before a press on the thumb";
    ASSERT_TRUE(list.handle_press(kBarX, 30, 1));
    // Half the travel is half the rows; the pointer keeps its place on the thumb.
    EXPECT_TRUE(list.handle_motion(kBarX, 30 + 52));
    // 52 of the 104 pixels of travel make 52 * 34 / 104 = 17 rows.
    EXPECT_EQ(list.top_row, 17);
    EXPECT_EQ(list.scroll_bar().thumb_y1, 22 + 52);
    EXPECT_TRUE(list.handle_motion(500, 30 + 53)) << "the pointer may leave the bar";
    EXPECT_EQ(list.top_row, 17) << "a pixel is a third of a row";
    // 55 * 34 / 104 is 17.98, which must give row 18: the position is rounded, not cut off.
    EXPECT_TRUE(list.handle_motion(kBarX, 30 + 55));
    EXPECT_EQ(list.top_row, 18);
    // A pointer far past either end leaves the view at its limit, 34 or 0. The overshoot is not
    // remembered, so coming back to 30 + 104 below gives the last page again.
    EXPECT_TRUE(list.handle_motion(kBarX, 1000));
    EXPECT_EQ(list.top_row, 34);
    EXPECT_EQ(list.scroll_bar().thumb_y2, 144);
    EXPECT_TRUE(list.handle_motion(kBarX, -1000));
    EXPECT_EQ(list.top_row, 0);
    EXPECT_FALSE(list.handle_release(kBarX, 30, 3)) << "another button ends no drag";
    EXPECT_TRUE(list.handle_motion(kBarX, 30 + 104));
    EXPECT_EQ(list.top_row, 34);
    // The release counts wherever the pointer is, here at 0, 0 off the bar. Without a drag, motion
    // and release are declined.
    EXPECT_TRUE(list.handle_release(0, 0, 1));
    EXPECT_FALSE(list.handle_motion(kBarX, 30)) << "the drag is over";
    EXPECT_FALSE(list.handle_release(kBarX, 30, 1));
    EXPECT_EQ(list.top_row, 34);
    EXPECT_EQ(list.selected, 2) << "the drag moves the view only";
}

// In proportion the thumb would be 122 * 6 / 10000, less than one pixel, so the minimum length
// applies. The travel is then the track less that minimum, and the last page must still bring the
// thumb to the track's end at 144.
TEST(ListViewScroll, TheThumbKeepsALeastLengthInALongTable) {
    ListView list = make_list(ViewMode::report, 920, 146, 10000);
    ScrollBar bar = list.scroll_bar();
    EXPECT_EQ(bar.thumb_y2 - bar.thumb_y1, kScrollThumbMin);
    list.scroll_to(10000);
    bar = list.scroll_bar();
    EXPECT_EQ(list.top_row, 10000 - 6);
    EXPECT_EQ(bar.thumb_y2, 144);
    // Right below the thumb, the trough still pages.
    list.scroll_to(5000);
    bar = list.scroll_bar();
    // thumb_y2 is exclusive: a press exactly there is already on the trough and moves the view one
    // page of six rows, from 5000 to 5006.
    ASSERT_TRUE(list.handle_press(kBarX, bar.thumb_y2, 1));
    EXPECT_EQ(list.top_row, 5006);
    // -1 means that no thumb is held; paging by the trough must not start a drag.
    EXPECT_EQ(list.thumb_grip, -1);
}

struct ClampCase {
    const char* what;
    ViewMode mode;
    int height, rows, top, expected;
};

// The limit is the row count less the rows that show. The large list shows four rows of 30, so ten
// rows give 6. A height of 20 is less than the header, so no row shows, the limit is the full
// count of 4, and 3 is kept.
TEST(ListViewScroll, ScrollToClampsToTheRowsThatCanShow) {
    using enum ViewMode;
    const ClampCase cases[] = {
        {"inside", report, 146, 40, 10, 10},       {"past the end", report, 146, 40, 35, 34},
        {"negative", report, 146, 40, -3, 0},      {"rows that fit", report, 146, 6, 2, 0},
        {"no rows", report, 146, 0, 5, 0},         {"no room at all", report, 20, 4, 3, 3},
        {"large list", large_list, 146, 10, 9, 6},
    };
    for (const ClampCase& c : cases) {
        ListView list = make_list(c.mode, 920, c.height, c.rows);
        list.scroll_to(c.top);
        EXPECT_EQ(list.top_row, c.expected) << c.what;
        // visible_rows may come out below zero when the header does not fit, so it is raised to 0
        // before the subtraction; the outer max gives 0 when all rows fit.
        EXPECT_EQ(list.max_top_row(), std::max(c.rows - std::max(list.visible_rows(), 0), 0))
            << c.what;
    }
}

struct BoundsCase {
    const char* what;
    int height_before, selected, top_row;
    int height_after;
    int top_after;
    bool bar_after;
};

// The view is first limited to the rows left to scroll, and a selection that was in view is then
// kept in view. From 146 to 110, row 5 has to become the last of four rows, so the top goes to 5 -
// 4 + 1 = 2. Row 19, out of view before, pulls nothing along and the top stays 0.
TEST(ListViewScroll, NewBoundsKeepTheViewFilledAndTheSelectionInView) {
    // 20 rows; 146 shows 6, 110 shows 4, 290 shows 14, 400 all of them.
    const BoundsCase cases[] = {
        {"taller: fewer rows left to scroll", 146, 15, 14, 290, 6, true},
        {"tall enough for all", 146, 15, 14, 400, 0, false},
        {"shorter: the selection stays shown", 146, 5, 0, 110, 2, true},
        {"shorter, selection out of view before", 146, 19, 0, 110, 0, true},
        {"shorter from all shown", 400, 10, 0, 146, 5, true},
    };
    for (const BoundsCase& c : cases) {
        ListView list = make_list(ViewMode::report, 920, c.height_before, 20);
        list.selected = c.selected;
        list.top_row = c.top_row;
        // The last two arguments are a width and a height, while the list stores the far corner:
        // x2 is 7 + 600.
        list.set_bounds(7, 9, 600, c.height_after);
        EXPECT_EQ(list.x1, 7) << c.what;
        EXPECT_EQ(list.y1, 9) << c.what;
        EXPECT_EQ(list.x2, 607) << c.what;
        EXPECT_EQ(list.y2, 9 + c.height_after) << c.what;
        EXPECT_EQ(list.top_row, c.top_after) << c.what;
        EXPECT_EQ(list.selected, c.selected) << c.what;
        const ScrollBar bar = list.scroll_bar();
        EXPECT_EQ(bar.shown, c.bar_after) << c.what;
        // The bar ends two pixels inside the list's right and bottom edges: 607 - 2 = 605, and 9 +
        // height - 2.
        if (bar.shown) {
            EXPECT_EQ(bar.x2, 605) << c.what;
            EXPECT_EQ(bar.y2, 7 + c.height_after) << c.what;
        }
    }
}

// Drawing. The lists lie at 20, 30, 920 x 146 (six rows shown, the bar at x 930..938 and
// y 52..174); the plain look and a theme's.
class ListViewScrollDraw : public DrawTest {
  protected:
    // first numbers the rows, so make(6, 34) holds the same texts as the last page of make(40).
    // That lets a short list serve as the expected picture of a scrolled one.
    ListView make(int rows, int first = 0, int width = 920, int height = 146) {
        ListView list(s->display, s->fonts.screen, s->window, gc, &s->fonts, 20, 30, width, height);
        // The colours are read from current_theme at this moment, so set_look has to be called
        // before the list is made.
        if (current_theme) {
            list.background_rgb = theme_rgb_or(current_theme, theme_slot::surface, {});
            list.selection_rgb = theme_rgb_or(current_theme, theme_slot::selection, {});
        }
        list.clear_rows();
        for (int i = first; i < first + rows; ++i)
            list.add_row({"item" + std::to_string(i), std::to_string(i * 7), "c"});
        return list;
    }

    void set_look(const char* theme) {
        current_theme = *theme ? find_theme(theme) : nullptr;
        if (current_theme)
            apply_theme_style(current_theme);
        else
            rounded_style() = RoundedStyle{};
    }

    // Pixels that differ in the list's area less the rectangle left out.
    static int differing(const Snapshot& a, const Snapshot& b, int ox1, int oy1, int ox2, int oy2) {
        // The area covers the list and a margin around it. The rectangle left out is half-open, so
        // an empty one such as 0, 0, 0, 0 leaves nothing out.
        int n = 0;
        for (int y = 20; y < 190; ++y)
            for (int x = 10; x < 950; ++x)
                if ((x < ox1 || x >= ox2 || y < oy1 || y >= oy2) && a.at(x, y) != b.at(x, y)) ++n;
        return n;
    }
};

struct DrawnStep {
    const char* what;
    int selected, top_row; // before
    Step step;
    int top_after;
};

// The expected picture comes from a second list that holds just the six rows that should show and
// so needs no bar. Everything outside the bar must match it, and the bar is then checked by
// itself.
TEST_F(ListViewScrollDraw, EachStepShowsTheRowsAListOfJustThoseRowsShows) {
    // Window coordinates: the bar at x 930..938, its thumb 18 pixels long from y 52.
    constexpr int kX = 934;
    const DrawnStep steps[] = {
        {"wheel down", 4, 0, wheel(300, 100, 5), 3},
        {"wheel up", 4, 10, wheel(300, 100, 4), 7},
        {"page down", 4, 0, key(XK_Next), 6},
        {"page up", 20, 18, key(XK_Prior), 12},
        {"end", 4, 0, key(XK_End), 34},
        {"home", 20, 18, key(XK_Home), 0},
        {"trough below the thumb", 4, 0, press(kX, 150), 6},
        {"trough above the thumb", 4, 20, press(kX, 60), 14},
        {"thumb dragged half way", 4, 0,
         [](ListView& l) {
             // The order matters: the press grips the thumb, the motion scrolls and the release
             // lets go, and the chain ends at the first call that is not consumed. Half the
             // travel, 52 pixels, gives row 17.
             return l.handle_press(kX, 60, 1) && l.handle_motion(kX, 60 + 52) &&
                    l.handle_release(kX, 60 + 52, 1);
         },
         17},
        {"thumb dragged to the end", 4, 0,
         [](ListView& l) {
             return l.handle_press(kX, 60, 1) && l.handle_motion(kX, 400) &&
                    l.handle_release(kX, 400, 1);
         },
         34},
    };
    for (const char* theme : {"", "nord"}) {
        set_look(theme);
        for (const DrawnStep& step : steps) {
            SCOPED_TRACE(std::string(step.what) + (*theme ? " (nord)" : " (plain)"));
            ListView list = make(40);
            list.focused = true;
            list.selected = step.selected;
            list.top_row = step.top_row;
            ASSERT_TRUE(step.step(list));
            // The focus ring is no part of this comparison.
            list.focused = false;
            // This must hold before going on, because the expected list below is built from
            // top_after.
            ASSERT_EQ(list.top_row, step.top_after);
            blank();
            list.draw();
            Snapshot scrolled(*s);

            ListView expected = make(6, step.top_after);
            // The same row in the short list's numbering: End selects 39 with the view at 34, so
            // row 5. A selection scrolled out of view gives an index outside the six rows, such as
            // 4 - 6 = -2, and then no row may appear selected.
            expected.selected = list.selected - step.top_after;
            blank();
            expected.draw();
            Snapshot shown(*s);
            EXPECT_EQ(differing(scrolled, shown, 930, 52, 938, 174), 0);

            // The bar: trough in the grid colour, thumb in the muted colour where it belongs.
            const ScrollBar bar = list.scroll_bar();
            ASSERT_TRUE(bar.shown);
            ASSERT_EQ(bar.x1, 930);
            ASSERT_EQ(bar.y1, 52);
            ASSERT_EQ(bar.y2, 174);
            // 104 * top_after / 34 rounded to the nearest pixel in integers: row 3 is 9.18 pixels
            // down, giving 61, and row 34 gives 156, so that the 18-pixel thumb ends at 174.
            const int thumb_top = 52 + (104 * step.top_after * 2 + 34) / (2 * 34);
            EXPECT_EQ(bar.thumb_y1, thumb_top);
            const unsigned long trough = packed(list.grid_rgb), thumb = packed(list.disabled_rgb);
            for (int y = 52; y < 174; ++y) {
                // The bar is eight pixels wide, 930 to 937. The thumb fills 931 to 936, so the
                // outer columns keep the trough's colour even beside it.
                const bool on_thumb = y >= thumb_top && y < thumb_top + 18;
                EXPECT_EQ(scrolled.at(930, y), trough) << y;
                EXPECT_EQ(scrolled.at(937, y), trough) << y;
                EXPECT_EQ(scrolled.at(931, y), on_thumb ? thumb : trough) << y;
                EXPECT_EQ(scrolled.at(936, y), on_thumb ? thumb : trough) << y;
            }
        }
    }
}

// Six rows are the most that fit. No pixel of the thumb's colour may appear anywhere in the list
// up to then, and the seventh row brings the bar.
TEST_F(ListViewScrollDraw, TheBarShowsOnlyWhileTheRowsOverflow) {
    for (const int rows : {0, 1, 6}) {
        blank();
        ListView list = make(rows);
        list.draw();
        Snapshot shot(*s);
        EXPECT_EQ(shot.count(packed(list.disabled_rgb), 20, 30, 940, 176), 0) << rows;
        EXPECT_FALSE(list.scroll_bar().shown) << rows;
    }
    blank();
    ListView list = make(7);
    list.draw();
    Snapshot shot(*s);
    // With seven rows the thumb is 122 * 6 / 7 = 104 long and six pixels wide, 624 pixels, just
    // above the bound.
    EXPECT_GT(shot.count(packed(list.disabled_rgb), 930, 52, 938, 174), 6 * 100);
}

TEST_F(ListViewScrollDraw, NoCellSelectionOrGridLineReachesUnderTheBar) {
    // The last column reaches the frame's gap; its text would run under the bar. With the bar
    // shown the rows look as if that column ended at the bar.
    const auto filled = [this](int rows, int last_width) {
        // Columns start at x 22, so the second one starts at 622. A width of 316 takes it to the
        // gap at 938, and 930 - 622 = 308 ends it at the bar. The sixty glyphs are wider than
        // either, so the text is cut in both lists.
        ListView list = make(0);
        list.clear_columns();
        list.add_column("A", 600);
        list.add_column("B", last_width);
        for (int i = 0; i < rows; ++i) list.add_row({"a", std::string(60, 'W')});
        list.selected = 1;
        return list;
    };
    ListView overflows = filled(40, 316);
    overflows.draw();
    Snapshot narrowed(*s);
    blank();
    ListView ending_at_the_bar = filled(6, 930 - 622);
    ending_at_the_bar.draw();
    Snapshot expected(*s);
    int differing = 0;
    // Rows are 18 high, so the six rows fill y 52 to 159. Columns from 930 on are left out because
    // only one of the two lists has a bar there.
    for (int y = 52; y < 160; ++y)
        for (int x = 20; x < 930; ++x) differing += narrowed.at(x, y) != expected.at(x, y);
    EXPECT_EQ(differing, 0);
    // 52 + 18 + 9 is the middle of the selected row 1. This and the next three checks step across
    // the bar's edges: the last pixel before it, its first pixel, and the first one after it.
    EXPECT_EQ(narrowed.at(929, 52 + 18 + 9), kSelection) << "the selection ends at the bar";
    EXPECT_EQ(narrowed.at(929, 52 + 36), packed(overflows.grid_rgb)) << "grid line to the bar";
    EXPECT_EQ(narrowed.at(930, 52 + 18 + 9), packed(overflows.grid_rgb)) << "the trough";
    EXPECT_EQ(narrowed.at(938, 52 + 18 + 9), packed(overflows.background_rgb)) << "the gap";
}

TEST_F(ListViewScrollDraw, RowListsScrollAndKeepTheirLabelsOffTheBar) {
    const unsigned long text = packed(widgettest::kText);
    for (const ViewMode mode : {ViewMode::small_list, ViewMode::large_list}) {
        blank();
        ListView list = make(40);
        list.view_mode = mode;
        // Only the first cell is replaced, the one these layouts show as the label; 200 glyphs are
        // far wider than the list, so the label has to be cut.
        for (ListRow& row : list.rows) row[0] = std::string(200, 'W');
        list.selected = 3;
        list.focused = true;
        // End selects row 39 and scrolls to it, so the selection lies in the last visible row,
        // which the checks below rely on. The focus is dropped afterwards to keep the ring out of
        // the picture.
        ASSERT_TRUE(list.handle_key(XK_End));
        list.focused = false;
        list.draw();
        Snapshot shot(*s);
        const ScrollBar bar = list.scroll_bar();
        ASSERT_TRUE(bar.shown);
        // These layouts have no header, so the bar starts right below the frame at 30 + 2.
        EXPECT_EQ(bar.y1, 32);
        EXPECT_EQ(bar.thumb_y2, 174) << "at the end";
        EXPECT_EQ(shot.count(text, bar.x1 - 2, 30, 940, 176), 0);
        // Proves that labels were drawn at all; otherwise the zero count before it would also hold
        // for an empty list.
        EXPECT_GT(shot.count(text, 60, 30, bar.x1 - 2, 176), 1000);
        const int rh = mode == ViewMode::small_list ? 20 : 30;
        // The middle of the last visible row: seven rows of 20 give 162 and four rows of 30 give
        // 137.
        const int last = 32 + (list.visible_rows() - 1) * rh + rh / 2;
        EXPECT_EQ(shot.at(bar.x1 - 1, last), kSelection) << "the last row, selected";
        EXPECT_EQ(shot.at(bar.x1, last), packed(list.grid_rgb));
    }
}

TEST_F(ListViewScrollDraw, NewBoundsDrawAsAListMadeThere) {
    for (const char* theme : {"", "github-light"}) {
        set_look(theme);
        SCOPED_TRACE(*theme ? theme : "plain");
        // Grown past its rows, and shrunk until they overflow.
        for (const int height : {190, 110}) {
            // The list is drawn at its old size before it is moved, so anything it kept from that
            // drawing would show up against the new list.
            ListView moved = make(8);
            moved.selected = 7;
            moved.top_row = 2;
            moved.draw();
            moved.set_bounds(20, 30, 700, height);
            blank();
            moved.draw();
            Snapshot after(*s);
            ListView made = make(8, 0, 700, height);
            made.selected = 7;
            // The new list has not scrolled, so it takes over the moved list's position. The
            // position itself is checked below: nine rows fit in 190, so 8 rows go back to 0,
            // while 110 shows four and needs 7 - 4 + 1 = 4.
            made.top_row = moved.top_row;
            blank();
            made.draw();
            Snapshot fresh(*s);
            EXPECT_EQ(differing(after, fresh, 0, 0, 0, 0), 0) << height;
            EXPECT_EQ(moved.scroll_bar().shown, height == 110) << height;
            EXPECT_EQ(moved.top_row, height == 110 ? 4 : 0) << height;
        }
    }
}

} // namespace
