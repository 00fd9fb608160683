#include "toolkit/render/fonts.hpp"

#include "toolkit/render/display_close.hpp"
#include "toolkit/render/pixel_cache.hpp"

#include <charconv>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

namespace {

using FontKey = std::pair<Display*, std::string>;

std::map<FontKey, XFontStruct*>& font_cache() {
    // Never destroyed, so that the fonts stay reachable until the process is gone and a thread
    // ending the process with exit() cannot find the map torn down.
    static auto& cache = *new std::map<FontKey, XFontStruct*>;
    return cache;
}

std::unordered_map<std::string, int>& width_cache() {
    static auto& cache = *new std::unordered_map<std::string, int>; // never destroyed
    return cache;
}

constexpr std::size_t kWidthCacheLimit = 8192;

// A closed connection's fonts are gone from the server, and its font ids may be handed out again
// to another client: the widths, keyed by id, go with them.
void forget_fonts(Display* display) {
    auto& cache = font_cache();
    for (auto it = cache.begin(); it != cache.end();) {
        if (it->first.first == display) {
            XFreeFont(display, it->second);
            it = cache.erase(it);
        } else {
            ++it;
        }
    }
    width_cache().clear();
}

int measure(const XFontStruct* font, std::string_view text) {
    // XTextWidth takes a non-const font though it only reads it.
    return XTextWidth(const_cast<XFontStruct*>(font), text.data(), static_cast<int>(text.size()));
}

} // namespace

XFontStruct* load_font(Display* display, std::string_view name) {
    if (name.empty()) return nullptr;
    const bool cached = !cache_disabled();
    FontKey key{display, std::string(name)};
    auto& cache = font_cache();
    if (cached) {
        const auto it = cache.find(key);
        if (it != cache.end()) return it->second;
    }
    XFontStruct* font = XLoadQueryFont(display, key.second.c_str());
    if (font && cached) {
        when_display_closes(display, forget_fonts);
        cache[std::move(key)] = font;
    }
    return font;
}

XFontStruct* load_font_with_fallbacks(Display* display, std::string_view name) {
    if (!name.empty()) {
        if (XFontStruct* font = load_font(display, name)) return font;
    }
    for (const char* fallback : {"fixed", "helvetica"}) {
        if (XFontStruct* font = load_font(display, fallback)) return font;
    }
    std::fputs("Failed to load any font (tried: ", stdout);
    if (!name.empty()) {
        std::fwrite(name.data(), 1, name.size(), stdout);
        std::fputs(", ", stdout);
    }
    std::fputs("fixed, helvetica)\n", stdout);
    std::fflush(stdout);
    return nullptr;
}

int text_width(const XFontStruct* font, std::string_view text) {
    if (!font) return 8 * static_cast<int>(text.size());
    if (cache_disabled()) return measure(font, text);
    // Key: decimal font id, one NUL byte, the text's bytes. One buffer is reused so that a hit
    // allocates nothing.
    static std::string key;
    char id[24];
    const auto end = std::to_chars(id, id + sizeof id, font->fid).ptr;
    key.assign(id, end);
    key.push_back('\0');
    key.append(text);
    auto& cache = width_cache();
    const auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    const int width = measure(font, text);
    if (cache.size() > kWidthCacheLimit) cache.clear();
    cache.emplace(key, width);
    return width;
}

int font_height(const XFontStruct* font) {
    return font ? font->ascent + font->descent : 0;
}
