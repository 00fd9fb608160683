/*
 * Gives widgets their shared geometry and colour rules. Positions are tested against the bounds
 * first and the rounded corners second. Styles are handed out by value, so recolouring a disabled
 * widget's text leaves the font set's style alone. Colours go through widget_pixel.
 */
#include "toolkit/widgets/widget.hpp"

#include "toolkit/render/fonts.hpp"
#include "toolkit/render/rounded.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

Widget::Widget(Display* display_, int screen_, Window window_, GC gc_, FontSet* fonts_, int x,
               int y, int width, int height, std::string class_name_, std::string text_)
    : display(display_), screen(screen_), window(window_), gc(gc_), fonts(fonts_), x1(x), y1(y),
      x2(x + width), y2(y + height), class_name(std::move(class_name_)), text(std::move(text_)) {}

bool hit_test(const Widget& widget, int x, int y) {
    if (x < widget.x1 || x > widget.x2 || y < widget.y1 || y > widget.y2) return false;
    const int r = corner_radius(widget.x2 - widget.x1, widget.y2 - widget.y1, 0);
    if (!rounded_active() || r <= 0) return true;
    // Clamping finds the nearest point of the rectangle inset by r, so only corner positions are
    // offset on both axes. With r 8 and the corner at 0,0, position 1,1 gives 49 + 49 = 98 > 64, a
    // miss. std::clamp needs r to be at most half of each side.
    const int cx = std::clamp(x, widget.x1 + r, widget.x2 - r);
    const int cy = std::clamp(y, widget.y1 + r, widget.y2 - r);
    const long dx = x - cx;
    const long dy = y - cy;
    return dx * dx + dy * dy <= static_cast<long>(r) * r;
}

int text_inset(const Style& style) {
    if (!rounded_active()) return 2;
    const RoundedStyle& rs = rounded_style();
    const int d = std::min(std::max(rs.radius_base, font_height(style.font)), 40);
    return std::max(static_cast<int>(std::lround(d * rs.text_pad_factor)), 2);
}

Style widget_style(const Widget& widget) {
    if (!widget.fonts) return Style{};
    return widget.fonts->find_style(widget.style_name);
}

Style widget_text_style(const Widget& widget, RGB disabled_rgb) {
    Style style = widget_style(widget);
    if (!widget.enabled) {
        style.text_pixel = widget_pixel(widget, disabled_rgb);
        style.text_rgb = disabled_rgb;
        style.has_rgb = true;
    }
    return style;
}

unsigned long widget_pixel(const Widget& widget, RGB color) {
    // Without a font set, the widget's own display and screen serve instead.
    Display* display = widget.fonts ? widget.fonts->display : widget.display;
    const int screen = widget.fonts ? widget.fonts->screen : widget.screen;
    return pixel_for_rgb(display, screen, color.r, color.g, color.b);
}
