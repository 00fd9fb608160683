// The rules all widgets share (hit test, text inset) and the pure text computations: label line
// layout, caption and cell shortening, caption placement. Most cases measure with the 8-pixel
// rule of a null font; the real-font cases run on the private X server.
#include "tests/toolkit/widgets/widget_fixture.hpp"

#include "toolkit/render/fonts.hpp"
#include "toolkit/widgets/button.hpp"
#include "toolkit/widgets/label.hpp"
#include "toolkit/widgets/list_view.hpp"
#include "toolkit/widgets/widget.hpp"

#include <string>
#include <vector>

namespace {

using widgettest::LookGuard;

// Checks geometry and text shortening by tables of cases: each row gives the input and the exact
// result, and a loop builds a widget or style, calls the function and names the row on failure.
// Widgets are built with null display pointers, so these cases need no server; the closing case
// inherits a fixture that does. The rounded style and FERNKIT_ROUNDED are process-wide, so a case
// that touches them first creates a LookGuard and only then changes them, because the guard's
// constructor resets both. Expected widths assume 8 pixels per byte unless a real font is
// measured.
Widget make_widget(int x, int y, int width, int height) {
    return Widget(nullptr, 0, 0, nullptr, nullptr, x, y, width, height, "Test", "");
}

// One point tested against the same widget under both looks. The far edges belong to the widget:
// at width 160 an offset of 160 is still a hit and 161 is not.
struct HitCase {
    const char* what;
    int width, height;
    int dx, dy; // offset from (x1, y1)
    bool plain, rounded;
};

// Inside a corner square the point counts when its squared distance from the circle's centre is at
// most the squared radius. For radius 8, offset (2, 2) gives 36 + 36 = 72 > 64, a miss, while (3,
// 3) gives 25 + 25 = 50, a hit. For radius 10, offset (4, 2) gives 36 + 64 = 100, exactly on the
// circle and still a hit.
TEST(HitTest, EdgesBelongAndRoundedCornersAreCut) {
    // Radius 8 for 160 x 34, 18 for 920 x 146, 10 for 300 x 20 (half the height).
    const HitCase cases[] = {
        {"top-left corner", 160, 34, 0, 0, true, false},
        {"top edge 8 in", 160, 34, 8, 0, true, true},
        {"left edge 8 down", 160, 34, 0, 8, true, true},
        {"just outside the circle", 160, 34, 2, 2, true, false},
        {"on the radius-10 circle", 300, 20, 10 - 6, 10 - 8, true, true},
        {"one pixel beyond it", 300, 20, 10 - 7, 10 - 8, true, false},
        {"inside the circle", 160, 34, 3, 3, true, true},
        {"bottom-right corner (x2, y2)", 160, 34, 160, 34, true, false},
        {"bottom-right 8 in", 160, 34, 152, 34, true, true},
        {"top-right corner", 160, 34, 160, 0, true, false},
        {"bottom-left corner", 160, 34, 0, 34, true, false},
        {"centre", 160, 34, 80, 17, true, true},
        {"left of x1", 160, 34, -1, 17, false, false},
        {"right of x2", 160, 34, 161, 17, false, false},
        {"above y1", 160, 34, 80, -1, false, false},
        {"below y2", 160, 34, 80, 35, false, false},
        {"large radius 18, 10 in", 920, 146, 10, 10, true, true},
        {"large radius 18, 5 in", 920, 146, 5, 5, true, false},
        {"wide and low, radius 10", 300, 20, 3, 3, true, true},
        {"wide and low, corner", 300, 20, 1, 1, true, false},
        {"zero size keeps its point", 0, 0, 0, 0, true, true},
    };
    LookGuard look;
    for (const HitCase& c : cases) {
        // The origin is not zero and differs between the axes, so mixing up absolute positions and
        // offsets, or x and y, shows as a failure.
        const Widget w = make_widget(50, 60, c.width, c.height);
        rounded_style().enabled = false;
        EXPECT_EQ(hit_test(w, 50 + c.dx, 60 + c.dy), c.plain) << c.what << " (plain)";
        // The widget is not rebuilt: hit_test must read the look at the time of the call.
        rounded_style().enabled = true;
        EXPECT_EQ(hit_test(w, 50 + c.dx, 60 + c.dy), c.rounded) << c.what << " (rounded)";
    }
}

TEST(HitTest, PointExactlyOnTheCircleIsInside) {
    LookGuard look;
    rounded_style().enabled = true;
    // Centre (x1 + 8, y1 + 8), radius 8: (x1 + 8, y1) lies on the circle.
    const Widget w = make_widget(0, 0, 160, 34);
    EXPECT_TRUE(hit_test(w, 8, 0));
    EXPECT_TRUE(hit_test(w, 0, 8));
    // One pixel left of the circle's top: 1 + 64 = 65 > 64, so the comparison has no tolerance.
    EXPECT_FALSE(hit_test(w, 7, 0));
}

// A base of 17 gives 160 x 34 a radius of 8.5, rounded to 9: the centre is (x1 + 9, y1 + 9), and
// (x1 + 8, y1), on the radius-8 circle, lies outside the radius-9 one.
TEST(HitTest, HalfRadiusRoundsUp) {
    LookGuard look;
    rounded_style().enabled = true;
    rounded_style().radius_base = 17;
    const Widget w = make_widget(0, 0, 160, 34);
    EXPECT_TRUE(hit_test(w, 9, 0));
    // Together with its mirror below, this tells rounding up from rounding down: radius 9 gives 1
    // + 81 = 82 > 81, a miss, whereas radius 8 would make the point a hit.
    EXPECT_FALSE(hit_test(w, 8, 0));
    EXPECT_TRUE(hit_test(w, 0, 9));
    EXPECT_FALSE(hit_test(w, 0, 8));
}

// The corner point (0, 0) is a hit only with square corners, so it shows which look was in effect.
// The values change within one process, so a result remembered from the first read of the variable
// would fail here.
TEST(HitTest, EnvironmentVetoesTheRoundedCorners) {
    const char* const values[] = {"0", "off"};
    for (const char* value : values) {
        // A guard for each value; the variable must be set after it, since its constructor unsets
        // FERNKIT_ROUNDED.
        LookGuard look;
        rounded_style().enabled = true;
        setenv("FERNKIT_ROUNDED", value, 1);
        EXPECT_TRUE(hit_test(make_widget(0, 0, 160, 34), 0, 0)) << value;
    }
    LookGuard look;
    rounded_style().enabled = true;
    // Only the lower-case spelling vetoes: "OFF" leaves the corners rounded and the corner point
    // is missed.
    setenv("FERNKIT_ROUNDED", "OFF", 1);
    EXPECT_FALSE(hit_test(make_widget(0, 0, 160, 34), 0, 0));
}

TEST(HitTest, WorksOnEveryWidget) {
    LookGuard look;
    rounded_style().enabled = true;
    Label label(nullptr, 0, 0, nullptr, nullptr, 10, 10, 160, 34);
    Button button(nullptr, 0, 0, nullptr, nullptr, 10, 10, 160, 34);
    ListView list(nullptr, 0, 0, nullptr, nullptr, 10, 10, 160, 34);
    // The casts give the braced list one element type; three different pointer types would not
    // deduce.
    for (const Widget* w : {static_cast<const Widget*>(&label), static_cast<const Widget*>(&button),
                            static_cast<const Widget*>(&list)}) {
        EXPECT_FALSE(hit_test(*w, 10, 10)) << w->class_name;
        // 18 is x1 + 8, the top of the radius-8 corner circle, so the point is just inside.
        EXPECT_TRUE(hit_test(*w, 18, 10)) << w->class_name;
    }
}

struct InsetCase {
    bool rounded;
    int radius_base;
    int font_height; // 0: no font
    int inset;
};

// The rounded inset is 0.9 times the larger of base and font height, rounded, and at least 2. Base
// 16 with font 13 gives 14.4, so 14; font 20 gives 18; base -5 loses to font 13, 11.7, so 12. Base
// 50 gives 36, not 45, which is the value for 40: a large base stops counting there.
TEST(TextInset, PlainIsTwoRoundedFollowsTheLargerOfBaseAndFont) {
    const InsetCase cases[] = {
        {false, 16, 13, 2},
        {false, 16, 0, 2},
        {true, 16, 13, 14},
        {true, 16, 0, 14},
        {true, 16, 20, 18},
        {true, 50, 13, 36},
        {true, 0, 0, 2},
        {true, 1, 0, 2},
        {true, 3, 0, 3},
        {true, -5, 13, 12},
        // 15 x 0.9 = 13.5 rounds up, from the base and from the font.
        {true, 15, 0, 14},
        {true, 5, 15, 14},
    };
    for (const InsetCase& c : cases) {
        LookGuard look;
        rounded_style().enabled = c.rounded;
        rounded_style().radius_base = c.radius_base;
        XFontStruct font{};
        // Splits the height so that ascent and descent add up to it exactly, whatever the division
        // drops: 13 becomes 10 + 3.
        font.ascent = c.font_height - c.font_height / 4;
        font.descent = c.font_height / 4;
        Style style;
        style.font = c.font_height > 0 ? &font : nullptr;
        EXPECT_EQ(text_inset(style), c.inset)
            << "rounded " << c.rounded << " base " << c.radius_base << " font " << c.font_height;
    }
}

struct LinesCase {
    const char* what;
    const char* text;
    int width;
    bool wrap;
    bool mnemonics;
    std::vector<std::string> lines;
};

// Text is split at single spaces and pieces are joined while the line still fits. "aaaa  bbbb" in
// 44 pixels has room for 40: "aaaa" plus the empty piece makes "aaaa ", exactly 40, and "bbbb"
// starts a new line. An empty piece at the start adds nothing, so " a" loses its space. A piece
// wider than the room is never cut.
TEST(LayoutLines, MnemonicsWrapAndEmptyPieces) {
    // Null font: 8 pixels per byte; plain inset 2, so the line width is width - 4.
    const LinesCase cases[] = {
        {"doubled ampersand", "Save && Quit", 200, false, true, {"Save & Quit"}},
        {"marker before a letter", "&File", 200, false, true, {"File"}},
        {"marker at the end", "End&", 200, false, true, {"End"}},
        {"triple ampersand", "a&&&b", 200, false, true, {"a&b"}},
        {"lone ampersand", "&", 200, false, true, {""}},
        {"markers kept", "A&&B &C&", 200, false, false, {"A&&B &C&"}},
        {"empty text", "", 200, false, true, {""}},
        {"empty text wrapped", "", 200, true, true, {""}},
        {"newline breaks nothing", "a\nb c", 8, false, true, {"a\nb c"}},
        {"fits on one line", "one two", 100, true, true, {"one two"}},
        {"wraps at the width", "one two three", 100, true, true, {"one two", "three"}},
        {"joined width equal to room", "ab cd", 44, true, true, {"ab cd"}},
        {"one pixel short", "ab cd", 43, true, true, {"ab", "cd"}},
        {"too narrow for two pieces", "one two three", 20, true, true, {"one", "two", "three"}},
        {"long piece stands whole",
         "a extraordinarily b",
         60,
         true,
         true,
         {"a", "extraordinarily", "b"}},
        {"two spaces give an empty piece", "a  b", 100, true, true, {"a  b"}},
        {"empty piece on its own", "aaaa  bbbb", 44, true, true, {"aaaa ", "bbbb"}},
        {"trailing space", "a ", 100, true, true, {"a "}},
        {"leading space is absorbed", " a", 100, true, true, {"a"}},
        {"markers removed before wrapping", "&Open &&close", 100, true, true, {"Open &close"}},
        {"wrap without room", "a b", 0, true, true, {"a", "b"}},
    };
    LookGuard look;
    for (const LinesCase& c : cases) {
        Label label(nullptr, 0, 0, nullptr, nullptr, 0, 0, c.width, 30);
        label.text = c.text;
        label.wrap = c.wrap;
        label.mnemonics = c.mnemonics;
        EXPECT_EQ(label.layout_lines(Style{}), c.lines) << c.what;
    }
}

TEST(LayoutLines, RoundedInsetNarrowsTheLine) {
    LookGuard look;
    Label label(nullptr, 0, 0, nullptr, nullptr, 0, 0, 100, 30);
    label.text = "one two three";
    label.wrap = true;
    EXPECT_EQ(label.layout_lines(Style{}), (std::vector<std::string>{"one two", "three"}));
    rounded_style().enabled = true; // inset 14: 72 pixels, "one two" (56) still fits
    EXPECT_EQ(label.layout_lines(Style{}), (std::vector<std::string>{"one two", "three"}));
    rounded_style().radius_base = 20; // inset 18: 64 pixels
    EXPECT_EQ(label.layout_lines(Style{}), (std::vector<std::string>{"one two", "three"}));
    rounded_style().radius_base = 30; // inset 27: 46 pixels
    // "one two" needs 56 pixels and no longer fits into 46, while "three" at 40 does.
    EXPECT_EQ(label.layout_lines(Style{}), (std::vector<std::string>{"one", "two", "three"}));
}

// Shared by the three-dot and the two-dot tests; the expected text is compared by content.
struct FitCase {
    const char* text;
    int max_width;
    const char* shown;
};

// The text stays whole if it fits; otherwise the dots' width is taken off first. At 47 pixels 23
// remain, room for two letters: "Re...". At 31 only 7 remain, leaving the dots alone. Below 24 the
// dots are dropped and the room goes to letters, so 23 shows "Re" where 24 shows "...".
TEST(FitText, ThreeDotsThenBarePrefixThenNothing) {
    // "..." is 24 pixels under the 8-pixel rule.
    const FitCase cases[] = {
        {"Rescan", 48, "Rescan"},
        {"Rescan", 47, "Re..."},
        {"Rescan", 40, "Re..."},
        {"Rescan", 39, "R..."},
        {"Rescan", 32, "R..."},
        {"Rescan", 31, "..."},
        {"Rescan", 24, "..."},
        {"Rescan", 23, "Re"},
        {"Rescan", 8, "R"},
        {"Rescan", 7, ""},
        {"Rescan", 0, ""},
        {"Rescan", -3, ""},
        {"", 10, ""},
        {"", 0, ""},
        {"abc", 1000, "abc"},
    };
    for (const FitCase& c : cases)
        EXPECT_EQ(fit_text(Style{}, c.text, c.max_width), c.shown)
            << c.text << " in " << c.max_width;
}

// Unlike fit_text, the dots stay even when they don't fit: widths 10 and 0 still give "..". At 71
// pixels 55 remain after the dots, six letters, so "alpha..." is "alpha." plus two dots. Empty
// text fits into 0 but not into -1, which yields the dots.
TEST(FitCellText, TwoDotsOrTwoDotsAlone) {
    // The table keeps pointers into this string, so it must outlive the cases and stay unmodified.
    const std::string thirty(30, 'x');
    const FitCase cases[] = {
        {thirty.c_str(), 62, "xxxxx.."},
        {thirty.c_str(), 240, thirty.c_str()},
        {thirty.c_str(), 239, "xxxxxxxxxxxxxxxxxxxxxxxxxxx.."},
        {"alpha.txt", 72, "alpha.txt"},
        {"alpha.txt", 71, "alpha..."},
        {"epsilon.txt", 68, "epsilo.."},
        {"abc", 16, ".."},
        {"abc", 10, ".."},
        {"abc", 0, ".."},
        {"", 0, ""},
        {"", -1, ".."},
    };
    for (const FitCase& c : cases)
        EXPECT_EQ(fit_cell_text(Style{}, c.text, c.max_width), c.shown)
            << c.text << " in " << c.max_width;
}

struct CaptionCase {
    int x1, x2, inset, tw, x;
};

// The expected position is x1 + max(inset, (x2 - x1 - tw) / 2). For 10..50 with tw 38 the half is
// 1, so inset 14 wins and gives 24.
TEST(CaptionX, CentredButNeverInsideTheInset) {
    const CaptionCase cases[] = {
        {10, 170, 2, 40, 70}, // (160 - 40) / 2 = 60
        {10, 170, 2, 41, 69}, // 119 / 2 rounded down
        {10, 50, 2, 50, 12},  // wider than the button: starts at the inset
        {10, 50, 14, 38, 24}, // half 1 is below the inset
        {10, 170, 14, 0, 90}, // empty caption sits in the middle
        {-20, 20, 2, 10, -5},
    };
    for (const CaptionCase& c : cases)
        EXPECT_EQ(caption_x(c.x1, c.x2, c.inset, c.tw), c.x)
            << c.x1 << ".." << c.x2 << " inset " << c.inset << " tw " << c.tw;
}

// With real fonts: the application's 13-pixel fixed font and the 8-pixel-wide one.
class RealFontFit : public widgettest::DrawTest {};

// The fixture's SetUp skips the case without a display, so the body can use the connection
// unchecked.
TEST_F(RealFontFit, ShortensByMeasuredWidths) {
    XFontStruct* app = load_font(s->display, widgettest::kAppFont);
    XFontStruct* eight =
        load_font(s->display, "-misc-fixed-medium-r-normal--13-120-75-75-c-80-iso8859-1");
    ASSERT_NE(app, nullptr);
    ASSERT_NE(eight, nullptr);
    // The literal results for this font below hold only at 8 pixels a character, so a substituted
    // font stops the test here.
    ASSERT_EQ(text_width(eight, "x"), 8);
    const int app_w = text_width(app, "x");
    Style app_style;
    app_style.font = app;
    Style eight_style;
    eight_style.font = eight;

    const std::string cell(30, 'x');
    EXPECT_EQ(fit_cell_text(eight_style, cell, 62), "xxxxx..");
    const std::string app_cell = fit_cell_text(app_style, cell, 62);
    // The application font's width is measured, not assumed, so the expected count is computed;
    // this relies on all characters being equally wide. With a width of 6 it would be (62 - 12) /
    // 6 = 8 letters.
    const std::size_t kept = static_cast<std::size_t>((62 - 2 * app_w) / app_w);
    EXPECT_EQ(app_cell, std::string(kept, 'x') + "..");
    EXPECT_LE(text_width(app, app_cell), 62);

    // A caption in a 100-pixel button with the plain inset: 96 pixels of room.
    const std::string caption = "Show example data";
    const std::string shown = fit_text(app_style, caption, 96);
    // Holds only while the 17-character caption is wider than 96 pixels, that is from 6 pixels a
    // character; a narrower font would leave it unshortened.
    const std::size_t prefix = static_cast<std::size_t>((96 - 3 * app_w) / app_w);
    EXPECT_EQ(shown, caption.substr(0, prefix) + "...");
    // 96 - 24 leaves 72 pixels, nine characters: "Show exam".
    EXPECT_EQ(fit_text(eight_style, caption, 96), "Show exam...");
    EXPECT_EQ(fit_text(eight_style, "Rescan", 23), "Re");
}

} // namespace
