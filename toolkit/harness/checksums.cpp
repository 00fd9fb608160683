// Index: CRC-32 (tables, carry-less multiply folding); Adler-32 (portable, AVX2); choosing
// between them.
#include "toolkit/harness/checksums.hpp"

#include <algorithm>
#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#define FERNKIT_X86 1
#endif

namespace {

std::uint32_t load_le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// ---- CRC-32 by tables ----

constexpr std::uint32_t kCrcPolynomial = 0xEDB88320; // x^32 + 04C11DB7, bit-reversed

// kCrcTables[k][n] is the register after the byte n followed by k zero bytes, starting from 0,
// so that sixteen bytes can be looked up independently of each other and combined.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 16>;

constexpr CrcTables make_crc_tables() {
    CrcTables tables{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) c = c & 1 ? kCrcPolynomial ^ (c >> 1) : c >> 1;
        tables[0][n] = c;
    }
    for (std::size_t k = 1; k < tables.size(); ++k)
        for (std::size_t n = 0; n < 256; ++n)
            tables[k][n] = tables[k - 1][n] >> 8 ^ tables[0][tables[k - 1][n] & 0xFF];
    return tables;
}

constexpr CrcTables kCrcTables = make_crc_tables();

// The register runs without the initial ones and the final complement; the callers add them.
std::uint32_t crc_bytes(std::uint32_t c, const unsigned char* p, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) c = kCrcTables[0][(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c;
}

std::uint32_t crc_slice16(std::uint32_t c, const unsigned char* p, std::size_t size) {
    const auto& t = kCrcTables;
    for (; size >= 16; p += 16, size -= 16) {
        const std::uint32_t w0 = load_le32(p) ^ c, w1 = load_le32(p + 4), w2 = load_le32(p + 8),
                            w3 = load_le32(p + 12);
        // Byte i of the sixteen is followed by 15 - i more.
        c = t[15][w0 & 0xFF] ^ t[14][w0 >> 8 & 0xFF] ^ t[13][w0 >> 16 & 0xFF] ^ t[12][w0 >> 24] ^
            t[11][w1 & 0xFF] ^ t[10][w1 >> 8 & 0xFF] ^ t[9][w1 >> 16 & 0xFF] ^ t[8][w1 >> 24] ^
            t[7][w2 & 0xFF] ^ t[6][w2 >> 8 & 0xFF] ^ t[5][w2 >> 16 & 0xFF] ^ t[4][w2 >> 24] ^
            t[3][w3 & 0xFF] ^ t[2][w3 >> 8 & 0xFF] ^ t[1][w3 >> 16 & 0xFF] ^ t[0][w3 >> 24];
    }
    return crc_bytes(c, p, size);
}

// The register starts at all ones and is complemented at the end; undoing and redoing the
// complement here is what lets a CRC be carried from one piece of data to the next.
std::uint32_t crc32_portable(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    return ~crc_slice16(~crc, data, size);
}

// ---- CRC-32 by carry-less multiply folding ----
//
// The data is a polynomial over GF(2), first byte highest, each byte's bit 0 its highest
// coefficient; the register is that polynomial times x^32 modulo P. Any 128-bit piece A that
// lies D bits before the piece B may be replaced by a 128-bit value congruent to A * x^D modulo P
// and added into B without changing the CRC. With A = H * x^64 + L, that value is
// H * (x^(D+64) mod P) + L * (x^D mod P): two 64 x 32-bit carry-less products. Loaded little-
// endian, the register's bit j holds the coefficient of x^(127-j), so H is its low half and L
// its high half, both bit-reversed; a product of two bit-reversed 64-bit values comes out
// reversed over 127 bits, one short of 128, which the constants absorb by being taken one power
// lower. What is left at the end is 16 bytes whose plain CRC from register 0 is the result.

constexpr std::uint32_t x_power_mod_p(unsigned n) {
    std::uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r >> 32) r ^= 0x104C11DB7;
    }
    return static_cast<std::uint32_t>(r);
}

// A remainder (bit k the coefficient of x^k) as a 64-bit reversed operand: bit 63 - k.
constexpr std::uint64_t reversed64(std::uint32_t r) {
    std::uint64_t out = 0;
    for (int k = 0; k < 32; ++k)
        if (r >> k & 1) out |= std::uint64_t(1) << (63 - k);
    return out;
}

struct FoldConstants {
    std::uint64_t for_low_half;  // x^(D+63) mod P
    std::uint64_t for_high_half; // x^(D-1) mod P
};

constexpr FoldConstants fold_constants(unsigned distance_bits) {
    return {reversed64(x_power_mod_p(distance_bits + 63)),
            reversed64(x_power_mod_p(distance_bits - 1))};
}

#ifdef FERNKIT_X86

constexpr FoldConstants kFold128 = fold_constants(128);   // to the next 16 bytes
constexpr FoldConstants kFold512 = fold_constants(512);   // across four lanes of 16 bytes
constexpr FoldConstants kFold1024 = fold_constants(1024); // across four lanes of 32 bytes

__attribute__((target("pclmul"))) __m128i constants128(const FoldConstants& f) {
    return _mm_set_epi64x(static_cast<long long>(f.for_high_half),
                          static_cast<long long>(f.for_low_half));
}

__attribute__((target("pclmul"))) __m128i load128(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("pclmul"))) __m128i fold128(__m128i a, __m128i k, __m128i b) {
    const __m128i low = _mm_clmulepi64_si128(a, k, 0x00);
    const __m128i high = _mm_clmulepi64_si128(a, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), b);
}

// The register c as it runs, without the initial ones and the final complement.
__attribute__((target("pclmul"))) std::uint32_t
clmul128_register(std::uint32_t c, const unsigned char* p, std::size_t size) {
    if (size < 64) return crc_slice16(c, p, size);
    // The starting register is added into the first four bytes of the data.
    __m128i x0 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(c)));
    __m128i x1 = load128(p + 16), x2 = load128(p + 32), x3 = load128(p + 48);
    p += 64;
    size -= 64;
    const __m128i k512 = constants128(kFold512);
    for (; size >= 64; p += 64, size -= 64) {
        x0 = fold128(x0, k512, load128(p));
        x1 = fold128(x1, k512, load128(p + 16));
        x2 = fold128(x2, k512, load128(p + 32));
        x3 = fold128(x3, k512, load128(p + 48));
    }
    const __m128i k128 = constants128(kFold128);
    x0 = fold128(fold128(fold128(x0, k128, x1), k128, x2), k128, x3);
    for (; size >= 16; p += 16, size -= 16) x0 = fold128(x0, k128, load128(p));

    unsigned char rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x0);
    return crc_bytes(crc_slice16(0, rest, 16), p, size);
}

std::uint32_t crc32_clmul128(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    return ~clmul128_register(~crc, data, size);
}

// The same folding on two 16-byte pieces per register (VPCLMULQDQ), 128 bytes a round. The
// eight pieces left are themselves data whose CRC from register 0 carries on into the rest.
__attribute__((target("avx2,vpclmulqdq"))) __m256i load256(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2,vpclmulqdq"))) __m256i fold256(__m256i a, __m256i k, __m256i b) {
    const __m256i low = _mm256_clmulepi64_epi128(a, k, 0x00);
    const __m256i high = _mm256_clmulepi64_epi128(a, k, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(low, high), b);
}

__attribute__((target("avx2,vpclmulqdq,pclmul"))) std::uint32_t
crc32_clmul256(std::uint32_t crc, const unsigned char* p, std::size_t size) {
    if (size < 256) return crc32_clmul128(crc, p, size);
    const FoldConstants& f = kFold1024;
    const __m256i k = _mm256_set_epi64x(
        static_cast<long long>(f.for_high_half), static_cast<long long>(f.for_low_half),
        static_cast<long long>(f.for_high_half), static_cast<long long>(f.for_low_half));
    __m256i x0 = _mm256_xor_si256(
        load256(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(~crc))));
    __m256i x1 = load256(p + 32), x2 = load256(p + 64), x3 = load256(p + 96);
    p += 128;
    size -= 128;
    for (; size >= 128; p += 128, size -= 128) {
        x0 = fold256(x0, k, load256(p));
        x1 = fold256(x1, k, load256(p + 32));
        x2 = fold256(x2, k, load256(p + 64));
        x3 = fold256(x3, k, load256(p + 96));
    }
    unsigned char rest[128];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rest), x0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rest + 32), x1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rest + 64), x2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rest + 96), x3);
    return ~clmul128_register(clmul128_register(0, rest, sizeof rest), p, size);
}

#endif

// ---- Adler-32 ----

constexpr std::uint32_t kAdlerBase = 65521;
// The most bytes whose sums cannot pass 2^32 - 1 before they are reduced, starting from sums
// below the base: 255 n (n + 1) / 2 + (n + 1) (base - 1) < 2^32.
constexpr std::size_t kAdlerBlock = 5552;

std::uint32_t adler32_portable(std::uint32_t adler, const unsigned char* data, std::size_t size) {
    std::uint32_t a = adler & 0xFFFF;
    std::uint32_t b = adler >> 16;
    while (size > 0) {
        const std::size_t n = std::min(size, kAdlerBlock);
        std::size_t i = 0;
        // Eight bytes add 8a + 8 d0 + 7 d1 + ... + 1 d7 to b: the same sums as one byte at a
        // time, with a shorter chain of additions on b.
        for (; i + 8 <= n; i += 8) {
            const unsigned char* d = data + i;
            b += 8 * a + 8u * d[0] + 7u * d[1] + 6u * d[2] + 5u * d[3] + 4u * d[4] + 3u * d[5] +
                 2u * d[6] + d[7];
            a += std::uint32_t(d[0]) + d[1] + d[2] + d[3] + d[4] + d[5] + d[6] + d[7];
        }
        for (; i < n; ++i) {
            a += data[i];
            b += a;
        }
        a %= kAdlerBase;
        b %= kAdlerBase;
        data += n;
        size -= n;
    }
    return b << 16 | a;
}

#ifdef FERNKIT_X86

__attribute__((target("avx2"))) std::uint32_t sum_lanes(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(s));
}

// Over n bytes in blocks of 32, byte i of block j adds 32 (m - 1 - j) + (32 - i) times itself
// to b (m blocks): the first part is 32 times the sum of the blocks before each block, the
// second a weighted sum within the block.
__attribute__((target("avx2"))) std::uint32_t
adler32_avx2(std::uint32_t adler, const unsigned char* data, std::size_t size) {
    constexpr std::size_t kBlock = kAdlerBlock / 32 * 32;
    std::uint32_t a = adler & 0xFFFF;
    std::uint32_t b = adler >> 16;
    const __m256i weights =
        _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                         13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    while (size >= 32) {
        const std::size_t n = std::min(size, kBlock) / 32 * 32;
        b += a * static_cast<std::uint32_t>(n);
        __m256i sums = zero;        // byte sums so far, in four 64-bit lanes
        __m256i sums_before = zero; // the sums before each block, added up
        __m256i weighted = zero;
        for (std::size_t i = 0; i < n; i += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
            sums_before = _mm256_add_epi32(sums_before, sums);
            sums = _mm256_add_epi32(sums, _mm256_sad_epu8(v, zero));
            weighted = _mm256_add_epi32(weighted,
                                        _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
        }
        a += sum_lanes(sums);
        b += 32 * sum_lanes(sums_before) + sum_lanes(weighted);
        a %= kAdlerBase;
        b %= kAdlerBase;
        data += n;
        size -= n;
    }
    return adler32_portable(b << 16 | a, data, size);
}

#endif

// ---- choosing ----

ChecksumPaths detect_paths() {
    ChecksumPaths paths{crc32_portable, nullptr, nullptr, adler32_portable, nullptr};
#ifdef FERNKIT_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("pclmul")) paths.crc32_clmul128 = crc32_clmul128;
    if (__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("avx2") &&
        __builtin_cpu_supports("vpclmulqdq"))
        paths.crc32_clmul256 = crc32_clmul256;
    if (__builtin_cpu_supports("avx2")) paths.adler32_avx2 = adler32_avx2;
#endif
    return paths;
}

// The fastest of them, picked once.
struct Chosen {
    ChecksumFn crc32;
    ChecksumFn adler32;
};

Chosen choose(const ChecksumPaths& p) {
    return {p.crc32_clmul256   ? p.crc32_clmul256
            : p.crc32_clmul128 ? p.crc32_clmul128
                               : p.crc32_portable,
            p.adler32_avx2 ? p.adler32_avx2 : p.adler32_portable};
}

// Function statics, so that a checksum taken during another file's static initialisation
// finds them made.
const ChecksumPaths& paths() {
    static const ChecksumPaths detected = detect_paths();
    return detected;
}

const Chosen& chosen() {
    static const Chosen fastest = choose(paths());
    return fastest;
}

} // namespace

ChecksumPaths checksum_paths() {
    return paths();
}

std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    return chosen().crc32(crc, data, size);
}

std::uint32_t adler32_update(std::uint32_t adler, const unsigned char* data, std::size_t size) {
    return chosen().adler32(adler, data, size);
}
