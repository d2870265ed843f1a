#include "common/crc16.h"

#include <array>
#include <bit>
#include <cstring>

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

}  // namespace

uint16_t UpdateChecksum(uint16_t crc, const void* data, size_t length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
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
