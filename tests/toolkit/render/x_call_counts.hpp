// Counts of the X requests the caches exist to save. Test binaries that link x_call_counts.cpp
// replace XAllocColor, XLoadQueryFont and XTextWidth with counting versions that forward to
// libX11's own.
#pragma once

#include <X11/Xlib.h>

namespace xcount {

struct Counts {
    int alloc_color = 0;
    int load_query_font = 0;
    int text_width = 0;
};

Counts& counts();

// The colour handed to the latest XAllocColor, before the server filled it in.
XColor& last_alloc_request();

} // namespace xcount
