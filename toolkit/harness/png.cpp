// Index: the bytes of the file (chunks, the streamed IDAT, stored blocks); writing the file.
#include "toolkit/harness/png.hpp"

#include "toolkit/harness/checksums.hpp"
#include "toolkit/harness/event_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

void store_be32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

} // namespace

// ---- the bytes of the file ----

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint64_t kChunkMax = 0x7FFFFFFF;
constexpr std::size_t kStoredBlockMax = 65535;
// Each write to the system costs about as much as copying tens of kilobytes on a journalling
// file system (the inode's times are logged per call), so the whole file goes out in pieces
// this large; the buffer is still small beside a picture, and a capture frees its last image
// before it writes.
constexpr std::size_t kFileBuffer = 1024 * 1024;
constexpr std::size_t kNoCrc = ~std::size_t(0);

// The file on its way out through one fixed buffer. The type and data of the chunk being
// written go into its CRC as they leave the buffer.
struct PngStream {
    std::FILE* file;
    std::unique_ptr<unsigned char[]> buffer =
        std::make_unique_for_overwrite<unsigned char[]>(kFileBuffer);
    std::size_t used = 0;
    std::size_t crc_from = kNoCrc; // where the bytes not yet in crc start; kNoCrc between chunks
    std::uint32_t crc = 0;
    int write_error = 0; // errno of the first write that failed
};

void take_crc(PngStream& s) {
    if (s.crc_from == kNoCrc) return;
    s.crc = crc32_update(s.crc, s.buffer.get() + s.crc_from, s.used - s.crc_from);
    s.crc_from = s.used;
}

void flush(PngStream& s) {
    take_crc(s);
    if (std::fwrite(s.buffer.get(), 1, s.used, s.file) != s.used && !s.write_error)
        s.write_error = errno ? errno : EIO;
    s.used = 0;
    if (s.crc_from != kNoCrc) s.crc_from = 0;
}

void put(PngStream& s, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const std::size_t n = std::min(size, kFileBuffer - s.used);
        std::memcpy(s.buffer.get() + s.used, data, n);
        s.used += n;
        data += n;
        size -= n;
        if (s.used == kFileBuffer) flush(s);
    }
}

void put_be32(PngStream& s, std::uint32_t v) {
    unsigned char bytes[4];
    store_be32(bytes, v);
    put(s, bytes, sizeof bytes);
}

// A chunk is its data length (big-endian), type, data, then the CRC-32 of type and data.
void begin_chunk(PngStream& s, std::uint32_t length, const char type[4]) {
    put_be32(s, length);
    s.crc = 0;
    s.crc_from = s.used;
    put(s, reinterpret_cast<const unsigned char*>(type), 4);
}

void end_chunk(PngStream& s) {
    take_crc(s);
    s.crc_from = kNoCrc;
    put_be32(s, s.crc);
}

// The sizes of the zlib stream for a picture, all known before its first byte is written.
struct StreamLayout {
    std::uint64_t filtered; // n = height * (1 + 3 * width)
    std::uint64_t blocks;   // stored blocks, the last one holding 1 to 65535 bytes
    std::uint64_t idat;     // header, blocks with their 5-byte headers, Adler-32
};

StreamLayout stream_layout(int width, int height) {
    StreamLayout s;
    s.filtered = std::uint64_t(height) * (1 + 3 * std::uint64_t(width));
    s.blocks = std::max<std::uint64_t>(1, (s.filtered + kStoredBlockMax - 1) / kStoredBlockMax);
    s.idat = 2 + s.filtered + 5 * s.blocks + 4;
    return s;
}

// The filtered rows cut into stored deflate blocks as they pass, with their Adler-32.
struct StoredBlocks {
    PngStream& out;
    std::uint64_t left;            // filtered bytes still to come
    std::size_t left_in_block = 0; // of them in the current block
    std::uint32_t adler = 1;
};

// One byte BFINAL | BTYPE 00 << 1, then LEN and NLEN = ~LEN, both little-endian. The last block
// is the one that takes all that is left, so a length that is a multiple of 65535 ends in a
// full final block, not an empty one.
void start_block(StoredBlocks& s) {
    const std::size_t len =
        static_cast<std::size_t>(std::min<std::uint64_t>(s.left, kStoredBlockMax));
    const unsigned nlen = ~len & 0xFFFF;
    const unsigned char header[5] = {
        static_cast<unsigned char>(len == s.left ? 1 : 0), static_cast<unsigned char>(len),
        static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(nlen),
        static_cast<unsigned char>(nlen >> 8)};
    put(s.out, header, sizeof header);
    s.left_in_block = len;
}

void put_filtered(StoredBlocks& s, const unsigned char* data, std::size_t size) {
    s.adler = adler32_update(s.adler, data, size);
    while (size > 0) {
        if (s.left_in_block == 0) start_block(s);
        const std::size_t n = std::min(size, s.left_in_block);
        put(s.out, data, n);
        data += n;
        size -= n;
        s.left_in_block -= n;
        s.left -= n;
    }
}

// Width, height (big-endian), bit depth 8, colour type 2 (RGB), compression 0, filter 0,
// interlace 0.
void put_ihdr(PngStream& s, int width, int height) {
    unsigned char data[13] = {0, 0, 0, 0, 0, 0, 0, 0, 8, 2, 0, 0, 0};
    store_be32(data, static_cast<std::uint32_t>(width));
    store_be32(data + 4, static_cast<std::uint32_t>(height));
    begin_chunk(s, sizeof data, "IHDR");
    put(s, data, sizeof data);
    end_chunk(s);
}

// The zlib stream: header 78 01 (deflate, 32 KiB window, no dictionary, level field 0; 0x7801
// is a multiple of 31 as the check bits demand), the stored blocks over rows of filter type 0
// (none) and their RGB bytes unchanged, the Adler-32 of those rows big-endian.
void put_idat(PngStream& s, int width, int height, const unsigned char* rgb,
              const StreamLayout& layout) {
    begin_chunk(s, static_cast<std::uint32_t>(layout.idat), "IDAT");
    const unsigned char zlib_header[2] = {0x78, 0x01};
    put(s, zlib_header, sizeof zlib_header);
    StoredBlocks blocks{s, layout.filtered};
    const std::size_t row_bytes = std::size_t(width) * 3;
    const unsigned char filter_none = 0;
    for (int y = 0; y < height; ++y) {
        put_filtered(blocks, &filter_none, 1);
        put_filtered(blocks, rgb + std::size_t(y) * row_bytes, row_bytes);
    }
    put_be32(s, blocks.adler);
    end_chunk(s);
}

} // namespace

void write_png_chunk(std::FILE* file, const char type[4], const unsigned char* data,
                     std::size_t size) {
    unsigned char head[8];
    store_be32(head, static_cast<std::uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    std::fwrite(head, 1, sizeof head, file);
    if (size > 0) std::fwrite(data, 1, size, file);

    unsigned char crc[4];
    store_be32(crc, crc32_update(crc32_update(0, head + 4, 4), data, size));
    std::fwrite(crc, 1, sizeof crc, file);
}

// ---- writing the file ----

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string size_text(int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

std::string cannot_write(const std::string& path, const std::string& why) {
    return "cannot write screenshot " + path + ": " + why;
}

// A new file beside the target, named ".NAME.PID.N.tmp", made with O_EXCL so that nothing
// planted there beforehand (a link, a file of somebody else) is ever opened. Mode 0666 less the
// umask, as a file created in place would get.
int create_temporary(const std::string& path, std::string& temporary) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = dir + "." + name + "." + std::to_string(getpid()) + "." +
                    std::to_string(counter++) + ".tmp";
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The whole file into `file`; errno of the first failure, or 0.
int write_png_stream(std::FILE* file, int width, int height, const unsigned char* rgb,
                     const StreamLayout& layout) {
    // The stream's buffer is the only one: each of its pieces is one write to the system.
    std::setvbuf(file, nullptr, _IONBF, 0);
    PngStream stream{file};
    put(stream, kSignature, sizeof kSignature);
    put_ihdr(stream, width, height);
    put_idat(stream, width, height, rgb, layout);
    begin_chunk(stream, 0, "IEND");
    end_chunk(stream);
    flush(stream);
    return stream.write_error;
}

} // namespace

bool write_png_rgb(const std::string& path, int width, int height, const unsigned char* rgb,
                   std::string& error) {
    // PNG has no empty picture, and one IDAT chunk cannot pass 2^31 - 1 bytes; a wrapped length
    // would make a file no reader accepts.
    if (width < 1 || height < 1) {
        error = "screenshot of " + size_text(width, height) + " pixels is empty";
        return false;
    }
    const StreamLayout layout = stream_layout(width, height);
    if (layout.idat > kChunkMax) {
        error =
            "screenshot of " + size_text(width, height) + " pixels is too large for one PNG chunk";
        return false;
    }

    make_parent_dirs(path);
    // The picture replaces the target whole, or not at all: it goes to a new file first, which
    // is renamed over the target at the end. A link at the target is replaced, not followed; a
    // device or FIFO is no place for a picture, and renaming over one would remove it.
    struct stat target;
    if (lstat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode) && !S_ISLNK(target.st_mode) &&
        !S_ISDIR(target.st_mode)) {
        error = cannot_write(path, "not a regular file");
        return false;
    }
    std::string temporary;
    std::unique_ptr<std::FILE, FileCloser> file;
    if (const int fd = create_temporary(path, temporary); fd >= 0) {
        file.reset(fdopen(fd, "wb"));
        if (!file) close(fd);
    }
    if (!file) {
        error = cannot_write(path, std::strerror(errno));
        return false;
    }
    // A full disk or a failing device shows here; a cut-off file must not be reported as a
    // screenshot written, nor take the place of an earlier one.
    int failure = write_png_stream(file.get(), width, height, rgb, layout);
    if (std::fclose(file.release()) != 0 && !failure) failure = errno ? errno : EIO;
    if (!failure && rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
    if (failure) {
        unlink(temporary.c_str());
        error = cannot_write(path, std::strerror(failure));
        return false;
    }
    return true;
}
