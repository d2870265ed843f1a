// Turning a member's data into its bytes: the stored copy and the 12-bit
// dictionary decoder, with the CRC-16 check.
#pragma once

#include <cstdint>

#include "common/host.h"
#include "extract/extractor_state.h"

// Decoder results.
constexpr int16_t kDecodeOk = 0;
constexpr int16_t kDecodeDamaged = 100;
constexpr int16_t kDecodeReadFailed = 200;
constexpr int16_t kDecodeWriteFailed = 300;

// Writes the member's bytes to output and checks them against its checksum.
// 0: written and verified; 1: not extracted (unknown method, CRC mismatch).
// Decoder and stored-copy failures end the program.  The archive handle's
// position afterwards is not the end of the member's data.
int16_t ExtractMemberData(HostHandle archive, HostHandle output, const ArchiveRecordHeader& header);

// A member's declared sizes, which its data must keep to.
constexpr uint64_t kAnySize = UINT64_MAX;
struct MemberSizes {
  uint64_t stored = kAnySize;    // bytes of data in the archive
  uint64_t original = kAnySize;  // bytes the data turns into
};

// Expands a kind 'T' stream; kDecodeOk, kDecodeDamaged, kDecodeReadFailed or
// kDecodeWriteFailed.  It reads at most sizes.stored bytes, and data that
// runs past the end of the archive is damaged; a stream that expands to more
// or fewer bytes than sizes.original is damaged, and nothing past that size
// is written.  With kAnySize it reads to the end code or the end of the
// archive and writes what the stream holds.
int16_t DecodeMember(HostHandle archive, HostHandle output, MemberSizes sizes = {});

// The stored copy goes through the output buffer a piece at a time: small
// enough to stay in the processor's cache between its read and its write,
// which makes the copy about a fifth faster than whole buffers.
constexpr uint32_t kStoredCopyPiece = 256 << 10;

// Copies count stored bytes; failures end the program through Abend, and
// data that runs past the end of the archive ends it as damaged.
int CPYNOPK(HostHandle archive, HostHandle output, uint32_t count);
