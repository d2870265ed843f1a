#include "codec/crc16.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <wmmintrin.h>
#endif

namespace {

// Slicing by 16: table s holds the CRC of byte i followed by s zero bytes, so
// sixteen bytes fold into the CRC with sixteen independent lookups instead of
// a chain of sixteen dependent ones.
constexpr int kSlices = 16;
using SliceTables = std::array<std::array<uint16_t, 256>, kSlices>;

constexpr SliceTables MakeSliceTables() {
  SliceTables tables{};
  for (int i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    tables[0][i] = crc;
  }
  for (int s = 1; s < kSlices; ++s) {
    for (int i = 0; i < 256; ++i) {
      uint16_t previous = tables[s - 1][i];
      tables[s][i] = (previous >> 8) ^ tables[0][previous & 0xFF];
    }
  }
  return tables;
}

constexpr SliceTables kTables = MakeSliceTables();

inline uint32_t Lookup(int slice, uint64_t word, int byteIndex) {
  return kTables[slice][(word >> (8 * byteIndex)) & 0xFF];
}

uint16_t SlicedChecksum(uint16_t crc, const uint8_t* bytes, size_t length) {
  while (length >= kSlices) {
    uint64_t low;
    uint64_t high;
    std::memcpy(&low, bytes, 8);
    std::memcpy(&high, bytes + 8, 8);
    // The words are read little-endian: byte 0 of the block is the low byte.
    if constexpr (std::endian::native == std::endian::big) {
      low = __builtin_bswap64(low);
      high = __builtin_bswap64(high);
    }
    // Only the first two bytes depend on the running CRC: fold the other
    // fourteen first so their lookups overlap the previous block's.
    uint32_t rest = Lookup(13, low, 2) ^ Lookup(12, low, 3) ^ Lookup(11, low, 4) ^
                    Lookup(10, low, 5) ^ Lookup(9, low, 6) ^ Lookup(8, low, 7) ^
                    Lookup(7, high, 0) ^ Lookup(6, high, 1) ^ Lookup(5, high, 2) ^
                    Lookup(4, high, 3) ^ Lookup(3, high, 4) ^ Lookup(2, high, 5) ^
                    Lookup(1, high, 6) ^ Lookup(0, high, 7);
    low ^= crc;
    crc = static_cast<uint16_t>(rest ^ Lookup(15, low, 0) ^ Lookup(14, low, 1));
    bytes += kSlices;
    length -= kSlices;
  }
  while (length-- > 0) crc = kTables[0][(crc ^ *bytes++) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)

// Folding with carry-less multiplication.  A 16-byte block read
// little-endian is, bit by bit in the order the CRC takes them, a polynomial
// L(x)·x^64 + H(x) (L from the first eight bytes).  Moving it n bits further
// on multiplies it by x^n, and modulo the CRC's polynomial
// P = x^16 + x^15 + x^2 + 1 that is L·(x^(n+64) mod P) + H·(x^n mod P): a
// polynomial that fits one block again and changes no CRC.  So the data
// folds into a few blocks, and the table code finishes the last one.
constexpr uint32_t kPolynomial = 0x18005;

constexpr uint32_t PowerModP(int n) {
  uint32_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r & 0x10000) r ^= kPolynomial;
  }
  return r;
}

// x^(n-1) mod P with the bits reversed into a 64-bit word, the order of the
// data: the product of two reversed words comes out one place further on,
// which the missing factor x makes up for.
constexpr uint64_t FoldFactor(int n) {
  uint32_t k = PowerModP(n - 1);
  uint64_t reversed = 0;
  for (int degree = 0; degree < 16; ++degree) {
    if ((k >> degree) & 1) reversed |= uint64_t{1} << (63 - degree);
  }
  return reversed;
}

constexpr uint64_t kFourBlocksLow = FoldFactor(4 * 128 + 64);
constexpr uint64_t kFourBlocksHigh = FoldFactor(4 * 128);
constexpr uint64_t kOneBlockLow = FoldFactor(128 + 64);
constexpr uint64_t kOneBlockHigh = FoldFactor(128);

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i block, __m128i factors) {
  return _mm_xor_si128(_mm_clmulepi64_si128(block, factors, 0x00),
                       _mm_clmulepi64_si128(block, factors, 0x11));
}

// Folds every whole block of the data (length >= 64) into one, which it
// stores; returns the bytes it consumed.
__attribute__((target("pclmul,sse2"))) size_t FoldBlocks(uint16_t crc, const uint8_t* bytes,
                                                         size_t length, uint8_t last[16]) {
  const __m128i fourBlocks =
      _mm_set_epi64x(static_cast<int64_t>(kFourBlocksHigh), static_cast<int64_t>(kFourBlocksLow));
  const __m128i oneBlock =
      _mm_set_epi64x(static_cast<int64_t>(kOneBlockHigh), static_cast<int64_t>(kOneBlockLow));
  auto load = [bytes](size_t at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
  };
  // The running CRC enters as if it were xored into the first two bytes.
  __m128i x0 = _mm_xor_si128(load(0), _mm_cvtsi32_si128(crc));
  __m128i x1 = load(16);
  __m128i x2 = load(32);
  __m128i x3 = load(48);
  size_t at = 64;
  for (; at + 64 <= length; at += 64) {
    x0 = _mm_xor_si128(Fold(x0, fourBlocks), load(at));
    x1 = _mm_xor_si128(Fold(x1, fourBlocks), load(at + 16));
    x2 = _mm_xor_si128(Fold(x2, fourBlocks), load(at + 32));
    x3 = _mm_xor_si128(Fold(x3, fourBlocks), load(at + 48));
  }
  __m128i x = _mm_xor_si128(Fold(x0, oneBlock), x1);
  x = _mm_xor_si128(Fold(x, oneBlock), x2);
  x = _mm_xor_si128(Fold(x, oneBlock), x3);
  for (; at + 16 <= length; at += 16) x = _mm_xor_si128(Fold(x, oneBlock), load(at));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x);
  return at;
}

// Asked of the processor directly: the compiler's own feature test brings
// in a few kilobytes of detection code the extractor images cannot spare.
bool HasCarrylessMultiply() {
  static const bool has = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_PCLMUL) != 0;
  }();
  return has;
}

#endif

}  // namespace

uint16_t UpdateChecksum(uint16_t crc, const void* data, size_t length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
  if (length >= 64 && HasCarrylessMultiply()) {
    uint8_t last[16];
    size_t folded = FoldBlocks(crc, bytes, length, last);
    crc = SlicedChecksum(0, last, sizeof last);
    bytes += folded;
    length -= folded;
  }
#endif
  return SlicedChecksum(crc, bytes, length);
}
