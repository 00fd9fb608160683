#include "toolkit/render/pixel_cache.hpp"

#include "toolkit/render/display_close.hpp"

#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

namespace {

struct PixelKey {
    Display* display;
    int screen;
    unsigned packed; // r << 16 | g << 8 | b, each from its low 8 bits
    friend bool operator<(const PixelKey& a, const PixelKey& b) {
        return std::tie(a.display, a.screen, a.packed) < std::tie(b.display, b.screen, b.packed);
    }
};

std::map<PixelKey, unsigned long>& pixel_cache() {
    // Never destroyed: a thread ending the process with exit() must not find it torn down.
    static auto& cache = *new std::map<PixelKey, unsigned long>;
    return cache;
}

unsigned pack(int r, int g, int b) {
    return (static_cast<unsigned>(r) & 0xFFu) << 16 | (static_cast<unsigned>(g) & 0xFFu) << 8 |
           (static_cast<unsigned>(b) & 0xFFu);
}

// XColor channels are 16 bits; the shift keeps 255 at 0xFF00.
unsigned short channel(int value) {
    return static_cast<unsigned short>(value << 8);
}

// The cells a closed connection allocated are freed with it; a later connection at its address
// must ask again.
void forget_pixels(Display* display) {
    auto& cache = pixel_cache();
    for (auto it = cache.begin(); it != cache.end();) {
        if (it->first.display == display)
            it = cache.erase(it);
        else
            ++it;
    }
}

} // namespace

bool cache_disabled() {
    // -1 not yet read, 0 caches on, 1 caches off.
    static int state = -1;
    if (state < 0) {
        const char* value = std::getenv("FERNKIT_NO_CACHE");
        state = value && (std::strcmp(value, "1") == 0 || std::strcmp(value, "on") == 0) ? 1 : 0;
    }
    return state == 1;
}

unsigned long pixel_for_rgb(Display* display, int screen, int r, int g, int b) {
    const PixelKey key{display, screen, pack(r, g, b)};
    const bool cached = !cache_disabled();
    auto& cache = pixel_cache();
    if (cached) {
        const auto it = cache.find(key);
        if (it != cache.end()) return it->second;
    }
    XColor colour{};
    colour.red = channel(r);
    colour.green = channel(g);
    colour.blue = channel(b);
    colour.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(display, DefaultColormap(display, screen), &colour))
        return BlackPixel(display, screen);
    if (cached) {
        when_display_closes(display, forget_pixels);
        cache[key] = colour.pixel;
    }
    return colour.pixel;
}
