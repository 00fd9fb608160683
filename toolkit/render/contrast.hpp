// Colour contrast: relative luminance and contrast ratio as WCAG 2 defines them, and the blend
// toward an accent colour that lifts a colour that is too close to its background off it.
//
// Pure arithmetic on RGB, no X server; widgets decide where a colour must stand out.
#pragma once

#include "toolkit/render/pixel_cache.hpp"

// 0 for black to 1 for white: the linearised sRGB channels weighted 0.2126, 0.7152, 0.0722.
double relative_luminance(RGB c);

// (lighter + 0.05) / (darker + 0.05) of the two luminances: 1 for equal colours, 21 at most.
double contrast_ratio(RGB a, RGB b);

// `over` blended over `base` with weight k / 255: per channel
// lround(base + (over - base) * k / 255); k = 0 is base, k = 255 is over.
RGB blend_over(RGB base, RGB over, int k);

// `colour` itself when its contrast ratio to `background` is at least min_ratio. Otherwise
// `accent` blended over `background` with the smallest weight k / 255 whose contrast reaches
// min_ratio, or the accent itself when no weight does.
RGB distinct_from(RGB colour, RGB background, RGB accent, double min_ratio);
