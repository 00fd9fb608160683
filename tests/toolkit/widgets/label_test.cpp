// Label drawing read back from the private X server: alignment and block placement (measured
// through the selection rectangle over blank text, which has no glyph pixels), the
// single-line selection, lines cut at the bottom, the disabled colour, and the no-font case.
#include "tests/toolkit/widgets/widget_fixture.hpp"

#include "toolkit/widgets/label.hpp"

#include <string>

namespace {

using widgettest::DrawTest;
using widgettest::LookGuard;
using widgettest::packed;
using widgettest::Snapshot;

constexpr unsigned long kSelection = 0xA0BEE6; // 160, 190, 230

TEST(LabelConstruction, DefaultsAndTheThemesMutedColour) {
    LookGuard look;
    const Label plain(nullptr, 0, 0, nullptr, nullptr, 1, 2, 30, 40);
    EXPECT_EQ(plain.class_name, "GtkLabel");
    EXPECT_EQ(plain.text, "Label");
    EXPECT_EQ(plain.x2, 31);
    EXPECT_EQ(plain.y2, 42);
    EXPECT_EQ(plain.x_align, 0.0);
    EXPECT_EQ(plain.y_align, 0.5);
    EXPECT_FALSE(plain.wrap || plain.selectable || plain.focused);
    EXPECT_TRUE(plain.mnemonics && plain.visible && plain.enabled);
    EXPECT_EQ(plain.sel_start, -1);
    EXPECT_EQ(plain.sel_end, -1);
    EXPECT_EQ(plain.disabled_rgb, (RGB{140, 140, 140}));
    EXPECT_EQ(plain.selection_rgb, (RGB{160, 190, 230}));

    current_theme = find_theme("nord");
    const Label themed(nullptr, 0, 0, nullptr, nullptr, 1, 2, 30, 40);
    EXPECT_EQ(themed.disabled_rgb, (RGB{0xD8, 0xDE, 0xE9}));
    EXPECT_EQ(themed.selection_rgb, (RGB{160, 190, 230}));
    current_theme = nullptr;
    EXPECT_EQ(themed.disabled_rgb, (RGB{0xD8, 0xDE, 0xE9})) << "read once, at construction";
}

TEST(LabelConstruction, SetTextClearsTheSelection) {
    Label label(nullptr, 0, 0, nullptr, nullptr, 0, 0, 10, 10);
    label.sel_start = 1;
    label.sel_end = 3;
    label.set_text("new");
    EXPECT_EQ(label.text, "new");
    EXPECT_EQ(label.sel_start, -1);
    EXPECT_EQ(label.sel_end, -1);
}

// A bounding box as x1, y1, x2, y2 (exclusive); all -1 when empty.
struct Box {
    int x1 = -1, y1 = -1, x2 = -1, y2 = -1;
    friend bool operator==(const Box&, const Box&) = default;
};

std::ostream& operator<<(std::ostream& out, const Box& b) {
    return out << "(" << b.x1 << ", " << b.y1 << ")-(" << b.x2 << ", " << b.y2 << ")";
}

// The application font: 7 pixels per glyph, ascent 11, descent 2, so lines are 15 high.
class LabelDraw : public DrawTest {
  protected:
    Label make(int x, int y, int width, int height, const std::string& text) {
        Label label(s->display, s->fonts.screen, s->window, gc, &s->fonts, x, y, width, height);
        label.text = text;
        return label;
    }

    // The bounding box of the selection colour in the window.
    Box selection_box() {
        Snapshot shot(*s);
        Box box;
        for (int y = 0; y < 300; ++y) {
            for (int x = 0; x < 600; ++x) {
                if (shot.at(x, y) != kSelection) continue;
                if (box.x1 < 0 || x < box.x1) box.x1 = x;
                if (box.y1 < 0) box.y1 = y;
                box.x2 = std::max(box.x2, x + 1);
                box.y2 = y + 1;
            }
        }
        return box;
    }
};

struct PlaceCase {
    const char* what;
    const char* text;
    int sel_start, sel_end;
    double x_align, y_align;
    bool rounded;
    int bx1, by1, bx2, by2; // expected selection box
};

TEST_F(LabelDraw, SelectionFollowsAlignmentAndBlockPlacement) {
    // Label at 10, 10, 200 x 20.
    const std::string blank7(7, ' ');
    const std::string blank40(40, ' ');
    const PlaceCase cases[] = {
        {"prefix offsets the selection", "ab   cd", 2, 5, 0.0, 0.5, false, 26, 13, 47, 26},
        {"left", blank7.c_str(), 0, 7, 0.0, 0.5, false, 12, 13, 61, 26},
        {"centre", blank7.c_str(), 0, 7, 0.5, 0.5, false, 85, 13, 134, 26},
        {"right ends at x2 - inset", blank7.c_str(), 0, 7, 1.0, 0.5, false, 159, 13, 208, 26},
        {"right with the rounded inset", blank7.c_str(), 0, 7, 1.0, 0.5, true, 147, 13, 196, 26},
        {"too wide starts at the inset", blank40.c_str(), 0, 40, 1.0, 0.5, false, 12, 13, 292, 26},
        {"top", blank7.c_str(), 0, 7, 0.0, 0.0, false, 12, 11, 61, 24},
        {"bottom", blank7.c_str(), 0, 7, 0.0, 1.0, false, 12, 16, 61, 29},
        {"end beyond the text", "abc   ", 3, 50, 0.0, 0.0, false, 33, 11, 54, 24},
        {"offsets count the markers", "&ab   cd", 3, 6, 0.0, 0.0, false, 33, 11, 54, 24},
    };
    for (const PlaceCase& c : cases) {
        blank();
        rounded_style().enabled = c.rounded;
        Label label = make(10, 10, 200, 20, c.text);
        label.selectable = true;
        label.sel_start = c.sel_start;
        label.sel_end = c.sel_end;
        label.x_align = c.x_align;
        label.y_align = c.y_align;
        label.draw();
        EXPECT_EQ(selection_box(), (Box{c.bx1, c.by1, c.bx2, c.by2})) << c.what;
    }
}

struct NoSelectionCase {
    const char* what;
    const char* text;
    bool selectable, wrap;
    int sel_start, sel_end;
};

TEST_F(LabelDraw, SelectionOnlyWhenSelectableNonEmptyAndOneLine) {
    const NoSelectionCase cases[] = {
        {"not selectable", "abc def", false, false, 0, 3},
        {"start equals end", "abc def", true, false, 2, 2},
        {"start after end", "abc def", true, false, 3, 1},
        {"negative start", "abc def", true, false, -1, 3},
        {"two wrapped lines", "abcdefghijklmnop qrstuvwxyz", true, true, 0, 3},
        {"start beyond the text", "abc", true, false, 50, 60},
        {"start at the end", "abc", true, false, 3, 9},
    };
    for (const NoSelectionCase& c : cases) {
        blank();
        Label label = make(10, 10, 150, 40, c.text);
        label.selectable = c.selectable;
        label.wrap = c.wrap;
        label.sel_start = c.sel_start;
        label.sel_end = c.sel_end;
        label.draw();
        EXPECT_EQ(selection_box(), Box{}) << c.what;
    }
    // A wrapped text that still fits one line keeps its selection.
    blank();
    Label label = make(10, 10, 150, 40, "ab   cd");
    label.wrap = true;
    label.selectable = true;
    label.sel_start = 2;
    label.sel_end = 5;
    label.draw();
    EXPECT_NE(selection_box(), Box{});
}

TEST_F(LabelDraw, BlockOverflowsUpwardAndIsCutAtTheBottom) {
    // Four lines of 15 in a height of 30, centred: the block starts at 100 - 15 = 85; the
    // lines at 85, 100 and 115 are drawn, the one at 130 would end below 130 and is dropped.
    Label label = make(10, 100, 30, 30, "WWW WWW WWW WWW");
    label.wrap = true;
    label.draw();
    Snapshot shot(*s);
    const unsigned long text = packed(widgettest::kText);
    EXPECT_GT(shot.count(text, 10, 85, 40, 100), 10) << "line above y1";
    EXPECT_GT(shot.count(text, 10, 100, 40, 115), 10);
    EXPECT_GT(shot.count(text, 10, 115, 40, 130), 10);
    EXPECT_EQ(shot.count(text, 0, 130, 100, 160), 0) << "line below y2";
    EXPECT_EQ(shot.count(text, 0, 60, 100, 85), 0);
    // Glyphs start at the inset: nothing left of x1 + 2.
    EXPECT_EQ(shot.count(text, 0, 80, 12, 140), 0);
    EXPECT_GT(shot.count(text, 12, 80, 13, 140), 0);
}

struct OverflowCase {
    int height;
    double y_align;
    int top; // of the first line: y1 + (height - 60) * y_align truncated toward zero
    int lines_drawn;
};

// The block of four 15-pixel lines placed exactly: drawn with XDrawString at the expected line
// tops, the same glyph pixels result. Odd overflows leave a fraction that goes toward zero.
TEST_F(LabelDraw, OverflowingBlockTopIsTruncatedTowardZero) {
    const OverflowCase cases[] = {
        {31, 0.5, 100 - 14, 3},  // -29 x 0.5 = -14.5
        {31, 0.25, 100 - 7, 2},  // -7.25
        {31, 0.75, 100 - 21, 3}, // -21.75
        {30, 0.5, 100 - 15, 3},  // even: -15
        {45, 0.5, 100 - 7, 3},   // -7.5
        {76, 0.5, 100 + 8, 4},   // room to spare: 8
    };
    const unsigned long text = packed(widgettest::kText);
    const XFontStruct* font = s->fonts.styles[0].font;
    ASSERT_NE(font, nullptr);
    for (const OverflowCase& c : cases) {
        blank();
        Label label = make(10, 100, 30, c.height, "WWW WWW WWW WWW");
        label.wrap = true;
        label.y_align = c.y_align;
        label.draw();
        Snapshot drawn(*s);
        blank();
        XSetFont(s->display, gc, font->fid);
        XSetForeground(s->display, gc, text);
        for (int i = 0; i < c.lines_drawn; ++i)
            XDrawString(s->display, s->window, gc, 12, c.top + 15 * i + font->ascent, "WWW", 3);
        Snapshot expected(*s);
        int differing = 0;
        for (int y = 50; y < 200; ++y)
            for (int x = 0; x < 60; ++x)
                differing += (drawn.at(x, y) == text) != (expected.at(x, y) == text);
        EXPECT_EQ(differing, 0) << "height " << c.height << ", y_align " << c.y_align;
    }
}

TEST_F(LabelDraw, PaintsOnlyGlyphsInTheDisabledColourWhenDisabled) {
    Label label = make(10, 10, 200, 20, "Disabled & text");
    label.enabled = false;
    label.disabled_rgb = {90, 200, 30};
    label.draw();
    Snapshot shot(*s);
    EXPECT_GT(shot.count(0x5AC81E, 10, 10, 210, 30), 30);
    EXPECT_EQ(shot.count(packed(widgettest::kText), 0, 0, 400, 100), 0);
    const int background = shot.count(widgettest::kWindowBg, 10, 10, 210, 30);
    const int glyphs = shot.count(0x5AC81E, 10, 10, 210, 30);
    EXPECT_EQ(background + glyphs, 200 * 20) << "no background, no frame";
}

TEST_F(LabelDraw, InvisibleAndEmptyDrawNothing) {
    Label hidden = make(10, 10, 200, 20, "hidden");
    hidden.visible = false;
    hidden.selectable = true;
    hidden.sel_start = 0;
    hidden.sel_end = 3;
    hidden.draw();
    Label empty = make(10, 40, 200, 20, "");
    empty.draw();
    Snapshot shot(*s);
    EXPECT_EQ(shot.count(widgettest::kWindowBg, 0, 0, 300, 80), 300 * 80);
}

TEST_F(LabelDraw, WithoutAFontOnlyTheSelectionIsFilled) {
    FontSet no_styles;
    no_styles.display = s->display;
    no_styles.window = s->window;
    no_styles.screen = s->fonts.screen;
    no_styles.gc = gc;
    Label label(s->display, s->fonts.screen, s->window, gc, &no_styles, 10, 10, 200, 20);
    label.text = "abcd";
    label.selectable = true;
    label.sel_start = 1;
    label.sel_end = 3;
    label.draw();
    // Line height 14, 8 pixels per byte: block at 10 + 3, selection at 12 + 8, 16 x 12.
    EXPECT_EQ(selection_box(), (Box{20, 14, 36, 26}));
    Snapshot shot(*s);
    EXPECT_EQ(shot.count(kSelection, 0, 0, 300, 80) +
                  shot.count(widgettest::kWindowBg, 0, 0, 300, 80),
              300 * 80);
}

} // namespace
