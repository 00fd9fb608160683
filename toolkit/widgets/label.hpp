// Label: read-only text with alignment, optional word wrap at spaces, removal of "&" mnemonic
// markers and an optional single-line selection highlight.
//
// A label paints no background and no frame and takes no input; every draw re-runs the layout
// from text and the flags. layout_lines and strip_mnemonics need no X server.
#pragma once

#include "toolkit/render/pixel_cache.hpp"
#include "toolkit/render/style.hpp"
#include "toolkit/widgets/widget.hpp"

#include <string>
#include <string_view>
#include <vector>

struct Label : Widget {
    double x_align = 0.0; // 0 left, 0.5 centre, 1 right, within the inset width
    double y_align = 0.5; // placement of the block of lines in the height
    bool wrap = false;
    bool selectable = false;
    bool mnemonics = true;
    int sel_start = -1; // byte offsets into text; the selection is empty unless
    int sel_end = -1;   // 0 <= sel_start < sel_end (sel_end exclusive)
    RGB disabled_rgb;   // the theme's muted colour, else 140, 140, 140
    RGB selection_rgb{160, 190, 230};

    // class_name "GtkLabel", text "Label"; reads current_theme once.
    Label(Display* display, int screen, Window window, GC gc, FontSet* fonts, int x, int y,
          int width, int height);

    // Replaces text and clears the selection. Draw paints no background: clear the rectangle
    // first when the new text may be shorter.
    void set_text(std::string new_text);

    // The lines draw will paint: mnemonic markers removed (when set), then wrapped at spaces to
    // the inset width (when set). Always at least one line.
    std::vector<std::string> layout_lines(const Style& style) const;

    void draw();
};

// "&&" becomes "&", "&" before another byte is dropped, a trailing "&" is dropped.
std::string strip_mnemonics(std::string_view text);
