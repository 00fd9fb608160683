// The two checksums of a PNG file: CRC-32 over each chunk and Adler-32 over the zlib stream's
// data. Pure functions over byte spans, each run by the fastest way this CPU has; the ways are
// also reachable one by one, so that each can be checked against the others.
#pragma once

#include <cstddef>
#include <cstdint>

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
