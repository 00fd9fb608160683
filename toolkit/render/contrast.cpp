#include "toolkit/render/contrast.hpp"

#include <algorithm>
#include <cmath>

namespace {

// An sRGB channel of 0 to 255 as linear light of 0 to 1.
double linear(int channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

int mix(int base, int over, int k) {
    return static_cast<int>(std::lround(base + (over - base) * k / 255.0));
}

} // namespace

double relative_luminance(RGB c) {
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double contrast_ratio(RGB a, RGB b) {
    const double la = relative_luminance(a), lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

RGB blend_over(RGB base, RGB over, int k) {
    return {mix(base.r, over.r, k), mix(base.g, over.g, k), mix(base.b, over.b, k)};
}

RGB distinct_from(RGB colour, RGB background, RGB accent, double min_ratio) {
    if (contrast_ratio(colour, background) >= min_ratio) return colour;
    // The luminance of the blend need not grow steadily with the weight (channels may move
    // apart), so every weight is tried in turn rather than searched by halving.
    for (int k = 1; k <= 255; ++k) {
        const RGB blended = blend_over(background, accent, k);
        if (contrast_ratio(blended, background) >= min_ratio) return blended;
    }
    return accent;
}
