// Button: a push button drawn with the rendering layer's button face, a centred caption shortened
// with "...", a pressed look while pointer button 1 is held and a focus frame once clicked.
//
// A release over the button after an accepted press, or Return or space while focused,
// activates it: clicked and last_command record a non-zero command_id, then action runs inside
// the handler. No hover, no timers. fit_text and caption_x need no X server.
#pragma once

#include "toolkit/render/pixel_cache.hpp"
#include "toolkit/render/style.hpp"
#include "toolkit/widgets/widget.hpp"

#include <X11/Xlib.h>

#include <functional>
#include <string>
#include <string_view>

struct Button : Widget {
    bool pressed = false; // a press was accepted and its release is awaited
    bool inner_frame = false;
    int command_id = 0; // 0: none
    RGB disabled_rgb{140, 140, 140};
    std::function<void()> action; // may be empty
    bool clicked = false;         // set and last_command copied on activation, never reset
    int last_command = 0;

    // class_name "GtkButton", text "Button".
    Button(Display* display, int screen, Window window, GC gc, FontSet* fonts, int x, int y,
           int width, int height);

    // True when the event was consumed; false changed nothing.
    bool handle_press(int x, int y, unsigned int button);
    bool handle_release(int x, int y, unsigned int button);
    bool handle_key(KeySym keysym);

    void activate();
    void draw();
};

// How far past its edges a button's drawing may reach: its outline's lines fall on x2 and y2 and
// spread by half their width each way, and the rounded look's shadow lies all around it. A
// button that is hidden is gone from the screen once this much around it is cleared.
int button_reach(const Button& button);

// Draws text centred in the rectangle, shortened by fit_text to the inset width; nothing without
// a font or when nothing fits.
void draw_caption(Display* display, Window window, GC gc, const Style& style, int x1, int y1,
                  int x2, int y2, std::string_view text);

// The text when it fits max_width, else its longest prefix that fits followed by "...", else
// (when "..." alone is too wide) its longest prefix that fits without dots; "" when max_width <= 0.
std::string fit_text(const Style& style, std::string_view text, int max_width);

// Left edge of a caption of width tw in x1..x2 with inset p: centred, kept at least at x1 + p
// and, when there is room, no further right than x2 - p - tw.
int caption_x(int x1, int x2, int p, int tw);
