// The PNG writer and the window screenshot, read back by independent readers: zlib (chunk CRCs,
// inflating the stream, the Adler-32) and the pngcheck program, with a walk over the stored
// blocks beside them. Windows live on a private Xvfb; files go to a fresh temporary directory
// per test.
#include "tests/support/x_server.hpp"
#include "toolkit/harness/png.hpp"

#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The screenshot runs with the display locked, as the ticker thread calls it; the lock only
// exists once Xlib is told about threads, before the first connection opens.
const Status kXThreads = XInitThreads();

using Bytes = std::vector<unsigned char>;

Bytes bytes_of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return bytes_of(out.str());
}

// A picture with no symmetry, so that a flipped row, a shifted column or swapped channels show.
void pattern_rgb(int x, int y, unsigned char out[3]) {
    out[0] = static_cast<unsigned char>(x * 3 + 1);
    out[1] = static_cast<unsigned char>(y * 5 + 2);
    out[2] = static_cast<unsigned char>(x + 2 * y + 3);
}

Bytes pattern(int width, int height) {
    Bytes rgb(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pattern_rgb(x, y, &rgb[(std::size_t(y) * width + x) * 3]);
    return rgb;
}

// ---- an independent reader ----

std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

struct DecodedPng {
    std::string error; // empty when the file decoded
    std::vector<std::string> chunks;
    int width = 0, height = 0, bit_depth = 0, colour_type = 0, interlace = 0;
    std::vector<std::size_t> block_lengths; // of the stored blocks, in order
    bool only_stored_blocks = true;
    Bytes rgb;
};

// Walks the deflate blocks as stored blocks; a block of another type ends the walk.
void walk_stored_blocks(const Bytes& stream, DecodedPng& png) {
    std::size_t at = 2;
    for (;;) {
        if (at + 5 > stream.size()) {
            png.error = "stream ends inside a block header";
            return;
        }
        const unsigned char head = stream[at];
        if ((head >> 1) != 0) {
            png.only_stored_blocks = false;
            return;
        }
        const unsigned len = stream[at + 1] | stream[at + 2] << 8;
        const unsigned nlen = stream[at + 3] | stream[at + 4] << 8;
        if ((len ^ 0xFFFF) != nlen) png.error = "NLEN is not the complement of LEN";
        png.block_lengths.push_back(len);
        at += 5 + len;
        if (head & 1) break;
    }
    if (at + 4 != stream.size()) png.error = "bytes other than the Adler-32 after the last block";
}

DecodedPng decode_png(const Bytes& file) {
    DecodedPng png;
    const unsigned char signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (file.size() < 8 || !std::equal(signature, signature + 8, file.begin())) {
        png.error = "no PNG signature";
        return png;
    }
    Bytes stream;
    for (std::size_t at = 8; at < file.size();) {
        if (at + 12 > file.size()) {
            png.error = "file ends inside a chunk";
            return png;
        }
        const std::uint32_t length = be32(&file[at]);
        if (at + 12 + length > file.size()) {
            png.error = "chunk longer than the file";
            return png;
        }
        const unsigned char* type = &file[at + 4];
        const unsigned char* data = type + 4;
        png.chunks.emplace_back(type, type + 4);
        if (crc32(crc32(0, nullptr, 0), type, 4 + length) != be32(data + length)) {
            png.error = "bad CRC in " + png.chunks.back();
            return png;
        }
        if (png.chunks.back() == "IHDR" && length == 13) {
            png.width = int(be32(data));
            png.height = int(be32(data + 4));
            png.bit_depth = data[8];
            png.colour_type = data[9];
            png.interlace = data[12];
        }
        if (png.chunks.back() == "IDAT") stream.insert(stream.end(), data, data + length);
        at += 12 + length;
    }
    walk_stored_blocks(stream, png);
    if (!png.error.empty()) return png;

    const std::size_t row_bytes = std::size_t(png.width) * 3;
    Bytes rows(std::size_t(png.height) * (1 + row_bytes));
    uLongf size = rows.size();
    if (uncompress(rows.data(), &size, stream.data(), stream.size()) != Z_OK ||
        size != rows.size()) {
        png.error = "zlib cannot inflate the image data to its size";
        return png;
    }
    for (int y = 0; y < png.height; ++y) {
        const unsigned char* row = &rows[y * (1 + row_bytes)];
        if (row[0] != 0) {
            png.error = "row " + std::to_string(y) + " has filter " + std::to_string(row[0]);
            return png;
        }
        png.rgb.insert(png.rgb.end(), row + 1, row + 1 + row_bytes);
    }
    return png;
}

// pngcheck's complaint, or "" when it accepts the file.
std::string pngcheck(const fs::path& path) {
    const std::string command = "pngcheck -q '" + path.string() + "' 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "cannot run pngcheck";
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = pclose(pipe);
    if (status == 0) return "";
    return output.empty() ? "pngcheck failed with status " + std::to_string(status) : output;
}

// Each test runs in its own empty directory.
class PngFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/png-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// ---- checksums ----

struct ChecksumCase {
    const char* what;
    Bytes data;
};

TEST(Checksums, AgreeWithZlibWholeAndInPieces) {
    Bytes noise(300000);
    std::uint32_t seed = 12345;
    for (unsigned char& b : noise)
        b = static_cast<unsigned char>((seed = seed * 1103515245 + 12345) >> 16);
    const std::vector<ChecksumCase> cases = {
        {"empty", {}},
        {"check string", bytes_of("123456789")},
        {"one zero byte", {0}},
        // Adler-32's sums are largest for 0xFF bytes: 5552 is the longest run that may go
        // unreduced, so one byte past it and many blocks of it show a missed reduction.
        {"5552 x FF", Bytes(5552, 0xFF)},
        {"5553 x FF", Bytes(5553, 0xFF)},
        {"1 MiB of FF", Bytes(1 << 20, 0xFF)},
        {"noise", noise},
    };
    for (const ChecksumCase& c : cases) {
        const std::uint32_t crc =
            std::uint32_t(crc32(crc32(0, nullptr, 0), c.data.data(), c.data.size()));
        const std::uint32_t adler =
            std::uint32_t(adler32(adler32(0, nullptr, 0), c.data.data(), c.data.size()));
        EXPECT_EQ(crc32_update(0, c.data.data(), c.data.size()), crc) << c.what;
        EXPECT_EQ(adler32_update(1, c.data.data(), c.data.size()), adler) << c.what;
        const std::size_t half = c.data.size() / 3;
        EXPECT_EQ(crc32_update(crc32_update(0, c.data.data(), half), c.data.data() + half,
                               c.data.size() - half),
                  crc)
            << c.what << " in two pieces";
        EXPECT_EQ(adler32_update(adler32_update(1, c.data.data(), half), c.data.data() + half,
                                 c.data.size() - half),
                  adler)
            << c.what << " in two pieces";
    }
    EXPECT_EQ(crc32_update(0, bytes_of("123456789").data(), 9), 0xCBF43926u);
    EXPECT_EQ(adler32_update(1, bytes_of("123456789").data(), 9), 0x091E01DEu);
}

// ---- the file ----

TEST_F(PngFiles, OnePixelIsTheSeventyTwoBytesOfTheFormat) {
    const unsigned char pixel[3] = {0xC8, 0x32, 0x0A};
    const Bytes expected = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,       // signature
        0x00, 0x00, 0x00, 0x0D, 'I',  'H',  'D',  'R',        // IHDR, 13 bytes
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,       // 1 x 1
        0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, // 8-bit RGB; CRC
        0x00, 0x00, 0x00, 0x0F, 'I',  'D',  'A',  'T',        // IDAT, 15 bytes
        0x78, 0x01,                                           // zlib header
        0x01, 0x04, 0x00, 0xFB, 0xFF,                         // final stored, LEN 4, NLEN
        0x00, 0xC8, 0x32, 0x0A,                               // filter 0, the pixel
        0x02, 0xCA, 0x01, 0x05,                               // Adler-32
        0xB6, 0xF7, 0x2A, 0x12,                               // CRC
        0x00, 0x00, 0x00, 0x00, 'I',  'E',  'N',  'D',  0xAE, 0x42, 0x60, 0x82, // IEND
    };
    std::string error;
    ASSERT_TRUE(write_png_rgb((dir_ / "one.png").string(), 1, 1, pixel, error)) << error;
    EXPECT_EQ(read_file(dir_ / "one.png"), expected);
}

struct SizeCase {
    int width, height;
    std::vector<std::size_t> blocks;
};

TEST_F(PngFiles, DecodesToThePictureInOneIdatOfStoredBlocks) {
    const std::vector<SizeCase> cases = {
        {1, 1, {4}},
        {5, 3, {48}},
        {28, 771, {65535}},     // rows of 85 bytes fill one block exactly: no empty block after
        {28, 772, {65535, 85}}, // one row more spills into a second
        {28, 1542, {65535, 65535}},
        {960, 544, std::vector<std::size_t>(23, 65535)}, // and 1567264 - 23 * 65535 = 59959
    };
    for (SizeCase c : cases) {
        if (c.width == 960) c.blocks.push_back(59959);
        const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height);
        const fs::path path = dir_ / (label + ".png");
        const Bytes rgb = pattern(c.width, c.height);
        std::string error;
        ASSERT_TRUE(write_png_rgb(path.string(), c.width, c.height, rgb.data(), error)) << error;

        const Bytes file = read_file(path);
        const std::size_t n = std::size_t(c.height) * (1 + 3 * std::size_t(c.width));
        EXPECT_EQ(file.size(), 8 + 25 + (12 + 2 + n + 5 * c.blocks.size() + 4) + 12) << label;
        EXPECT_EQ(pngcheck(path), "") << label;
        const DecodedPng png = decode_png(file);
        ASSERT_EQ(png.error, "") << label;
        EXPECT_EQ(png.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"})) << label;
        EXPECT_EQ(png.width, c.width) << label;
        EXPECT_EQ(png.height, c.height) << label;
        EXPECT_EQ(png.bit_depth, 8) << label;
        EXPECT_EQ(png.colour_type, 2) << label;
        EXPECT_EQ(png.interlace, 0) << label;
        EXPECT_TRUE(png.only_stored_blocks) << label;
        EXPECT_EQ(png.block_lengths, c.blocks) << label;
        EXPECT_TRUE(png.rgb == rgb) << label << ": the pixels differ";
    }
    EXPECT_EQ(fs::file_size(dir_ / "960x544.png"), 1567447u);
}

struct TargetCase {
    const char* what;
    std::string path; // below the test's directory
    bool written;
};

TEST_F(PngFiles, CreatesMissingDirectoriesAndRefusesTargetsItCannotCreate) {
    fs::create_directory(dir_ / "taken");
    std::ofstream(dir_ / "plain") << "a file, not a directory";
    std::ofstream(dir_ / "longer.png") << std::string(100000, 'x');
    const std::vector<TargetCase> cases = {
        {"a missing directory", "shots/a.png", true},
        {"two missing levels", "shots/2024/b.png", true},
        {"an existing longer file, which is replaced", "longer.png", true},
        {"a directory", "taken", false},
        {"below a plain file", "plain/c.png", false},
    };
    const unsigned char rgb[3 * 2] = {255, 0, 0, 0, 0, 255};
    for (const TargetCase& c : cases) {
        const std::string path = (dir_ / c.path).string();
        std::string error;
        EXPECT_EQ(write_png_rgb(path, 2, 1, rgb, error), c.written) << c.what;
        if (c.written) {
            EXPECT_EQ(decode_png(read_file(path)).rgb, Bytes(rgb, rgb + 6)) << c.what;
        } else {
            EXPECT_EQ(error, "cannot write screenshot " + path) << c.what;
        }
    }
    EXPECT_TRUE(fs::is_directory(dir_ / "taken"));
}

// Opening succeeds and every write fails: the file the caller asked for does not exist.
TEST(PngWriteFailure, AFullDeviceIsAFailureNotAScreenshot) {
    ASSERT_TRUE(fs::exists("/dev/full"));
    const Bytes rgb = pattern(64, 64);
    std::string error;
    EXPECT_FALSE(write_png_rgb("/dev/full", 64, 64, rgb.data(), error));
    EXPECT_EQ(error, "cannot write screenshot /dev/full");
}

// ---- the screenshot ----

constexpr int kWidth = 97; // odd sizes, so that a row stride or padding mistake shows
constexpr int kHeight = 61;

using Clock = std::chrono::steady_clock;

// Puts the pattern into a window of a 24-bit server through a connection of its own.
void paint_pattern(Display* display, Window window) {
    std::vector<std::uint32_t> words;
    unsigned char p[3];
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            pattern_rgb(x, y, p);
            words.push_back(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
        }
    }
    XImage* image =
        XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 24, ZPixmap, 0,
                     reinterpret_cast<char*>(words.data()), kWidth, kHeight, 32, 0);
    image->byte_order = LSBFirst;
    GC gc = XCreateGC(display, window, 0, nullptr);
    XPutImage(display, window, gc, image, 0, 0, 0, 0, kWidth, kHeight);
    image->data = nullptr;
    XDestroyImage(image);
    XFreeGC(display, gc);
    XSync(display, False);
}

class Screenshot : public PngFiles {
  protected:
    void SetUp() override {
        PngFiles::SetUp();
        ASSERT_TRUE(kXThreads);
        display_ = testx::open_display();
        ASSERT_TRUE(display_);
        window_ = testx::make_window(display_, 10, 20, kWidth, kHeight, 0x000000);
        path_ = (dir_ / "shot.png").string();
    }
    void TearDown() override {
        if (display_) XCloseDisplay(display_);
        PngFiles::TearDown();
    }
    // As the ticker calls it: with the display locked.
    bool capture(std::string& error) {
        XLockDisplay(display_);
        const bool written = capture_window_png(display_, window_, path_, error);
        XUnlockDisplay(display_);
        return written;
    }
    Display* display_ = nullptr;
    Window window_ = 0;
    std::string path_;
};

TEST_F(Screenshot, WritesTheWindowsPixels) {
    paint_pattern(display_, window_);
    std::string error;
    ASSERT_TRUE(capture(error)) << error;
    EXPECT_EQ(pngcheck(path_), "");
    const DecodedPng png = decode_png(read_file(path_));
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.width, kWidth);
    EXPECT_EQ(png.height, kHeight);
    EXPECT_TRUE(png.rgb == pattern(kWidth, kHeight)) << "the pixels differ";
}

// The window is painted by another client while the first, black picture is being dropped.
TEST_F(Screenshot, RetriesABlackPictureAndWritesTheNextOne) {
    Display* painter = XOpenDisplay(testx::private_display().c_str());
    ASSERT_TRUE(painter);
    const Clock::time_point start = Clock::now();
    // Halfway between the first read (after one 300 ms pause) and the second (after two).
    std::thread late_paint([&] {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(450));
        paint_pattern(painter, window_);
    });
    std::string error;
    const bool written = capture(error);
    const auto elapsed = Clock::now() - start;
    late_paint.join();
    XCloseDisplay(painter);

    ASSERT_TRUE(written) << error;
    EXPECT_GE(elapsed, std::chrono::milliseconds(600)) << "fewer than two pauses";
    EXPECT_TRUE(decode_png(read_file(path_)).rgb == pattern(kWidth, kHeight));
}

TEST_F(Screenshot, GivesUpOnAWindowThatStaysBlack) {
    const Clock::time_point start = Clock::now();
    std::string error;
    EXPECT_FALSE(capture(error));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900)) << "fewer than three pauses";
    EXPECT_EQ(error, "screenshot is solid black after retries");
    EXPECT_FALSE(fs::exists(path_));
}

struct UnreadableCase {
    const char* what;
    void (*spoil)(Display*, Window);
};

// The X error of the failed read must come back as a failed call, not end the test binary.
TEST_F(Screenshot, ReportsAWindowThatCannotBeReadBack) {
    const std::vector<UnreadableCase> cases = {
        {"unmapped", [](Display* d, Window w) { XUnmapWindow(d, w); }},
        {"destroyed", [](Display* d, Window w) { XDestroyWindow(d, w); }},
    };
    for (const UnreadableCase& c : cases) {
        window_ = testx::make_window(display_, 0, 0, kWidth, kHeight, 0x336699);
        c.spoil(display_, window_);
        XSync(display_, False);
        std::string error;
        EXPECT_FALSE(capture(error)) << c.what;
        EXPECT_EQ(error, "XGetImage failed") << c.what;
        EXPECT_FALSE(fs::exists(path_)) << c.what;
    }
}

// A 16-bit server packs 5, 6 and 5 bits; full channels must stay full and none may move into
// its neighbour's place.
TEST_F(PngFiles, ScreenshotOfASixteenBitWindowKeepsItsColours) {
    Display* display = testx::open_display(16);
    ASSERT_TRUE(display);
    Visual* visual = DefaultVisual(display, DefaultScreen(display));
    ASSERT_EQ(DefaultDepth(display, DefaultScreen(display)), 16);
    const Window window = testx::make_window(display, 0, 0, 40, 30, 0);
    GC gc = XCreateGC(display, window, 0, nullptr);
    struct Quadrant {
        int x, y;
        unsigned long pixel;
        unsigned char rgb[3];
    };
    const unsigned long all = visual->red_mask | visual->green_mask | visual->blue_mask;
    const Quadrant quadrants[] = {
        {0, 0, visual->red_mask, {255, 0, 0}},
        {20, 0, visual->green_mask, {0, 255, 0}},
        {0, 15, visual->blue_mask, {0, 0, 255}},
        {20, 15, all, {255, 255, 255}},
    };
    for (const Quadrant& q : quadrants) {
        XSetForeground(display, gc, q.pixel);
        XFillRectangle(display, window, gc, q.x, q.y, 20, 15);
    }
    XFreeGC(display, gc);
    const std::string path = (dir_ / "deep16.png").string();
    std::string error;
    XLockDisplay(display);
    const bool written = capture_window_png(display, window, path, error);
    XUnlockDisplay(display);
    XCloseDisplay(display);
    ASSERT_TRUE(written) << error;

    const DecodedPng png = decode_png(read_file(path));
    ASSERT_EQ(png.error, "");
    for (const Quadrant& q : quadrants) {
        for (int y = q.y; y < q.y + 15; ++y) {
            for (int x = q.x; x < q.x + 20; ++x) {
                const unsigned char* p = &png.rgb[(std::size_t(y) * 40 + x) * 3];
                ASSERT_EQ(Bytes(p, p + 3), Bytes(q.rgb, q.rgb + 3)) << "at " << x << "," << y;
            }
        }
    }
}

} // namespace
