// What a closing connection takes with it.
//
// The render caches are keyed by the Display pointer, and Xlib hands a closed connection's
// address to the next XOpenDisplay as often as not: a font id or a colormap cell of the old
// connection would then be handed out on the new one, where it names nothing (BadFont) or
// something else. A cache registers here to forget a connection's entries as XCloseDisplay runs.
#pragma once

#include <X11/Xlib.h>

// Runs `forget(display)` when `display` is closed, while it is still open; once per pair, however
// often it is asked.
void when_display_closes(Display* display, void (*forget)(Display*));
