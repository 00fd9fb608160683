// Rounded primitives: raised boxes, button faces, filled and outlined boxes.
//
// Each first tries the anti-aliased path (a box image from shape_mask.hpp blended over what the
// drawable holds) and falls back to plain X rectangles and quarter arcs. RoundedStyle holds the
// parameters of the rounded look; the theme step (harness/themes.hpp) switches it on.
#pragma once

#include "toolkit/render/pixel_cache.hpp"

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
