// The PNG writer behind the screenshot.
//
// The file holds the signature, IHDR (8-bit RGB, no interlace), exactly one IDAT chunk and
// IEND. The IDAT data is a zlib stream (header 78 01) of stored deflate blocks of 65535 bytes,
// the last one holding the rest, over rows of filter byte 0 followed by the row's RGB bytes,
// ending in the Adler-32 of those rows. Nothing is compressed, so the file size follows from
// the picture size alone: 8 + 25 + (12 + 2 + n + 5 * blocks + 4) + 12 bytes, n = h * (1 + 3w).
// The writer streams the rows through one small buffer, so it holds no copy of the picture.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Writes one chunk: length, type, data, CRC-32 of type and data. size is at most 2^31 - 1, the
// largest length PNG allows.
void write_png_chunk(std::FILE* file, const char type[4], const unsigned char* data,
                     std::size_t size);

// Writes width x height pixels of RGB bytes, rows top to bottom, creating the missing
// directories of path first. The file is written beside the target under a temporary name and
// renamed over it when complete, so a link at path is replaced (not followed) and a failure
// leaves any earlier file as it was. False with "cannot write screenshot " + path + ": " + the
// system's reason when the file cannot be created, written to the end or put in place (a
// target that is a device or FIFO: "not a regular file"); with "screenshot of W x H pixels is
// too large for one PNG chunk" or "screenshot of W x H pixels is empty" (nothing created) for a
// size PNG cannot hold.
bool write_png_rgb(const std::string& path, int width, int height, const unsigned char* rgb,
                   std::string& error);
