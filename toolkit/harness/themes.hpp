// Theme catalogue: the twelve built-in colour themes and the pointer to the chosen one.
//
// The table is constant and may be read from any thread. The option parser (options.hpp) picks
// a theme and then calls apply_theme_style, which switches the rounded look of
// toolkit/render/rounded.hpp on; widgets read current_theme once, in their constructors.
#pragma once

#include "toolkit/render/pixel_cache.hpp"

#include <array>
#include <string>
#include <string_view>

struct ThemeColor {
    unsigned char r = 0;
    unsigned char g = 0;
    unsigned char b = 0;
};

// Colour slots that components read; slots 7 to 17 are carried by every theme but unused.
namespace theme_slot {
inline constexpr int background = 0;
inline constexpr int foreground = 1;
inline constexpr int surface = 2;
inline constexpr int accent = 3;
inline constexpr int selection = 4;
inline constexpr int border = 5;
inline constexpr int muted = 6;
} // namespace theme_slot

inline constexpr int kThemeColorSlots = 18;

struct ThemeInfo {
    const char* id;
    const char* display_name;
    const char* description;
    bool dark;
    std::array<ThemeColor, kThemeColorSlots> colors;
};

// In lookup and listing order.
extern const std::array<ThemeInfo, 12> kThemes;

// The chosen theme, or null for none; set by parse_common_options.
extern const ThemeInfo* current_theme;

// The first theme whose id equals the name exactly (case-sensitive), or null.
const ThemeInfo* find_theme(std::string_view name);

// Switches the rounded look on for a theme unless FERNKIT_ROUNDED is "0" or "off"; null does
// nothing.
void apply_theme_style(const ThemeInfo* theme);

// The header line and one "  %-20s %s (%s)\n" line per theme: id, description, dark or light.
std::string theme_list_text();

// Colour slot `slot` of a theme widened to RGB, or `fallback` when there is no theme.
RGB theme_rgb_or(const ThemeInfo* theme, int slot, RGB fallback);
