/*
 * Lays text out into lines and paints them inside the label's inset. draw() asks layout_lines for
 * the lines, which strips the markers first and wraps afterwards, so that a marker takes no width
 * when lines are measured. Wrapping cuts the text at spaces and refills lines greedily. Nothing is
 * cached between draws, so a change to the text or the flags shows at the next draw().
 */
#include "toolkit/widgets/label.hpp"

#include "toolkit/harness/themes.hpp"
#include "toolkit/render/fonts.hpp"

#include <algorithm>
#include <utility>

namespace {

// Pieces between space bytes; consecutive spaces give empty pieces, a trailing space an empty
// last piece.
std::vector<std::string> split_at_spaces(const std::string& text) {
    // "a  b " gives "a", "", "b", "". The empty pieces let wrap_pieces restore repeated spaces
    // when it joins pieces with one space each.
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t space = text.find(' ', start);
        if (space == std::string::npos) break;
        pieces.push_back(text.substr(start, space - start));
        start = space + 1;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

std::vector<std::string> wrap_pieces(const std::vector<std::string>& pieces,
                                     const XFontStruct* font, int available) {
    std::vector<std::string> lines;
    std::string current;
    for (const std::string& piece : pieces) {
        // The first piece of a line is taken unmeasured, so a word wider than `available` gets a
        // line to itself instead of being cut. An empty `current` is simply replaced, which drops
        // spaces at the start of a line.
        if (current.empty()) {
            current = piece;
            continue;
        }
        std::string candidate = current + ' ' + piece;
        if (text_width(font, candidate) <= available) {
            current = std::move(candidate);
        } else {
            lines.push_back(std::move(current));
            current = piece;
        }
    }
    // Pushed even when empty, so an empty text still yields one line.
    lines.push_back(std::move(current));
    return lines;
}

} // namespace

std::string strip_mnemonics(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Pairs are taken from the left: "&&&x" reads as "&&" then "&x" and gives "&x".
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        if (i + 1 >= text.size()) break;
        // "&&" keeps one "&"; "&x" keeps the x. Either way the next byte stays.
        out += text[++i];
    }
    return out;
}

Label::Label(Display* display_, int screen_, Window window_, GC gc_, FontSet* fonts_, int x, int y,
             int width, int height)
    : Widget(display_, screen_, window_, gc_, fonts_, x, y, width, height, "GtkLabel", "Label"),
      disabled_rgb(theme_rgb_or(current_theme, theme_slot::muted, {140, 140, 140})) {}

void Label::set_text(std::string new_text) {
    text = std::move(new_text);
    // The old offsets index the replaced text and could mark unrelated bytes in the new one.
    sel_start = -1;
    sel_end = -1;
}

std::vector<std::string> Label::layout_lines(const Style& style) const {
    std::string shown = mnemonics ? strip_mnemonics(text) : text;
    if (!wrap) return {std::move(shown)};
    // draw() places the lines with this same inset; the two must agree, or wrapped lines would
    // overrun the right margin.
    const int available = (x2 - x1) - 2 * text_inset(style);
    return wrap_pieces(split_at_spaces(shown), style.font, available);
}

void Label::draw() {
    if (!visible) return;
    const Style style = widget_text_style(*this, disabled_rgb);
    const std::vector<std::string> lines = layout_lines(style);
    const int lh = style.font ? style.font->ascent + style.font->descent + 2 : 14;
    const int count = static_cast<int>(lines.size());
    const int t0 = y1 + static_cast<int>(static_cast<double>((y2 - y1) - lh * count) * y_align);
    const int p = text_inset(style);
    const int w = x2 - x1;
    // The offsets count bytes of the whole text and not of a wrapped line, so a highlight needs a
    // layout of exactly one line.
    const bool show_selection =
        selectable && sel_start >= 0 && sel_start < sel_end && lines.size() == 1;

    for (int i = 0; i < count; ++i) {
        const int lt = t0 + i * lh;
        // A line that would cross the bottom edge is left out whole, and those after it lie lower
        // still, so the loop can stop.
        if (lt + lh > y2) break;
        const std::string& line = lines[static_cast<std::size_t>(i)];
        const int tw = text_width(style.font, line);
        // With w = 100, p = 4 and tw = 52, 40 pixels are free and an x_align of 0.5 adds 20. A
        // line wider than the inset width makes the free space negative; max then keeps its start
        // at the left inset.
        const int x = std::max(
            x1 + p + static_cast<int>(static_cast<double>(w - 2 * p - tw) * x_align), x1 + p);

        if (show_selection) {
            // Offsets index the stored text, markers included. A start past the end selects
            // nothing rather than reading beyond the text.
            const std::size_t start = std::min(static_cast<std::size_t>(sel_start), text.size());
            const std::string_view all(text);
            const std::string_view prefix = all.substr(0, start);
            const std::string_view part =
                all.substr(start, static_cast<std::size_t>(sel_end - sel_start));
            // substr cuts the length at the end of the text, so a sel_end beyond it selects up to
            // the last byte.
            const int part_width = text_width(style.font, part);
            if (part_width > 0 && lh > 2) {
                XSetForeground(display, gc, widget_pixel(*this, selection_rgb));
                XFillRectangle(display, window, gc, x + text_width(style.font, prefix), lt + 1,
                               static_cast<unsigned>(part_width), static_cast<unsigned>(lh - 2));
            }
        }

        // Painted after the highlight, which would otherwise cover the glyphs. XDrawString takes
        // the baseline, hence the added ascent.
        if (style.font && !line.empty()) {
            XSetFont(display, gc, style.font->fid);
            XSetForeground(display, gc, style.text_pixel);
            XDrawString(display, window, gc, x, lt + style.font->ascent, line.data(),
                        static_cast<int>(line.size()));
        }
    }
    XFlush(display);
}
