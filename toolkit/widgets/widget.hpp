// Widget base: the leading fields every widget record starts with, and the rules they share.
//
// Label, Button and ListView derive from the plain record Widget (no virtual operations, no
// widget tree): the application places each one, calls its draw and offers it events itself.
// This module owns the rounded-corner hit test, the text inset and the per-draw style copy with
// the disabled text colour. Drawing treats x2 and y2 as exclusive, the hit test as inclusive.
#pragma once

#include "toolkit/render/pixel_cache.hpp"
#include "toolkit/render/style.hpp"

#include <X11/Xlib.h>

#include <string>

struct Widget {
    Display* display = nullptr;
    int screen = 0; // kept, not used by the widgets
    Window window = 0;
    GC gc = nullptr; // shared; widgets set foreground, font and line width, restore nothing
    FontSet* fonts = nullptr; // styles are looked up here; its display and screen convert colours
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;             // x1 + width
    int y2 = 0;             // y1 + height
    std::string class_name; // informational; no operation reads it
    std::string text;
    std::string style_name; // empty: the style set's current style
    bool visible = true;
    bool enabled = true;
    bool focused = false; // set by an accepted press; cleared only by the program (its focus moves)

    Widget(Display* display, int screen, Window window, GC gc, FontSet* fonts, int x, int y,
           int width, int height, std::string class_name, std::string text);
};

// Whether the window position lies on the widget, edges included; with the rounded look active
// the corners outside their circles (radius corner_radius(w, h, 0)) are cut away.
bool hit_test(const Widget& widget, int x, int y);

// Horizontal room kept between a widget's left or right edge and its text: 2 with the plain
// look, else min(max(radius_base, font height), 40) * text_pad_factor rounded, at least 2.
int text_inset(const Style& style);

// A private copy of the widget's style (the set's current one when style_name is unknown or
// empty; the empty default style without a style set).
Style widget_style(const Widget& widget);

// The same copy, with its text colour replaced by disabled_rgb while the widget is disabled.
Style widget_text_style(const Widget& widget, RGB disabled_rgb);

// The pixel of a widget colour, through the pixel cache on the style set's display and screen.
unsigned long widget_pixel(const Widget& widget, RGB color);
