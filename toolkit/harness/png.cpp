#include "toolkit/harness/png.hpp"

#include "toolkit/harness/event_log.hpp"
#include "toolkit/render/x_error_trap.hpp"

#include <X11/Xproto.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

// Index: the checksums; the bytes of the file (filtered rows, the zlib stream, chunks); writing
// the file; reading the window back.

// ---- checksums ----

namespace {

constexpr std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = make_crc_table();

} // namespace

// The register starts at all ones and is complemented at the end; undoing and redoing the
// complement here is what lets a CRC be carried from one piece of data to the next.
std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    std::uint32_t c = ~crc;
    for (std::size_t i = 0; i < size; ++i) c = kCrcTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

std::uint32_t adler32_update(std::uint32_t adler, const unsigned char* data, std::size_t size) {
    constexpr std::uint32_t kBase = 65521;
    // The most bytes whose sums cannot overflow 32 bits before they are reduced.
    constexpr std::size_t kBlock = 5552;
    std::uint32_t a = adler & 0xFFFF;
    std::uint32_t b = adler >> 16;
    while (size > 0) {
        const std::size_t n = std::min(size, kBlock);
        for (std::size_t i = 0; i < n; ++i) {
            a += data[i];
            b += a;
        }
        a %= kBase;
        b %= kBase;
        data += n;
        size -= n;
    }
    return b << 16 | a;
}

// ---- the bytes of the file ----

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kStoredBlockMax = 65535;

void put_be32(std::vector<unsigned char>& out, std::uint32_t v) {
    out.insert(out.end(), {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                           static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)});
}

void put_le16(std::vector<unsigned char>& out, std::uint32_t v) {
    out.insert(out.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)});
}

// Width, height (big-endian), bit depth 8, colour type 2 (RGB), compression 0, filter 0,
// interlace 0.
std::vector<unsigned char> ihdr_data(int width, int height) {
    std::vector<unsigned char> data;
    put_be32(data, static_cast<std::uint32_t>(width));
    put_be32(data, static_cast<std::uint32_t>(height));
    data.insert(data.end(), {8, 2, 0, 0, 0});
    return data;
}

// Each row is filter type 0 (none) and then its RGB bytes unchanged.
std::vector<unsigned char> filtered_rows(int width, int height, const unsigned char* rgb) {
    const std::size_t row_bytes = std::size_t(width) * 3;
    std::vector<unsigned char> out;
    out.reserve(std::size_t(height) * (1 + row_bytes));
    for (int y = 0; y < height; ++y) {
        out.push_back(0);
        const unsigned char* row = rgb + std::size_t(y) * row_bytes;
        out.insert(out.end(), row, row + row_bytes);
    }
    return out;
}

// Header 78 01 (deflate, 32 KiB window, no dictionary, level field 0; 0x7801 is a multiple of
// 31 as the check bits demand), stored blocks, then the Adler-32 of the data big-endian. A
// stored block is one byte BFINAL | BTYPE 00 << 1, then LEN then NLEN = ~LEN, both
// little-endian, then LEN bytes. The last block holds 1 to 65535 bytes, so a length that is a
// multiple of 65535 ends in a full final block, not an empty one.
std::vector<unsigned char> zlib_stored(const unsigned char* data, std::size_t size) {
    const std::size_t blocks =
        std::max<std::size_t>(1, (size + kStoredBlockMax - 1) / kStoredBlockMax);
    std::vector<unsigned char> out;
    out.reserve(2 + size + 5 * blocks + 4);
    out.insert(out.end(), {0x78, 0x01});
    std::size_t done = 0;
    for (std::size_t block = 0; block < blocks; ++block) {
        const std::size_t len = std::min(size - done, kStoredBlockMax);
        out.push_back(block + 1 == blocks ? 1 : 0);
        put_le16(out, static_cast<std::uint32_t>(len));
        put_le16(out, static_cast<std::uint32_t>(~len & 0xFFFF));
        out.insert(out.end(), data + done, data + done + len);
        done += len;
    }
    put_be32(out, adler32_update(1, data, size));
    return out;
}

} // namespace

void write_png_chunk(std::FILE* file, const char type[4], const unsigned char* data,
                     std::size_t size) {
    std::vector<unsigned char> head;
    put_be32(head, static_cast<std::uint32_t>(size));
    head.insert(head.end(), type, type + 4);
    std::fwrite(head.data(), 1, head.size(), file);
    if (size > 0) std::fwrite(data, 1, size, file);

    std::uint32_t crc = crc32_update(0, head.data() + 4, 4);
    crc = crc32_update(crc, data, size);
    std::vector<unsigned char> tail;
    put_be32(tail, crc);
    std::fwrite(tail.data(), 1, tail.size(), file);
}

// ---- writing the file ----

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

bool write_png_rgb(const std::string& path, int width, int height, const unsigned char* rgb,
                   std::string& error) {
    make_parent_dirs(path);
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        error = "cannot write screenshot " + path;
        return false;
    }
    std::fwrite(kSignature, 1, sizeof kSignature, file.get());
    const std::vector<unsigned char> header = ihdr_data(width, height);
    write_png_chunk(file.get(), "IHDR", header.data(), header.size());
    {
        const std::vector<unsigned char> rows = filtered_rows(width, height, rgb);
        const std::vector<unsigned char> stream = zlib_stored(rows.data(), rows.size());
        write_png_chunk(file.get(), "IDAT", stream.data(), stream.size());
    }
    write_png_chunk(file.get(), "IEND", nullptr, 0);

    // A full disk or a failing device shows only here; a cut-off file must not be reported as
    // a screenshot written.
    const bool write_failed = std::ferror(file.get()) != 0;
    const bool close_failed = std::fclose(file.release()) != 0;
    if (write_failed || close_failed) {
        error = "cannot write screenshot " + path;
        return false;
    }
    return true;
}

// ---- reading the window back ----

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

// The visual's masks where it has them; otherwise the layout of a 24-bit TrueColor pixel.
void channel_masks(const XImage* image, unsigned long masks[3]) {
    if (image->red_mask && image->green_mask && image->blue_mask) {
        masks[0] = image->red_mask;
        masks[1] = image->green_mask;
        masks[2] = image->blue_mask;
    } else {
        masks[0] = 0xFF0000;
        masks[1] = 0x00FF00;
        masks[2] = 0x0000FF;
    }
}

void image_to_rgb(XImage* image, int width, int height, unsigned char* rgb) {
    unsigned long masks[3];
    channel_masks(image, masks);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            for (int c = 0; c < 3; ++c) *rgb++ = channel(pixel, masks[c]);
        }
    }
}

bool solid_black(const std::vector<unsigned char>& rgb) {
    return std::all_of(rgb.begin(), rgb.end(), [](unsigned char b) { return b == 0; });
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

} // namespace

bool capture_window_png(Display* display, Window window, const std::string& path,
                        std::string& error) {
    int width, height;
    window_size(display, window, width, height);

    std::vector<unsigned char> rgb;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // A freshly mapped window may not have been painted yet: let the server catch up.
        XSync(display, False);
        usleep(kSettlePause);
        ImagePtr image;
        {
            XErrorTrap trap(X_GetImage);
            image.reset(XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap));
        }
        if (!image) {
            error = "XGetImage failed";
            return false;
        }
        rgb.assign(std::size_t(width) * std::size_t(height) * 3, 0);
        image_to_rgb(image.get(), width, height, rgb.data());
        image.reset();
        if (!solid_black(rgb)) return write_png_rgb(path, width, height, rgb.data(), error);
    }
    error = "screenshot is solid black after retries";
    return false;
}
