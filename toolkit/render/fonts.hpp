// Fonts and text measurement.
//
// Loads X core fonts by name through a cache, supplies the fallback chain that gives a style some
// font, and measures single-byte texts through a second, bounded cache. Both caches obey
// cache_disabled() of pixel_cache.hpp. Placing, clipping and drawing text belong to the widgets.
#pragma once

#include <X11/Xlib.h>

#include <string_view>

// The font of that name, through the font cache; null for an empty name or a failed load.
XFontStruct* load_font(Display* display, std::string_view name);

// The first of name (when not empty), "fixed" and "helvetica" that loads. When none does, prints
// "Failed to load any font (tried: NAME, fixed, helvetica)" on standard output and returns null.
XFontStruct* load_font_with_fallbacks(Display* display, std::string_view name);

// Width in pixels of a single-byte text; 8 pixels per byte when font is null.
int text_width(const XFontStruct* font, std::string_view text);

// ascent + descent of the font, 0 without one.
int font_height(const XFontStruct* font);
