// Fuzzes the PNG writer with pictures of any content and of shapes up to 300 x 300, around the
// 65535-byte boundaries of the stored blocks and past what one chunk can hold, and the checksums
// with the data cut at any points. Every file is read back by a reader written here over the
// system zlib, which the product does not link: the chunk sequence IHDR, IDAT, IEND with each
// CRC checked by zlib's crc32, the IHDR fields, the zlib header, each stored block's LEN and
// NLEN (all of them 65535 but the last), the Adler-32, the file size the format fixes, and the
// pixels both from the blocks walked by hand and from zlib's inflate. crc32_update,
// adler32_update and every checksum path this CPU runs must give zlib's values, whole and in
// pieces, from any starting value.
//
// Input: a flag byte, then fixed fields (missing bytes read as 0), then the bytes the pixels
// are taken from.
//   flags bits 0-1  shape: 0 or 1 free (width and height 1 to 300 from A and B), 2 around a
//                   block boundary (C picks a shape whose filtered size lands on or beside a
//                   multiple of 65535), 3 refused (no pixels, or one past the largest chunk)
//   flags bit 2     pixels repeat the source bytes (runs of FF stay runs) instead of going on
//                   with a generator once the source is used up
//   flags bit 3     the file goes into directories that do not exist yet
//   A, B            2 bytes each, big-endian
//   C               1 byte
//   crc start       4 bytes; adler start 4 bytes (each half taken modulo 65521)
//   cuts            3 x 2 bytes: where the checksummed pixels are cut into pieces
//   span            2 bytes: how many of the pixel bytes are checksummed, modulo 24001 (over
//                   four of Adler-32's 5552-byte blocks; more only slows the run down)
#include "tests/fuzz/fuzz_support.hpp"
#include "toolkit/harness/checksums.hpp"
#include "toolkit/harness/png.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using fuzz::base_dir;
using fuzz::broken;
using fuzz::check;

using Bytes = std::vector<unsigned char>;

constexpr std::uint64_t kChunkMax = 0x7FFFFFFF;
constexpr std::uint64_t kBlockMax = 65535;

// Fixed-size fields from the front of the input, zero once it runs out.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::uint32_t take(int bytes) {
        std::uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value = value << 8 | (size > 0 ? *data : 0);
            if (size > 0) ++data, --size;
        }
        return value;
    }
};

// ---- shapes ----

struct Shape {
    int width;
    int height;
};

std::uint64_t filtered_size(std::int64_t width, std::int64_t height) {
    return std::uint64_t(height) * (1 + 3 * std::uint64_t(width));
}

std::uint64_t block_count(std::uint64_t n) {
    return std::max<std::uint64_t>(1, (n + kBlockMax - 1) / kBlockMax);
}

std::uint64_t idat_size(std::uint64_t n) {
    return 2 + n + 5 * block_count(n) + 4;
}

// Filtered sizes of exactly 65535 (1 + 3w divides it: 85, 1285, 4369) and twice that, and
// shapes one row or a few bytes beside them.
const Shape kBoundaryShapes[] = {
    {28, 771},  {428, 51},  {1456, 15}, {28, 1542}, {28, 770},  {28, 772},  {428, 50},  {428, 52},
    {1, 16383}, {1, 16384}, {5, 4095},  {5, 4096},  {21844, 1}, {21845, 1}, {1456, 30}, {1456, 16},
};

// Width 1 to 1500 and a height that puts the filtered size within one row of 1 to 4 blocks.
Shape near_boundary(std::uint32_t a, std::uint32_t c) {
    if (c & 0x80) return kBoundaryShapes[c % std::size(kBoundaryShapes)];
    const int width = 1 + static_cast<int>(a % 1500);
    const std::int64_t blocks = 1 + (c & 3);
    const std::int64_t step = (c >> 2 & 3) - 1;
    const std::int64_t height = blocks * 65535 / (1 + 3 * std::int64_t(width)) + step;
    return {width, static_cast<int>(std::max<std::int64_t>(1, height))};
}

// The tallest picture of this width whose IDAT still fits one chunk, plus one.
int one_past_largest(int width) {
    std::int64_t low = 0, high = INT_MAX; // idat fits at low (or low is 0), not at high + 1
    while (low < high) {
        const std::int64_t mid = low + (high - low + 1) / 2;
        if (idat_size(filtered_size(width, mid)) <= kChunkMax)
            low = mid;
        else
            high = mid - 1;
    }
    return static_cast<int>(std::min<std::int64_t>(low + 1, INT_MAX));
}

// ---- the independent reader ----

std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

Bytes read_file(const std::string& path) {
    Bytes content;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) broken("cannot read back " + path);
    unsigned char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        content.insert(content.end(), buffer, buffer + n);
    close(fd);
    return content;
}

struct Chunk {
    std::string type;
    Bytes data;
};

std::vector<Chunk> chunks_of(const Bytes& file) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    check(file.size() >= 8 && std::memcmp(file.data(), kSignature, 8) == 0, "signature");
    std::vector<Chunk> chunks;
    std::size_t at = 8;
    while (at < file.size()) {
        check(file.size() - at >= 12, "chunk cut short");
        const std::uint32_t length = be32(&file[at]);
        check(length <= kChunkMax && file.size() - at - 12 >= length, "chunk length");
        const unsigned char* type = &file[at + 4];
        const unsigned char* data = type + 4;
        uLong crc = crc32(0, type, 4);
        crc = crc32(crc, data, length);
        check(be32(data + length) == crc, "CRC of chunk " + std::string(type, type + 4));
        chunks.push_back({std::string(type, type + 4), Bytes(data, data + length)});
        at += 12 + std::size_t(length);
    }
    return chunks;
}

// The filtered rows from the stored blocks, walked by hand.
Bytes walk_stored_blocks(const Bytes& idat) {
    check(idat.size() >= 2 + 5 + 4, "IDAT too short for a zlib stream");
    check(idat[0] == 0x78 && idat[1] == 0x01, "zlib header not 78 01");
    Bytes filtered;
    std::size_t at = 2;
    for (int block = 0;; ++block) {
        const std::string which = "block " + std::to_string(block);
        check(idat.size() - at >= 5 + 4, which + " header past the stream");
        const unsigned header = idat[at];
        check(header <= 1, which + " not a stored block");
        const unsigned len = idat[at + 1] | unsigned(idat[at + 2]) << 8;
        const unsigned nlen = idat[at + 3] | unsigned(idat[at + 4]) << 8;
        check(nlen == (~len & 0xFFFF), which + " NLEN is not ~LEN");
        check(idat.size() - at - 5 >= len + 4, which + " data past the stream");
        filtered.insert(filtered.end(), &idat[at + 5], &idat[at + 5] + len);
        at += 5 + len;
        if (header == 1) {
            check(len >= 1, "empty final block");
            break;
        }
        check(len == kBlockMax, which + " is not final but holds " + std::to_string(len));
    }
    check(idat.size() - at == 4, "bytes between the last block and the Adler-32");
    check(be32(&idat[at]) == adler32(1, filtered.data(), static_cast<uInt>(filtered.size())),
          "Adler-32");
    return filtered;
}

Bytes inflate_with_zlib(const Bytes& idat, std::uint64_t n) {
    Bytes out(n + 1); // one spare byte: a stream that holds more than n shows as using it
    uLongf out_size = out.size();
    uLong in_size = idat.size();
    const int status = uncompress2(out.data(), &out_size, idat.data(), &in_size);
    check(status == Z_OK, "zlib refuses the stream: " + std::to_string(status));
    check(in_size == idat.size(), "bytes after the zlib stream");
    out.resize(out_size);
    return out;
}

// Row by row: filter type 0, then the row's RGB bytes as given.
void check_rows(const Bytes& filtered, int width, int height, const Bytes& rgb,
                const char* reader) {
    const std::size_t row = std::size_t(width) * 3;
    check(filtered.size() == std::size_t(height) * (1 + row),
          std::string(reader) + ": filtered size " + std::to_string(filtered.size()));
    for (int y = 0; y < height; ++y) {
        const unsigned char* line = &filtered[std::size_t(y) * (1 + row)];
        if (line[0] != 0 || std::memcmp(line + 1, &rgb[std::size_t(y) * row], row) != 0)
            broken(std::string(reader) + ": filter type or pixels of row " + std::to_string(y));
    }
}

void check_file(const std::string& path, int width, int height, const Bytes& rgb) {
    const Bytes file = read_file(path);
    const std::uint64_t n = filtered_size(width, height);
    const std::uint64_t size = 8 + 25 + (12 + 2 + n + 5 * block_count(n) + 4) + 12;
    check(file.size() == size,
          "file of " + std::to_string(file.size()) + " bytes, expected " + std::to_string(size));
    const std::vector<Chunk> chunks = chunks_of(file);
    check(chunks.size() == 3 && chunks[0].type == "IHDR" && chunks[1].type == "IDAT" &&
              chunks[2].type == "IEND",
          "chunks other than IHDR, one IDAT, IEND");
    const Bytes& ihdr = chunks[0].data;
    check(ihdr.size() == 13, "IHDR length");
    check(be32(&ihdr[0]) == std::uint32_t(width) && be32(&ihdr[4]) == std::uint32_t(height),
          "IHDR size");
    check(ihdr[8] == 8 && ihdr[9] == 2 && ihdr[10] == 0 && ihdr[11] == 0 && ihdr[12] == 0,
          "IHDR depth, colour type, methods");
    check(chunks[2].data.empty(), "IEND with data");
    check_rows(walk_stored_blocks(chunks[1].data), width, height, rgb, "stored blocks");
    check_rows(inflate_with_zlib(chunks[1].data, n), width, height, rgb, "zlib");
}

// ---- pixels and checksums ----

Bytes make_pixels(std::size_t size, const std::uint8_t* source, std::size_t source_size,
                  bool repeat, std::uint32_t seed) {
    Bytes rgb(size);
    std::size_t i = std::min(size, source_size);
    std::memcpy(rgb.data(), source, i);
    if (repeat && source_size > 0) {
        for (; i < size; ++i) rgb[i] = source[i % source_size];
        return rgb;
    }
    std::uint32_t x = seed | 1; // xorshift32, four bytes a step
    for (; i < size; i += 4) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        std::memcpy(&rgb[i], &x, std::min<std::size_t>(4, size - i));
    }
    return rgb;
}

std::uint32_t in_pieces(ChecksumFn fn, std::uint32_t start, const Bytes& data,
                        const std::vector<std::size_t>& cuts) {
    std::uint32_t value = start;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        value = fn(value, data.data() + from, cut - from);
        from = cut;
    }
    return fn(value, data.data() + from, data.size() - from);
}

void check_checksums(const Bytes& data, std::uint32_t crc_start, std::uint32_t adler_start,
                     std::vector<std::size_t> cuts) {
    for (std::size_t& cut : cuts) cut %= data.size() + 1;
    std::sort(cuts.begin(), cuts.end());
    // zlib answers a null buffer with the initial value instead of the one passed in.
    const uInt size = static_cast<uInt>(data.size());
    const std::uint32_t crc =
        size ? static_cast<std::uint32_t>(crc32(crc_start, data.data(), size)) : crc_start;
    const std::uint32_t adler =
        size ? static_cast<std::uint32_t>(adler32(adler_start, data.data(), size)) : adler_start;

    const ChecksumPaths paths = checksum_paths();
    const struct {
        const char* name;
        ChecksumFn fn;
        std::uint32_t start, expected;
    } cases[] = {
        {"crc32_update", crc32_update, crc_start, crc},
        {"crc32 portable", paths.crc32_portable, crc_start, crc},
        {"crc32 clmul128", paths.crc32_clmul128, crc_start, crc},
        {"crc32 clmul256", paths.crc32_clmul256, crc_start, crc},
        {"adler32_update", adler32_update, adler_start, adler},
        {"adler32 portable", paths.adler32_portable, adler_start, adler},
        {"adler32 avx2", paths.adler32_avx2, adler_start, adler},
    };
    for (const auto& c : cases) {
        if (!c.fn) continue;
        check(c.fn(c.start, data.data(), data.size()) == c.expected,
              std::string(c.name) + " over " + std::to_string(data.size()) + " bytes");
        check(in_pieces(c.fn, c.start, data, cuts) == c.expected,
              std::string(c.name) + " in pieces at " + std::to_string(cuts[0]) + ", " +
                  std::to_string(cuts[1]) + ", " + std::to_string(cuts[2]));
    }
}

// ---- sizes the writer refuses ----

void check_refused(const std::string& dir, const std::string& path, Shape shape) {
    const unsigned char pixel[3] = {1, 2, 3}; // a read past it is a fault the sanitizer shows
    std::string error;
    const bool written = write_png_rgb(path, shape.width, shape.height, pixel, error);
    const std::string size = std::to_string(shape.width) + " x " + std::to_string(shape.height);
    const bool empty = shape.width < 1 || shape.height < 1;
    const std::string message =
        "screenshot of " + size + " pixels is " + (empty ? "empty" : "too large for one PNG chunk");
    check(!written, "a " + size + " picture was written");
    check(error == message, "refusal message '" + error + "'");
    std::error_code ignored;
    check(fs::is_empty(dir, ignored), "a refused picture created something");
}

Shape refused_shape(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    switch (c % 4) {
    case 0:
        return {-static_cast<int>(a), static_cast<int>(b)}; // no columns
    case 1:
        return {static_cast<int>(a % 301), -static_cast<int>(b)}; // no rows
    case 2: { // the first height past the limit for this width
        const int width = 1 + static_cast<int>((a << 16 | b) % INT_MAX);
        return {width, one_past_largest(width)};
    }
    default: // far past it, up to INT_MAX x INT_MAX
        return {INT_MAX - static_cast<int>(a), INT_MAX - static_cast<int>(b)};
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    const std::uint32_t flags = in.take(1);
    const std::uint32_t a = in.take(2), b = in.take(2), c = in.take(1);
    const std::uint32_t crc_start = in.take(4);
    const std::uint32_t adler_high = in.take(2) % 65521;
    const std::uint32_t adler_start = adler_high << 16 | in.take(2) % 65521;
    const std::vector<std::size_t> cuts{in.take(2), in.take(2), in.take(2)};
    const std::size_t span = in.take(2) % 24001;

    std::uint32_t seed = 2166136261u; // FNV-1a of the whole input
    for (std::size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 16777619u;

    const std::string dir = base_dir() + "/run";
    fs::create_directory(dir);
    const std::string path = flags & 8 ? dir + "/shots/new/shot.png" : dir + "/shot.png";
    const unsigned kind = flags & 3;
    if (kind == 3) {
        check_refused(dir, path, refused_shape(a, b, c));
    } else {
        const Shape shape =
            kind == 2 ? near_boundary(a, c)
                      : Shape{1 + static_cast<int>(a % 300), 1 + static_cast<int>(b % 300)};
        const Bytes rgb = make_pixels(std::size_t(shape.width) * shape.height * 3, in.data, in.size,
                                      flags & 4, seed);
        std::string error;
        check(write_png_rgb(path, shape.width, shape.height, rgb.data(), error),
              "write failed: " + error);
        check_file(path, shape.width, shape.height, rgb);
        check_checksums(Bytes(rgb.begin(), rgb.begin() + static_cast<std::ptrdiff_t>(
                                                             std::min(span, rgb.size()))),
                        crc_start, adler_start, cuts);
    }
    std::error_code error;
    fs::remove_all(dir, error);
    return 0;
}
