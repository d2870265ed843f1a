// CRC-16 of the members: the check value, and the sliced loop against the
// plain one-table definition for every length, alignment and split.
#include "codec/crc16.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/codec_inputs.h"

namespace {

// The definition: one 256-entry table, one byte at a time.
uint16_t PlainCrc(uint16_t crc, const uint8_t* bytes, size_t length) {
  static uint16_t table[256];
  if (table[1] == 0) {
    for (int i = 0; i < 256; ++i) {
      uint16_t c = static_cast<uint16_t>(i);
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
      table[i] = c;
    }
  }
  for (size_t i = 0; i < length; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

TEST(Crc16Test, KnownValues) {
  static const struct {
    const char* text;
    uint16_t crc;
  } kCases[] = {
      {"", 0x0000},
      {"123456789", 0xBB3D},
      {"a", 0xE8C1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(UpdateChecksum(0, c.text, std::strlen(c.text)), c.crc) << c.text;
  }
  EXPECT_EQ(UpdateChecksum(0x1234, "x", 0), 0x1234);
}

TEST(Crc16Test, SlicedLoopMatchesTheDefinition) {
  std::vector<uint8_t> bytes = RandomBytes(1 << 20, 11);
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t length = 0; length <= 600; ++length) {
      for (uint16_t start : {uint16_t{0}, uint16_t{0xFFFF}, uint16_t{0x8005}}) {
        ASSERT_EQ(UpdateChecksum(start, bytes.data() + offset, length),
                  PlainCrc(start, bytes.data() + offset, length))
            << "offset " << offset << " length " << length;
      }
    }
  }
  // Continuing in pieces gives the CRC of the whole.
  uint16_t whole = UpdateChecksum(0, bytes.data(), bytes.size());
  EXPECT_EQ(whole, PlainCrc(0, bytes.data(), bytes.size()));
  uint16_t pieces = 0;
  for (size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 7 % 5003 + 1) {
    pieces = UpdateChecksum(pieces, bytes.data() + at, std::min(step, bytes.size() - at));
  }
  EXPECT_EQ(pieces, whole);
}

}  // namespace
