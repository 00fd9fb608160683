// Colours and the pixel cache.
//
// The toolkit speaks of colours as 8-bit red, green and blue; X draws with pixel values of a
// screen's default colormap. This module turns one into the other and asks the server at most
// once per colour. It also owns FERNKIT_NO_CACHE, the one switch shared with the font and
// text-width caches of fonts.hpp.
#pragma once

#include <X11/Xlib.h>

struct RGB {
    int r = 0;
    int g = 0;
    int b = 0;
    friend bool operator==(const RGB&, const RGB&) = default;
};

// True when FERNKIT_NO_CACHE is exactly "1" or "on"; read once, on first use.
bool cache_disabled();

// The pixel for the colour on that screen; the screen's black pixel when allocation fails.
unsigned long pixel_for_rgb(Display* display, int screen, int r, int g, int b);
