/*
 * Holds the table of built-in colour themes and the few functions that turn an entry into
 * something the renderer can use. A name is looked up in the table, and the resulting pointer is
 * what the style and colour functions take. A null pointer stands for no theme throughout: the
 * style is then left alone and colour queries return the caller's fallback. The table is constant,
 * so the state that can change here is the current theme pointer and the shared rounded style,
 * which is written in one place.
 */
#include "toolkit/harness/themes.hpp"

#include "toolkit/render/rounded.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Each cast keeps the low eight bits, so the shifts alone separate the channels and anything above
// bit 23 is dropped. For example 0x2F81F7 gives r = 0x2F (47), g = 0x81 (129), b = 0xF7 (247).
constexpr ThemeColor hex(unsigned rgb) {
    return {static_cast<unsigned char>(rgb >> 16), static_cast<unsigned char>(rgb >> 8),
            static_cast<unsigned char>(rgb)};
}

} // namespace

// Colours as 0xRRGGBB, in slot order (theme_slot).
const std::array<ThemeInfo, 12> kThemes{{
    {"github-dark",
     "GitHub Dark",
     "GitHub Primer dark; most-installed VS Code color theme family.",
     true,
     {hex(0x0D1117), hex(0xE6EDF3), hex(0x161B22), hex(0x2F81F7), hex(0x1F6FEB), hex(0x30363D),
      hex(0x8B949E), hex(0x3FB950), hex(0xD29922), hex(0xF85149), hex(0x2F81F7), hex(0x3FB950),
      hex(0xD29922), hex(0xF85149), hex(0xBC8CFF), hex(0x39C5CF), hex(0xDB6D28), hex(0xF778BA)}},
    {"one-dark",
     "One Dark",
     "Atom One Dark blue-grey dark theme.",
     true,
     {hex(0x282C34), hex(0xABB2BF), hex(0x21252B), hex(0x61AFEF), hex(0x3E4451), hex(0x4B5263),
      hex(0x828997), hex(0x98C379), hex(0xE5C07B), hex(0xE06C75), hex(0x61AFEF), hex(0x98C379),
      hex(0xE5C07B), hex(0xE06C75), hex(0xC678DD), hex(0x56B6C2), hex(0xD19A66), hex(0xABB2BF)}},
    {"dracula",
     "Dracula",
     "Dark purple-grey with candy-bright pink, purple, green and cyan.",
     true,
     {hex(0x282A36), hex(0xF8F8F2), hex(0x343746), hex(0xBD93F9), hex(0x44475A), hex(0x44475A),
      hex(0x6272A4), hex(0x50FA7B), hex(0xF1FA8C), hex(0xFF5555), hex(0xBD93F9), hex(0x50FA7B),
      hex(0xF1FA8C), hex(0xFF5555), hex(0xFF79C6), hex(0x8BE9FD), hex(0xFFB86C), hex(0xF8F8F2)}},
    {"monokai",
     "Monokai",
     "Sublime-era olive-black with hot pink, lime and orange.",
     true,
     {hex(0x272822), hex(0xF8F8F2), hex(0x3E3D31), hex(0x66D9EF), hex(0x49483E), hex(0x75715E),
      hex(0xA59F85), hex(0xA6E22E), hex(0xE6DB74), hex(0xF92672), hex(0x66D9EF), hex(0xA6E22E),
      hex(0xE6DB74), hex(0xF92672), hex(0xAE81FF), hex(0xA1EFE4), hex(0xFD971F), hex(0xF8F8F2)}},
    {"tokyo-night",
     "Tokyo Night",
     "Deep blue-black city-night palette with neon blue and violet.",
     true,
     {hex(0x1A1B26), hex(0xC0CAF5), hex(0x24283B), hex(0x7AA2F7), hex(0x292E42), hex(0x3B4261),
      hex(0x9AA5CE), hex(0x9ECE6A), hex(0xE0AF68), hex(0xF7768E), hex(0x7AA2F7), hex(0x9ECE6A),
      hex(0xE0AF68), hex(0xF7768E), hex(0xBB9AF7), hex(0x7DCFFF), hex(0xFF9E64), hex(0x73DACA)}},
    {"catppuccin-mocha",
     "Catppuccin Mocha",
     "Soothing pastel dark flavour of Catppuccin.",
     true,
     {hex(0x1E1E2E), hex(0xCDD6F4), hex(0x313244), hex(0xCBA6F7), hex(0x45475A), hex(0x585B70),
      hex(0xA6ADC8), hex(0xA6E3A1), hex(0xF9E2AF), hex(0xF38BA8), hex(0x89B4FA), hex(0xA6E3A1),
      hex(0xF9E2AF), hex(0xF38BA8), hex(0xCBA6F7), hex(0x94E2D5), hex(0xFAB387), hex(0xF5C2E7)}},
    {"nord",
     "Nord",
     "Arctic north-bluish polar-night and frost palette.",
     true,
     {hex(0x2E3440), hex(0xECEFF4), hex(0x3B4252), hex(0x88C0D0), hex(0x434C5E), hex(0x4C566A),
      hex(0xD8DEE9), hex(0xA3BE8C), hex(0xEBCB8B), hex(0xBF616A), hex(0x88C0D0), hex(0xA3BE8C),
      hex(0xEBCB8B), hex(0xBF616A), hex(0xB48EAD), hex(0x8FBCBB), hex(0xD08770), hex(0x81A1C1)}},
    {"solarized-dark",
     "Solarized Dark",
     "CIELAB-designed low-contrast teal-on-navy classic.",
     true,
     {hex(0x002B36), hex(0x93A1A1), hex(0x073642), hex(0x268BD2), hex(0x073642), hex(0x586E75),
      hex(0x839496), hex(0x859900), hex(0xB58900), hex(0xDC322F), hex(0x268BD2), hex(0x859900),
      hex(0xB58900), hex(0xDC322F), hex(0x6C71C4), hex(0x2AA198), hex(0xCB4B16), hex(0xD33682)}},
    {"gruvbox-dark",
     "Gruvbox Dark",
     "Warm retro-groove browns, cream, mustard and orange.",
     true,
     {hex(0x282828), hex(0xEBDBB2), hex(0x3C3836), hex(0x83A598), hex(0x504945), hex(0x665C54),
      hex(0xBDAE93), hex(0xB8BB26), hex(0xFABD2F), hex(0xFB4934), hex(0x83A598), hex(0xB8BB26),
      hex(0xFABD2F), hex(0xFB4934), hex(0xD3869B), hex(0x8EC07C), hex(0xFE8019), hex(0xEBDBB2)}},
    {"github-light",
     "GitHub Light",
     "GitHub Primer light; familiar white and blue-grey.",
     false,
     {hex(0xFFFFFF), hex(0x1F2328), hex(0xF6F8FA), hex(0x0969DA), hex(0xDDF4FF), hex(0xD0D7DE),
      hex(0x59636E), hex(0x1A7F37), hex(0x9A6700), hex(0xCF222E), hex(0x0969DA), hex(0x1A7F37),
      hex(0x9A6700), hex(0xCF222E), hex(0x8250DF), hex(0x1B7C83), hex(0xBC4C00), hex(0xBF3989)}},
    {"catppuccin-latte",
     "Catppuccin Latte",
     "Pastel light flavour of Catppuccin.",
     false,
     {hex(0xEFF1F5), hex(0x4C4F69), hex(0xE6E9EF), hex(0x8839EF), hex(0xCCD0DA), hex(0xBCC0CC),
      hex(0x5C5F77), hex(0x2F8A20), hex(0xDF8E1D), hex(0xD20F39), hex(0x1E66F5), hex(0x2F8A20),
      hex(0xDF8E1D), hex(0xD20F39), hex(0x8839EF), hex(0x179299), hex(0xFE640B), hex(0xEA76CB)}},
    {"solarized-light",
     "Solarized Light",
     "Ink-on-cream Solarized counterpart sharing the accent set.",
     false,
     {hex(0xFDF6E3), hex(0x586E75), hex(0xEEE8D5), hex(0x268BD2), hex(0xEEE8D5), hex(0x93A1A1),
      hex(0x657B83), hex(0x6B7F00), hex(0xB58900), hex(0xDC322F), hex(0x268BD2), hex(0x6B7F00),
      hex(0xB58900), hex(0xDC322F), hex(0x6C71C4), hex(0x2AA198), hex(0xCB4B16), hex(0xD33682)}},
}};

// Null until a theme is chosen. Being constant-initialised, it can be read from the initialisers
// of other statics, whatever order they run in.
constinit const ThemeInfo* current_theme = nullptr;

// The match is exact and case-sensitive: "nord" is found, while "Nord" and an empty name give
// null. The result points into kThemes, so it stays valid for the whole run and must not be freed.
const ThemeInfo* find_theme(std::string_view name) {
    for (const ThemeInfo& theme : kThemes) {
        if (name == theme.id) return &theme;
    }
    return nullptr;
}

namespace {

// Only the exact values "0" and "off" veto. An unset or empty variable, or another spelling such
// as "OFF", leaves rounding allowed.
bool rounded_vetoed() {
    const char* value = std::getenv("FERNKIT_ROUNDED");
    return value && (std::strcmp(value, "0") == 0 || std::strcmp(value, "off") == 0);
}

} // namespace

void apply_theme_style(const ThemeInfo* theme) {
    // Both cases return before the shared style is touched, so whatever style was in force before
    // stays in force.
    if (!theme || rounded_vetoed()) return;
    RoundedStyle style; // every field not named here returns to its start value
    style.enabled = true;
    // A light theme gets the fainter shadow, 0.18 against 0.45.
    style.shadow_opacity = theme->dark ? 0.45 : 0.18;
    // The backdrop follows the theme's own background slot; for nord, 0x2E3440, that is 46, 52,
    // 64.
    const ThemeColor& back = theme->colors[theme_slot::background];
    style.backdrop = RGB{back.r, back.g, back.b};
    // Replaces the whole shared style in one assignment, so settings made on it before this call
    // are lost; custom changes belong after it.
    rounded_style() = style;
}

std::string theme_list_text() {
    std::string text = "Available themes (--theme <name> or FERNKIT_THEME=<name>):\n";
    for (const ThemeInfo& theme : kThemes) {
        char line[256]; // ids and descriptions are short constants
        // The id is padded to at least 20 characters to line up the descriptions: "nord" gets 16
        // spaces, and a longer id would push its description right instead of being cut. A line
        // over 255 characters would be truncated and lose its newline, so grow the buffer along
        // with the descriptions.
        std::snprintf(line, sizeof line, "  %-20s %s (%s)\n", theme.id, theme.description,
                      theme.dark ? "dark" : "light");
        text += line;
    }
    return text;
}

// The fallback covers only a missing theme. The slot is not range-checked, so it must be one of
// the theme_slot indices; a negative value would turn into a huge index in the cast.
RGB theme_rgb_or(const ThemeInfo* theme, int slot, RGB fallback) {
    if (!theme) return fallback;
    const ThemeColor c = theme->colors[static_cast<std::size_t>(slot)];
    return {c.r, c.g, c.b};
}
