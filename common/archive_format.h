// Byte layout of the appended archive.  Every multi-byte number is
// little-endian and is decoded byte by byte.  docs/archive-format.md gives the
// same layout as a grammar.
#pragma once

#include <cstddef>
#include <cstdint>

// Signature: "HaL3.20" and one zero byte (the letters in any case).
constexpr char kArchiveSignature[] = "HaL3.20";
constexpr size_t kSignatureSize = 8;

// Record mark: marker byte, kind byte.
constexpr uint8_t kRecordMarker = 0x0E;
constexpr size_t kRecordMarkSize = 2;
constexpr uint8_t kKindEnd = 0x00;
constexpr uint8_t kKindStored = 'A';
constexpr uint8_t kKindCompressed = 'T';
constexpr uint8_t kKindUnknownMethod = 'P';

// Fixed member header that follows the mark of kinds 'A', 'T' and 'P'.
constexpr size_t kFixedHeaderSize = 22;
constexpr size_t kOffNameLength = 0;    // int16
constexpr size_t kOffPathLength = 2;    // int16
constexpr size_t kOffDate = 4;          // uint16, packed date
constexpr size_t kOffTime = 6;          // uint16, packed time
constexpr size_t kOffOriginalSize = 8;  // uint32
constexpr size_t kOffStoredSize = 12;   // uint32
constexpr size_t kOffAttributes = 16;   // uint32
constexpr size_t kOffChecksum = 20;     // uint16

// Name: nameLength bytes and a zero; path (only when pathLength is not 0):
// pathLength bytes and a zero.  Lengths outside these bounds are refused.
constexpr int kMaxNameLength = 256;
constexpr int kMaxPathLength = 256;

// Where the archive starts inside a program file: the classic header's last
// page bytes (offset 2) and page count (offset 4).
constexpr size_t kProgramHeaderSize = 6;
inline uint32_t ArchiveStartFromHeader(const uint8_t header[kProgramHeaderSize]) {
  uint32_t lastPageBytes = header[2] | (header[3] << 8);
  uint32_t pageCount = header[4] | (header[5] << 8);
  return lastPageBytes + 512u * pageCount - 512u;
}

// The start every Linux package uses: bytes 2..5 of a 64-bit little-endian
// ELF file are 4C 46 02 01.
constexpr uint32_t kElfArchiveStart = 149580;

inline uint16_t DecodeUint16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int16_t DecodeInt16(const uint8_t* p) { return static_cast<int16_t>(DecodeUint16(p)); }
inline uint32_t DecodeUint32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void EncodeUint16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void EncodeUint32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The compressed stream: 12-bit codes packed in pairs into 3-byte groups,
// most significant bits first.  256 ends the stream; 257-4095 name
// dictionary entries.
constexpr int kEndCode = 256;
constexpr int kFirstFreeCode = 257;
constexpr int kMaxCode = 4095;
constexpr int kDictionarySize = 4096;
