// The window's wait for its next X event when a --watch round may fall due first: one poll on
// the connection's descriptor with the time left to the round as its timeout, so that the loop
// sleeps until either comes, serves an event at once and never spins. Another descriptor (the
// process events of a --watch) may be served on the way, which ends no wait.
#pragma once

#include <X11/Xlib.h>

// True with the next event in `event`; false once the monotonic clock reaches `deadline`
// (seconds, as monotonic_seconds of watch.hpp) with no event come. Whenever `served` (>= 0) is
// readable meanwhile, `serve` is called and the wait goes on.
bool next_event_before(Display* display, XEvent& event, double deadline, int served = -1,
                       void (*serve)(void*) = nullptr, void* context = nullptr);
