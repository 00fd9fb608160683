// Index: converting an image read back; reading the window back; the capture.
#include "toolkit/harness/screenshot.hpp"

#include "toolkit/harness/png.hpp"
#include "toolkit/render/render_mode.hpp"
#include "toolkit/render/x_error_trap.hpp"

#include <X11/Xproto.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct ImageDeleter {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

constexpr int kAttempts = 3;
constexpr useconds_t kSettlePause = 300 * 1000;

// One channel of a TrueColor pixel as 0..255. With the 8-bit masks of a 24- or 32-bit visual
// this is the plain byte; narrower channels (5 or 6 bits at depth 16) are scaled up so that
// their full value stays full.
unsigned char channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long max = mask >> shift;
    const unsigned long value = (pixel & mask) >> shift;
    return static_cast<unsigned char>((value * 255 + max / 2) / max);
}

struct ChannelMasks {
    unsigned long red, green, blue;
};

// The image's masks where it has them; otherwise the layout of a 24-bit TrueColor pixel.
ChannelMasks channel_masks(const XImage* image) {
    if (image->red_mask && image->green_mask && image->blue_mask)
        return {image->red_mask, image->green_mask, image->blue_mask};
    return {0xFF0000, 0x00FF00, 0x0000FF};
}

// 32 bits per pixel, least significant byte first, 8-bit channels in the 24-bit layout: each
// pixel is the bytes blue, green, red, unused.
bool plain_32bit_layout(const XImage* image) {
    const ChannelMasks m = channel_masks(image);
    return image->format == ZPixmap && image->bits_per_pixel == 32 &&
           image->byte_order == LSBFirst && image->xoffset == 0 && m.red == 0xFF0000 &&
           m.green == 0x00FF00 && m.blue == 0x0000FF;
}

void plain_32bit_to_rgb(const XImage* image, unsigned char* rgb) {
    for (int y = 0; y < image->height; ++y) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(image->data) +
                                 std::size_t(y) * image->bytes_per_line;
        for (int x = 0; x < image->width; ++x, p += 4, rgb += 3) {
            rgb[0] = p[2];
            rgb[1] = p[1];
            rgb[2] = p[0];
        }
    }
}

bool all_zero(const unsigned char* data, std::size_t size) {
    constexpr std::size_t kStep = 4096;
    for (std::size_t at = 0; at < size; at += kStep) {
        const std::size_t n = std::min(kStep, size - at);
        unsigned char any = 0;
        for (std::size_t i = 0; i < n; ++i) any |= data[at + i];
        if (any) return false;
    }
    return true;
}

// What the capture needs to know of the window: its size and how its pixels map to colours.
struct WindowFacts {
    int width = 0, height = 0;
    int visual_class = TrueColor;
    Colormap colormap = 0;
    int map_entries = 0;
};

// False when the window cannot be asked (gone already).
bool window_facts(Display* display, Window window, WindowFacts& facts) {
    XWindowAttributes attributes;
    XErrorTrap trap(X_GetWindowAttributes, X_GetGeometry);
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    facts.width = attributes.width;
    facts.height = attributes.height;
    facts.visual_class = attributes.visual ? attributes.visual->c_class : TrueColor;
    facts.colormap = attributes.colormap;
    facts.map_entries = attributes.visual ? attributes.visual->map_entries : 0;
    return true;
}

// A pixel of a PseudoColor, StaticColor or gray-scale visual is an index into the colormap:
// its colour is only known by asking the server for the cells. The table holds red, green,
// blue for every cell; empty for TrueColor and DirectColor, whose pixels carry the colour.
constexpr int kMostCells = 1 << 12;

std::vector<unsigned char> colour_table(Display* display, const WindowFacts& facts) {
    std::vector<unsigned char> table;
    if (facts.visual_class == TrueColor || facts.visual_class == DirectColor) return table;
    const int cells = std::min(std::max(facts.map_entries, 1), kMostCells);
    std::vector<XColor> colours(static_cast<std::size_t>(cells));
    for (int i = 0; i < cells; ++i) colours[static_cast<std::size_t>(i)].pixel = unsigned(i);
    XErrorTrap trap(X_QueryColors);
    XQueryColors(display, facts.colormap, colours.data(), cells);
    XSync(display, False);
    if (trap.failed) return table;
    table.reserve(colours.size() * 3);
    for (const XColor& c : colours) {
        table.push_back(static_cast<unsigned char>(c.red >> 8));
        table.push_back(static_cast<unsigned char>(c.green >> 8));
        table.push_back(static_cast<unsigned char>(c.blue >> 8));
    }
    return table;
}

// Pixels outside the table (none on a sound server) are black.
void indexed_to_rgb(XImage* image, const std::vector<unsigned char>& table, unsigned char* rgb) {
    const std::size_t cells = table.size() / 3;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x, rgb += 3) {
            const unsigned long pixel = XGetPixel(image, x, y);
            if (pixel < cells) {
                std::memcpy(rgb, &table[pixel * 3], 3);
            } else {
                rgb[0] = rgb[1] = rgb[2] = 0;
            }
        }
    }
}

// The client library holds a reply twice over while it unpacks it, so a tall window is read in
// bands of about this many bytes; a window of up to this size is one read of its rectangle.
constexpr std::size_t kBandBytes = 4 << 20;

// The pixels of `source` (the window or its back buffer) into rgb, band by band, each image
// destroyed before the next is read. False when the server refuses a read (the window is gone,
// not viewable, or reaches past the screen).
bool read_rgb(Display* display, Drawable source, const WindowFacts& facts,
              const std::vector<unsigned char>& table, unsigned char* rgb) {
    const int width = facts.width, height = facts.height;
    const int band =
        static_cast<int>(std::max<std::size_t>(1, kBandBytes / (std::max(width, 1) * 4u)));
    int y = 0;
    do {
        const int rows = std::min(band, height - y);
        ImagePtr image;
        {
            XErrorTrap trap(X_GetImage);
            image.reset(XGetImage(display, source, 0, y, static_cast<unsigned>(width),
                                  static_cast<unsigned>(rows), AllPlanes, ZPixmap));
        }
        if (!image) return false;
        unsigned char* out = rgb + std::size_t(y) * std::size_t(width) * 3;
        if (table.empty())
            image_to_rgb(image.get(), out);
        else
            indexed_to_rgb(image.get(), table, out);
        y += rows;
    } while (y < height);
    return true;
}

// One picture of the window. The frame lock keeps the program from drawing meanwhile, so the
// picture is one whole frame; in retained mode, while the back buffer holds the whole window,
// the picture comes from there, so that what covers the window or lies off the screen does not
// get into it.
struct Picture {
    int width = 0, height = 0;
    std::unique_ptr<unsigned char[]> rgb;
    std::size_t size = 0;
};

bool take_picture(Display* display, Window window, Picture& picture) {
    const std::lock_guard frame(frame_mutex());
    WindowFacts facts;
    if (!window_facts(display, window, facts)) return false;
    Pixmap buffer = 0;
    const Drawable source =
        back_buffer_current(window, facts.width, facts.height, buffer) ? buffer : window;
    const std::size_t size = std::size_t(facts.width) * std::size_t(facts.height) * 3;
    if (!picture.rgb || picture.size != size) {
        picture.rgb = std::make_unique_for_overwrite<unsigned char[]>(size);
        picture.size = size;
    }
    picture.width = facts.width;
    picture.height = facts.height;
    return read_rgb(display, source, facts, colour_table(display, facts), picture.rgb.get());
}

} // namespace

void image_to_rgb_by_pixel(XImage* image, unsigned char* rgb) {
    const ChannelMasks m = channel_masks(image);
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x, rgb += 3) {
            const unsigned long pixel = XGetPixel(image, x, y);
            rgb[0] = channel(pixel, m.red);
            rgb[1] = channel(pixel, m.green);
            rgb[2] = channel(pixel, m.blue);
        }
    }
}

void image_to_rgb(XImage* image, unsigned char* rgb) {
    if (plain_32bit_layout(image))
        plain_32bit_to_rgb(image, rgb);
    else
        image_to_rgb_by_pixel(image, rgb);
}

bool capture_window_png(Display* display, Window window, const std::string& path,
                        std::string& error) {
    // Reused by each attempt, which overwrites every byte.
    Picture picture;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // A freshly mapped window may not have been painted yet: let the server catch up.
        XSync(display, False);
        usleep(kSettlePause);
        if (!take_picture(display, window, picture)) {
            error = "XGetImage failed";
            return false;
        }
        if (!all_zero(picture.rgb.get(), picture.size))
            return write_png_rgb(path, picture.width, picture.height, picture.rgb.get(), error);
    }
    error = "screenshot is solid black after retries";
    return false;
}
