// Styles: adding them with their pixels and font, and the look-up rules of the font set.
#include "tests/support/x_server.hpp"
#include "tests/toolkit/render/font_path.hpp"
#include "tests/toolkit/render/kept_display.hpp"
#include "toolkit/render/fonts.hpp"
#include "toolkit/render/style.hpp"

#include <string>
#include <vector>

namespace {

// A set of named records; each style's corner is its position, to tell duplicates apart.
FontSet set_of(const std::vector<std::string>& names, int current) {
    // No display, window or font is set, so the look-up tests built on this need no X connection.
    FontSet set;
    for (std::size_t i = 0; i < names.size(); ++i) {
        Style style;
        style.name = names[i];
        style.corner = int(i);
        // The empty default style has has_rgb false, so true here helps to tell a stored style
        // from that default.
        style.has_rgb = true;
        set.styles.push_back(style);
    }
    // Stored unchecked: the cases pass 5, 2 and -1 with two styles to see what find_style does
    // with an index out of range.
    set.current = current;
    return set;
}

struct FindCase {
    std::vector<std::string> names;
    int current;
    std::string query;
    int found;         // corner (= position) of the style handed out; -1: the empty default style
    int current_after; // current after the look-up
};

TEST(FindStyle, FindsTheFirstOfANameElseTheCurrentStyle) {
    const std::vector<FindCase> cases = {
        {{"default", "dark"}, 0, "dark", 1, 0},
        {{"default", "dark", "default"}, 1, "default", 0, 1}, // duplicates: the first added
        {{"default", "dark"}, 1, "nope", 1, 1},               // unknown: the current one
        {{"default", "dark"}, 1, "Default", 1, 1},            // names compare exactly
        {{"default", "dark"}, 1, "defaul", 1, 1},
        {{"default", "dark"}, 1, "default ", 1, 1},
        {{"default", "dark"}, 1, "", 1, 1},
        {{"default", "dark"}, 5, "", 0, 0}, // an out-of-range current is repaired
        {{"default", "dark"}, 2, "nope", 0, 0},
        {{"default", "dark"}, -1, "", 0, 0},
        {{"", "dark"}, 1, "", 1, 1}, // an empty name finds no style by name
        {{}, 3, "default", -1, 3},
        {{}, 0, "", -1, 0},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE("query \"" + c.query + "\" current " + std::to_string(c.current));
        // Each case gets a fresh set because find_style can write to current. With two styles and
        // current 5, the query "" hands out style 0 and leaves current at 0; with no styles at
        // all, current 3 stays 3.
        FontSet set = set_of(c.names, c.current);
        const Style style = set.find_style(c.query);
        EXPECT_EQ(set.current, c.current_after);
        // found serves both as the expected corner and as an index into names, since set_of
        // numbers the corners by position. Only the corner separates two styles that are both
        // called "default"; the name check would pass for either.
        if (c.found >= 0) {
            EXPECT_EQ(style.corner, c.found);
            EXPECT_EQ(style.name, c.names[std::size_t(c.found)]);
        } else {
            EXPECT_EQ(style.name, "");
            EXPECT_FALSE(style.has_rgb);
            EXPECT_EQ(style.line_width, 1);
            EXPECT_EQ(style.corner, 0);
            EXPECT_EQ(style.font, nullptr);
            EXPECT_EQ(style.face_pixel, 0u);
            EXPECT_EQ(style.text_rgb, RGB{});
        }
    }
}

struct SelectCase {
    int current;
    std::string name;
    int current_after;
};

// Positions 0 and 2 share a name, so selecting "default" while 2 is current moves to 0, even
// though the current style already has that name. A name in other case or an empty one counts as
// unknown.
TEST(SelectStyle, MakesTheFirstOfANameCurrentAndIgnoresUnknownNames) {
    const std::vector<SelectCase> cases = {
        {0, "dark", 1}, {2, "default", 0}, {1, "nope", 1}, {2, "Dark", 2}, {0, "", 0},
    };
    for (const SelectCase& c : cases) {
        FontSet set = set_of({"default", "dark", "default"}, c.current);
        set.select_style(c.name);
        EXPECT_EQ(set.current, c.current_after) << c.name;
    }
}

// GoogleTest builds a new fixture object for each test, so set_ starts without styles every time.
class AddStyle : public ::testing::Test {
  protected:
    void SetUp() override {
        display_ = testkept::open_display();
        // Has to precede the Default macros below, which read through the display pointer. A fatal
        // failure here also keeps GoogleTest from running the test body.
        ASSERT_TRUE(display_);
        set_.display = display_;
        set_.window = DefaultRootWindow(display_);
        set_.screen = DefaultScreen(display_);
        set_.gc = DefaultGC(display_, set_.screen);
    }
    void add(const std::string& name, const std::string& font_name) {
        // The colours go in as face, pressed, frame and text, followed by corner 6 and line width
        // 2. All of them differ, so a mix-up shows in the checks.
        set_.add_style(name, {200, 40, 10}, {10, 90, 250}, {1, 2, 3}, {250, 251, 252}, 6, 2,
                       font_name);
    }
    Display* display_ = nullptr;
    FontSet set_;
};

TEST_F(AddStyle, StoresPixelsColoursCornerLineWidthAndFont) {
    add("default", "10x20");
    ASSERT_EQ(set_.styles.size(), 1u);
    const Style& style = set_.styles[0];
    EXPECT_EQ(style.name, "default");
    // The expected pixels hold red, green and blue in one byte each: 200, 40, 10 becomes C8, 28,
    // 0A. This relies on a server whose default visual has that layout.
    EXPECT_EQ(style.face_pixel, 0xC8280Aul);
    EXPECT_EQ(style.pressed_pixel, 0x0A5AFAul);
    EXPECT_EQ(style.frame_pixel, 0x010203ul);
    EXPECT_EQ(style.text_pixel, 0xFAFBFCul);
    EXPECT_EQ(style.face_rgb, (RGB{200, 40, 10}));
    EXPECT_EQ(style.pressed_rgb, (RGB{10, 90, 250}));
    EXPECT_EQ(style.frame_rgb, (RGB{1, 2, 3}));
    EXPECT_EQ(style.text_rgb, (RGB{250, 251, 252}));
    EXPECT_TRUE(style.has_rgb);
    EXPECT_EQ(style.corner, 6);
    EXPECT_EQ(style.line_width, 2);
    // Compares pointers, so load_font must return the same font for a repeated display and name.
    EXPECT_EQ(style.font, load_font(display_, "10x20"));
    add("default", "10x20");
    EXPECT_EQ(set_.styles.size(), 2u) << "duplicate names are accepted";
}

TEST_F(AddStyle, FallsBackToFixedSilently) {
    testfonts::CapturedStdout out;
    add("dark", "no-such-font");
    EXPECT_EQ(out.text(), "");
    ASSERT_EQ(set_.styles.size(), 1u);
    EXPECT_EQ(set_.styles[0].font, load_font(display_, "fixed"));
}

TEST_F(AddStyle, DropsAStyleWithoutAnyFont) {
    Display* fresh = testkept::open_display(); // no font of earlier tests cached for it
    ASSERT_TRUE(fresh);
    set_.display = fresh;
    // Must be in place before add: if "fixed" or "helvetica" could still be loaded, the style
    // would be kept.
    const testfonts::ScopedFontPath path(fresh, testfonts::empty_font_dir());
    std::string printed;
    {
        // The inner block ends the capture before the checks run, and printed carries the text out
        // of it.
        testfonts::CapturedStdout out;
        add("dark", "no-such-font");
        printed = out.text();
    }
    EXPECT_EQ(printed, "Failed to load any font (tried: no-such-font, fixed, helvetica)\n");
    EXPECT_TRUE(set_.styles.empty());
    EXPECT_EQ(set_.find_style("dark").name, "") << "the empty default style";
}

} // namespace
