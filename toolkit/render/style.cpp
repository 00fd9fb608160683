/*
 * Builds named styles and looks them up for a FontSet. add_style resolves the colours and font
 * first and appends the style only when a font was loaded. find_style hands out copies, so later
 * changes to the list do not reach them, and falls back on the index that select_style sets.
 */
#include "toolkit/render/style.hpp"

#include "toolkit/render/fonts.hpp"

#include <utility>

void FontSet::add_style(std::string_view name, RGB face, RGB pressed, RGB frame, RGB text,
                        int corner, int line_width, std::string_view font_name) {
    Style style;
    style.face_pixel = pixel_for_rgb(display, screen, face.r, face.g, face.b);
    style.pressed_pixel = pixel_for_rgb(display, screen, pressed.r, pressed.g, pressed.b);
    style.frame_pixel = pixel_for_rgb(display, screen, frame.r, frame.g, frame.b);
    style.text_pixel = pixel_for_rgb(display, screen, text.r, text.g, text.b);
    style.face_rgb = face;
    style.pressed_rgb = pressed;
    style.frame_rgb = frame;
    style.text_rgb = text;
    style.has_rgb = true;
    style.corner = corner;
    style.line_width = line_width;
    // The colours allocated above stay allocated even when the style is dropped here.
    style.font = load_font_with_fallbacks(display, font_name);
    if (!style.font) return;
    style.name = std::string(name);
    styles.push_back(std::move(style));
}

Style FontSet::find_style(std::string_view name) {
    // An empty name skips the search and means the current style.
    if (!name.empty()) {
        for (const Style& style : styles) {
            if (style.name == name) return style;
        }
    }
    if (styles.empty()) return Style{};
    // The corrected index is stored, so later lookups start from it too.
    if (current < 0 || current >= static_cast<int>(styles.size())) current = 0;
    return styles[static_cast<std::size_t>(current)];
}

void FontSet::select_style(std::string_view name) {
    // With duplicate names the earliest style wins, as in find_style.
    for (std::size_t i = 0; i < styles.size(); ++i) {
        if (styles[i].name == name) {
            current = static_cast<int>(i);
            return;
        }
    }
}
