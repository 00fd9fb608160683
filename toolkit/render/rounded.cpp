/*
 * Draws rounded boxes, either as a software-made image blended over the drawable's pixels or with
 * X rectangles and arcs. fill_box and draw_face work out a radius and a gradient for
 * render_aa_box, which takes a cached mask, clips it to the visible area, reads back the pixels
 * there, blends and puts the result. When it returns false they turn to plain X requests. fill_box
 * notes its rectangle in last_fill, and outline_box has to follow directly, with the same
 * rectangle, to learn that the image already holds the outline.
 */
#include "toolkit/render/rounded.hpp"

#include "toolkit/render/fonts.hpp"
#include "toolkit/render/paint_area.hpp"
#include "toolkit/render/shape_mask.hpp"
#include "toolkit/render/x_error_trap.hpp"

#include <X11/Xproto.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// Index: the rounded look's parameters and rules; the anti-aliased box; the plain X drawing;
// the four primitives.

RoundedStyle& rounded_style() {
    static RoundedStyle style;
    return style;
}

LastFill& last_fill() {
    static LastFill memo;
    return memo;
}

bool rounded_active() {
    if (!rounded_style().enabled) return false;
    const char* value = std::getenv("FERNKIT_ROUNDED");
    return !value || (std::strcmp(value, "0") != 0 && std::strcmp(value, "off") != 0);
}

// The base is raised to min_radius, capped at 40, scaled by box size and limited to half the
// shorter side. With the default style and min_radius 14, a 200 x 40 box gets 16 * 0.5 = 8, and a
// 300 x 40 box gets 16 * 1.1 = 17.6, rounded to 18. Negative sizes end up as 0.
int corner_radius(int width, int height, int min_radius) {
    const RoundedStyle& rs = rounded_style();
    const int base = std::min(std::max(rs.radius_base, min_radius), 40);
    const double factor =
        height >= 90 || width >= 300 ? rs.radius_scale_large : rs.radius_scale_small;
    const int r = static_cast<int>(std::lround(base * factor));
    return std::max(std::min(r, std::min(width, height) / 2), 0);
}

// The large-box scale plays no part: with the default style and font height 14, a 300 x 40 face
// keeps radius 8 where corner_radius gives 18.
int button_face_radius(int width, int height, int font_height) {
    const RoundedStyle& rs = rounded_style();
    const int base = std::min(std::max(rs.radius_base, font_height), 40);
    const int r = static_cast<int>(std::lround(base * rs.radius_scale_small));
    return std::max(std::min(r, std::min(width, height) / 2), 0);
}

// Moves each channel part of the way to white for the top and to black for the bottom. With the
// default factors, 100 becomes 155 * 0.07 + 100 = 110.85, so 111, and 100 - 5 = 95.
FaceGradient face_gradient(RGB c) {
    const RoundedStyle& rs = rounded_style();
    auto lighten = [&](int v) { return static_cast<int>(std::lround((255 - v) * rs.lighten + v)); };
    auto darken = [&](int v) { return static_cast<int>(std::lround(-v * rs.darken + v)); };
    return {{lighten(c.r), lighten(c.g), lighten(c.b)}, {darken(c.r), darken(c.g), darken(c.b)}};
}

// ---- the anti-aliased box ----

namespace {

struct ImageDeleter {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

// XGetGeometry waits for its reply, so an error arrives while the trap is still in place and turns
// into a false return, with width and height unchanged.
bool drawable_size(Display* display, Drawable drawable, int& width, int& height) {
    Window root;
    int x, y;
    unsigned w, h, border, depth;
    XErrorTrap trap(X_GetGeometry);
    if (!XGetGeometry(display, drawable, &root, &x, &y, &w, &h, &border, &depth)) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

// Null means the read failed, and render_aa_box then uses the opaque image. XGetImage gives
// BadMatch for a window that is not viewable or a rectangle reaching outside the drawable, which
// is why the caller clips first.
ImagePtr read_back(Display* display, Drawable drawable, int x, int y, int width, int height) {
    XErrorTrap trap(X_GetImage);
    return ImagePtr(XGetImage(display, drawable, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap));
}

// A part of width x height 0x00RRGGBB words: the rectangle that starts at its word (from_x,
// from_y) and is part_width x part_height big.
struct WordPart {
    std::uint32_t* words;
    int width, height;
    int from_x = 0, from_y = 0;
    int part_width = width, part_height = height;
};

// Puts the part at (x, y); the words stay the caller's.
bool put_words(Display* display, Drawable drawable, GC gc, const WordPart& part, int x, int y) {
    const int screen = DefaultScreen(display);
    ImagePtr image(XCreateImage(display, DefaultVisual(display, screen),
                                static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, 0,
                                reinterpret_cast<char*>(part.words),
                                static_cast<unsigned>(part.width),
                                static_cast<unsigned>(part.height), 32, 0));
    if (!image) return false;
    image->byte_order = LSBFirst;
    XPutImage(display, drawable, gc, image.get(), part.from_x, part.from_y, x, y,
              static_cast<unsigned>(part.part_width), static_cast<unsigned>(part.part_height));
    // XDestroyImage frees the data along with the image, but these words belong to the caller's
    // vector, so the pointer is cleared first.
    image->data = nullptr;
    return true;
}

// x / 255 for every x up to 255 * 255 + 255 * 255, without a division.
constexpr std::uint32_t div255(std::uint32_t x) {
    // For 65025 this is (65025 + 1 + 254) >> 8 = 255; for 254 it is 255 >> 8 = 0, so fractions are
    // dropped.
    return (x + 1 + (x >> 8)) >> 8;
}

// The mask colour is not premultiplied, so it is weighted by its alpha here. For 0x80FF0000 over
// 0x000000FF, a is 128 and na is 127, which gives red 128 and blue 127: 0x80007F. An alpha of 0
// keeps the pixel but clears its top byte.
std::uint32_t blend(std::uint32_t m, std::uint32_t p) {
    const std::uint32_t a = m >> 24;
    if (a == 0) return p & 0xFFFFFFu;
    const std::uint32_t na = 255 - a;
    const std::uint32_t r = div255(((m >> 16) & 0xFF) * a + ((p >> 16) & 0xFF) * na);
    const std::uint32_t g = div255(((m >> 8) & 0xFF) * a + ((p >> 8) & 0xFF) * na);
    const std::uint32_t b = div255((m & 0xFF) * a + (p & 0xFF) * na);
    return r << 16 | g << 8 | b;
}

// Direct rows skip the XGetPixel call for each pixel, and memcpy makes no assumption about the
// alignment of the image bytes. row already points at line j.
std::uint32_t window_pixel(XImage* image, const unsigned char* row, bool direct, int i, int j) {
    if (!direct) return static_cast<std::uint32_t>(XGetPixel(image, i, j));
    std::uint32_t p;
    std::memcpy(&p, row + std::size_t(i) * 4, 4);
    return p;
}

// Blends the mask rows over the read-back image into out, row-major, width words per row.
// Runs of opaque mask words (the box's interior) are copied without touching the image.
void blend_rows(const ShapeMask& mask, int mask_x, int mask_y, XImage* image, int width, int height,
                std::uint32_t* out) {
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    for (int j = 0; j < height; ++j, out += width) {
        const std::uint32_t* m =
            mask.pixels.data() + std::size_t(j + mask_y) * std::size_t(mask.image_width) + mask_x;
        const auto* row = reinterpret_cast<const unsigned char*>(image->data) +
                          std::size_t(j) * std::size_t(image->bytes_per_line);
        int i = 0;
        while (i < width) {
            if (m[i] >> 24 == 255) {
                int end = i + 1;
                while (end < width && m[end] >> 24 == 255) ++end;
                for (; i < end; ++i) out[i] = m[i] & 0xFFFFFFu;
                continue;
            }
            out[i] = blend(m[i], window_pixel(image, row, direct, i, j));
            ++i;
        }
    }
}

// One output buffer reused across boxes: a repaint puts many, and most are of similar size.
std::vector<std::uint32_t>& output_buffer(std::size_t words) {
    // The buffer never shrinks and keeps the previous box's words. A later call may move its
    // storage, so finish with the contents before asking again.
    static std::vector<std::uint32_t> buffer;
    if (buffer.size() < words) buffer.resize(words);
    return buffer;
}

} // namespace

// Each false return comes before anything has been sent to the drawable, so the caller can draw
// the box from scratch.
bool render_aa_box(Display* display, Drawable drawable, GC gc, int x1, int y1, int x2, int y2,
                   int radius, RGB top, RGB bottom, RGB frame, double shadow_strength) {
    const int w = x2 - x1, h = y2 - y1;
    if (w <= 2 || h <= 2) return false;
    const int screen = DefaultScreen(display);
    if (DefaultVisual(display, screen)->c_class != TrueColor || DefaultDepth(display, screen) < 24)
        return false;
    const RoundedStyle& rs = rounded_style();
    ShapeKey key;
    key.width = w;
    key.height = h;
    key.radius = std::min(radius, std::min(w, h) / 2);
    key.border_width = rs.aa_border_width;
    key.shadow_offset = rs.shadow_offset;
    key.shadow_blur = rs.shadow_blur;
    key.shadow_alpha = shadow_strength * rs.shadow_opacity;
    key.top = top;
    key.bottom = bottom;
    key.frame = frame;
    key.backdrop = rs.backdrop;
    // The reference lasts until the next cache insertion, so request no other mask while this one
    // is in use. The opaque fallback below bypasses the cache.
    const ShapeMask& mask = cached_box_mask(key);

    // The drawable's extent, cut down to the paint limit while a partial repaint runs.
    int left = 0, upper = 0, right = 0, lower = 0;
    if (noted_size(drawable, right, lower)) {
        const PaintArea& area = paint_area();
        if (area.limited) {
            left = std::max(left, area.x1);
            upper = std::max(upper, area.y1);
            right = std::min(right, area.x2);
            lower = std::min(lower, area.y2);
        }
    } else if (!drawable_size(display, drawable, right, lower)) {
        return false;
    }
    // Drawable position of the mask's first pixel. With the default shadow the margin is 6 + 16 +
    // 2 = 24, so a 100 x 40 box at (10, 10) has a 148 x 88 image at (-14, -14). Clipping to the
    // drawable then makes the visible part start at mask pixel (14, 14).
    const int ox = x1 - mask.margin, oy = y1 - mask.margin;
    left = std::max(ox, left);
    upper = std::max(oy, upper);
    right = std::min(right, ox + mask.image_width);
    lower = std::min(lower, oy + mask.image_height);
    // Nothing visible is left; returning true keeps the caller from drawing the box the plain way.
    if (left >= right || upper >= lower) return true;
    const int vw = right - left, vh = lower - upper;

    if (ImagePtr image = read_back(display, drawable, left, upper, vw, vh)) {
        std::vector<std::uint32_t>& out = output_buffer(std::size_t(vw) * std::size_t(vh));
        blend_rows(mask, left - ox, upper - oy, image.get(), vw, vh, out.data());
        image.reset();
        return put_words(display, drawable, gc, {out.data(), vw, vh}, left, upper);
    }
    // With no pixels to blend over, the box is laid on the backdrop colour. Size and margin follow
    // from the same key as the mask's, so the same offsets select the visible part.
    BoxImage opaque = rasterise_box_opaque(key);
    return put_words(display, drawable, gc,
                     {opaque.pixels.data(), opaque.image_width, opaque.image_height, left - ox,
                      upper - oy, vw, vh},
                     left, upper);
}

// ---- the plain X drawing ----

namespace {

constexpr int kQuarter = 90 * 64; // X arc angles are in 1/64 degree

// Two overlapping rectangles leave the corner squares open for four quarter discs. A 100 x 40 box
// with corner 8 takes 84 x 40 and 100 x 24 rectangles. If twice the corner reaches the shorter
// side, a single square-cornered rectangle is drawn.
void fill_plain(Display* display, Drawable drawable, GC gc, const Style& style, int x1, int y1,
                int x2, int y2) {
    const int w = x2 - x1, h = y2 - y1, m = std::min(w, h);
    XSetForeground(display, gc, style.face_pixel);
    const int c = style.corner;
    if (c > 0 && 2 * c < m) {
        const unsigned d = static_cast<unsigned>(2 * c);
        XFillRectangle(display, drawable, gc, x1 + c, y1, static_cast<unsigned>(w - 2 * c),
                       static_cast<unsigned>(h));
        XFillRectangle(display, drawable, gc, x1, y1 + c, static_cast<unsigned>(w),
                       static_cast<unsigned>(h - 2 * c));
        XFillArc(display, drawable, gc, x1, y1, d, d, kQuarter, kQuarter);
        XFillArc(display, drawable, gc, x2 - 2 * c, y1, d, d, 0, kQuarter);
        XFillArc(display, drawable, gc, x2 - 2 * c, y2 - 2 * c, d, d, 3 * kQuarter, kQuarter);
        XFillArc(display, drawable, gc, x1, y2 - 2 * c, d, d, 2 * kQuarter, kQuarter);
        return;
    }
    XFillRectangle(display, drawable, gc, x1, y1, static_cast<unsigned>(w),
                   static_cast<unsigned>(h));
}

} // namespace

// The memo is written on every way out, even when a negative size draws nothing, so outline_box
// does not act on an older fill.
void fill_box(Display* display, Drawable drawable, GC gc, const Style& style, int x1, int y1,
              int x2, int y2) {
    const int w = x2 - x1, h = y2 - y1;
    LastFill& memo = last_fill();
    if (rounded_active() && style.has_rgb) {
        const FaceGradient face = face_gradient(style.face_rgb);
        const int radius = corner_radius(w, h, font_height(style.font));
        if (render_aa_box(display, drawable, gc, x1, y1, x2, y2, radius, face.top, face.bottom,
                          style.frame_rgb, 0.5)) {
            memo = {x1, y1, x2, y2, true};
            return;
        }
    }
    memo = {x1, y1, x2, y2, false};
    // X takes sizes as unsigned 16-bit values; a negative one would fill a huge area.
    if (w < 0 || h < 0) return;
    fill_plain(display, drawable, gc, style, x1, y1, x2, y2);
}

void outline_box(Display* display, Drawable drawable, GC gc, const Style& style, int x1, int y1,
                 int x2, int y2) {
    LastFill& memo = last_fill();
    const bool drawn_by_fill =
        memo.anti_aliased && memo.x1 == x1 && memo.y1 == y1 && memo.x2 == x2 && memo.y2 == y2;
    // The flag serves one outline call, matching or not, so a second outline of the same box is
    // really drawn.
    memo.anti_aliased = false;
    if (drawn_by_fill && (style.line_width == 0 || style.line_width == 1)) return;
    const int w = x2 - x1, h = y2 - y1;
    if (w < 0 || h < 0) return;

    XSetForeground(display, gc, style.frame_pixel);
    XGCValues values{};
    values.line_width = style.line_width;
    XChangeGC(display, gc, GCLineWidth, &values);
    const int c = style.corner;
    if (c <= 0) {
        XDrawRectangle(display, drawable, gc, x1, y1, static_cast<unsigned>(w),
                       static_cast<unsigned>(h));
        return;
    }
    const unsigned d = static_cast<unsigned>(2 * c);
    XDrawLine(display, drawable, gc, x1 + c, y1, x2 - c, y1);
    XDrawLine(display, drawable, gc, x2, y1 + c, x2, y2 - c);
    XDrawLine(display, drawable, gc, x1, y1 + c, x1, y2 - c);
    XDrawLine(display, drawable, gc, x1 + c, y2, x2 - c, y2);
    XDrawArc(display, drawable, gc, x1, y1, d, d, kQuarter, kQuarter);
    XDrawArc(display, drawable, gc, x2 - 2 * c, y1, d, d, 0, kQuarter);
    XDrawArc(display, drawable, gc, x2 - 2 * c, y2 - 2 * c, d, d, 3 * kQuarter, kQuarter);
    XDrawArc(display, drawable, gc, x1, y2 - 2 * c, d, d, 2 * kQuarter, kQuarter);
}

namespace {

// A raised face at full shadow strength with the given corner radius, or the plain fill and
// outline when the anti-aliased path cannot draw it.
void draw_face(Display* display, Drawable drawable, GC gc, const Style& style, int x1, int y1,
               int x2, int y2, int radius) {
    if (rounded_active() && style.has_rgb) {
        const FaceGradient face = face_gradient(style.face_rgb);
        if (render_aa_box(display, drawable, gc, x1, y1, x2, y2, radius, face.top, face.bottom,
                          style.frame_rgb, 1.0))
            return;
    }
    // fill_box makes its own anti-aliased attempt, with corner_radius and half the shadow
    // strength, before drawing plainly. outline_box comes straight after, while the memo still
    // describes this box.
    fill_box(display, drawable, gc, style, x1, y1, x2, y2);
    outline_box(display, drawable, gc, style, x1, y1, x2, y2);
}

} // namespace

void draw_raised_box(Display* display, Drawable drawable, GC gc, const Style& style, int x1, int y1,
                     int x2, int y2) {
    draw_face(display, drawable, gc, style, x1, y1, x2, y2,
              corner_radius(x2 - x1, y2 - y1, font_height(style.font)));
}

// The radius given here counts for draw_face's own attempt; its fallback through fill_box works
// out another one.
void draw_button_face(Display* display, Drawable drawable, GC gc, const Style& style, int x1,
                      int y1, int x2, int y2) {
    draw_face(display, drawable, gc, style, x1, y1, x2, y2,
              button_face_radius(x2 - x1, y2 - y1, font_height(style.font)));
}
