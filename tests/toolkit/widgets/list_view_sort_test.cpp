// Sorting the report by a column and the row keys that follow the rows through it: the order of
// numbers, texts and cells that are no number; header presses and their direction; the
// selection kept; select_key; and the mark in the sorted column's header, read back from the
// private X server.
#include "tests/toolkit/widgets/widget_fixture.hpp"

#include "toolkit/widgets/list_view.hpp"

#include <X11/keysym.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using widgettest::DrawTest;
using widgettest::packed;
using widgettest::Snapshot;

// A report at 0, 0, 920 x 146 (six rows shown) whose column 0 holds `cells`, row i keyed 100 + i.
ListView sorted_list(const std::vector<std::string>& cells, bool numeric) {
    ListView list(nullptr, 0, 0, nullptr, nullptr, 0, 0, 920, 146);
    list.clear_columns();
    list.add_column("VALUE", 200);
    list.columns[0].numeric = numeric;
    list.add_column("OTHER", 200);
    list.clear_rows();
    for (std::size_t i = 0; i < cells.size(); ++i)
        list.add_row({cells[i], "x"}, 100 + static_cast<int64_t>(i));
    return list;
}

std::vector<int64_t> keys_of(const ListView& list) {
    std::vector<int64_t> keys;
    for (int i = 0; i < static_cast<int>(list.rows.size()); ++i) keys.push_back(list.key_of(i));
    return keys;
}

struct OrderCase {
    const char* what;
    std::vector<std::string> cells;
    bool numeric, descending;
    std::vector<int64_t> order; // keys, top to bottom
};

TEST(ListViewSort, NumbersByValueTextsByLetterAndTheRestLast) {
    const std::vector<std::string> counts = {
        "12 zombie(s)", "5000 zombie(s)", "n/a", "300", "-4", "", "7.5", "300"};
    const std::vector<std::string> words = {"zeta", "Alpha", "beta", "alpha", "Beta", ""};
    const OrderCase cases[] = {
        {"numbers, biggest first; equal ones keep their order; no numbers last",
         counts,
         true,
         true,
         {101, 103, 107, 100, 106, 104, 102, 105}},
        {"numbers, smallest first; no numbers still last",
         counts,
         true,
         false,
         {104, 106, 100, 103, 107, 101, 105, 102}},
        {"the same cells as text", counts, false, false, {105, 104, 100, 103, 107, 101, 106, 102}},
        {"text, case aside, then upper case first",
         words,
         false,
         false,
         {105, 101, 103, 104, 102, 100}},
        {"text reversed", words, false, true, {100, 102, 104, 103, 101, 105}},
        {"what a number starts with",
         {"+3", " 42", "1e5", ".5", "-", "99999999999999999999999", "0x10", "-.25"},
         true,
         false,
         {107, 106, 103, 102, 100, 101, 105, 104}},
        {"beyond a double: huge, tiny and negative",
         {"1" + std::string(400, '0'), "0." + std::string(400, '0') + "1", "2",
          "-1" + std::string(400, '0'), "-0." + std::string(400, '0') + "1"},
         true,
         true,
         {100, 102, 101, 104, 103}},
        {"all equal: the order stays", {"1", "1", "1"}, true, true, {100, 101, 102}},
    };
    for (const OrderCase& c : cases) {
        ListView list = sorted_list(c.cells, c.numeric);
        list.sort_by(0, c.descending);
        EXPECT_EQ(keys_of(list), c.order) << c.what;
        EXPECT_EQ(list.sort_column, 0) << c.what;
        EXPECT_EQ(list.sort_descending, c.descending) << c.what;
        for (int i = 0; i < static_cast<int>(list.rows.size()); ++i)
            EXPECT_EQ(list.rows[static_cast<std::size_t>(i)][0],
                      c.cells[static_cast<std::size_t>(list.key_of(i) - 100)])
                << c.what << ": rows and keys move together";
    }
}

TEST(ListViewSort, ShortRowsAndNoColumn) {
    ListView list = sorted_list({"3", "1", "2"}, true);
    list.rows[1].clear(); // no cell in the sorted column: no number
    list.sort_by(0, true);
    EXPECT_EQ(keys_of(list), (std::vector<int64_t>{100, 102, 101}));
    for (const int column : {-1, 2, 7}) {
        list.sort_by(column, false);
        EXPECT_EQ(list.sort_column, -1) << column;
        EXPECT_EQ(keys_of(list), (std::vector<int64_t>{100, 102, 101})) << "the order stays";
    }
}

struct PressStep {
    int x, y;
    int sort_column;
    bool descending;
    int sorts; // on_sort runs so far
};

TEST(ListViewSort, HeaderPressesSortAndReverse) {
    ListView list = sorted_list({"b", "a", "c"}, false);
    list.clear_columns();
    list.add_column("TEXT", 200);
    list.add_column("COUNT", 200);
    list.columns[1].numeric = true;
    list.rows = {{"b", "2"}, {"a", "10"}, {"c", "1"}};
    int sorts = 0;
    list.on_sort = [&sorts] { ++sorts; };
    // Header boxes at x 2..202 and 202..402, y 0..19.
    const PressStep steps[] = {
        {100, 10, 0, false, 1}, // a text column: ascending first
        {100, 10, 0, true, 2},  // the same header again: reversed
        {300, 10, 1, true, 3},  // a numeric column: biggest first
        {300, 0, 1, false, 4},  // the header's first line
        {300, 19, 1, true, 5},  // and its last
        {500, 10, 1, true, 5},  // right of the last column: nothing
        {300, 20, 1, true, 5},  // the first row: a selection
        {2, 10, 0, false, 6},   // the first box's left edge
        {201, 10, 0, true, 7},  // its right edge
    };
    for (const PressStep& step : steps) {
        EXPECT_TRUE(list.handle_press(step.x, step.y, 1)) << step.x << "," << step.y;
        EXPECT_EQ(list.sort_column, step.sort_column) << step.x << "," << step.y;
        EXPECT_EQ(list.sort_descending, step.descending) << step.x << "," << step.y;
        EXPECT_EQ(sorts, step.sorts) << step.x << "," << step.y;
    }
    EXPECT_EQ(list.rows, (std::vector<ListRow>{{"c", "1"}, {"b", "2"}, {"a", "10"}}));
    EXPECT_FALSE(list.handle_press(300, 10, 3)) << "only button 1 sorts";
    EXPECT_EQ(sorts, 7);
    list.sort_by(1, true);
    EXPECT_EQ(sorts, 7) << "on_sort is for presses";

    ListView rows_only = sorted_list({"b", "a"}, false);
    rows_only.view_mode = ViewMode::small_list;
    rows_only.selected = 1;
    EXPECT_TRUE(rows_only.handle_press(100, 5, 1));
    EXPECT_EQ(rows_only.sort_column, -1) << "a row list has no header";
    EXPECT_EQ(rows_only.selected, 0);
}

TEST(ListViewSort, TheSelectedRowStaysSelectedAndInView) {
    std::vector<std::string> cells;
    for (int i = 0; i < 40; ++i) cells.push_back(std::to_string(i));
    ListView list = sorted_list(cells, true);
    list.focused = true;
    ASSERT_TRUE(list.handle_key(XK_End));
    ASSERT_EQ(list.top_row, 34);
    ASSERT_EQ(list.selected_key(), 139);
    int selects = 0;
    list.on_select = [&selects] { ++selects; };
    list.sort_by(0, true); // 39 first
    EXPECT_EQ(list.selected, 0);
    EXPECT_EQ(list.selected_key(), 139);
    EXPECT_EQ(list.top_row, 0);
    EXPECT_EQ(selects, 0) << "the same row stays selected";
    // A row out of view is brought into view by the sort.
    list.scroll_to(0);
    ASSERT_TRUE(list.select_key(120)); // "20", index 19 biggest first
    EXPECT_EQ(list.selected, 19);
    EXPECT_EQ(list.top_row, 14);
    list.scroll_to(0);
    list.sort_by(0, false); // "20" at index 20
    EXPECT_EQ(list.selected, 20);
    EXPECT_EQ(list.selected_key(), 120);
    EXPECT_TRUE(list.selected >= list.top_row && list.selected < list.top_row + 6);
    // With nothing selected, nothing becomes selected.
    list.selected = -1;
    list.sort_by(0, true);
    EXPECT_EQ(list.selected, -1);
    EXPECT_EQ(list.selected_key(), -1);
}

TEST(ListViewSort, KeysFollowRowsHoweverTheyWereAdded) {
    ListView list(nullptr, 0, 0, nullptr, nullptr, 0, 0, 920, 146);
    list.clear_rows();
    list.add_row({"c"});        // key 0, its index
    list.add_row({"a"}, 7001);  // a key of the caller's
    list.rows.push_back({"b"}); // no key: its index, 2
    list.add_row({"d"}, 42);
    EXPECT_EQ(keys_of(list), (std::vector<int64_t>{0, 7001, 2, 42}));
    list.selected = 2;
    EXPECT_EQ(list.selected_key(), 2);
    list.sort_by(0, false);
    EXPECT_EQ(keys_of(list), (std::vector<int64_t>{7001, 2, 0, 42}));
    EXPECT_EQ(list.selected, 1);
    EXPECT_EQ(list.selected_key(), 2);

    int selects = 0;
    list.on_select = [&selects] { ++selects; };
    EXPECT_TRUE(list.select_key(42));
    EXPECT_EQ(list.selected, 3);
    EXPECT_FALSE(list.select_key(5)) << "no such row";
    EXPECT_EQ(list.selected, 3) << "the selection stays";
    EXPECT_EQ(selects, 0) << "the caller chose the row";
    EXPECT_EQ(list.key_of(4), -1);
    EXPECT_EQ(list.key_of(-1), -1);

    list.clear_rows();
    EXPECT_TRUE(list.row_keys.empty());
    EXPECT_EQ(list.selected_key(), -1);
    EXPECT_FALSE(list.select_key(42));
    EXPECT_EQ(list.sort_column, 0) << "the chosen sort outlives the rows";
    list.add_row({"z"});
    EXPECT_EQ(list.selected_key(), 0) << "keys count from 0 again";
}

TEST(ListViewSort, SelectKeyScrollsTheRowIntoView) {
    std::vector<std::string> cells(40, "v");
    ListView list = sorted_list(cells, false);
    ASSERT_TRUE(list.select_key(139));
    EXPECT_EQ(list.top_row, 34);
    ASSERT_TRUE(list.select_key(100));
    EXPECT_EQ(list.top_row, 0);
    ASSERT_TRUE(list.select_key(103));
    EXPECT_EQ(list.top_row, 0) << "already in view";
}

// The mark: the report at 20, 30, 920 x 146 with its three demonstration columns, header boxes
// 22..152, 152..222 and 222..332 from y 31 to 50; the mark's middle line at y 41.
class ListViewSortDraw : public DrawTest {
  protected:
    ListView make() {
        ListView list(s->display, s->fonts.screen, s->window, gc, &s->fonts, 20, 30, 920, 146);
        list.selected = -1;
        return list;
    }
};

TEST_F(ListViewSortDraw, TheSortedHeaderAloneShowsATriangleOfItsDirection) {
    const unsigned long text = packed(widgettest::kText);
    ListView plain = make();
    plain.draw();
    Snapshot unsorted(*s);
    const int rights[] = {152, 222, 332};
    for (int column = 0; column < 3; ++column) {
        for (const bool descending : {false, true}) {
            SCOPED_TRACE(std::to_string(column) + (descending ? " descending" : " ascending"));
            blank();
            ListView list = make();
            list.sort_by(column, descending);
            list.rows = plain.rows; // the same rows, so that only the mark can differ
            list.draw();
            Snapshot sorted(*s);
            const int cx = rights[column] - 10;
            // Only the 9 x 5 pixels of the mark differ from the unsorted drawing.
            int outside = 0, inside = 0;
            for (int y = 20; y < 190; ++y) {
                for (int x = 10; x < 950; ++x) {
                    const bool differs = sorted.at(x, y) != unsorted.at(x, y);
                    const bool in_mark = x >= cx - 4 && x <= cx + 4 && y >= 39 && y <= 43;
                    (in_mark ? inside : outside) += differs;
                }
            }
            EXPECT_EQ(outside, 0);
            EXPECT_GT(inside, 10);
            // Wide at the top pointing down, wide at the bottom pointing up.
            const int wide_y = descending ? 39 : 43, tip_y = descending ? 43 : 39;
            EXPECT_EQ(sorted.count(text, cx - 4, wide_y, cx + 5, wide_y + 1), 9);
            EXPECT_LE(sorted.count(text, cx - 4, tip_y, cx + 5, tip_y + 1), 1);
            EXPECT_EQ(sorted.at(cx, tip_y), text) << "the tip";
        }
    }
}

TEST_F(ListViewSortDraw, NoMarkInABoxTooNarrowForIt) {
    ListView plain = make();
    plain.columns[1].width = 23;
    plain.draw();
    Snapshot unsorted(*s);
    blank();
    ListView list = make();
    list.columns[1].width = 23;
    list.sort_by(1, true);
    list.rows = plain.rows;
    list.draw();
    Snapshot sorted(*s);
    int differing = 0;
    for (int y = 20; y < 190; ++y)
        for (int x = 10; x < 950; ++x) differing += sorted.at(x, y) != unsorted.at(x, y);
    EXPECT_EQ(differing, 0);
}

} // namespace
