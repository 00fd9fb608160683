// Styles and the font set.
//
// A Style is a named set of drawing attributes: four colours as pixels and as RGB, the corner and
// line width of the plain drawing, and a font. The FontSet holds the styles in the order they were
// added together with the X context every widget draws in (display, window, screen, shared GC).
// Widgets take copies of styles by name; the primitives in rounded.hpp draw with them.
#pragma once

#include "toolkit/render/pixel_cache.hpp"

#include <X11/Xlib.h>

#include <string>
#include <string_view>
#include <vector>

struct Style {
    unsigned long face_pixel = 0;
    unsigned long pressed_pixel = 0;
    unsigned long frame_pixel = 0;
    unsigned long text_pixel = 0;
    RGB face_rgb;
    RGB pressed_rgb;
    RGB frame_rgb;
    RGB text_rgb;
    bool has_rgb = false; // the anti-aliased drawing is used only when true
    int corner = 0;       // corner radius of the plain X drawing
    int line_width = 1;
    XFontStruct* font = nullptr; // not owned; fonts live until the display connection closes
    std::string name;
};

struct FontSet {
    std::vector<Style> styles;
    Display* display = nullptr;
    Window window = 0;
    int screen = 0;
    GC gc = nullptr; // shared by all drawing; the application gives the screen's default GC
    int current = 0;

    // Appends a style; drops it (after the fallback chain printed its line) when no font loads.
    void add_style(std::string_view name, RGB face, RGB pressed, RGB frame, RGB text, int corner,
                   int line_width, std::string_view font_name);

    // A copy of the first style of that name, else of the current one (an out-of-range current is
    // reset to 0), else the empty default style when there are none.
    Style find_style(std::string_view name);

    // Makes the first style of that name current; an unknown name leaves current as it is.
    void select_style(std::string_view name);
};
