// The screenshot of the program's own window, and the PNG writer behind it.
//
// The file holds the signature, IHDR (8-bit RGB, no interlace), exactly one IDAT chunk and
// IEND. The IDAT data is a zlib stream (header 78 01) of stored deflate blocks of 65535 bytes,
// the last one holding the rest, over rows of filter byte 0 followed by the row's RGB bytes,
// ending in the Adler-32 of those rows. Nothing is compressed, so the file size follows from
// the picture size alone: 8 + 25 + (12 + 2 + n + 5 * blocks + 4) + 12 bytes, n = h * (1 + 3w).
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// CRC-32 of PNG and zlib (reflected polynomial EDB88320). Start with crc = 0; feeding the data
// in pieces gives the same value as feeding it at once.
std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* data, std::size_t size);
// Adler-32 (both sums modulo 65521). Start with adler = 1.
std::uint32_t adler32_update(std::uint32_t adler, const unsigned char* data, std::size_t size);

// Writes one chunk: length, type, data, CRC-32 of type and data.
void write_png_chunk(std::FILE* file, const char type[4], const unsigned char* data,
                     std::size_t size);

// Writes width x height pixels of RGB bytes, rows top to bottom. False with "cannot write
// screenshot " + path when the file cannot be created.
bool write_png_rgb(const std::string& path, int width, int height, const unsigned char* rgb,
                   std::string& error);

// Reads the window back (retrying while it is solid black) and writes it to path. The caller
// holds XLockDisplay.
bool capture_window_png(Display* display, Window window, const std::string& path,
                        std::string& error);
