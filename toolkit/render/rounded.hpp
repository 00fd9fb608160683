// Rounded primitives: raised boxes, button faces, filled and outlined boxes.
//
// Each first tries the anti-aliased path (a box image from shape_mask.hpp blended over what the
// drawable holds) and falls back to plain X rectangles and quarter arcs. RoundedStyle holds the
// parameters of the rounded look; the theme step (harness/themes.hpp) switches it on. The one
// corner-radius rule here serves drawing and the widgets' hit tests alike.
#pragma once

#include "toolkit/render/pixel_cache.hpp"
#include "toolkit/render/style.hpp"

#include <X11/Xlib.h>

struct RoundedStyle {
    bool enabled = false;
    double radius_scale_large = 1.1;
    double radius_scale_small = 0.5;
    double text_pad_factor = 0.9;
    int radius_base = 16;
    int aa_border_width = 1;
    int shadow_offset = 6;
    int shadow_blur = 16;
    double shadow_opacity = 0.45;
    double lighten = 0.07;
    double darken = 0.05;
    RGB backdrop{13, 17, 23};
};

// The process-wide parameters of the rounded look.
RoundedStyle& rounded_style();

// enabled, unless FERNKIT_ROUNDED is exactly "0" or "off"; the variable is read on every call.
bool rounded_active();

// Corner radius of a W x H box; widgets pass min_radius 0 for hit tests, the primitives the style
// font's height.
int corner_radius(int width, int height, int min_radius);

// Radius of a button face: the small-box rule whatever the size, limited to min(W, H) / 2.
int button_face_radius(int width, int height, int font_height);

// Top and bottom of the face gradient for a face colour, after lighten and darken.
struct FaceGradient {
    RGB top;
    RGB bottom;
};
FaceGradient face_gradient(RGB face);

// Puts the anti-aliased box (x1, y1)-(x2, y2) into the drawable. True when drawn or wholly outside
// the drawable; false when the caller must draw it with X primitives.
bool render_aa_box(Display* display, Drawable drawable, GC gc, int x1, int y1, int x2, int y2,
                   int radius, RGB top, RGB bottom, RGB frame, double shadow_strength);

void draw_raised_box(Display* display, Drawable drawable, GC gc, const Style& style, int x1, int y1,
                     int x2, int y2);
void draw_button_face(Display* display, Drawable drawable, GC gc, const Style& style, int x1,
                      int y1, int x2, int y2);
void fill_box(Display* display, Drawable drawable, GC gc, const Style& style, int x1, int y1,
              int x2, int y2);
// Leaves out a 0- or 1-pixel outline when the fill just before, of the same rectangle, drew the
// anti-aliased image (its frame band is the outline). Leaves the GC's line width set.
void outline_box(Display* display, Drawable drawable, GC gc, const Style& style, int x1, int y1,
                 int x2, int y2);

// The rectangle of the latest fill_box and whether it drew the anti-aliased image; outline_box
// clears the flag.
struct LastFill {
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
    bool anti_aliased = false;
};
LastFill& last_fill();
