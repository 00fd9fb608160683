// The rounded primitives: the radius rules, the switch of the look, and boxes drawn into real
// windows of a private X server and read back.
#include "tests/support/x_server.hpp"
#include "tests/toolkit/render/kept_display.hpp"
#include "toolkit/render/fonts.hpp"
#include "toolkit/render/paint_area.hpp"
#include "toolkit/render/rounded.hpp"
#include "toolkit/render/shape_mask.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// ---- pure rules ----

struct RadiusCase {
    // radius is the expected result. min_radius goes in as the third argument of the radius
    // functions, where a font height belongs: it can raise the base but not lower it.
    int w, h, min_radius, radius;
};

TEST(CornerRadius, ScalesTheBaseByBoxSizeAndLimitsItToHalfTheShorterSide) {
    // The rows 299x89, 300x20 and 100x90 pin both thresholds: a width of 300 or a height of 90 is
    // enough for the large factor, and one pixel less in both gives 16 x 0.5 = 8.
    const std::vector<RadiusCase> cases = {
        {160, 34, 0, 8},    // small: 16 x 0.5
        {920, 146, 0, 18},  // large: 16 x 1.1 = 17.6
        {300, 20, 0, 10},   // wide counts as large: 18, limited to 20 / 2
        {299, 89, 0, 8},    // just below both large thresholds
        {100, 90, 0, 18},   // tall counts as large
        {160, 34, 20, 10},  // a 20-pixel font raises the base
        {160, 34, 15, 8},   // a smaller one does not
        {400, 400, 90, 44}, // the base stops at 40: 40 x 1.1
        {5, 40, 0, 2},      {0, 40, 0, 0}, {-6, 40, 0, 0}, // never negative
    };
    for (const RadiusCase& c : cases)
        EXPECT_EQ(corner_radius(c.w, c.h, c.min_radius), c.radius)
            << c.w << "x" << c.h << " min " << c.min_radius;
}

// The base rules are those of corner_radius, but the factor stays 0.5: 920x146 gives 8 instead of
// 18, and a minimum of 90 is cut to a base of 40 and gives 20. The limit of half the shorter side
// still holds, so 10x6 gives 3.
TEST(ButtonFaceRadius, UsesTheSmallFactorWhateverTheSize) {
    const std::vector<RadiusCase> cases = {
        {160, 34, 13, 8}, {920, 146, 13, 8}, {160, 34, 20, 10}, {400, 400, 90, 20}, {10, 6, 0, 3},
    };
    for (const RadiusCase& c : cases)
        EXPECT_EQ(button_face_radius(c.w, c.h, c.min_radius), c.radius) << c.w << "x" << c.h;
}

struct GradientCase {
    RGB face, top, bottom;
};

TEST(FaceGradient, LightensTheTopAndDarkensTheBottom) {
    // Channels at the ends of the range stay inside it: 255 cannot get lighter and 0 cannot get
    // darker.
    const std::vector<GradientCase> cases = {
        {{100, 0, 255}, {111, 18, 255}, {95, 0, 242}}, // 110.85, 17.85; 95, 242.25
        {{30, 40, 50}, {46, 55, 64}, {29, 38, 48}}, // 45.75, 54.95, 64.35; 28.5 -> 29, 47.5 -> 48
    };
    for (const GradientCase& c : cases) {
        const FaceGradient g = face_gradient(c.face);
        EXPECT_EQ(g.top, c.top);
        EXPECT_EQ(g.bottom, c.bottom);
    }
}

// Every channel value: top = c + (255 - c) * 7 / 100 and bottom = c - c * 5 / 100, rounded to
// nearest with halves up, worked out in whole hundredths so that no double rounding is involved.
TEST(FaceGradient, EveryChannelValueLightensAndDarkensToTheNearest) {
    for (int c = 0; c <= 255; ++c) {
        // Adding 50 before the whole division by 100 rounds halves up. For c = 30 this is (3000 +
        // 1575 + 50) / 100 = 46, from 45.75.
        const int top = (100 * c + 7 * (255 - c) + 50) / 100;
        // For c = 30 this is (3000 - 150 + 50) / 100 = 29, from exactly 28.5, a half that has to
        // go up.
        const int bottom = (100 * c - 5 * c + 50) / 100;
        // The three channels apart, so that a channel mixed up with another shows too.
        const RGB face{c, 255 - c, (c * 7) % 256};
        const FaceGradient g = face_gradient(face);
        EXPECT_EQ(g.top.r, top) << "top of " << c;
        EXPECT_EQ(g.bottom.r, bottom) << "bottom of " << c;
        // Green holds 255 - c, so its distance to white is c and the roles of the two terms swap
        // against the red formula.
        EXPECT_EQ(g.top.g, (100 * (255 - c) + 7 * c + 50) / 100) << "top of " << 255 - c;
        // Blue runs through c * 7 modulo 256. As 7 is odd, the 256 steps meet every channel value
        // once, only in another order than red.
        EXPECT_EQ(g.bottom.b, (95 * face.b + 50) / 100) << "bottom of " << face.b;
    }
}

// Keeps the rounded look's parameters and FERNKIT_ROUNDED as they were before the test.
class RoundedLook : public ::testing::Test {
  protected:
    // The style, the variable and the memo of the latest fill outlive a single test, so each test
    // starts from a known state. Without the reset of the memo, a fill of an earlier test could
    // make outline_box leave out an outline.
    void SetUp() override {
        saved_style_ = rounded_style();
        // The value is copied into a string before unsetenv, because the pointer from getenv need
        // not stay valid once the environment changes.
        if (const char* value = std::getenv("FERNKIT_ROUNDED")) saved_env_ = value;
        unsetenv("FERNKIT_ROUNDED");
        last_fill() = LastFill{};
    }
    void TearDown() override {
        rounded_style() = saved_style_;
        // An empty optional means the variable was unset, which differs from a variable set to an
        // empty string. The second is put back as empty, not removed.
        if (saved_env_) {
            setenv("FERNKIT_ROUNDED", saved_env_->c_str(), 1);
        } else {
            unsetenv("FERNKIT_ROUNDED");
        }
    }
    RoundedStyle saved_style_;
    std::optional<std::string> saved_env_;
};

struct ActiveCase {
    bool enabled;
    const char* value; // null: unset
    bool active;
};

// One row serves both radius functions: corner is expected from corner_radius and button from
// button_face_radius, for the same base, size and font height.
struct HalfRadiusCase {
    int base, w, h, font_height, corner, button;
};

// Bases that give half radii: 17 x 0.5 = 8.5 and 17 x 1.1 = 18.7 round up to 9 and 19, 15 x 0.5 =
// 7.5 to 8, 13 x 1.1 = 14.3 down to 14; a font of 17 raises a base of 16 to 17.
using HalfRadius = RoundedLook;

TEST_F(HalfRadius, RoundsToNearestWithHalvesUp) {
    // The limit to half the shorter side comes on top of the rounding: base 17 at 300x20 would
    // give 19 but ends at 20 / 2 = 10. At 920x146 base 15 gives 16.5, so 17, while the button face
    // stays at 7.5, so 8.
    const std::vector<HalfRadiusCase> cases = {
        {17, 160, 34, 0, 9, 9},   {17, 920, 146, 0, 19, 9}, {17, 300, 20, 0, 10, 9},
        {16, 160, 34, 17, 9, 9},  {15, 160, 34, 0, 8, 8},   {15, 920, 146, 0, 17, 8},
        {13, 920, 146, 0, 14, 7}, {13, 160, 34, 13, 7, 7},
    };
    for (const HalfRadiusCase& c : cases) {
        // rounded_style() hands out the shared parameters themselves, so this assignment acts on
        // the next calls. TearDown puts the old base back.
        rounded_style().radius_base = c.base;
        EXPECT_EQ(corner_radius(c.w, c.h, c.font_height), c.corner)
            << "base " << c.base << " " << c.w << "x" << c.h << " font " << c.font_height;
        EXPECT_EQ(button_face_radius(c.w, c.h, c.font_height), c.button)
            << "base " << c.base << " " << c.w << "x" << c.h << " font " << c.font_height;
    }
}

using RoundedActive = RoundedLook;

TEST_F(RoundedActive, FollowsTheThemeUnlessTheVariableVetoesItOnEveryCall) {
    // Only the exact texts "0" and "off" veto the look here; other case, a trailing space, an
    // empty text or "false" do not. The variable cannot switch on a look that the theme has
    // disabled.
    const std::vector<ActiveCase> cases = {
        {false, nullptr, false}, {false, "1", false}, {false, "on", false}, {true, nullptr, true},
        {true, "0", false},      {true, "1", true},   {true, "off", false}, {true, "OFF", true},
        {true, "no", true},      {true, "0 ", true},  {true, "", true},     {true, "false", true},
    };
    for (const ActiveCase& c : cases) {
        // Theme and variable change between calls in one process, so an answer remembered from the
        // first call would fail on a later row.
        rounded_style().enabled = c.enabled;
        if (c.value) {
            setenv("FERNKIT_ROUNDED", c.value, 1);
        } else {
            unsetenv("FERNKIT_ROUNDED");
        }
        EXPECT_EQ(rounded_active(), c.active)
            << "enabled " << c.enabled << " value " << (c.value ? c.value : "(unset)");
    }
}

// ---- drawing into windows ----

constexpr int kWidth = 400;
constexpr int kHeight = 300;
// Written as 0x00RRGGBB, the same form that word() and grab() give, so the values can be compared
// directly.
constexpr std::uint32_t kBackground = 0x1E4B78; // differs from every colour drawn below
constexpr RGB kFace{200, 40, 10};
constexpr RGB kFrame{250, 230, 20};

// Expects channels from 0 to 255, as nothing is masked here: a larger value would spill into its
// neighbour. kFace becomes 0xC8280A.
std::uint32_t word(RGB c) {
    return std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b;
}

// A picture with no symmetry, so that a shifted, flipped or channel-swapped read shows.
std::uint32_t pattern(int x, int y) {
    // The masks let the ramps wrap instead of spilling into the next channel: at x = 100, y = 10
    // red is 300 - 256 = 44, green 50 and blue 120, giving 0x2C3278.
    return std::uint32_t((x * 3) & 0xFF) << 16 | std::uint32_t((y * 5) & 0xFF) << 8 |
           std::uint32_t((x + 2 * y) & 0xFF);
}

// Blends m, with its alpha in the top byte and colours not multiplied by it, over the opaque p.
// Alpha 0 returns the colour of p exactly and 255 that of m.
std::uint32_t blend(std::uint32_t m, std::uint32_t p) {
    const std::uint32_t a = m >> 24;
    std::uint32_t out = 0;
    for (int shift : {16, 8, 0}) {
        const std::uint32_t mc = (m >> shift) & 0xFF, pc = (p >> shift) & 0xFF;
        // The division comes before the shift and drops the remainder: 200 over 100 at alpha 128
        // is 38300 / 255 = 150. The tests compare for equality, so another rounding here would
        // show up as wrong pixels.
        out |= (mc * a + pc * (255 - a)) / 255 << shift;
    }
    return out;
}

class Drawing : public RoundedLook {
  protected:
    void SetUp() override {
        // The base class has to save the style first; otherwise the values set below would be
        // saved and put back as if they were the original ones.
        RoundedLook::SetUp();
        display_ = testkept::open_display();
        ASSERT_TRUE(display_);
        window_ = testx::make_window(display_, 0, 0, kWidth, kHeight, kBackground);
        gc_ = XCreateGC(display_, window_, 0, nullptr);
        rounded_style().enabled = true;
        rounded_style().backdrop = {90, 30, 160};
    }
    void TearDown() override {
        // Drops any noted window size and paint limit, so that they cannot clip the drawing of a
        // later test.
        paint_area() = PaintArea{};
        // TearDown runs even when the assertion in SetUp failed, and then there is no GC or window
        // to free.
        if (display_) {
            XFreeGC(display_, gc_);
            XDestroyWindow(display_, window_);
            XSync(display_, False);
        }
        RoundedLook::TearDown();
    }

    // Fills in the same colours twice: as RGB for the anti-aliased path and as pixel values for
    // the plain one. The pixel values fit a 24-bit visual only, so the 16-bit test replaces
    // face_pixel. has_rgb = false makes fill_box take the plain path.
    Style style(int corner, int line_width, bool has_rgb = true) const {
        Style s;
        s.face_rgb = kFace;
        s.frame_rgb = kFrame;
        s.face_pixel = word(kFace);
        s.frame_pixel = word(kFrame);
        s.has_rgb = has_rgb;
        s.corner = corner;
        s.line_width = line_width;
        return s;
    }

    // 0x00RRGGBB words of a rectangle of a drawable, row by row.
    std::vector<std::uint32_t> grab(Drawable drawable, int x, int y, int w, int h) {
        std::vector<std::uint32_t> words;
        // The server handles the requests sent earlier on this connection before it answers. The
        // rectangle must lie inside the drawable and, for a window, on the screen, or the call
        // fails.
        XImage* image =
            XGetImage(display_, drawable, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        if (!image) {
            ADD_FAILURE() << "cannot read the window back";
            return words;
        }
        // The pixel at column i and row j lands at index j * w + i, which the callers rely on when
        // they look pixels up.
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                words.push_back(std::uint32_t(XGetPixel(image, i, j) & 0xFFFFFF));
        XDestroyImage(image);
        return words;
    }
    // at() throws on the empty list that a failed read returns, so a test cannot go on with a
    // made-up pixel.
    std::uint32_t pixel(int x, int y) { return grab(window_, x, y, 1, 1).at(0); }

    void paint_pattern() {
        std::vector<std::uint32_t> words;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) words.push_back(pattern(x, y));
        // The image borrows the memory of the vector instead of copying it. With 0 bytes per line
        // Xlib works out the row length itself: 400 x 4 = 1600.
        XImage* image = XCreateImage(display_, DefaultVisual(display_, 0), 24, ZPixmap, 0,
                                     reinterpret_cast<char*>(words.data()), kWidth, kHeight, 32, 0);
        // The words lie in memory as a little-endian machine stores them. Stating this lets Xlib
        // swap the bytes if the server wants another order.
        image->byte_order = LSBFirst;
        XPutImage(display_, window_, gc_, image, 0, 0, 0, 0, kWidth, kHeight);
        // XDestroyImage would also free the pixel data, which belongs to the vector, so the
        // pointer is taken away first.
        image->data = nullptr;
        XDestroyImage(image);
        XSync(display_, False);
    }

    // The key the rounded look gives a box of that size, radius and shadow strength.
    static ShapeKey key_for(int w, int h, int radius, double strength) {
        // Built from the current style, so a test has to set its style before asking for a key.
        // The radius is limited here as well: 500 on a 40x20 box becomes 10. The strength scales
        // the opacity of the style, so 0 means no shadow.
        const RoundedStyle& rs = rounded_style();
        const FaceGradient g = face_gradient(kFace);
        return {w,
                h,
                std::min(radius, std::min(w, h) / 2),
                rs.aa_border_width,
                rs.shadow_offset,
                rs.shadow_blur,
                strength * rs.shadow_opacity,
                g.top,
                g.bottom,
                kFrame,
                rs.backdrop};
    }

    bool aa_box(Drawable drawable, int x1, int y1, int x2, int y2, int radius, double strength) {
        const FaceGradient g = face_gradient(kFace);
        // The result tells whether the box was dealt with: false leaves the drawable untouched for
        // a plain fallback, while a box with nothing visible still gives true.
        const bool drawn = render_aa_box(display_, drawable, gc_, x1, y1, x2, y2, radius, g.top,
                                         g.bottom, kFrame, strength);
        XSync(display_, False);
        return drawn;
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    GC gc_ = nullptr;
};

struct PlacementCase {
    // The right and bottom edges are exclusive: the width is x2 - x1 and the height y2 - y1.
    int x1, y1, x2, y2, radius;
    double strength;
};

TEST_F(Drawing, AntiAliasedBoxIsBlendedOverWhatTheWindowHeld) {
    const std::vector<PlacementCase> cases = {
        {50, 40, 250, 100, 12, 1.0},    // inside, with shadow
        {60, 150, 160, 190, 8, 0.0},    // inside, no shadow
        {-30, -20, 120, 60, 10, 1.0},   // over the left and top edges
        {330, 260, 450, 330, 10, 0.5},  // over the right and bottom edges
        {100, 200, 140, 220, 500, 1.0}, // radius limited to half the shorter side
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "box " << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2);
        // The box is blended over what is there, so each case needs a fresh pattern; otherwise the
        // box before it would shine through.
        paint_pattern();
        ASSERT_TRUE(aa_box(window_, c.x1, c.y1, c.x2, c.y2, c.radius, c.strength));
        const BoxImage mask =
            rasterise_box_argb(key_for(c.x2 - c.x1, c.y2 - c.y1, c.radius, c.strength));
        const int margin = box_margin(key_for(c.x2 - c.x1, c.y2 - c.y1, c.radius, c.strength));
        // The image is larger than the box by the margin on each side. With a margin of 24 the box
        // at x1 = -30 has its image start at -54, so window column 0 shows image column 54.
        const int ox = c.x1 - margin, oy = c.y1 - margin;
        const std::vector<std::uint32_t> shown = grab(window_, 0, 0, kWidth, kHeight);
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const int i = x - ox, k = y - oy;
                std::uint32_t expected = pattern(x, y);
                // Pixels beyond the image must still hold the bare pattern, so drawing too much is
                // caught as well as drawing wrongly.
                if (i >= 0 && i < mask.image_width && k >= 0 && k < mask.image_height)
                    expected = blend(mask.pixels[std::size_t(k * mask.image_width + i)], expected);
                const std::uint32_t got = shown[std::size_t(y * kWidth + x)];
                // The counter goes up for every wrong pixel, but only the first three are printed,
                // as a shifted box could give thousands of messages.
                if (got != expected && ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got
                                  << " expected " << expected;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(Drawing, BoxWhollyOutsideCountsAsDrawnAndDrawsNothing) {
    paint_pattern();
    const std::vector<std::uint32_t> before = grab(window_, 0, 0, kWidth, kHeight);
    // The shadow margin is 24: the second box's image ends at x = -100 + 24.
    EXPECT_TRUE(aa_box(window_, 1000, 10, 1100, 50, 8, 1.0));
    // The margin above reaches the vertical side too: the image ends at y = -150 + 24 = -126,
    // still above the window.
    EXPECT_TRUE(aa_box(window_, -200, -200, -100, -150, 8, 1.0));
    EXPECT_TRUE(aa_box(window_, 10, 400, 100, 450, 8, 0.0));
    EXPECT_EQ(grab(window_, 0, 0, kWidth, kHeight), before);
}

TEST_F(Drawing, BoxOfTwoPixelsOrLessIsLeftToThePlainDrawing) {
    paint_pattern();
    const std::vector<std::uint32_t> before = grab(window_, 0, 0, kWidth, kHeight);
    // This box is 90 wide and 2 high, the next one 2 wide and 90 high: a single short side is
    // enough for the refusal. The window must stay untouched, so that the caller can draw the
    // plain box instead.
    EXPECT_FALSE(aa_box(window_, 10, 10, 100, 12, 4, 1.0));
    EXPECT_FALSE(aa_box(window_, 10, 10, 12, 100, 4, 1.0));
    EXPECT_EQ(grab(window_, 0, 0, kWidth, kHeight), before);
}

// A window reaching past the screen's right edge cannot be read back there: the box is put
// opaque, blended over the backdrop colour instead of the window's content.
TEST_F(Drawing, UnreadableAreaGetsTheOpaqueImageOverTheBackdrop) {
    const Window window = testx::make_window(display_, 1200, 100, 200, 100, kBackground);
    const int x1 = 40, y1 = 20, x2 = 120, y2 = 60; // screen x 1240 - 1320
    EXPECT_TRUE(aa_box(window, x1, y1, x2, y2, 8, 1.0));
    const ShapeKey key = key_for(x2 - x1, y2 - y1, 8, 1.0);
    const BoxImage opaque = rasterise_box_opaque(key);
    const int margin = box_margin(key);
    // With a margin of 24 the image starts at column 16 and row -4, so window row 0 already shows
    // image row 4.
    const int ox = x1 - margin, oy = y1 - margin;
    const std::vector<std::uint32_t> shown = grab(window, 0, 0, 80, 100); // on screen
    int wrong = 0;
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 80; ++x) {
            const int i = x - ox, k = y - oy;
            const bool in_image =
                i >= 0 && i < opaque.image_width && k >= 0 && k < opaque.image_height;
            // No blending here: the opaque image replaces its whole rectangle, including the
            // corners outside the box and its shadow, so the window background shows only beyond
            // the image.
            const std::uint32_t expected =
                in_image ? opaque.pixels[std::size_t(k * opaque.image_width + i)] : kBackground;
            if (shown[std::size_t(y * 80 + x)] != expected) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
    // The image's top left corner lies outside box and shadow: the backdrop itself.
    EXPECT_EQ(shown[std::size_t(x1 - margin)], word(rounded_style().backdrop));
    XDestroyWindow(display_, window);
}

// A partial repaint limits the boxes to a rectangle: inside it they leave the pixels a box drawn
// whole leaves, outside it they leave the window as it was.
TEST_F(Drawing, PaintLimitKeepsTheOutsideAndMatchesTheWholeBoxInside) {
    struct LimitCase {
        int x1, y1, x2, y2;
    };
    // With a margin of 24 the image covers x from 46 to 254 and y from 26 to 144. That is why the
    // limit starting at x = 260 does not touch it.
    const std::vector<LimitCase> limits = {
        {120, 60, 200, 200}, // through the box and its shadow
        {0, 0, 90, 80},      // the top left corner of the image only
        {260, 0, 400, 300},  // right of the image: nothing to draw, still drawn
    };
    paint_pattern();
    ASSERT_TRUE(aa_box(window_, 70, 50, 230, 120, 10, 1.0));
    // Drawn before any limit is set, this is the measure for the inside of the limits below.
    const std::vector<std::uint32_t> whole = grab(window_, 0, 0, kWidth, kHeight);
    note_window_size(window_, kWidth, kHeight);
    for (const LimitCase& l : limits) {
        SCOPED_TRACE(testing::Message()
                     << "limit " << l.x1 << "," << l.y1 << " - " << l.x2 << "," << l.y2);
        paint_pattern();
        // The limit is shared state that stays until end_paint_limit, so the two calls enclose
        // just the one drawing under test.
        limit_painting(l.x1, l.y1, l.x2, l.y2);
        EXPECT_TRUE(aa_box(window_, 70, 50, 230, 120, 10, 1.0));
        end_paint_limit();
        const std::vector<std::uint32_t> shown = grab(window_, 0, 0, kWidth, kHeight);
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const bool inside = x >= l.x1 && x < l.x2 && y >= l.y1 && y < l.y2;
                const std::size_t i = std::size_t(y * kWidth + x);
                // The limit is half-open: x2 and y2 are the first column and row left alone.
                if (shown[i] != (inside ? whole[i] : pattern(x, y))) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Once the window's size is noted the boxes clip to it without asking the server: a noted size
// smaller than the window's shows in a box cut at the noted edge. Other drawables are asked.
TEST_F(Drawing, NotedWindowSizeStandsInForTheServersAnswer) {
    paint_pattern();
    ASSERT_TRUE(aa_box(window_, 70, 50, 230, 120, 10, 1.0));
    const std::vector<std::uint32_t> whole = grab(window_, 0, 0, kWidth, kHeight);
    paint_pattern();
    // The window is really 400 wide. The smaller number is noted on purpose, as the right size
    // would give the same picture whether it was used or asked for.
    note_window_size(window_, 150, kHeight);
    ASSERT_TRUE(aa_box(window_, 70, 50, 230, 120, 10, 1.0));
    const std::vector<std::uint32_t> shown = grab(window_, 0, 0, kWidth, kHeight);
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const std::size_t i = std::size_t(y * kWidth + x);
            if (shown[i] != (x < 150 ? whole[i] : pattern(x, y))) ++wrong;
        }
    EXPECT_EQ(wrong, 0);

    const Pixmap pixmap = XCreatePixmap(display_, window_, 300, 200, 24);
    // A new pixmap has undefined content, so it is filled before a pixel of it is compared with
    // the background.
    XSetForeground(display_, gc_, kBackground);
    XFillRectangle(display_, pixmap, gc_, 0, 0, 300, 200);
    // The box lies wholly right of the noted 150 columns. If the size noted for the window were
    // applied to the pixmap, the pixel at 280 would keep the background.
    ASSERT_TRUE(aa_box(pixmap, 170, 50, 290, 120, 10, 1.0));
    EXPECT_NE(grab(pixmap, 280, 60, 1, 1).at(0), kBackground) << "the pixmap was cut too";
    XFreePixmap(display_, pixmap);
}

struct PlainCase {
    int w, h, corner;
    bool corner_pixel_filled; // one rectangle instead of rectangles and quarter circles
};

TEST_F(Drawing, PlainFillRoundsCornersOnlyWhenTwiceTheCornerIsBelowTheShorterSide) {
    rounded_style().enabled = false;
    // A corner of 6 needs 12 pixels for its two quarter circles, so a side of 12 still gets a
    // plain rectangle and 13 gets round corners. Zero and negative corners give a rectangle too.
    const std::vector<PlainCase> cases = {
        {40, 12, 6, true},  {12, 40, 6, true}, {40, 13, 6, false},
        {13, 13, 6, false}, {40, 30, 0, true}, {40, 30, -2, true},
    };
    const int x1 = 20, y1 = 30;
    for (const PlainCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " corner " << c.corner);
        XClearWindow(display_, window_);
        fill_box(display_, window_, gc_, style(c.corner, 1), x1, y1, x1 + c.w, y1 + c.h);
        XSync(display_, False);
        const std::uint32_t corner_expected = c.corner_pixel_filled ? word(kFace) : kBackground;
        EXPECT_EQ(pixel(x1, y1), corner_expected);
        EXPECT_EQ(pixel(x1 + c.w - 1, y1 + c.h - 1), corner_expected);
        EXPECT_EQ(pixel(x1 + c.w / 2, y1), word(kFace));
        EXPECT_EQ(pixel(x1, y1 + c.h / 2), word(kFace));
        // The fill ends before x2 and y2: the last filled column is x1 + w - 1. The outline, in
        // contrast, draws on x2 and y2 themselves.
        EXPECT_EQ(pixel(x1 + c.w, y1 + c.h / 2), kBackground);
        EXPECT_EQ(pixel(x1 + c.w / 2, y1 + c.h), kBackground);
    }
}

struct OutlineCase {
    bool enabled;
    bool has_rgb;
    int line_width;
    int height;
    bool outline_drawn;
};

TEST_F(Drawing, OutlineAfterFillIsLeftOutOnlyWhereTheImageHasItsFrameBand) {
    const std::vector<OutlineCase> cases = {
        {true, true, 1, 60, false},                            // the image's band is the outline
        {true, true, 0, 60, false}, {true, true, 2, 60, true}, // wider than the band
        {false, true, 1, 60, true},                            // plain fill
        {true, false, 1, 60, true},                            // no RGB colours: plain fill
        {true, true, 1, 2, true},                              // too low for the image: plain fill
    };
    const int x1 = 50, y1 = 50, x2 = 250;
    for (const OutlineCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "enabled " << c.enabled << " rgb " << c.has_rgb
                                        << " width " << c.line_width << " height " << c.height);
        rounded_style().enabled = c.enabled;
        XClearWindow(display_, window_);
        const Style s = style(0, c.line_width, c.has_rgb);
        fill_box(display_, window_, gc_, s, x1, y1, x2, y1 + c.height);
        outline_box(display_, window_, gc_, s, x1, y1, x2, y1 + c.height);
        XSync(display_, False);
        // The probe is the left edge at half height. It has the exact frame colour only if
        // outline_box drew its line, as the band inside the image does not leave that pure colour
        // there.
        EXPECT_EQ(pixel(x1, y1 + c.height / 2) == word(kFrame), c.outline_drawn);
        // Holds on both ways: a plain fill does not set the flag, and outline_box clears it after
        // an anti-aliased one.
        EXPECT_FALSE(last_fill().anti_aliased);
        if (c.outline_drawn) {
            XGCValues values{};
            XGetGCValues(display_, gc_, GCLineWidth, &values);
            // outline_box does not put the line width back, so whoever shares the GC has to set
            // the width needed next.
            EXPECT_EQ(values.line_width, c.line_width) << "left set on the GC";
        }
    }
}

// fill_box notes its rectangle and outline_box looks it up once. An outline of another rectangle
// uses the note up as well, so the late outline of the filled box is drawn after all.
TEST_F(Drawing, OutlineSkipsOnlyTheRectangleOfTheLatestFill) {
    const Style s = style(0, 1);
    fill_box(display_, window_, gc_, s, 50, 50, 250, 110);
    EXPECT_TRUE(last_fill().anti_aliased);
    outline_box(display_, window_, gc_, s, 50, 120, 250, 180); // another rectangle
    outline_box(display_, window_, gc_, s, 50, 50, 250, 110);  // the memo was cleared
    XSync(display_, False);
    EXPECT_EQ(pixel(50, 150), word(kFrame));
    EXPECT_EQ(pixel(50, 80), word(kFrame));
}

TEST_F(Drawing, PlainOutlineDrawsLinesAndQuarterArcs) {
    rounded_style().enabled = false;
    const int x1 = 40, y1 = 40, x2 = 140, y2 = 100, c = 10;
    outline_box(display_, window_, gc_, style(c, 1), x1, y1, x2, y2);
    XSync(display_, False);
    // These points are ends of the straight lines, where the quarter arcs join, so a gap between
    // line and arc would show. Those on x2 and y2 also prove that the outline includes these
    // coordinates.
    for (auto [x, y] : std::vector<std::pair<int, int>>{
             {x1 + c, y1}, {x2 - c, y1}, {x2, y1 + c}, {x2, y2 - c}, {x1, y2 - c}, {x1 + c, y2}})
        EXPECT_EQ(pixel(x, y), word(kFrame)) << x << "," << y;
    EXPECT_EQ(pixel(x1, y1), kBackground) << "the corner is an arc";
    EXPECT_EQ(pixel(x2, y2), kBackground);
    EXPECT_EQ(pixel(x1 + 50, y1 + 30), kBackground) << "outline only";
}

struct PrimitiveCase {
    const char* name;
    void (*draw)(Display*, Drawable, GC, const Style&, int, int, int, int);
    int w, h;
    const char* font; // null: no font
    int radius;
    double strength;
    // Rows that leave this out get a base of 16, so a base set by one row does not carry over to
    // the next.
    int radius_base = 16;
};

// Each primitive's anti-aliased path: the box it draws equals render_aa_box with the radius
// rule and shadow strength it is meant to use.
TEST_F(Drawing, PrimitivesPickTheirRadiusAndShadowStrength) {
    const std::vector<PrimitiveCase> cases = {
        {"raised", draw_raised_box, 300, 100, nullptr, 18, 1.0},
        {"raised", draw_raised_box, 160, 34, "10x20", 10, 1.0},
        {"button", draw_button_face, 300, 100, nullptr, 8, 1.0},
        {"button", draw_button_face, 160, 34, "10x20", 10, 1.0},
        {"fill", fill_box, 300, 100, nullptr, 18, 0.5},
        {"fill", fill_box, 160, 34, "10x20", 10, 0.5},
        // Half radii round up: 17 x 0.5 = 8.5 and 17 x 1.1 = 18.7.
        {"button", draw_button_face, 160, 34, nullptr, 9, 1.0, 17},
        {"button", draw_button_face, 300, 100, nullptr, 9, 1.0, 17},
        {"raised", draw_raised_box, 160, 34, nullptr, 9, 1.0, 17},
        {"raised", draw_raised_box, 300, 100, nullptr, 19, 1.0, 17},
        {"fill", fill_box, 160, 34, nullptr, 9, 0.5, 17},
    };
    // Placed below the test window, which ends at y = 300: overlapping windows would hide part of
    // each other and could not be read back whole.
    const Window reference = testx::make_window(display_, 0, 400, kWidth, kHeight, kBackground);
    for (const PrimitiveCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.name << " " << c.w << "x" << c.h << " base " << c.radius_base);
        rounded_style().radius_base = c.radius_base;
        // The corner of 6 counts only in plain drawing. No expected radius is 6, so a primitive
        // that used it for the anti-aliased box would differ from the reference.
        Style s = style(6, 1);
        if (c.font) {
            s.font = load_font(display_, c.font);
            ASSERT_NE(s.font, nullptr);
            // The expected radius of 10 is 20 x 0.5, so a font of another height would make those
            // rows meaningless.
            ASSERT_EQ(font_height(s.font), 20);
        }
        XClearWindow(display_, window_);
        XClearWindow(display_, reference);
        c.draw(display_, window_, gc_, s, 40, 40, 40 + c.w, 40 + c.h);
        ASSERT_TRUE(aa_box(reference, 40, 40, 40 + c.w, 40 + c.h, c.radius, c.strength));
        // The whole windows are compared, so a different shadow strength shows just as a different
        // radius does.
        EXPECT_EQ(grab(window_, 0, 0, kWidth, kHeight), grab(reference, 0, 0, kWidth, kHeight));
    }
    XDestroyWindow(display_, reference);
}

TEST_F(Drawing, RaisedBoxAndButtonFallBackToFillAndOutline) {
    rounded_style().enabled = false;
    for (auto draw : {draw_raised_box, draw_button_face}) {
        XClearWindow(display_, window_);
        draw(display_, window_, gc_, style(0, 1), 40, 40, 200, 80);
        XSync(display_, False);
        EXPECT_EQ(pixel(40, 60), word(kFrame));
        EXPECT_EQ(pixel(41, 60), word(kFace));
        // Column 200 is x2 itself: the fill ends at 199 and the outline lies one pixel beyond it.
        EXPECT_EQ(pixel(200, 60), word(kFrame));
    }
}

TEST_F(Drawing, NegativeSizeDrawsNothing) {
    rounded_style().enabled = false;
    paint_pattern();
    const std::vector<std::uint32_t> before = grab(window_, 0, 0, kWidth, kHeight);
    // Xlib takes widths and heights as unsigned numbers, so -50 passed on would turn into a huge
    // rectangle. Here both sides are negative; the outline below has only a negative width.
    fill_box(display_, window_, gc_, style(0, 1), 200, 200, 150, 150);
    outline_box(display_, window_, gc_, style(0, 1), 200, 200, 150, 250);
    XSync(display_, False);
    EXPECT_EQ(grab(window_, 0, 0, kWidth, kHeight), before);
}

// A 16-bit screen has no room for the anti-aliased look.
TEST_F(Drawing, SixteenBitScreenTakesThePlainPath) {
    Display* display = testkept::open_display(16);
    ASSERT_TRUE(display);
    ASSERT_EQ(DefaultDepth(display, 0), 16);
    // Pixel values depend on the visual, so on this screen they come from pixel_for_rgb instead of
    // word().
    const unsigned long background = pixel_for_rgb(display, 0, 0, 0, 255);
    const Window window = testx::make_window(display, 0, 0, 200, 100, background);
    // The default GC belongs to the display and must not be freed, unlike the one the fixture
    // creates.
    const GC gc = DefaultGC(display, 0);
    Style s = style(6, 1);
    s.face_pixel = pixel_for_rgb(display, 0, kFace.r, kFace.g, kFace.b);
    const FaceGradient g = face_gradient(kFace);
    EXPECT_FALSE(
        render_aa_box(display, window, gc, 20, 20, 120, 60, 8, g.top, g.bottom, kFrame, 1.0));
    fill_box(display, window, gc, s, 20, 20, 120, 60);
    EXPECT_FALSE(last_fill().anti_aliased);
    XSync(display, False);
    XImage* image = XGetImage(display, window, 0, 0, 200, 100, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(XGetPixel(image, 20, 20), background) << "quarter circle corner";
    // The corner radius is 6, so the straight top edge starts at 20 + 6 = 26.
    EXPECT_EQ(XGetPixel(image, 26, 20), s.face_pixel);
    EXPECT_EQ(XGetPixel(image, 70, 40), s.face_pixel);
    // The box ends at y = 60, so this pixel two rows below it is where a shadow would darken the
    // background.
    EXPECT_EQ(XGetPixel(image, 70, 62), background) << "no shadow";
    XDestroyImage(image);
}

} // namespace
