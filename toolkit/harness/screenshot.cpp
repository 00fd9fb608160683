// Index: converting an image read back; reading the window back; the capture.
#include "toolkit/harness/screenshot.hpp"

#include "toolkit/harness/png.hpp"
#include "toolkit/render/x_error_trap.hpp"

#include <X11/Xproto.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <algorithm>
#include <memory>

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

// The window's size, or 0 x 0 when it cannot be asked (gone already).
void window_size(Display* display, Window window, int& width, int& height) {
    XWindowAttributes attributes;
    XErrorTrap trap(X_GetWindowAttributes, X_GetGeometry);
    if (XGetWindowAttributes(display, window, &attributes)) {
        width = attributes.width;
        height = attributes.height;
    } else {
        width = height = 0;
    }
}

// The client library holds a reply twice over while it unpacks it, so a tall window is read in
// bands of about this many bytes; a window of up to this size is one read of its rectangle.
constexpr std::size_t kBandBytes = 4 << 20;

// The window's pixels into rgb, band by band, each image destroyed before the next is read.
// False when the server refuses a read (the window is gone or not viewable); a 0 x 0 window is
// still asked for once.
bool read_window_rgb(Display* display, Window window, int width, int height, unsigned char* rgb) {
    const int band =
        static_cast<int>(std::max<std::size_t>(1, kBandBytes / (std::max(width, 1) * 4u)));
    int y = 0;
    do {
        const int rows = std::min(band, height - y);
        ImagePtr image;
        {
            XErrorTrap trap(X_GetImage);
            image.reset(XGetImage(display, window, 0, y, static_cast<unsigned>(width),
                                  static_cast<unsigned>(rows), AllPlanes, ZPixmap));
        }
        if (!image) return false;
        image_to_rgb(image.get(), rgb + std::size_t(y) * std::size_t(width) * 3);
        y += rows;
    } while (y < height);
    return true;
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
    int width, height;
    window_size(display, window, width, height);

    // Reused by each attempt, which overwrites every byte.
    const std::size_t rgb_size = std::size_t(width) * std::size_t(height) * 3;
    const std::unique_ptr<unsigned char[]> rgb =
        std::make_unique_for_overwrite<unsigned char[]>(rgb_size);
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // A freshly mapped window may not have been painted yet: let the server catch up.
        XSync(display, False);
        usleep(kSettlePause);
        if (!read_window_rgb(display, window, width, height, rgb.get())) {
            error = "XGetImage failed";
            return false;
        }
        if (!all_zero(rgb.get(), rgb_size))
            return write_png_rgb(path, width, height, rgb.get(), error);
    }
    error = "screenshot is solid black after retries";
    return false;
}
