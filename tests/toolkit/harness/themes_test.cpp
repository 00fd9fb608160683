// Theme catalogue: lookup, the printed list, every colour slot, and the theme step that sets
// the rounded look.
// GoogleTest first: Xlib, reached through rounded.hpp, defines None, Bool and Status.
#include <gtest/gtest.h>

#include "tests/toolkit/harness/theme_list_text.hpp"
#include "toolkit/harness/themes.hpp"
#include "toolkit/render/rounded.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Checks the theme catalogue against values written out by hand, so a change to a theme has to be
// made here too. Lookup, the printed list and the colour slots are compared with kThemes or its
// expected text and touch no shared state. The style test is different: it drives
// apply_theme_style through the FERNKIT_ROUNDED environment variable and reads the result from the
// style behind rounded_style(). Both are shared by the whole process, so that test sets them anew
// for each case and resets them at the end.
struct LookupCase {
    const char* name;
    int index; // into kThemes; -1 = not found
};

// The misses differ from a real id by letter case, by a trailing space, or by being only a prefix:
// "github" begins two ids and must match neither.
TEST(FindTheme, MatchesWholeIdExactly) {
    const LookupCase cases[] = {
        {"nord", 6},   {"github-dark", 0}, {"solarized-light", 11},
        {"Nord", -1},  {"NORD", -1},       {"github", -1},
        {"nord ", -1}, {"", -1},           {"dracula", 2},
    };
    for (const LookupCase& c : cases) {
        // Index 0 is a real theme, so only a negative index stands for a miss. The comparison is
        // by address: find_theme has to return the entry inside kThemes itself, and a pointer to
        // an equal copy would fail.
        const ThemeInfo* expected = c.index < 0 ? nullptr : &kThemes[c.index];
        EXPECT_EQ(find_theme(c.name), expected) << c.name;
    }
}

TEST(ThemeList, ShowsEveryThemeInTableOrder) {
    EXPECT_EQ(theme_list_text(), kThemeListText);
}

// Slots 0 to 17 as RRGGBB, one row per theme in table order.
const char* const kColourRows[][2] = {
    {"github-dark", "0D1117 E6EDF3 161B22 2F81F7 1F6FEB 30363D 8B949E 3FB950 D29922 F85149 2F81F7 "
                    "3FB950 D29922 F85149 BC8CFF 39C5CF DB6D28 F778BA"},
    {"one-dark", "282C34 ABB2BF 21252B 61AFEF 3E4451 4B5263 828997 98C379 E5C07B E06C75 61AFEF "
                 "98C379 E5C07B E06C75 C678DD 56B6C2 D19A66 ABB2BF"},
    {"dracula", "282A36 F8F8F2 343746 BD93F9 44475A 44475A 6272A4 50FA7B F1FA8C FF5555 BD93F9 "
                "50FA7B F1FA8C FF5555 FF79C6 8BE9FD FFB86C F8F8F2"},
    {"monokai", "272822 F8F8F2 3E3D31 66D9EF 49483E 75715E A59F85 A6E22E E6DB74 F92672 66D9EF "
                "A6E22E E6DB74 F92672 AE81FF A1EFE4 FD971F F8F8F2"},
    {"tokyo-night", "1A1B26 C0CAF5 24283B 7AA2F7 292E42 3B4261 9AA5CE 9ECE6A E0AF68 F7768E 7AA2F7 "
                    "9ECE6A E0AF68 F7768E BB9AF7 7DCFFF FF9E64 73DACA"},
    {"catppuccin-mocha", "1E1E2E CDD6F4 313244 CBA6F7 45475A 585B70 A6ADC8 A6E3A1 F9E2AF F38BA8 "
                         "89B4FA A6E3A1 F9E2AF F38BA8 CBA6F7 94E2D5 FAB387 F5C2E7"},
    {"nord", "2E3440 ECEFF4 3B4252 88C0D0 434C5E 4C566A D8DEE9 A3BE8C EBCB8B BF616A 88C0D0 A3BE8C "
             "EBCB8B BF616A B48EAD 8FBCBB D08770 81A1C1"},
    {"solarized-dark", "002B36 93A1A1 073642 268BD2 073642 586E75 839496 859900 B58900 DC322F "
                       "268BD2 859900 B58900 DC322F 6C71C4 2AA198 CB4B16 D33682"},
    {"gruvbox-dark", "282828 EBDBB2 3C3836 83A598 504945 665C54 BDAE93 B8BB26 FABD2F FB4934 "
                     "83A598 B8BB26 FABD2F FB4934 D3869B 8EC07C FE8019 EBDBB2"},
    {"github-light", "FFFFFF 1F2328 F6F8FA 0969DA DDF4FF D0D7DE 59636E 1A7F37 9A6700 CF222E "
                     "0969DA 1A7F37 9A6700 CF222E 8250DF 1B7C83 BC4C00 BF3989"},
    {"catppuccin-latte", "EFF1F5 4C4F69 E6E9EF 8839EF CCD0DA BCC0CC 5C5F77 2F8A20 DF8E1D D20F39 "
                         "1E66F5 2F8A20 DF8E1D D20F39 8839EF 179299 FE640B EA76CB"},
    {"solarized-light", "FDF6E3 586E75 EEE8D5 268BD2 EEE8D5 93A1A1 657B83 6B7F00 B58900 DC322F "
                        "268BD2 6B7F00 B58900 DC322F 6C71C4 2AA198 CB4B16 D33682"},
};

TEST(ThemeTable, HoldsEveryColourSlot) {
    // ASSERT rather than EXPECT, because the loop indexes kColourRows by positions in kThemes and
    // would read past its end if the table had grown without a new row here.
    ASSERT_EQ(std::size(kColourRows), kThemes.size());
    for (size_t t = 0; t < kThemes.size(); ++t) {
        const ThemeInfo& theme = kThemes[t];
        EXPECT_STREQ(theme.id, kColourRows[t][0]);
        std::string row;
        for (const ThemeColor& c : theme.colors) {
            // Six hex digits and the terminator take 7 of the 8 bytes. The zero padding keeps the
            // columns fixed: 13, 17, 23 gives 0D1117.
            char hex[8];
            std::snprintf(hex, sizeof hex, "%02X%02X%02X", c.r, c.g, c.b);
            // Joining the slots into one string checks their number and order as well as their
            // values. The space goes before every slot but the first, so 18 slots give 125
            // characters with none trailing.
            row += (row.empty() ? "" : " ") + std::string(hex);
        }
        EXPECT_EQ(row, kColourRows[t][1]) << theme.id;
    }
}

struct StyleCase {
    const char* theme;   // null: no theme
    const char* rounded; // FERNKIT_ROUNDED; null: unset
    bool enabled;
    // This and backdrop count only in rows with enabled true; in the others the test expects the
    // scribbled values to remain, so the 0 and {} there are never compared.
    double shadow_opacity;
    RGB backdrop;
};

// The style starts each case with fields no theme step would write, so a step that touches it
// at all shows, and so does one that leaves a field out.
RoundedStyle scribbled_style() {
    // The value 3 works as a marker because no expected number or backdrop below equals it. The
    // enabled flag is not scribbled and keeps its default.
    RoundedStyle style;
    style.radius_scale_large = 3;
    style.radius_scale_small = 3;
    style.text_pad_factor = 3;
    style.radius_base = 3;
    style.aa_border_width = 3;
    style.shadow_offset = 3;
    style.shadow_blur = 3;
    style.shadow_opacity = 3;
    style.lighten = 3;
    style.darken = 3;
    style.backdrop = RGB{3, 3, 3};
    return style;
}

// The look's parameters before any theme step, as the toolkit documents them.
RoundedStyle start_values() {
    // Shadow opacity and backdrop are left out because they vary by theme; the test takes those
    // two from its case row.
    RoundedStyle style;
    style.radius_scale_large = 1.1;
    style.radius_scale_small = 0.5;
    style.text_pad_factor = 0.9;
    style.radius_base = 16;
    style.aa_border_width = 1;
    style.shadow_offset = 6;
    style.shadow_blur = 16;
    style.lighten = 0.07;
    style.darken = 0.05;
    return style;
}

TEST(ApplyThemeStyle, SwitchesRoundedLookOnUnlessVetoed) {
    const RGB dracula{0x28, 0x2A, 0x36};
    const RGB white{255, 255, 255};
    // Backdrops equal the theme's first colour slot: solarized-dark's 002B36 is 0, 43, 54. The
    // expected opacity is 0.45 for the dark themes here and 0.18 for the light one. Only "0" and
    // lower-case "off" veto the look; "OFF", "no" and "false" leave it on, and "1" can't switch it
    // on without a theme.
    const StyleCase cases[] = {
        {"dracula", nullptr, true, 0.45, dracula},
        {"github-light", nullptr, true, 0.18, white},
        {"solarized-dark", nullptr, true, 0.45, RGB{0, 43, 54}},
        {"dracula", "1", true, 0.45, dracula},
        {"dracula", "", true, 0.45, dracula},
        {"github-light", "OFF", true, 0.18, white},
        {"github-light", "no", true, 0.18, white},
        {"github-light", "false", true, 0.18, white},
        {"dracula", "0", false, 0, {}},
        {"github-light", "off", false, 0, {}},
        {nullptr, "1", false, 0, {}},
        {nullptr, nullptr, false, 0, {}},
    };
    for (const StyleCase& c : cases) {
        SCOPED_TRACE(std::string(c.theme ? c.theme : "no theme") + ", FERNKIT_ROUNDED " +
                     (c.rounded ? "'" + std::string(c.rounded) + "'" : "unset"));
        // The variable outlives a case, so it is overwritten or removed each time; otherwise a row
        // with null would inherit the value of the row before.
        if (c.rounded) {
            setenv("FERNKIT_ROUNDED", c.rounded, 1);
        } else {
            unsetenv("FERNKIT_ROUNDED");
        }
        const RoundedStyle before = scribbled_style();
        rounded_style() = before;
        apply_theme_style(c.theme ? find_theme(c.theme) : nullptr);
        const RoundedStyle& after = rounded_style();
        // With the look off, the whole style except the enabled flag must come through unchanged,
        // so the snapshot taken before the call is itself the expected result.
        const RoundedStyle expected = c.enabled ? start_values() : before;
        EXPECT_EQ(after.enabled, c.enabled);
        EXPECT_EQ(after.shadow_opacity, c.enabled ? c.shadow_opacity : before.shadow_opacity);
        EXPECT_EQ(after.backdrop, c.enabled ? c.backdrop : before.backdrop);
        // Doubles are compared exactly, so the theme step has to store these very constants; a
        // result off by a rounding error would fail.
        EXPECT_EQ(after.radius_scale_large, expected.radius_scale_large);
        EXPECT_EQ(after.radius_scale_small, expected.radius_scale_small);
        EXPECT_EQ(after.text_pad_factor, expected.text_pad_factor);
        EXPECT_EQ(after.radius_base, expected.radius_base);
        EXPECT_EQ(after.aa_border_width, expected.aa_border_width);
        EXPECT_EQ(after.shadow_offset, expected.shadow_offset);
        EXPECT_EQ(after.shadow_blur, expected.shadow_blur);
        EXPECT_EQ(after.lighten, expected.lighten);
        EXPECT_EQ(after.darken, expected.darken);
    }
    // Failed EXPECTs don't leave the test, so this reset is still reached after a mismatch and
    // later tests in the process find the variable unset and a default style.
    unsetenv("FERNKIT_ROUNDED");
    rounded_style() = RoundedStyle{};
}

} // namespace
