// Colour contrast: WCAG 2 luminance and contrast ratio, the blend toward an accent, and the
// smallest blend that lifts a colour off its background. Pure arithmetic.
// GoogleTest first: Xlib, which the colour type's header brings in, defines None and Bool.
#include <gtest/gtest.h>

#include "toolkit/render/contrast.hpp"

#include <vector>

namespace {

// Expected values are on a scale from 0 for black to 1 for white.
struct LuminanceCase {
    RGB c;
    double luminance;
};

// A single full channel gives its own weight, and the three weights add up to 1, the value for
// white. The two greys fall on either side of the point where the curve changes from a straight
// line to a power.
TEST(Contrast, LuminanceWeighsTheLinearisedChannels) {
    const std::vector<LuminanceCase> cases = {
        {{0, 0, 0}, 0.0},
        {{255, 255, 255}, 1.0},
        {{255, 0, 0}, 0.2126},
        {{0, 255, 0}, 0.7152},
        {{0, 0, 255}, 0.0722},
        {{10, 10, 10}, 10 / 255.0 / 12.92},     // the linear segment
        {{128, 128, 128}, 0.21586050011389926}, // the power segment
    };
    for (const LuminanceCase& c : cases)
        EXPECT_NEAR(relative_luminance(c.c), c.luminance, 1e-12) << c.c.r << " " << c.c.g;
}

struct RatioCase {
    RGB a, b;
    double ratio;
};

// Both luminances get 0.05 added before dividing, so white against black is 1.05 / 0.05 = 21, the
// largest ratio, and equal colours give 1. The tolerance matches the four decimals in the table.
TEST(Contrast, RatioOfLighterToDarker) {
    const std::vector<RatioCase> cases = {
        {{0, 0, 0}, {255, 255, 255}, 21.0},
        {{255, 255, 255}, {0, 0, 0}, 21.0}, // either order
        {{7, 54, 66}, {7, 54, 66}, 1.0},
        {{0x77, 0x77, 0x77}, {255, 255, 255}, 4.4781},
        {{0xDD, 0xF4, 0xFF}, {0xF6, 0xF8, 0xFA}, 1.0686},
    };
    for (const RatioCase& c : cases)
        EXPECT_NEAR(contrast_ratio(c.a, c.b), c.ratio, 1e-4) << c.a.r << " on " << c.b.r;
}

struct BlendCase {
    RGB base, over;
    // Weight of over in 255ths: 0 leaves base, 255 gives over.
    int k;
    RGB blended;
};

// Each channel is base + (over - base) * k / 255. In the last row red is 7 + 31 * 46 / 255 = 12.6,
// so 13, and green is 54 + 85 * 46 / 255 = 69.3, so 69.
TEST(Contrast, BlendWeighsInSteps255AndRoundsToNearest) {
    const std::vector<BlendCase> cases = {
        {{10, 20, 30}, {200, 100, 0}, 0, {10, 20, 30}},
        {{10, 20, 30}, {200, 100, 0}, 255, {200, 100, 0}},
        {{0, 0, 0}, {255, 255, 255}, 128, {128, 128, 128}},
        // 200 - 100 / 255 = 199.6 and 100 + 100 / 255 = 100.4: to nearest, not truncated.
        {{200, 100, 0}, {100, 200, 2}, 1, {200, 100, 0}},
        {{200, 100, 0}, {100, 200, 2}, 2, {199, 101, 0}},
        {{0x07, 0x36, 0x42}, {0x26, 0x8B, 0xD2}, 46, {13, 69, 92}},
    };
    for (const BlendCase& c : cases)
        EXPECT_EQ(blend_over(c.base, c.over, c.k), c.blended) << "k " << c.k;
}

TEST(Contrast, DistinctColourStaysAsItIs) {
    const RGB white{255, 255, 255}, selection{180, 205, 240}, accent{60, 110, 200};
    // The selection already stands at about 1.6 to white, above both limits, so it must come back
    // unchanged.
    EXPECT_EQ(distinct_from(selection, white, accent, 1.25), selection);
    EXPECT_EQ(distinct_from(selection, white, accent, 1.0), selection);
}

TEST(Contrast, CloseColourBecomesTheSmallestBlendThatReachesTheRatio) {
    struct Case {
        RGB colour, background, accent;
        double ratio;
    };
    const Case cases[] = {
        {{7, 54, 66}, {7, 54, 66}, {38, 139, 210}, 1.25},        // equal: solarized-dark
        {{221, 244, 255}, {246, 248, 250}, {9, 105, 218}, 1.25}, // lighter than the background
        {{30, 30, 30}, {30, 30, 30}, {255, 255, 255}, 3.0},
    };
    for (const Case& c : cases) {
        // The blend starts from the background and not from the colour passed in, so that colour
        // leaves no trace in the result.
        const RGB shown = distinct_from(c.colour, c.background, c.accent, c.ratio);
        EXPECT_GE(contrast_ratio(shown, c.background), c.ratio);
        // Finds the first weight that yields the returned colour. Taking the first matters because
        // neighbouring weights can round to one colour, and then the step below k would prove
        // nothing. Starting at 1 keeps k - 1 in range.
        int k = 1;
        while (k < 255 && !(blend_over(c.background, c.accent, k) == shown)) ++k;
        ASSERT_EQ(blend_over(c.background, c.accent, k), shown) << "not a blend of the accent";
        // One step less must miss the ratio, which makes k the smallest weight that will do.
        EXPECT_LT(contrast_ratio(blend_over(c.background, c.accent, k - 1), c.background), c.ratio)
            << "a smaller blend would do, k " << k;
    }
}

TEST(Contrast, AccentItselfWhenNoBlendReachesTheRatio) {
    const RGB grey{90, 90, 90}, near{100, 100, 100};
    // The two greys have a ratio of about 1.16, so even the full accent falls short of 1.25 and is
    // the best on offer.
    EXPECT_EQ(distinct_from(grey, grey, near, 1.25), near);
    // With the accent equal to the background the ratio is 1 at every weight, and the call must
    // still return.
    EXPECT_EQ(distinct_from(grey, grey, grey, 1.25), grey);
}

} // namespace
