// Box images as pure functions of their key, and the mask cache.
#include <gtest/gtest.h>

#include "toolkit/render/shape_mask.hpp"

#include <cstdint>
#include <vector>

namespace {

constexpr RGB kTop{200, 40, 10};
constexpr RGB kBottom{10, 90, 250};
constexpr RGB kFrame{255, 255, 0};
constexpr RGB kBackdrop{0, 0, 255};

ShapeKey key(int w, int h, int radius, int border, int offset, int blur, double alpha) {
    return {w, h, radius, border, offset, blur, alpha, kTop, kBottom, kFrame, kBackdrop};
}

std::uint32_t word(RGB c) {
    return std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b;
}

// Word of the box-relative pixel (x, y).
std::uint32_t at(const BoxImage& image, int margin, int x, int y) {
    return image
        .pixels[std::size_t(y + margin) * std::size_t(image.image_width) + std::size_t(x + margin)];
}

struct GeometryCase {
    int w, h, offset, blur;
    double alpha;
    int margin, image_width, image_height;
};

TEST(ShapeMask, ImageIsTheBoxPlusItsMarginOnEverySide) {
    const std::vector<GeometryCase> cases = {
        {100, 30, 6, 16, 0.0, 2, 104, 34},    // no shadow
        {100, 30, 6, 16, -0.2, 2, 104, 34},   // negative opacity: no shadow
        {100, 30, 6, 16, 0.45, 24, 148, 78},  // |OFF| + BL + 2
        {100, 30, -6, 16, 0.45, 24, 148, 78}, // an upward shadow needs the same room
        {100, 30, 6, 0, 0.45, 8, 116, 46},    // no blur
        {100, 30, 6, -20, 0.45, 8, 116, 46},  // a negative blur counts as none
        {3, 3, 0, 0, 0.0, 2, 7, 7},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " off " << c.offset << " blur "
                                        << c.blur << " alpha " << c.alpha);
        const ShapeKey k = key(c.w, c.h, 4, 1, c.offset, c.blur, c.alpha);
        EXPECT_EQ(box_margin(k), c.margin);
        for (const BoxImage& image : {rasterise_box_argb(k), rasterise_box_opaque(k)}) {
            EXPECT_EQ(image.image_width, c.image_width);
            EXPECT_EQ(image.image_height, c.image_height);
            EXPECT_EQ(image.pixels.size(), std::size_t(c.image_width) * c.image_height);
        }
        const ShapeMask& mask = cached_box_mask(k);
        EXPECT_EQ(mask.margin, c.margin);
        EXPECT_EQ(mask.image_width, c.image_width);
    }
}

// A 40 x 20 box, radius 6, border 1, shadow 3 down, blur 4, opacity 0.5: margin 9. The values
// were worked out by hand from the distance, coverage, band and shadow rules.
struct PixelCase {
    int x, y;
    std::uint32_t argb, opaque;
};

TEST(ShapeMask, PixelsFollowCoverageBandAndShadow) {
    const std::vector<PixelCase> cases = {
        {0, 0, 0x00000000, 0x0000FF},   // cut off by the corner, above the shadow
        {1, 1, 0x23FFFF00, 0x2323DC},   // edge of the corner: mostly frame, little coverage
        {2, 1, 0xCCECC007, 0xBD9939},   // corner band, well covered
        {20, 0, 0xFFE49405, 0xE49405},  // top band: half frame, half top colour
        {5, 5, 0xFF963549, 0x963549},   // interior: the row colour
        {20, 19, 0xFF85AD7D, 0x85AD7D}, // bottom band
        {0, 10, 0xFFB2A144, 0xB2A144},  // left band
        {-1, 10, 0x28000000, 0x0000D7}, // beside the box: faint shadow
        {20, 20, 0x80000000, 0x000080}, // just below the box: full shadow
        {20, 22, 0x57000000, 0x0000A8}, // shadow fading
        {20, 25, 0x00000000, 0x0000FF}, // below the shadow
        {39, 19, 0x3E000000, 0x0000C1}, // outside the lower right corner, in the shadow
        {1, 18, 0x87424200, 0x232378},  // box edge over its shadow
        {2, 18, 0xE5A4B63F, 0x94A452},  {38, 18, 0x87424200, 0x232378}, // mirror image of (1, 18)
    };
    const ShapeKey k = key(40, 20, 6, 1, 3, 4, 0.5);
    const BoxImage argb = rasterise_box_argb(k);
    const BoxImage opaque = rasterise_box_opaque(k);
    for (const PixelCase& c : cases) {
        EXPECT_EQ(at(argb, 9, c.x, c.y), c.argb) << c.x << "," << c.y;
        EXPECT_EQ(at(opaque, 9, c.x, c.y), c.opaque) << c.x << "," << c.y;
    }
    // The image's corners lie outside box and shadow.
    for (int y : {-9, 28}) {
        for (int x : {-9, 48}) {
            EXPECT_EQ(at(argb, 9, x, y), 0u);
            EXPECT_EQ(at(opaque, 9, x, y), word(kBackdrop));
        }
    }
}

TEST(ShapeMask, FirstRowTakesTopAndLastRowBottom) {
    // No border band, so the centre column shows the row colours themselves.
    const ShapeKey k = key(30, 10, 3, 0, 0, 0, 0.0);
    const BoxImage argb = rasterise_box_argb(k);
    const BoxImage opaque = rasterise_box_opaque(k);
    EXPECT_EQ(at(argb, 2, 15, 0), 0xFF000000 | word(kTop));
    EXPECT_EQ(at(argb, 2, 15, 9), 0xFF000000 | word(kBottom));
    EXPECT_EQ(at(opaque, 2, 15, 0), word(kTop));
    EXPECT_EQ(at(opaque, 2, 15, 9), word(kBottom));
    // Rows between follow the gradient: t = 4/9 on row 4.
    EXPECT_EQ(at(argb, 2, 15, 4), 0xFF000000 | word({116, 62, 117}));
}

TEST(ShapeMask, OneRowBoxTakesTop) {
    const ShapeKey k = key(30, 1, 0, 0, 0, 0, 0.0);
    EXPECT_EQ(at(rasterise_box_argb(k), 2, 15, 0), 0xFF000000 | word(kTop));
    EXPECT_EQ(at(rasterise_box_opaque(k), 2, 15, 0), word(kTop));
}

TEST(ShapeMask, ZeroRadiusGivesASharpRectangle) {
    const ShapeKey k = key(12, 7, 0, 0, 0, 0, 0.0);
    const BoxImage argb = rasterise_box_argb(k);
    const BoxImage opaque = rasterise_box_opaque(k);
    for (int y = -2; y < 9; ++y) {
        for (int x = -2; x < 14; ++x) {
            const bool inside = x >= 0 && x < 12 && y >= 0 && y < 7;
            EXPECT_EQ(at(argb, 2, x, y) >> 24, inside ? 255u : 0u) << x << "," << y;
            if (!inside) {
                EXPECT_EQ(at(opaque, 2, x, y), word(kBackdrop)) << x << "," << y;
            }
        }
    }
}

TEST(ShapeMask, ShadowEdgeWithoutBlurIsOnePixelSoft) {
    // 20 x 10 sharp box, shadow 3 down at opacity 0.5; the column below the box centre.
    const std::vector<std::uint32_t> below = {128, 128, 128, 0, 0};
    for (int blur : {0, -2}) {
        const ShapeKey k = key(20, 10, 0, 0, 3, blur, 0.5);
        const BoxImage argb = rasterise_box_argb(k);
        const int margin = box_margin(k);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(at(argb, margin, 10, 10 + i) >> 24, below[std::size_t(i)])
                << "blur " << blur << " row " << 10 + i;
    }
}

TEST(ShapeMaskCache, SharesEqualKeysAndSeparatesKeysThatDiffer) {
    const ShapeKey k = key(64, 24, 5, 1, 6, 16, 0.45);
    ShapeKey other_alpha = k;
    other_alpha.shadow_alpha = 0.18;
    ShapeKey other_backdrop = k;
    other_backdrop.backdrop = {1, 2, 3};

    const ShapeMask* first = &cached_box_mask(k);
    const std::size_t count = cached_mask_count();
    EXPECT_EQ(&cached_box_mask(ShapeKey(k)), first);
    EXPECT_EQ(cached_mask_count(), count);
    const ShapeMask& by_alpha = cached_box_mask(other_alpha);
    EXPECT_NE(&by_alpha, first);
    EXPECT_NE(by_alpha.pixels, first->pixels);
    const ShapeMask& by_backdrop = cached_box_mask(other_backdrop);
    EXPECT_NE(&by_backdrop, first);
    EXPECT_EQ(by_backdrop.pixels, first->pixels); // the alpha image ignores the backdrop
    EXPECT_EQ(cached_mask_count(), count + 2);
}

TEST(ShapeMaskCache, EmptiesItselfBeforePassing1025Masks) {
    int width = 3;
    auto next_key = [&width] { return key(width++, 3, 0, 0, 0, 0, 0.0); };
    // Whatever earlier tests left, the cache fills up to 1025 and no further.
    ShapeKey last;
    do {
        last = next_key();
        cached_box_mask(last);
        ASSERT_LE(cached_mask_count(), 1025u);
    } while (cached_mask_count() < 1025);
    cached_box_mask(last); // a hit adds nothing and empties nothing
    EXPECT_EQ(cached_mask_count(), 1025u);
    const ShapeMask& fresh = cached_box_mask(next_key());
    EXPECT_EQ(cached_mask_count(), 1u);
    EXPECT_EQ(fresh.image_width, width - 1 + 4);
}

} // namespace
