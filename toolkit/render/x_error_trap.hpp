// Keeps the failure of a read-back request from ending the process.
//
// Xlib hands every X error to one process-wide handler, and the default one exits. The
// anti-aliased boxes (main thread) and the screenshot (ticker thread) both read pixels back from
// windows that may vanish under them, so both need the error of that request as a failed call
// instead. Swapping the handler around each request would race between the two threads; this
// installs one handler once, which takes the errors of the trapped request codes on the thread
// that set the trap and passes every other error on to the handler that was there before.
#pragma once

#include <X11/Xlib.h>

// While alive, X errors of these request codes raised on this thread are recorded in `failed`
// rather than reported. Traps nest; an inner one shadows the outer.
struct XErrorTrap {
    XErrorTrap(unsigned char first_code, unsigned char second_code = 0);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    unsigned char codes[2];
    bool failed = false;
    XErrorTrap* outer;
};
