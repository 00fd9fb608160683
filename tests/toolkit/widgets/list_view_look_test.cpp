// The list view whose rows fit and that is neither sorted nor focused draws what it drew before
// it could scroll, sort or show focus: every layout, with the plain look and every theme's,
// hashed over the window and compared with the hashes of that earlier drawing. A focused list
// differs from it by its focus ring alone, which stands off the list in every look.
#include "tests/toolkit/widgets/widget_fixture.hpp"

#include "toolkit/render/contrast.hpp"
#include "toolkit/widgets/list_view.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using widgettest::DrawTest;
using widgettest::LookGuard;
using widgettest::Screen;
using widgettest::Snapshot;

// FNV-1a over the pixels (0xRRGGBB, three bytes each) of the area the list and its shadows
// reach (a 920 x 190 list at 20, 30), row by row.
uint64_t pixel_hash(const Snapshot& shot) {
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 960; ++x) {
            const unsigned long p = shot.at(x, y);
            // The bytes go in as red, green, blue, taken by shifts, so the hash depends on the
            // pixel values and not on the host's byte order or the width of unsigned long.
            for (const int shift : {16, 8, 0}) {
                h ^= (p >> shift) & 0xFF;
                h *= 1099511628211ull;
            }
        }
    }
    return h;
}

// One row of expected hashes. The four hashes stand in the order of the modes array in the test
// below, and the printed replacement rows use the same order, so a new layout has to be added in
// all of these places.
struct LookCase {
    const char* look; // "" for the plain look, else a theme
    uint64_t report, small_list, large_list, icon_grid;
};

// Taken from the list view as it was before scrolling, sorting and focus (commit 6c30732).
const LookCase kLooks[] = {
    {"", 0x552537b6357b78b7ull, 0xf30e7ee6e07bd9d3ull, 0x4c94143a17d3428full,
     0x12484a057629ae61ull},
    {"github-dark", 0xdc26a3433c54639cull, 0x84f9378b1225c640ull, 0xdb14c02f0a720743ull,
     0xd178dfcd4d6087e2ull},
    {"one-dark", 0x1b1cc3ae35e893afull, 0x66f84c28dc576a58ull, 0x8053cb3db2bc9e4eull,
     0x1c69e13cbe82d944ull},
    {"dracula", 0x0c7ae5c2f590f443ull, 0x67b19dfcc86788c4ull, 0x9acc0b44b2a90556ull,
     0xb9c7b11961c9e43eull},
    {"monokai", 0xc550c957433458f9ull, 0x120004ff0110af3bull, 0x4a5e000279e9475aull,
     0x70a62791e7d8955eull},
    {"tokyo-night", 0x74fb7e6449f86734ull, 0xa741fe87a899f8cdull, 0xa85c4fa1514ffb01ull,
     0x164d52d5e9364819ull},
    {"catppuccin-mocha", 0x3b2507b478102330ull, 0xbab32dfb211a7176ull, 0x7d7e823ddf83f07cull,
     0x350366d0a8a350cfull},
    {"nord", 0xf287ca0ffa983629ull, 0xafb0e74ff886cea1ull, 0xdba2594af5cd0550ull,
     0xa8837c5d069053e9ull},
    {"solarized-dark", 0xa8d11a0a7fac98a1ull, 0x28304dbb10974707ull, 0x057bd44c30d072d1ull,
     0xf41832ff7c24c658ull},
    {"gruvbox-dark", 0x8b888a8a98b4e81bull, 0x9c3e53bdfe945697ull, 0x0df40bede06c2580ull,
     0x4be00795123eca12ull},
    {"github-light", 0x188f6201b8415e77ull, 0xbf75c75db59263adull, 0xd772c898214b4c03ull,
     0x395b1c39bc70980aull},
    {"catppuccin-latte", 0x72348a2dec8f74bbull, 0x26c949bfe5bcbf41ull, 0x9ed2969410b9541dull,
     0x7753ee03bfd2c478ull},
    {"solarized-light", 0x17fa695f861955cfull, 0x175bcac0a0e9b6d9ull, 0x394f0269bae6cbb5ull,
     0xab6260a957c605f4ull},
};

class ListViewLook : public DrawTest {};

// For each look the theme and the shared style are set first, then a new list is drawn on a
// blanked window once per layout and the window is hashed. A mismatch is only an EXPECT, so one
// run reports all differing layouts and looks.
TEST_F(ListViewLook, RowsThatFitDrawAsBeforeInEveryLayoutAndLook) {
    std::vector<std::string> printed;
    // One table row per look, built from the hashes actually drawn and written out at the end only
    // if something failed. The rows are in the source form of kLooks.
    for (const LookCase& c : kLooks) {
        const ThemeInfo* theme = *c.look ? find_theme(c.look) : nullptr;
        // An unknown theme name has to stop here: a null theme further down means the plain look,
        // so the wrong drawing would be hashed under that name.
        if (*c.look) {
            ASSERT_NE(theme, nullptr) << c.look;
        }
        current_theme = theme;
        // The style is global and outlives each pass of the loop. The plain look therefore resets
        // it to its defaults instead of relying on what was applied before.
        if (theme)
            apply_theme_style(theme);
        else
            rounded_style() = RoundedStyle{};
        const ViewMode modes[] = {ViewMode::report, ViewMode::small_list, ViewMode::large_list,
                                  ViewMode::icon_grid};
        const uint64_t expected[] = {c.report, c.small_list, c.large_list, c.icon_grid};
        uint64_t got[4];
        for (int m = 0; m < 4; ++m) {
            blank();
            ListView list(s->display, s->fonts.screen, s->window, gc, &s->fonts, 20, 30, 920, 190);
            list.view_mode = modes[m];
            // In the plain look the list keeps the colours it was constructed with; under a theme
            // the surface and selection colours are put in by hand before drawing, and the hashes
            // include them.
            if (theme) {
                list.background_rgb = theme_rgb_or(theme, theme_slot::surface, {});
                list.selection_rgb = theme_rgb_or(theme, theme_slot::selection, {});
            }
            list.selected = 1;
            list.draw();
            Snapshot shot(*s);
            // A window that could not be read back ends the test, so that it is not reported as a
            // changed drawing.
            ASSERT_TRUE(shot.ok());
            got[m] = pixel_hash(shot);
            EXPECT_EQ(got[m], expected[m]) << (*c.look ? c.look : "plain") << ", layout " << m;
        }
        char line[160];
        // The longest theme name has 16 characters, which makes a line of 117 and leaves room in
        // the 160 bytes. The casts are needed because uint64_t may be unsigned long, which does
        // not match %llx.
        std::snprintf(
            line, sizeof line,
            "    {\"%s\", 0x%016llxull, 0x%016llxull, 0x%016llxull, 0x%016llxull},", c.look,
            static_cast<unsigned long long>(got[0]), static_cast<unsigned long long>(got[1]),
            static_cast<unsigned long long>(got[2]), static_cast<unsigned long long>(got[3]));
        printed.push_back(line);
    }
    if (HasFailure())
        for (const std::string& line : printed) std::printf("%s\n", line.c_str());
}

// On the frame and the line inside it, all four sides.
bool on_ring(int x, int y) {
    // Both bounds are inclusive: a 920 x 190 list at 20, 30 ends at 939, 219. A corner pixel
    // satisfies both halves of the test below but is still one ring pixel.
    const bool across = x >= 20 && x <= 939, down = y >= 30 && y <= 219;
    return (across && (y == 30 || y == 31 || y == 218 || y == 219)) ||
           (down && (x == 20 || x == 21 || x == 938 || x == 939));
}

// Draws the same list twice, unfocused into index 0 and focused into index 1, and compares the two
// windows: off the ring nothing may differ, and on the ring every pixel must have one colour.
TEST_F(ListViewLook, FocusDrawsARingThatStandsOffTheListInEveryLook) {
    for (const LookCase& c : kLooks) {
        SCOPED_TRACE(*c.look ? c.look : "plain");
        const ThemeInfo* theme = *c.look ? find_theme(c.look) : nullptr;
        current_theme = theme;
        if (theme)
            apply_theme_style(theme);
        else
            rounded_style() = RoundedStyle{};
        for (const ViewMode mode : {ViewMode::report, ViewMode::small_list}) {
            // Both pairs live until the deletes at the end of the loop body. Only EXPECTs may
            // stand in between, since a failing ASSERT returns from the test and would skip the
            // deletes.
            Snapshot* shots[2] = {};
            ListView* lists[2] = {};
            for (int focused = 0; focused < 2; ++focused) {
                blank();
                lists[focused] = new ListView(s->display, s->fonts.screen, s->window, gc, &s->fonts,
                                              20, 30, 920, 190);
                ListView& list = *lists[focused];
                list.view_mode = mode;
                if (theme) {
                    list.background_rgb = theme_rgb_or(theme, theme_slot::surface, {});
                    list.selection_rgb = theme_rgb_or(theme, theme_slot::selection, {});
                }
                list.selected = 1;
                list.focused = focused == 1;
                list.draw();
                shots[focused] = new Snapshot(*s);
            }
            const Snapshot& plain = *shots[0];
            const Snapshot& ringed = *shots[1];
            // The ring's colour is sampled on its inner line at the top, far from the corners, and
            // not assumed, because it differs from look to look.
            const unsigned long ring = ringed.at(500, 31);
            int off_ring = 0, ring_pixels = 0;
            for (int y = 0; y < 240; ++y) {
                for (int x = 0; x < 960; ++x) {
                    if (!on_ring(x, y)) {
                        off_ring += plain.at(x, y) != ringed.at(x, y);
                        continue;
                    }
                    ring_pixels += ringed.at(x, y) == ring;
                }
            }
            EXPECT_EQ(off_ring, 0) << "mode " << static_cast<int>(mode);
            // Two nested one-pixel rectangles, each less the four corners that its sides count
            // twice: 2216 for the 920 x 190 outer one and 2208 for the 918 x 188 inner one, 4424
            // in all.
            EXPECT_EQ(ring_pixels, (2 * (920 + 190) - 4) + (2 * (918 + 188) - 4))
                << "mode " << static_cast<int>(mode);
            const RGB ring_rgb{int(ring >> 16), int(ring >> 8 & 0xFF), int(ring & 0xFF)};
            EXPECT_GE(contrast_ratio(ring_rgb, lists[0]->background_rgb), kFocusContrast);
            for (int k = 0; k < 2; ++k) {
                delete shots[k];
                delete lists[k];
            }
        }
    }
}

// Needs no display, as focus_rgb works on colours alone. The accent is first only 10 above the
// background in each channel, too close to keep, so the ring must equal what distinct_from makes
// of it with the text colour.
TEST(ListViewFocusColour, AnAccentLikeTheBackgroundGivesWayToTheText) {
    LookGuard look;
    ListView list(nullptr, 0, 0, nullptr, nullptr, 0, 0, 300, 200);
    list.background_rgb = {40, 44, 52};
    list.accent_rgb = {50, 54, 62};
    const RGB text{220, 223, 228};
    const RGB ring = list.focus_rgb(text);
    EXPECT_GE(contrast_ratio(ring, list.background_rgb), kFocusContrast);
    EXPECT_EQ(ring, distinct_from(list.accent_rgb, list.background_rgb, text, kFocusContrast));
    list.accent_rgb = {60, 110, 200};
    EXPECT_EQ(list.focus_rgb(text), list.accent_rgb) << "an accent that stands off is kept";
}

} // namespace
