/*
 * Turns pointer and key events into one activation and paints the button with a caption that is
 * cut to fit. A press arms the button through `pressed`, and the matching release disarms it and
 * calls activate() if the pointer is still inside; a key goes to activate() directly but needs the
 * focus that a press gives. The handlers change state without painting, so the caller has to call
 * draw() to show the new look. The caption passes from fit_text to caption_x, both of which work
 * from the same inset.
 */
#include "toolkit/widgets/button.hpp"

#include "toolkit/render/fonts.hpp"
#include "toolkit/render/rounded.hpp"

#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

// X takes rectangle sizes as unsigned; a negative one would draw a huge frame.
unsigned side(int length) {
    return static_cast<unsigned>(std::max(length, 0));
}

// Rounds toward minus infinity where plain division rounds toward zero: 3 gives 1, and -3 gives
// -((3 + 1) / 2) = -2, not -1.
int floor_half(int v) {
    return v >= 0 ? v / 2 : -((-v + 1) / 2);
}

} // namespace

Button::Button(Display* display_, int screen_, Window window_, GC gc_, FontSet* fonts_, int x,
               int y, int width, int height)
    : Widget(display_, screen_, window_, gc_, fonts_, x, y, width, height, "GtkButton", "Button") {}

bool Button::handle_press(int x, int y, unsigned int button) {
    if (!visible || !hit_test(*this, x, y)) return false;
    if (!enabled || button != 1) return false;
    focused = true;
    pressed = true;
    return true;
}

bool Button::handle_release(int x, int y, unsigned int button) {
    if (!pressed || button != 1) return false;
    pressed = false;
    // The press has ended by now, so a release outside the button is still consumed but activates
    // nothing.
    if (!visible || !hit_test(*this, x, y)) return true;
    activate();
    return true;
}

bool Button::handle_key(KeySym keysym) {
    if (!focused || !enabled || (keysym != XK_Return && keysym != XK_space)) return false;
    activate();
    return true;
}

void Button::activate() {
    // Recorded before `action` runs, so the callback can already read last_command.
    if (command_id != 0) {
        clicked = true;
        last_command = command_id;
    }
    if (action) action();
}

void Button::draw() {
    if (!visible) return;
    Style style = widget_text_style(*this, disabled_rgb);
    if (pressed) {
        // `style` is a local copy, so the exchange lasts for this draw; the RGB form follows the
        // pixel so that both name the same face colour.
        std::swap(style.face_pixel, style.pressed_pixel);
        style.face_rgb = style.pressed_rgb;
    }
    draw_button_face(display, window, gc, style, x1, y1, x2, y2);
    const int w = x2 - x1;
    const int h = y2 - y1;
    if (inner_frame) {
        XSetForeground(display, gc, style.frame_pixel);
        XDrawRectangle(display, window, gc, x1 + 1, y1 + 1, side(w - 2), side(h - 2));
    }
    draw_caption(display, window, gc, style, x1, y1, x2, y2, text);
    if (focused) {
        XSetForeground(display, gc, style.frame_pixel);
        XDrawRectangle(display, window, gc, x1 + 3, y1 + 3, side(w - 6), side(h - 6));
    }
    XFlush(display);
}

int button_reach(const Button& button) {
    const int outline = widget_style(button).line_width / 2 + 1;
    if (!rounded_active()) return outline;
    // The anti-aliased face may fall back to the plain outline.
    const RoundedStyle& look = rounded_style();
    // The offset may point either way, hence its absolute value: offset -2 and blur 4 reach 2 + 4
    // + 2 = 8 pixels.
    return std::max(outline, std::abs(look.shadow_offset) + std::max(look.shadow_blur, 0) + 2);
}

int caption_x(int x1, int x2, int p, int tw) {
    const int w = x2 - x1;
    int x = x1 + p;
    // For x1 = 0, x2 = 100 and p = 6, a width of 40 gives half = 30 and x = 30; a width of 90
    // gives half = 5, below the inset, so x = 6.
    if (w - tw >= 0) {
        const int half = (w - tw) / 2;
        x = half < p ? x1 + p : x1 + half;
    }
    const int r = x2 - p - tw;
    if (r >= x1 + p) x = std::min(x, r);
    return x;
}

void draw_caption(Display* display, Window window, GC gc, const Style& style, int x1, int y1,
                  int x2, int y2, std::string_view text) {
    if (!style.font || text.empty()) return;
    const int p = text_inset(style);
    const std::string shown = fit_text(style, text, (x2 - x1) - 2 * p);
    if (shown.empty()) return;
    XSetFont(display, gc, style.font->fid);
    XSetForeground(display, gc, style.text_pixel);
    const int x = caption_x(x1, x2, p, text_width(style.font, shown));
    // Centres the box of ascent plus descent and yields its baseline: height 24, ascent 11 and
    // descent 3 give 32 / 2 = 16, which leaves 5 pixels above and below.
    const int y = y1 + floor_half(y2 - y1 + style.font->ascent - style.font->descent);
    XDrawString(display, window, gc, x, y, shown.data(), static_cast<int>(shown.size()));
}

std::string fit_text(const Style& style, std::string_view text, int max_width) {
    if (max_width <= 0) return {};
    if (text_width(style.font, text) <= max_width) return std::string(text);
    const int dots = text_width(style.font, "...");
    std::string rest(text);
    if (max_width < dots) {
        while (!rest.empty() && text_width(style.font, rest) > max_width) rest.pop_back();
        return rest;
    }
    // Drops one byte a round and measures again. At 6 pixels a byte, "Settings" in 40 pixels ends
    // as "Set..." (36), since "Sett..." takes 42. An emptied `rest` can return the dots unmeasured
    // because they were found to fit above.
    for (;;) {
        if (rest.empty()) return "...";
        std::string candidate = rest + "...";
        if (text_width(style.font, candidate) <= max_width) return candidate;
        rest.pop_back();
    }
}
