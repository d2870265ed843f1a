// Turning a member's data into its bytes: the stored copy and the 12-bit
// dictionary decoder, each keeping the CRC-16 of what it wrote.
#pragma once

#include <cstdint>

#include "host/host.h"

// Decoder buffer sizes.
constexpr uint32_t kBufferSize = 1457664;
constexpr size_t kPrefixTableBytes = 16384;
constexpr size_t kLeafListBytes = 16384;

struct PrefixEntry {
  int16_t prefix;
  int16_t lastByte;
};

struct LeafEntry {
  int16_t prev;
  int16_t link;
};

// The decoder's buffers, taken once for a run, and what the last member's
// decoding left.  codeBuffer and outputBuffer hold bufferSize bytes each,
// prefixTable kPrefixTableBytes, leafList kLeafListBytes.
struct DecoderState {
  uint8_t* codeBuffer = nullptr;
  uint8_t* outputBuffer = nullptr;
  PrefixEntry* prefixTable = nullptr;
  LeafEntry* leafList = nullptr;
  uint32_t bufferSize = kBufferSize;
  uint32_t outputFlushSize = 0;  // bytes of output held before they are written
  uint32_t codeCapacity = 0;     // codes the code buffer holds
  uint32_t codeReadSize = 0;     // bytes of codes read at once
  // Updated with every byte written; the caller sets it to 0 first.
  uint16_t runningChecksum = 0;
  // The last decoding's write failed for lack of space.
  bool outOfSpace = false;
};

enum class DecodeResult : uint8_t {
  kOk,
  kDamaged,      // the stream cannot be decoded, or breaks its declared sizes
  kReadFailed,   // the archive could not be read
  kWriteFailed,  // the output could not be written (outOfSpace tells why)
};

// A member's declared sizes, which its data must keep to.
constexpr uint64_t kAnySize = UINT64_MAX;
struct MemberSizes {
  uint64_t stored = kAnySize;    // bytes of data in the archive
  uint64_t original = kAnySize;  // bytes the data turns into
};

// Expands a kind 'T' stream.  It reads at most sizes.stored bytes, and data
// that runs past the end of the archive is damaged; a stream that expands to
// more or fewer bytes than sizes.original is damaged, and nothing past that
// size is written.  With kAnySize it reads to the end code or the end of the
// archive and writes what the stream holds.  The archive handle's position
// afterwards is not the end of the member's data.
DecodeResult DecodeMember(DecoderState& state, HostHandle archive, HostHandle output,
                          MemberSizes sizes = {});

// The stored copy goes through the output buffer a piece at a time: small
// enough to stay in the processor's cache between its read and its write,
// which makes the copy about a fifth faster than whole buffers.
constexpr uint32_t kStoredCopyPiece = 256 << 10;

struct StoredCopyResult {
  enum Kind : uint8_t {
    kCopied,
    kReadFailed,   // hostCode tells why
    kCutShort,     // the data runs past the end of the archive
    kDiskFull,     // a write stopped short for lack of space
    kWriteFailed,  // hostCode tells why
  };
  Kind kind;
  uint32_t hostCode;
};

// Copies count stored bytes; it stops at the first failure.
StoredCopyResult CopyStoredData(DecoderState& state, HostHandle archive, HostHandle output,
                                uint32_t count);
