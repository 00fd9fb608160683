// The PNG writer and the window screenshot. Every file written is read back by two readers that
// share no code with the writer: pngcheck, and png_read.py beside this file (Python's zlib checks
// the CRCs, the stored blocks' NLEN and the Adler-32). Windows live on a private Xvfb. The
// capture's XSync, pauses and XGetImage calls on the captured connection are recorded by
// versions of them defined in this binary, so that its retries are checked call by call and a
// window is repainted at an exact point of the capture, not at a time.
#include "tests/support/x_server.hpp"
#include "toolkit/harness/checksums.hpp"
#include "toolkit/harness/png.hpp"
#include "toolkit/harness/screenshot.hpp"

#include <X11/Xutil.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// ---- the capture's calls, recorded ----

namespace {

// One process-wide object tells the three replaced functions below whether to record and where to
// put it. Recording starts and stops by assigning a whole new value, so the calls, the read count
// and the callback of one capture cannot leak into the next.
struct Recording {
    Display* display = nullptr; // the connection whose calls are recorded; null while off
    std::vector<std::string> calls;
    int reads = 0;
    std::function<void(int reads)> after_read; // runs after each XGetImage returns
};

// A static inside the function is built on first use, so a replaced function that runs before
// main, during static initialisation, still finds a constructed object.
Recording& recording() {
    static Recording r;
    return r;
}

// RTLD_NEXT looks the name up in the objects loaded after this binary, which finds the library's
// function and not the definition here. The cast is unchecked: Fn must match the real signature
// exactly, or the call through it is undefined.
template <typename Fn>
Fn real(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

// The C linkage gives this definition the library's own symbol name, so dynamic linking binds
// calls to it first. Calls on another connection, such as the painter's, pass through unrecorded.
extern "C" int XSync(Display* display, Bool discard) {
    static const auto next = real<int (*)(Display*, Bool)>("XSync");
    // The null test comes first because the recorded display is null while recording is off, and a
    // null argument would otherwise compare equal to it.
    if (display && display == recording().display) recording().calls.push_back("sync");
    return next(display, discard);
}

// While recording, a pause is noted and not slept: the window changes when a test says so.
extern "C" int usleep(useconds_t micros) {
    static const auto next = real<int (*)(useconds_t)>("usleep");
    // A pause carries no connection, so every usleep in the process that resolves here while
    // recording is on counts as the capture's. The result 0 is what a completed sleep returns.
    if (recording().display) {
        recording().calls.push_back("pause " + std::to_string(micros));
        return 0;
    }
    return next(micros);
}

extern "C" XImage* XGetImage(Display* display, Drawable drawable, int x, int y, unsigned int width,
                             unsigned int height, unsigned long planes, int format) {
    static const auto next =
        real<XImage* (*)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int)>(
            "XGetImage");
    // The real read comes first, so the pixels are already copied when after_read runs: a repaint
    // made there can show up in the next read but not in this one.
    XImage* image = next(display, drawable, x, y, width, height, planes, format);
    Recording& r = recording();
    if (display && display == r.display) {
        // The call is noted whether or not an image came back. A read that fails with null
        // therefore still appears in the list, which the unmapped window's case expects.
        r.calls.push_back("get image");
        ++r.reads;
        if (r.after_read) r.after_read(r.reads);
    }
    return image;
}

namespace {

// The screenshot runs with the display locked, as the ticker thread calls it; the lock only
// exists once Xlib is told about threads, before the first connection opens.
const Status kXThreads = XInitThreads();

using Bytes = std::vector<unsigned char>;
using Calls = std::vector<std::string>;

// The whole string is copied by its length and not up to a NUL, so chunk data with a zero byte in
// the middle survives.
Bytes bytes_of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// A file that cannot be opened gives an empty result and no error of its own; the comparison with
// the expected bytes then fails.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const Bytes& bytes) {
    // The stream is a temporary that is flushed and closed at the end of this statement, so a
    // reader started afterwards sees the complete file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A picture with no symmetry, so that a flipped row, a shifted column or swapped channels show.
void pattern_rgb(int x, int y, unsigned char out[3]) {
    // Each channel wraps at 256: x = 85 gives 256, stored as 0. The pixel at 0,0 is 1, 2, 3, so a
    // painted window is never solid black, which the capture tests depend on.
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

// The sum is the signature (8), the IHDR chunk (12 of framing and 13 of data), the IDAT chunk and
// the empty IEND chunk (12). In the IDAT, n counts one filter byte and 3 bytes a pixel for every
// row, and each stored block adds a 5-byte header. For 1 x 1 with one block, n is 4 and the total
// is 8 + 25 + 27 + 12 = 72.
std::size_t file_size_for(int width, int height, std::size_t blocks) {
    const std::size_t n = std::size_t(height) * (1 + 3 * std::size_t(width));
    return 8 + 25 + (12 + 2 + n + 5 * blocks + 4) + 12;
}

// ---- the independent readers ----

struct Run {
    // This stays -1 when the command could not be started, so a missing pipe reads as a failure
    // and not as success.
    int status = -1;
    std::string output;
};

Run run(const std::string& command) {
    Run result;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) result.output += buffer;
    // pclose gives the wait status, not the plain exit code, so callers test it against zero and
    // treat every other value as failure.
    result.status = pclose(pipe);
    return result;
}

// pngcheck's complaint, or "" when it accepts the file.
std::string pngcheck(const fs::path& path) {
    // The quotes let the shell take a path with spaces as one word; a path that itself holds a
    // single quote would break the command.
    const Run r = run("pngcheck -q '" + path.string() + "'");
    if (r.status == 0) return "";
    // A failure without output is turned into a message of its own, because an empty string means
    // that the file was accepted.
    return r.output.empty() ? "pngcheck failed with status " + std::to_string(r.status) : r.output;
}

struct ReadBack {
    std::string error; // "" when the file was read
    std::string chunks;
    std::string ihdr; // width height depth colour compression filter interlace
    // The payload lengths of the IDAT's stored blocks in file order, without their 5-byte headers;
    // 28 x 772 gives 65535 and 85.
    std::vector<std::size_t> blocks;
    Bytes rgb;
};

// Gives the rest of the first line that starts with the key and a space, or "" when there is none.
// The space is part of the comparison, so a longer word that begins with the key does not match:
// "blocks 65535 85" with the key "blocks" gives "65535 85".
std::string line_after(const std::string& output, const std::string& key) {
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size() + 1, key + " ") == 0) return line.substr(key.size() + 1);
    return "";
}

ReadBack read_png(const fs::path& path) {
    ReadBack back;
    // The decoded pixels travel through a file next to the picture, since the text output that run
    // collects line by line could not carry NUL bytes intact.
    const fs::path pixels = path.string() + ".rgb";
    // PNG_READ_SCRIPT has to be a macro for a string literal: it is joined to its neighbours at
    // compile time.
    const Run r = run("/usr/bin/python3 '" PNG_READ_SCRIPT "' '" + path.string() + "' '" +
                      pixels.string() + "'");
    if (r.status != 0) {
        back.error = r.output.empty() ? "png_read.py failed" : r.output;
        return back;
    }
    back.chunks = line_after(r.output, "chunks");
    back.ihdr = line_after(r.output, "ihdr");
    std::istringstream blocks(line_after(r.output, "blocks"));
    for (std::size_t n; blocks >> n;) back.blocks.push_back(n);
    back.rgb = read_file(pixels);
    // Removed once read, so that no pixels of this picture can be mistaken for those of a later
    // one at the same path.
    fs::remove(pixels);
    return back;
}

// ---- checksums without the product's tables or vector code ----

std::uint32_t bitwise_crc32(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    // The value is complemented on entry and again on return, so a result can be passed back in to
    // continue over the next piece; the first piece starts from 0.
    std::uint32_t c = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        c ^= data[i];
        // One bit is divided out per step. The mask 0 - (c & 1) is all ones when the low bit is
        // set and zero otherwise, so the reflected polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

std::uint32_t plain_adler32(std::uint32_t adler, const unsigned char* data, std::size_t size) {
    // The low half is the sum of the bytes and the high half the sum of those sums. From the start
    // value 1, the text "a" (97) makes both 98, which packs to 0x00620062. Reducing after every
    // byte keeps both below 65521, so nothing here can overflow.
    std::uint32_t a = adler & 0xFFFF, b = adler >> 16;
    for (std::size_t i = 0; i < size; ++i) {
        a = (a + data[i]) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

struct Path {
    const char* name;
    ChecksumFn fn; // null where this CPU lacks the instructions
    bool is_crc;
};

// Lists the public entry points beside each single implementation, so that a fault in one the
// entry point does not pick on this machine still shows. Missing ones stay in the list with a null
// function, and each caller has to skip them.
std::vector<Path> every_path() {
    const ChecksumPaths p = checksum_paths();
    std::vector<Path> paths = {
        {"crc32_update", crc32_update, true},       {"crc32 portable", p.crc32_portable, true},
        {"crc32 clmul128", p.crc32_clmul128, true}, {"crc32 clmul256", p.crc32_clmul256, true},
        {"adler32_update", adler32_update, false},  {"adler32 portable", p.adler32_portable, false},
        {"adler32 avx2", p.adler32_avx2, false},
    };
    // The gap is printed and is no failure, so a run on an older CPU passes but shows what it did
    // not cover.
    for (const Path& path : paths)
        if (!path.fn) std::cout << "[   NOTE   ] no " << path.name << " on this CPU\n";
    return paths;
}

// These are the checksums of no bytes at all, and the values a running checksum has to start from:
// 0 for CRC-32 and 1 for Adler-32.
std::uint32_t start_value(const Path& path) {
    return path.is_crc ? 0 : 1;
}

struct CheckValue {
    const char* text;
    std::uint32_t crc, adler;
};

TEST(Checksums, EveryPathGivesThePublishedCheckValues) {
    const std::vector<CheckValue> cases = {
        {"", 0x00000000, 0x00000001},
        {"a", 0xE8B7BE43, 0x00620062},
        {"123456789", 0xCBF43926, 0x091E01DE},
        {"Wikipedia", 0xADAAC02E, 0x11E60398},
    };
    for (const Path& path : every_path()) {
        if (!path.fn) continue;
        for (const CheckValue& c : cases) {
            // The empty text makes an empty vector, whose data pointer may be null, so every path
            // has to accept a null pointer with length 0.
            const Bytes data = bytes_of(c.text);
            EXPECT_EQ(path.fn(start_value(path), data.data(), data.size()),
                      path.is_crc ? c.crc : c.adler)
                << path.name << " of \"" << c.text << "\"";
        }
    }
}

// Lengths around the vector steps (16, 64, 128, 256 bytes) and the Adler-32 reduction (5552),
// started off alignment, and fed in pieces cut at random points.
TEST(Checksums, EveryPathAgreesWithABitwiseReferenceWholeAndInPieces) {
    // The fixed seed gives the same bytes and cuts on every run, so a failure can be repeated.
    std::mt19937 random(20261222);
    // The spare 64 bytes leave room for the start offsets: the longest length read from offset 7
    // ends at 300007.
    Bytes noise(300000 + 64);
    for (unsigned char& b : noise) b = static_cast<unsigned char>(random());
    const std::vector<std::size_t> lengths = {0,    1,    15,   16,    17,    63,    64,  65,
                                              127,  128,  129,  255,   256,   257,   383, 1000,
                                              5551, 5552, 5553, 11104, 65543, 300000};
    const std::vector<Path> paths = every_path();
    for (std::size_t length : lengths) {
        for (std::size_t offset : {0, 1, 7}) {
            const unsigned char* data = noise.data() + offset;
            const std::uint32_t crc = bitwise_crc32(0, data, length);
            const std::uint32_t adler = plain_adler32(1, data, length);
            std::vector<std::size_t> cuts = {0, length};
            // Four random cuts besides the two ends make five pieces. Cuts may coincide with each
            // other or with an end, which makes empty pieces, and those must leave the checksum
            // unchanged. Length 0 takes no random cut and is fed as one empty piece.
            for (int i = 0; i < 4 && length > 0; ++i) cuts.push_back(random() % (length + 1));
            std::sort(cuts.begin(), cuts.end());
            for (const Path& path : paths) {
                if (!path.fn) continue;
                const std::uint32_t expected = path.is_crc ? crc : adler;
                EXPECT_EQ(path.fn(start_value(path), data, length), expected)
                    << path.name << ", " << length << " bytes at offset " << offset;
                // Each piece goes on from the result of the piece before, so this checks that a
                // path can resume from a value in the middle of the data and not just from its
                // start value.
                std::uint32_t pieces = start_value(path);
                for (std::size_t i = 1; i < cuts.size(); ++i)
                    pieces = path.fn(pieces, data + cuts[i - 1], cuts[i] - cuts[i - 1]);
                EXPECT_EQ(pieces, expected)
                    << path.name << ", " << length << " bytes in " << cuts.size() - 1 << " pieces";
            }
        }
    }
}

// FF bytes make the Adler-32 sums grow fastest: a reduction done too late overflows them.
TEST(Checksums, AdlerSumsOfFFBytesStayExact) {
    // From fully reduced sums, 5552 bytes of FF bring the second sum to at most 255 * 5552 * 5553
    // / 2 + 5553 * 65520 = 4294690200, just below 2^32. One byte more can reach 4296171735 and
    // wrap. The longer lengths repeat the reduction many times, with and without a remainder.
    for (std::size_t length : {5552u, 5553u, 5552u * 7 + 31, 1u << 20}) {
        const Bytes data(length, 0xFF);
        const std::uint32_t expected = plain_adler32(1, data.data(), data.size());
        for (const Path& path : every_path()) {
            if (!path.fn || path.is_crc) continue;
            EXPECT_EQ(path.fn(1, data.data(), data.size()), expected)
                << path.name << ", " << length << " bytes";
        }
    }
}

// ---- the file ----

// Each test runs in its own empty directory.
class PngFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X characters in place, so it needs a string
        // it may modify.
        std::string name = (fs::temp_directory_path() / "png-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir_ = name;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(PngFiles, OnePixelIsTheSeventyTwoBytesOfTheFormat) {
    const unsigned char pixel[3] = {0xC8, 0x32, 0x0A};
    // The values can be followed by hand. The filter byte and the pixel make LEN 4, and NLEN is
    // its complement FFFB, low byte first. The Adler-32 sums over 0, 200, 50 and 10 end at 261
    // (0105) and 714 (02CA), stored high half first. The IDAT length is 2 + 5 + 4 + 4 = 15.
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

struct ChunkCase {
    const char* type;
    Bytes data;
    Bytes crc;
};

TEST(PngChunk, IsLengthTypeDataAndTheCrcOfTypeAndData) {
    // The first two checksums are the same IEND and IHDR bytes as in the one-pixel file, and the
    // third case carries a NUL inside its data.
    const std::vector<ChunkCase> cases = {
        {"IEND", {}, {0xAE, 0x42, 0x60, 0x82}},
        {"IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0}, {0x90, 0x77, 0x53, 0xDE}},
        {"tEXt", bytes_of(std::string("Comment\0reapwatch", 17)), {0xA6, 0xD9, 0x1B, 0x48}},
    };
    for (const ChunkCase& c : cases) {
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        write_png_chunk(file, c.type, c.data.data(), c.data.size());
        std::rewind(file);
        // The buffer has one byte more than the 12 of framing and the data, so a chunk that is too
        // long is seen as longer instead of being cut to the right size. The resize then trims it
        // to what was actually read.
        Bytes written(12 + c.data.size() + 1);
        written.resize(std::fread(written.data(), 1, written.size(), file));
        std::fclose(file);
        // The length field is four bytes, high byte first; filling in just the last one is enough
        // because the data of every case is shorter than 256 bytes.
        Bytes expected = {0, 0, 0, static_cast<unsigned char>(c.data.size())};
        expected.insert(expected.end(), c.type, c.type + 4);
        expected.insert(expected.end(), c.data.begin(), c.data.end());
        expected.insert(expected.end(), c.crc.begin(), c.crc.end());
        EXPECT_EQ(written, expected) << c.type;
    }
}

struct LayoutCase {
    int width, height;
    std::vector<std::size_t> blocks;
};

TEST_F(PngFiles, ReadersDecodeTheExactPixelsFromOneIdatOfStoredBlocks) {
    // 960 x 544 makes 544 rows of 2881 bytes, 1567264 in all: 23 full blocks of 65535 bytes and a
    // last one of 59959.
    std::vector<std::size_t> default_window(23, 65535);
    default_window.push_back(1567264 - 23 * 65535);
    const std::vector<LayoutCase> cases = {
        {1, 1, {4}},
        {5, 3, {48}},
        {28, 771, {65535}},     // rows of 85 bytes fill one block exactly: no empty block after
        {28, 772, {65535, 85}}, // one row more spills into a second
        {28, 1542, {65535, 65535}},
        {960, 544, default_window},
    };
    for (const LayoutCase& c : cases) {
        const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height);
        const fs::path path = dir_ / (label + ".png");
        const Bytes rgb = pattern(c.width, c.height);
        std::string error;
        ASSERT_TRUE(write_png_rgb(path.string(), c.width, c.height, rgb.data(), error)) << error;

        // The exact size also catches bytes after the end or an extra block that a lenient reader
        // might pass over.
        EXPECT_EQ(fs::file_size(path), file_size_for(c.width, c.height, c.blocks.size())) << label;
        EXPECT_EQ(pngcheck(path), "") << label;
        const ReadBack back = read_png(path);
        ASSERT_EQ(back.error, "") << label;
        EXPECT_EQ(back.chunks, "IHDR IDAT IEND") << label;
        EXPECT_EQ(back.ihdr,
                  std::to_string(c.width) + " " + std::to_string(c.height) + " 8 2 0 0 0")
            << label;
        EXPECT_EQ(back.blocks, c.blocks) << label;
        // The vectors are compared inside EXPECT_TRUE because EXPECT_EQ would print their contents
        // on a mismatch, and they can hold over a million bytes.
        EXPECT_TRUE(back.rgb == rgb) << label << ": the pixels differ";
    }
    // A number written out in full guards against a mistake in file_size_for itself: 8 + 25 + (12
    // + 2 + 1567264 + 24 * 5 + 4) + 12.
    EXPECT_EQ(fs::file_size(dir_ / "960x544.png"), 1567447u);
}

// Seals a changed IDAT again with its correct CRC, so that only the byte changed is wrong.
void reseal_idat(Bytes& file) {
    // This relies on the IDAT chunk directly following the signature and IHDR, at byte 33, and on
    // its length field being intact, since that field says where the CRC lies.
    const std::size_t idat = 8 + 25;
    const std::size_t length = std::size_t(file[idat]) << 24 | std::size_t(file[idat + 1]) << 16 |
                               std::size_t(file[idat + 2]) << 8 | file[idat + 3];
    // A chunk's CRC covers its four type bytes and its data but not the length field, hence the
    // start at +4 and the size 4 + length. It is stored high byte first.
    const std::uint32_t crc = bitwise_crc32(0, &file[idat + 4], 4 + length);
    for (int i = 0; i < 4; ++i)
        file[idat + 8 + length + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
}

struct Corruption {
    const char* what;
    std::size_t offset; // from the start, or (when from_end) back from the end of the file
    bool from_end;
    // Needed for damage inside the IDAT data: with a stale CRC the file would be turned down for
    // that, and the check of the stored lengths or of the Adler-32 would not be what the case
    // shows.
    bool reseal;
    const char* reader_says; // "" for the unchanged file, which both readers accept
};

// 28 x 772: two stored blocks, the second one of 85 bytes.
TEST_F(PngFiles, ReadersRejectAFileWithOneByteOfCrcNlenOrAdlerChanged) {
    const Bytes rgb = pattern(28, 772);
    std::string error;
    const fs::path original = dir_ / "original.png";
    ASSERT_TRUE(write_png_rgb(original.string(), 28, 772, rgb.data(), error)) << error;
    // The first block header is at 43, after the signature, IHDR, the IDAT length and type and the
    // zlib header. The second is at 43 + 5 + 65535 = 65583. In a header, byte 0 holds the flags, 1
    // and 2 LEN, 3 and 4 NLEN. Counting from the end, 12 bytes of IEND precede the IDAT CRC, and
    // the Adler-32 lies 4 bytes further in.
    const std::size_t first_block = 8 + 25 + 8 + 2;
    const std::size_t second_block = first_block + 5 + 65535;
    const std::vector<Corruption> cases = {
        {"nothing (the resealed original)", 0, false, true, ""},
        {"the IHDR CRC", 8 + 8 + 13 + 3, false, false, "bad CRC in IHDR"},
        {"the IDAT CRC", 12 + 1, true, false, "bad CRC in IDAT"},
        {"the IEND CRC", 1, true, false, "bad CRC in IEND"},
        {"NLEN of the first block", first_block + 3, false, true, "invalid stored block lengths"},
        {"NLEN of the last block", second_block + 4, false, true, "invalid stored block lengths"},
        {"the Adler-32", 12 + 4 + 1, true, true, "incorrect data check"},
    };
    const Bytes bytes = read_file(original);
    for (const Corruption& c : cases) {
        Bytes changed = bytes;
        // XOR with 1 is certain to change the byte whatever its value. The unchanged case skips it
        // but is still resealed, which shows that reseal_idat itself writes a CRC both readers
        // accept; without that, the later rejections would prove little.
        if (*c.reader_says) changed[c.from_end ? changed.size() - c.offset : c.offset] ^= 0x01;
        if (c.reseal) reseal_idat(changed);
        const fs::path path = dir_ / "changed.png";
        write_file(path, changed);
        const ReadBack back = read_png(path);
        if (!*c.reader_says) {
            EXPECT_EQ(back.error, "") << c.what;
            EXPECT_EQ(pngcheck(path), "") << c.what;
            continue;
        }
        // The expected words are searched for within the output, since the script may print more
        // around them. pngcheck merely has to reject the file, whatever its wording.
        EXPECT_NE(back.error.find(c.reader_says), std::string::npos)
            << c.what << ": png_read.py says " << back.error;
        EXPECT_NE(pngcheck(path), "") << c.what << ": pngcheck accepts it";
    }
}

struct TargetCase {
    const char* what;
    std::string path; // below the test's directory
    bool written;
    const char* reason = ""; // the system's, when not written
};

TEST_F(PngFiles, CreatesMissingDirectoriesAndRefusesTargetsItCannotCreate) {
    fs::create_directory(dir_ / "taken");
    std::ofstream(dir_ / "plain") << "a file, not a directory";
    // A 2 x 1 picture takes 75 bytes, so if the old 100000 bytes were overwritten without being
    // dropped, the size check below would find the rest of them.
    std::ofstream(dir_ / "longer.png") << std::string(100000, 'x');
    const std::vector<TargetCase> cases = {
        {"a missing directory", "shots/a.png", true},
        {"two missing levels", "shots/2024/b.png", true},
        {"an existing longer file, which is replaced", "longer.png", true},
        {"a directory", "taken", false, "Is a directory"},
        {"below a plain file", "plain/c.png", false, "Not a directory"},
    };
    const Bytes rgb = pattern(2, 1);
    for (const TargetCase& c : cases) {
        const std::string path = (dir_ / c.path).string();
        std::string error;
        EXPECT_EQ(write_png_rgb(path, 2, 1, rgb.data(), error), c.written) << c.what;
        if (c.written) {
            EXPECT_EQ(read_png(path).rgb, rgb) << c.what;
            EXPECT_EQ(fs::file_size(path), file_size_for(2, 1, 1)) << c.what;
        } else {
            // The whole message is compared, so it has to name the path as given and end with the
            // reason for the failure.
            EXPECT_EQ(error, "cannot write screenshot " + path + ": " + c.reason) << c.what;
        }
    }
    // A refused write must leave its target alone: the directory is neither replaced nor given a
    // file inside.
    EXPECT_TRUE(fs::is_directory(dir_ / "taken"));
    EXPECT_TRUE(fs::is_empty(dir_ / "taken"));
    // No temporary file is left behind, written or not.
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// A device is no place for a picture, and the file that would be renamed over it would remove
// it: refused, and the device stays.
TEST(PngWriteFailure, ADeviceIsRefusedAndKept) {
    ASSERT_TRUE(fs::exists("/dev/full"));
    const Bytes rgb = pattern(64, 64);
    std::string error;
    EXPECT_FALSE(write_png_rgb("/dev/full", 64, 64, rgb.data(), error));
    // The reason is the kind of file, not the lack of space that a write to /dev/full reports, so
    // the target's type is what decides here.
    EXPECT_EQ(error, "cannot write screenshot /dev/full: not a regular file");
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

struct RefusedSize {
    int width, height;
    const char* error;
};

// PNG allows no empty picture, and one chunk's data at most 2^31 - 1 bytes. The pixels are
// never read for these, so one byte stands in for them.
TEST_F(PngFiles, RefusesSizesOneChunkCannotHoldAndCreatesNothing) {
    // Each row costs 1 + 3 * width bytes. At 26755 x 26755 that makes 2147516830 in all, over the
    // limit of 2147483647; at 1 x 536870912 it is exactly 2^31, one byte too many even before the
    // zlib framing. INT_MAX both ways comes to about 1.4e19, which an unsigned 64-bit number holds
    // but a signed one does not.
    const std::vector<RefusedSize> cases = {
        {0, 1, "screenshot of 0 x 1 pixels is empty"},
        {1, 0, "screenshot of 1 x 0 pixels is empty"},
        {-5, 10, "screenshot of -5 x 10 pixels is empty"},
        {26755, 26755, "screenshot of 26755 x 26755 pixels is too large for one PNG chunk"},
        {1, 536870912, "screenshot of 1 x 536870912 pixels is too large for one PNG chunk"},
        {INT_MAX, INT_MAX,
         "screenshot of 2147483647 x 2147483647 pixels is too large for one PNG chunk"},
    };
    const unsigned char stand_in = 0;
    for (const RefusedSize& c : cases) {
        const fs::path path = dir_ / "new" / "shot.png";
        std::string error;
        EXPECT_FALSE(write_png_rgb(path.string(), c.width, c.height, &stand_in, error));
        EXPECT_EQ(error, c.error);
        // Not even the missing parent directory may appear, so the size has to be checked before
        // any directory is made. It also lets every case use the same path.
        EXPECT_FALSE(fs::exists(dir_ / "new")) << c.error;
    }
}

TEST_F(PngFiles, TheLargestWindowFitsInOneChunk) {
    const int width = 7680, height = 4320;
    const Bytes rgb = pattern(width, height);
    const fs::path path = dir_ / "largest.png";
    std::string error;
    ASSERT_TRUE(write_png_rgb(path.string(), width, height, rgb.data(), error)) << error;
    // Adding 65534 before dividing rounds up. 4320 rows of 23041 bytes are 99537120 bytes, which
    // need 1519 blocks, the last one partly filled.
    const std::size_t blocks = (std::size_t(height) * (1 + 3 * width) + 65534) / 65535;
    EXPECT_EQ(fs::file_size(path), file_size_for(width, height, blocks));
    EXPECT_EQ(pngcheck(path), "");
    const ReadBack back = read_png(path);
    ASSERT_EQ(back.error, "");
    EXPECT_EQ(back.blocks.size(), blocks);
    EXPECT_TRUE(back.rgb == rgb) << "the pixels differ";
}

// ---- converting the image read back ----

struct ImageLayout {
    const char* what;
    // pad_bytes is added to each line beyond the usual rounding to 32 bits, so a reader that works
    // out the stride from the width instead of using bytes_per_line goes wrong from the second row
    // on.
    int depth, bits_per_pixel, byte_order, pad_bytes;
    // All three are zero for an image that carries no masks; the pixels are then laid out with red
    // in the high byte and blue in the low one.
    unsigned long red, green, blue;
    bool exact; // 8-bit channels: the pattern comes back unchanged
};

// An image of the layout, its line padding and unused bits full of 1s, its pixels the pattern
// put in with XPutPixel.
struct LayoutImage {
    std::vector<char> data;
    XImage image{};
};

// The image points into out.data, so out has to stay alive and unresized while the image is used.
// The vector owns the pixels, so the image must not be passed to XDestroyImage, which would free
// them.
void make_image(const ImageLayout& l, int width, int height, LayoutImage& out) {
    XImage& im = out.image;
    im.width = width;
    im.height = height;
    im.format = ZPixmap;
    im.byte_order = l.byte_order;
    im.bitmap_unit = 32;
    im.bitmap_bit_order = MSBFirst;
    im.bitmap_pad = 32;
    im.depth = l.depth;
    im.bits_per_pixel = l.bits_per_pixel;
    // Lines are rounded up to whole 32-bit units. At width 37, 24-bit pixels fill 111 bytes and
    // the line takes 112; 16-bit pixels fill 74 and take 76.
    im.bytes_per_line = (width * l.bits_per_pixel + 31) / 32 * 4 + l.pad_bytes;
    im.red_mask = l.red;
    im.green_mask = l.green;
    im.blue_mask = l.blue;
    out.data.assign(std::size_t(im.bytes_per_line) * height, '\xFF');
    im.data = out.data.data();
    // XInitImage checks the layout and installs the functions behind XPutPixel and XGetPixel
    // according to it, so it has to come after the fields are set and before the first pixel.
    ASSERT_TRUE(XInitImage(&im)) << l.what;
    // Keeps the top bits of an 8-bit value, as many as the mask is wide, and moves them into
    // place. For the mask F800, shift is 11 and bits is 5, so 200 becomes 25 and then C800. The
    // early return for an empty mask matters because the search for its lowest set bit would not
    // end.
    const auto place = [](unsigned long value, unsigned long mask) {
        if (!mask) return 0ul;
        int shift = 0, bits = 0;
        while (!(mask >> shift & 1)) ++shift;
        while (mask >> (shift + bits) & 1) ++bits;
        return (value >> (8 - bits)) << shift & mask;
    };
    // Just the painting falls back to these masks. The image keeps its zero masks, so the
    // conversion under test has to arrive at the same layout by itself.
    const unsigned long red = l.red ? l.red : 0xFF0000, green = l.green ? l.green : 0x00FF00,
                        blue = l.blue ? l.blue : 0x0000FF;
    unsigned char p[3];
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pattern_rgb(x, y, p);
            XPutPixel(&im, x, y, place(p[0], red) | place(p[1], green) | place(p[2], blue));
        }
    }
}

TEST(ImageToRgb, TheDirectReadGivesTheBytesOfXGetPixel) {
    const std::vector<ImageLayout> cases = {
        {"32-bit LSB first", 24, 32, LSBFirst, 0, 0xFF0000, 0x00FF00, 0x0000FF, true},
        {"32-bit LSB first, padded lines", 24, 32, LSBFirst, 12, 0xFF0000, 0x00FF00, 0x0000FF,
         true},
        {"32-bit LSB first, no masks", 24, 32, LSBFirst, 0, 0, 0, 0, true},
        {"32-bit depth 32", 32, 32, LSBFirst, 0, 0xFF0000, 0x00FF00, 0x0000FF, true},
        {"32-bit MSB first", 24, 32, MSBFirst, 0, 0xFF0000, 0x00FF00, 0x0000FF, true},
        {"32-bit LSB first, blue high", 24, 32, LSBFirst, 0, 0x0000FF, 0x00FF00, 0xFF0000, true},
        {"24-bit LSB first", 24, 24, LSBFirst, 0, 0xFF0000, 0x00FF00, 0x0000FF, true},
        {"24-bit MSB first", 24, 24, MSBFirst, 0, 0xFF0000, 0x00FF00, 0x0000FF, true},
        {"16-bit 5-6-5", 16, 16, LSBFirst, 0, 0xF800, 0x07E0, 0x001F, false},
    };
    // An odd width makes the 24-bit and 16-bit lines end in padding, and unequal sides expose
    // swapped dimensions.
    const int width = 37, height = 23;
    for (const ImageLayout& c : cases) {
        LayoutImage image;
        make_image(c, width, height, image);
        // The buffers start with different bytes, so a byte that neither conversion writes differs
        // between them instead of agreeing by chance.
        Bytes direct(std::size_t(width) * height * 3, 0x55), by_pixel(direct.size(), 0xAA);
        image_to_rgb(&image.image, direct.data());
        image_to_rgb_by_pixel(&image.image, by_pixel.data());
        EXPECT_TRUE(direct == by_pixel) << c.what;
        // Agreement alone would also hold if both conversions made the same mistake, so the result
        // is compared with the pattern too. 5-6-5 is left out because it has dropped the low bits
        // of each channel.
        if (c.exact) {
            EXPECT_TRUE(by_pixel == pattern(width, height)) << c.what;
        }
    }
}

// ---- the screenshot ----

constexpr int kWidth = 97; // odd sizes, so that a row stride or padding mistake shows
constexpr int kHeight = 61;

// Puts the pattern into a window of a 24-bit server.
void paint_pattern(Display* display, Window window, int width = kWidth, int height = kHeight) {
    // The image created below borrows this storage, so it has to outlive the XPutImage call.
    std::vector<std::uint32_t> words;
    unsigned char p[3];
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pattern_rgb(x, y, p);
            words.push_back(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
        }
    }
    XImage* image = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 24,
                                 ZPixmap, 0, reinterpret_cast<char*>(words.data()), unsigned(width),
                                 unsigned(height), 32, 0);
    // The words are stored in the host's order, which is low byte first on a little-endian
    // machine; the image has to say so whatever order the server prefers.
    image->byte_order = LSBFirst;
    GC gc = XCreateGC(display, window, 0, nullptr);
    XPutImage(display, window, gc, image, 0, 0, 0, 0, unsigned(width), unsigned(height));
    // XDestroyImage also frees the data it points to, and this data belongs to the vector, so it
    // is detached first.
    image->data = nullptr;
    XDestroyImage(image);
    XFreeGC(display, gc);
    // Waits until the server has carried out the painting. Requests on different connections have
    // no order between them, so without this a capture on the other connection could read the
    // window too early.
    XSync(display, False);
}

// One attempt as the capture makes it.
Calls attempts(int count) {
    // The list holds for a window read in one piece; a tall one has several reads after a single
    // sync and pause. The pause is in microseconds, 0.3 s.
    Calls calls;
    for (int i = 0; i < count; ++i)
        calls.insert(calls.end(), {"sync", "pause 300000", "get image"});
    return calls;
}

// A black window on the private server, and a second connection that paints it.
class Screenshot : public PngFiles {
  protected:
    void SetUp() override {
        PngFiles::SetUp();
        ASSERT_TRUE(kXThreads);
        display_ = testx::open_display();
        painter_ = testx::open_display();
        ASSERT_TRUE(display_ && painter_);
        // An unpainted window therefore reads back as solid black, which is the state the retry
        // test starts from.
        window_ = testx::make_window(display_, 10, 20, kWidth, kHeight, 0x000000);
        path_ = (dir_ / "shot.png").string();
    }
    void TearDown() override {
        // Recording is switched off before anything closes: closing a connection can make calls of
        // its own, and a callback left behind could refer to locals of a test that has ended.
        recording() = Recording{};
        if (painter_) XCloseDisplay(painter_);
        if (display_) XCloseDisplay(display_);
        PngFiles::TearDown();
    }
    // As the ticker calls it, with the display locked; its calls are recorded.
    bool capture(std::string& error, std::function<void(int)> after_read = nullptr) {
        // The read count starts from zero for each capture, so the number given to after_read
        // counts within this capture alone.
        recording() = Recording{display_, {}, 0, std::move(after_read)};
        XLockDisplay(display_);
        const bool written = capture_window_png(display_, window_, path_, error);
        XUnlockDisplay(display_);
        // The list is copied out before the reset below throws it away; calls_ holds the latest
        // capture's calls.
        calls_ = recording().calls;
        recording() = Recording{};
        return written;
    }
    Display* display_ = nullptr;
    Display* painter_ = nullptr;
    Window window_ = 0;
    std::string path_;
    Calls calls_;
};

TEST_F(Screenshot, WritesTheWindowsPixels) {
    paint_pattern(painter_, window_);
    std::string error;
    ASSERT_TRUE(capture(error)) << error;
    // A picture that is good at the first try must cost exactly one attempt, with no extra pause
    // or read.
    EXPECT_EQ(calls_, attempts(1));
    EXPECT_EQ(pngcheck(path_), "");
    const ReadBack back = read_png(path_);
    ASSERT_EQ(back.error, "");
    EXPECT_EQ(back.ihdr, std::to_string(kWidth) + " " + std::to_string(kHeight) + " 8 2 0 0 0");
    EXPECT_TRUE(back.rgb == pattern(kWidth, kHeight)) << "the pixels differ";
}

// 1280 x 1000 at 4 bytes a pixel is more than one band of 4 MiB: two reads, one picture.
TEST_F(Screenshot, ReadsATallWindowInBandsIntoOnePicture) {
    // A line takes 5120 bytes and the picture 5120000, while 4 MiB is 4194304, so at most 819
    // whole rows fit into one band and the remaining 181 need another.
    const int width = 1280, height = 1000;
    window_ = testx::make_window(display_, 0, 0, width, height, 0x000000);
    paint_pattern(painter_, window_, width, height);
    std::string error;
    ASSERT_TRUE(capture(error)) << error;
    // One sync and one pause serve both bands: the second read is a continuation of the same
    // attempt and not a retry.
    EXPECT_EQ(calls_, (Calls{"sync", "pause 300000", "get image", "get image"}));
    const ReadBack back = read_png(path_);
    ASSERT_EQ(back.error, "");
    EXPECT_EQ(back.ihdr, "1280 1000 8 2 0 0 0");
    EXPECT_TRUE(back.rgb == pattern(width, height)) << "the pixels differ";
}

struct BlackCase {
    const char* what;
    int paint_after_read; // the window is painted once this many reads have returned
    // The number of attempts expected, since this window is read in one piece. Painted after read
    // 1, it is seen by read 2. Painted after read 3, it is too late, because no fourth read
    // follows.
    int reads;
    bool written;
};

TEST_F(Screenshot, RetriesABlackPictureTwiceBeforeGivingUp) {
    const std::vector<BlackCase> cases = {
        {"black once", 1, 2, true},
        {"black twice", 2, 3, true},
        {"black three times", 3, 3, false},
    };
    for (const BlackCase& c : cases) {
        // Clearing fills the window with its black background again and so removes the pattern
        // painted in the case before; the sync makes sure that is done before the capture starts.
        XClearWindow(painter_, window_);
        XSync(painter_, False);
        // A picture left by an earlier case would make the check that a failed capture writes no
        // file meaningless.
        fs::remove(path_);
        std::string error;
        const bool written = capture(error, [&](int reads) {
            if (reads == c.paint_after_read) paint_pattern(painter_, window_);
        });
        EXPECT_EQ(written, c.written) << c.what << ": " << error;
        EXPECT_EQ(calls_, attempts(c.reads)) << c.what;
        if (c.written) {
            EXPECT_TRUE(read_png(path_).rgb == pattern(kWidth, kHeight)) << c.what;
        } else {
            EXPECT_EQ(error, "screenshot is solid black after retries") << c.what;
            EXPECT_FALSE(fs::exists(path_)) << c.what;
        }
    }
}

TEST_F(Screenshot, CreatesTheTargetsDirectoryOrSaysWhyItCannot) {
    // The window is painted first, so that a capture which fails here does so because of its
    // target and not because the picture is black.
    paint_pattern(painter_, window_);
    std::ofstream(dir_ / "plain") << "a file, not a directory";
    const std::vector<TargetCase> cases = {
        {"a new directory", "shots/a.png", true},
        {"below a plain file", "plain/a.png", false, "Not a directory"},
    };
    for (const TargetCase& c : cases) {
        path_ = (dir_ / c.path).string();
        std::string error;
        EXPECT_EQ(capture(error), c.written) << c.what;
        if (c.written) {
            EXPECT_TRUE(read_png(path_).rgb == pattern(kWidth, kHeight)) << c.what;
        } else {
            EXPECT_EQ(error, "cannot write screenshot " + path_ + ": " + c.reason) << c.what;
        }
    }
}

struct UnreadableCase {
    const char* what;
    void (*spoil)(Display*, Window);
    // The unmapped window shows one full attempt and no retry: a failed read ends the capture,
    // unlike a black picture. The destroyed one stops after the pause, before any XGetImage.
    Calls calls; // a window that is gone is not even read
};

// The X error of the failed read must come back as a failed call, not end the test binary.
TEST_F(Screenshot, AWindowThatCannotBeReadBackFailsAtOnce) {
    const std::vector<UnreadableCase> cases = {
        {"unmapped", [](Display* d, Window w) { XUnmapWindow(d, w); }, attempts(1)},
        {"destroyed", [](Display* d, Window w) { XDestroyWindow(d, w); }, {"sync", "pause 300000"}},
    };
    for (const UnreadableCase& c : cases) {
        // The background is not black, so a failure cannot come from the check for a solid black
        // picture.
        window_ = testx::make_window(display_, 0, 0, kWidth, kHeight, 0x336699);
        c.spoil(display_, window_);
        // Sends the unmap or destroy and waits for it, so the window is already in its final state
        // when the capture begins. Recording is off here, so this sync is not among the calls
        // compared.
        XSync(display_, False);
        std::string error;
        EXPECT_FALSE(capture(error)) << c.what;
        EXPECT_EQ(error, "XGetImage failed") << c.what;
        EXPECT_EQ(calls_, c.calls) << c.what;
        EXPECT_FALSE(fs::exists(path_)) << c.what;
    }
    // The connection is still good after both errors.
    EXPECT_NE(testx::make_window(display_, 0, 0, 4, 4, 0x102030), 0u);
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
        // The expected colour after widening to 8 bits. A full 5-bit channel is 31, and shifting
        // it alone would give 248 (252 for the 6-bit 63), so exact 255s show that the range is
        // scaled and not merely shifted.
        unsigned char rgb[3];
    };
    // The pixel values come from the visual's own masks, so the test does not depend on which
    // channel the server puts in the high bits. All masks together give white.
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
    // The calls are not examined here; recording is on so that the capture's pause is skipped
    // instead of slept.
    recording() = Recording{display, {}, 0, nullptr};
    XLockDisplay(display);
    const bool written = capture_window_png(display, window, path, error);
    XUnlockDisplay(display);
    recording() = Recording{};
    // Closed before the assertion below, which returns from the test on failure and would leave
    // the connection open.
    XCloseDisplay(display);
    ASSERT_TRUE(written) << error;

    const ReadBack back = read_png(path);
    ASSERT_EQ(back.error, "");
    for (const Quadrant& q : quadrants) {
        for (int y = q.y; y < q.y + 15; ++y) {
            for (int x = q.x; x < q.x + 20; ++x) {
                // 40 is the width of this window, and the rows follow each other without padding.
                // The fatal assertion stops at the first wrong pixel, so one wrong colour does not
                // print a message for each of the 300 pixels in its quadrant.
                const unsigned char* p = &back.rgb[(std::size_t(y) * 40 + x) * 3];
                ASSERT_EQ(Bytes(p, p + 3), Bytes(q.rgb, q.rgb + 3)) << "at " << x << "," << y;
            }
        }
    }
}

} // namespace
