// The screenshot of the program's own window, and the PNG writer behind it.
//
// The file holds the signature, IHDR (8-bit RGB, no interlace), exactly one IDAT chunk and
// IEND. The IDAT data is a zlib stream (header 78 01) of stored deflate blocks of 65535 bytes,
// the last one holding the rest, over rows of filter byte 0 followed by the row's RGB bytes,
// ending in the Adler-32 of those rows. Nothing is compressed, so the file size follows from
// the picture size alone: 8 + 25 + (12 + 2 + n + 5 * blocks + 4) + 12 bytes, n = h * (1 + 3w).
// The writer streams the rows through one small buffer, and the capture reads a tall window in
// bands of about 4 MiB, so a screenshot holds no copy of the picture besides its RGB buffer.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// ---- checksums ----

// CRC-32 of PNG and zlib (reflected polynomial EDB88320). Start with crc = 0; feeding the data
// in pieces gives the same value as feeding it at once.
std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* data, std::size_t size);
// Adler-32 (both sums modulo 65521). Start with adler = 1.
std::uint32_t adler32_update(std::uint32_t adler, const unsigned char* data, std::size_t size);

// The ways behind crc32_update and adler32_update, which take the fastest this CPU runs. The
// portable ones run anywhere; a vector one is null where the CPU lacks its instructions.
using ChecksumFn = std::uint32_t (*)(std::uint32_t, const unsigned char*, std::size_t);
struct ChecksumPaths {
    ChecksumFn crc32_portable;   // slice-by-16 tables
    ChecksumFn crc32_clmul128;   // carry-less multiply folding, 16 bytes a step (PCLMULQDQ)
    ChecksumFn crc32_clmul256;   // the same, 32 bytes a step (VPCLMULQDQ, AVX2)
    ChecksumFn adler32_portable; // sums reduced once per 5552 bytes
    ChecksumFn adler32_avx2;     // 32 bytes a step
};
ChecksumPaths checksum_paths();

// ---- the file ----

// Writes one chunk: length, type, data, CRC-32 of type and data. size is at most 2^31 - 1, the
// largest length PNG allows.
void write_png_chunk(std::FILE* file, const char type[4], const unsigned char* data,
                     std::size_t size);

// Writes width x height pixels of RGB bytes, rows top to bottom, creating the missing
// directories of path first. False with "cannot write screenshot " + path when the file cannot
// be created or written to the end; with "screenshot of W x H pixels is too large for one PNG
// chunk" or "screenshot of W x H pixels is empty" (nothing created) for a size PNG cannot hold.
bool write_png_rgb(const std::string& path, int width, int height, const unsigned char* rgb,
                   std::string& error);

// ---- the screenshot ----

// Reads the window back (retrying while it is solid black) and writes it to path. False with
// "XGetImage failed" when the window cannot be read (gone, not viewable), "screenshot is solid
// black after retries", or an error of write_png_rgb. The caller holds XLockDisplay.
bool capture_window_png(Display* display, Window window, const std::string& path,
                        std::string& error);

// The pixels of a ZPixmap image as RGB bytes (image->width x image->height x 3), each channel
// taken through the image's red, green and blue masks (the 24-bit TrueColor layout FF0000,
// 00FF00, 0000FF where the image has none), narrower channels scaled to 0..255. Reads 32-bit
// little-endian pixels of that layout directly and every other layout through XGetPixel.
void image_to_rgb(XImage* image, unsigned char* rgb);
// The same through XGetPixel for every layout, the reference the direct read must match.
void image_to_rgb_by_pixel(XImage* image, unsigned char* rgb);
