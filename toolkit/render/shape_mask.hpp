// Anti-aliased shape masks.
//
// Computes rounded boxes in software: a vertical face gradient, an anti-aliased edge, a border
// band that blends into the frame colour and a soft drop shadow, all from a signed distance to the
// rounded rectangle. One rasteriser gives an alpha image to blend over read-back pixels, the other
// an opaque image over a backdrop colour. Alpha images are cached by key; no Xlib here.
#pragma once

#include "toolkit/render/pixel_cache.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

struct ShapeKey {
    int width = 0;  // box width W, greater than 2
    int height = 0; // box height H, greater than 2
    int radius = 0; // at most min(W, H) / 2
    int border_width = 0;
    int shadow_offset = 0; // downward shift of the shadow; negative moves it up
    int shadow_blur = 0;
    double shadow_alpha = 0.0; // 0 or less: no shadow
    RGB top;
    RGB bottom;
    RGB frame;
    RGB backdrop; // read only by the opaque rasteriser
    friend bool operator==(const ShapeKey&, const ShapeKey&) = default;
};

struct ShapeKeyHash {
    std::size_t operator()(const ShapeKey& key) const;
};

// Row-major words, image_width per row. Alpha images hold A << 24 | R << 16 | G << 8 | B with
// straight colour (0 is transparent); opaque images hold R << 16 | G << 8 | B.
struct BoxImage {
    std::vector<std::uint32_t> pixels;
    int image_width = 0;
    int image_height = 0;
};

struct ShapeMask {
    std::vector<std::uint32_t> pixels;
    int image_width = 0;
    int image_height = 0;
    int margin = 0; // image pixel (margin, margin) is the box's top-left pixel
};

// |shadow_offset| + shadow_blur + 2 with a shadow, else 2.
int box_margin(const ShapeKey& key);

BoxImage rasterise_box_argb(const ShapeKey& key);
BoxImage rasterise_box_opaque(const ShapeKey& key);

// The cached alpha image for the key, rasterised on a miss. The cache is emptied when a mask is
// to be added while it holds more than 1024. The reference is valid until the next insertion.
const ShapeMask& cached_box_mask(const ShapeKey& key);

// The number of masks the cache holds now.
std::size_t cached_mask_count();
