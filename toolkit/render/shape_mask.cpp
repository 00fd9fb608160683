/*
 * Rasterises a rounded box with its border and shadow into 32-bit words, and keeps the alpha
 * versions in a process-wide cache. A lookup that misses runs rasterise, which builds a Geometry
 * from the key and walks the image row by row. Interior pixels take the row colour directly; the
 * others go through Geometry::sample, and a word function packs the sample as alpha or opaque
 * colour. Both versions share the geometry, so images made from one key line up pixel for pixel.
 */
#include "toolkit/render/shape_mask.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

namespace {

// The size is tested before an insertion, so the cache can reach 1025 masks; the next miss empties
// it and adds its own.
constexpr std::size_t kMaskCacheLimit = 1024;

unsigned clamp_channel(long value) {
    return static_cast<unsigned>(std::clamp(value, 0L, 255L));
}

// Clamping before the shifts keeps an out-of-range channel from spilling into its neighbour's
// bits.
std::uint32_t rgb_word(long r, long g, long b) {
    return clamp_channel(r) << 16 | clamp_channel(g) << 8 | clamp_channel(b);
}

struct Colour {
    long r, g, b;
};

// lround((to - from) * w + from), per channel.
Colour mix(Colour from, RGB to, double w) {
    return {std::lround((to.r - from.r) * w + from.r), std::lround((to.g - from.g) * w + from.g),
            std::lround((to.b - from.b) * w + from.b)};
}

double smooth_step(double s) {
    if (s >= 1.0) return 1.0;
    if (s <= 0.0) return 0.0;
    return s * s * (3.0 - 2.0 * s);
}

// Everything a pixel needs beyond its row colour, from the signed distance to the rounded box.
struct Sample {
    double coverage; // u, at most 1; 0 or less outside the box
    double shadow;   // L
    Colour colour;   // the row colour after the border band
};

struct Geometry {
    const ShapeKey& key;
    int margin;
    int image_width;
    int image_height;

    explicit Geometry(const ShapeKey& k)
        : key(k), margin(box_margin(k)), image_width(k.width + 2 * margin),
          image_height(k.height + 2 * margin) {}

    // k counts image rows, margin included. The clamp gives rows above the box the top colour and
    // rows below it the bottom one. With height 41 and margin 24, row 44 has t = 20 / 40 = 0.5.
    Colour row_colour(int k) const {
        double t = 0.0;
        if (key.height >= 2) t = std::clamp(double(k - margin) / (key.height - 1), 0.0, 1.0);
        const Colour top{key.top.r, key.top.g, key.top.b};
        return mix(top, key.bottom, t);
    }

    // Negative inside the box, 0 on its edge, positive outside. For a 100 x 40 box with radius 8,
    // the centre has px = -42 and py = -12, so the result is -12 - 8 = -20; the point (0, 0) gives
    // sqrt(128) - 8, about 3.3, outside the rounded corner.
    double distance(double cx, double cy) const {
        const double w = key.width, h = key.height, r = key.radius;
        const double px = std::abs(cx - w * 0.5) - (w * 0.5 - r);
        const double py = std::abs(cy - h * 0.5) - (h * 0.5 - r);
        const double ox = std::max(px, 0.0), oy = std::max(py, 0.0);
        return std::sqrt(ox * ox + oy * oy) + std::min(std::max(px, py), 0.0) - r;
    }

    // True only where the box is fully covered and clear of the border band, so skipping sample
    // changes nothing. With width 100, radius 8 and border 1, x runs from 9 to 90.
    bool interior(int x, int y) const {
        const int w = key.width, h = key.height, r = key.radius, bw = key.border_width;
        return r < x && x < w - r - 1 && bw < y && y < h - bw - 1 && bw < x && x < w - bw - 1;
    }

    // Distances are taken at the pixel's centre. Coverage is 0.5 on the edge and reaches 1 half a
    // pixel inside. The shadow is the same shape shifted by its offset, fading over the blur
    // width: with blur 16 it is full 8 pixels inside the shifted edge and gone 8 pixels outside.
    // The border colour goes from row colour at depth border_width to pure frame colour at the
    // edge.
    Sample sample(int x, int y, Colour row) const {
        const double cx = x + 0.5, cy = y + 0.5;
        const double d = distance(cx, cy);
        double shadow = 0.0;
        if (key.shadow_alpha > 0.0) {
            const double ds = distance(cx, cy - key.shadow_offset);
            const double b = key.shadow_blur > 0 ? key.shadow_blur : 1.0;
            shadow = key.shadow_alpha * smooth_step(0.5 - ds / b);
        }
        const double coverage = std::min(0.5 - d, 1.0);
        Colour colour = row;
        const int bw = key.border_width;
        if (bw > 0 && d > -bw) colour = mix(row, key.frame, std::clamp((d + bw) / bw, 0.0, 1.0));
        return {coverage, shadow, colour};
    }
};

// Lays the box over a black shadow, then divides by the joint alpha to get straight colour. With
// coverage 0.5, shadow 0.2 and channel 120, a is 0.6, so alpha is 153 and the channel 100. The
// early return for zero coverage also keeps a from being 0 in the divisions.
std::uint32_t argb_word(const Sample& s) {
    if (s.coverage <= 0.0) {
        if (s.shadow <= 0.0) return 0;
        return static_cast<std::uint32_t>(clamp_channel(std::lround(255.0 * s.shadow))) << 24;
    }
    const double u = s.coverage;
    const double a = s.shadow * (1.0 - u) + u;
    const std::uint32_t alpha = clamp_channel(std::lround(255.0 * a));
    return alpha << 24 | rgb_word(std::lround(s.colour.r * u / a), std::lround(s.colour.g * u / a),
                                  std::lround(s.colour.b * u / a));
}

std::uint32_t opaque_word(const Sample& s, RGB backdrop) {
    const double l = s.shadow;
    const Colour sb{std::lround(-backdrop.r * l + backdrop.r),
                    std::lround(-backdrop.g * l + backdrop.g),
                    std::lround(-backdrop.b * l + backdrop.b)};
    if (s.coverage <= 0.0) return rgb_word(sb.r, sb.g, sb.b);
    const double u = s.coverage;
    return rgb_word(std::lround((s.colour.r - sb.r) * u + sb.r),
                    std::lround((s.colour.g - sb.g) * u + sb.g),
                    std::lround((s.colour.b - sb.b) * u + sb.b));
}

template <typename Word>
BoxImage rasterise(const ShapeKey& key, std::uint32_t interior_alpha, Word word) {
    const Geometry geometry(key);
    BoxImage image;
    image.image_width = geometry.image_width;
    image.image_height = geometry.image_height;
    if (image.image_width <= 0 || image.image_height <= 0) return image;
    image.pixels.resize(std::size_t(image.image_width) * std::size_t(image.image_height));
    std::uint32_t* out = image.pixels.data();
    for (int k = 0; k < image.image_height; ++k) {
        const int y = k - geometry.margin;
        const Colour row = geometry.row_colour(k);
        const std::uint32_t inside = interior_alpha | rgb_word(row.r, row.g, row.b);
        for (int i = 0; i < image.image_width; ++i) {
            const int x = i - geometry.margin;
            *out++ = geometry.interior(x, y) ? inside : word(geometry.sample(x, y, row));
        }
    }
    return image;
}

std::uint64_t mix_in(std::uint64_t h, std::uint64_t value) {
    // splitmix64 finaliser over the running state and the next field
    h ^= value + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 31;
    return h;
}

std::uint64_t packed(RGB c) {
    return std::uint64_t(std::uint32_t(c.r)) << 40 ^ std::uint64_t(std::uint32_t(c.g)) << 20 ^
           std::uint64_t(std::uint32_t(c.b));
}

std::unordered_map<ShapeKey, ShapeMask, ShapeKeyHash>& mask_cache() {
    // Never destroyed: a thread ending the process with exit() must not find it torn down.
    static auto& cache = *new std::unordered_map<ShapeKey, ShapeMask, ShapeKeyHash>;
    return cache;
}

} // namespace

// Covers the backdrop too, as operator== does, so keys that differ only there get separate cache
// entries although their alpha images are equal.
std::size_t ShapeKeyHash::operator()(const ShapeKey& key) const {
    // 0.0 and -0.0 compare equal, so they must hash alike.
    const double alpha = key.shadow_alpha == 0.0 ? 0.0 : key.shadow_alpha;
    std::uint64_t h = 0;
    for (int field :
         {key.width, key.height, key.radius, key.border_width, key.shadow_offset, key.shadow_blur})
        h = mix_in(h, std::uint32_t(field));
    h = mix_in(h, std::bit_cast<std::uint64_t>(alpha));
    for (RGB c : {key.top, key.bottom, key.frame, key.backdrop}) h = mix_in(h, packed(c));
    return static_cast<std::size_t>(h);
}

// The shadow ends half the blur beyond its shifted edge, so this holds it whole. The absolute
// value keeps the margin equal on all sides, whichever way the shadow moves.
int box_margin(const ShapeKey& key) {
    // A negative blur would shrink the margin below the box itself; it counts as no blur.
    if (key.shadow_alpha > 0.0)
        return std::abs(key.shadow_offset) + std::max(key.shadow_blur, 0) + 2;
    return 2;
}

BoxImage rasterise_box_argb(const ShapeKey& key) {
    return rasterise(key, 0xFF000000u, argb_word);
}

BoxImage rasterise_box_opaque(const ShapeKey& key) {
    return rasterise(key, 0u, [&key](const Sample& s) { return opaque_word(s, key.backdrop); });
}

const ShapeMask& cached_box_mask(const ShapeKey& key) {
    auto& cache = mask_cache();
    const auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    BoxImage image = rasterise_box_argb(key);
    if (cache.size() > kMaskCacheLimit) cache.clear();
    ShapeMask mask{std::move(image.pixels), image.image_width, image.image_height, box_margin(key)};
    return cache.insert_or_assign(key, std::move(mask)).first->second;
}

std::size_t cached_mask_count() {
    return mask_cache().size();
}
