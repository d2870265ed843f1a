// The member data paths on arbitrary streams.
//
// First byte below 0x80: the decoder against the plainly written reference
// decoder: the same result, the same bytes written (all of them on success;
// after damage, the buffers flushed before decoding stopped) and the checksum
// of what was written.  The first byte picks the buffer size, so that small
// members cross refills and flushes.
//
// First byte 0x80 and above: a whole member through ExtractMemberData:
// stored, compressed or of an unknown method, with a right or wrong
// checksum, an original size declared right or one byte off, its data whole
// or cut short by the archive's end, onto an output that fills up (disk full
// or write error), or from an input that fails, after a number of bytes.
// Each run ends with the outcome its case calls for (a failure that ends the
// run with its status), and the message.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/crc16.h"
#include "codec/decoder.h"
#include "extract/extractor_state.h"
#include "extract/member_data.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/sandbox_host.h"
#include "host/host.h"
#include "tests/support/decoder_buffers.h"
#include "tests/support/reference_codec.h"

namespace {

const uint32_t kBufferSizes[] = {16, 100, 4096, 65536, kBufferSize};
constexpr size_t kBufferSizeCount = sizeof kBufferSizes / sizeof kBufferSizes[0];

std::vector<uint8_t> ExpectedWritten(const ReferenceDecoding& reference, uint32_t flushSize) {
  if (reference.result == DecodeResult::kOk) return reference.output;
  if (reference.output.empty()) return {};
  size_t flushed = (reference.output.size() - 1) / flushSize * flushSize;
  return {reference.output.begin(), reference.output.begin() + static_cast<ptrdiff_t>(flushed)};
}

uint16_t Crc(const std::vector<uint8_t>& bytes) {
  return UpdateChecksum(0, bytes.data(), bytes.size());
}

void CompareWithReference(uint32_t bufferSize, const std::vector<uint8_t>& stream) {
  UseDecoderBuffers(bufferSize);
  std::vector<uint8_t> written;
  DecodeResult result = DecodeInSandbox(stream, &written);

  ReferenceDecoding reference = ReferenceDecode(stream);
  FUZZ_CHECK(result == reference.result);
  FUZZ_CHECK(written == ExpectedWritten(reference, bufferSize));
  FUZZ_CHECK(extractorState.runningChecksum == Crc(written));
}

struct MemberCase {
  char kind;
  bool rightChecksum;
  uint64_t room;     // bytes the output takes (or the input gives) before it fails
  uint32_t failure;  // the failure's code
  bool readFails;    // the input fails instead of the output
  int sizeOff;       // the declared original size less the true one (-1, 0, 1)
  uint32_t cut;      // bytes of the data the archive lacks
  std::vector<uint8_t> data;
};

// Extracts the member, declared to turn into originalSize bytes, onto an
// output that fails after c.room bytes; its console output.
std::string Extract(const MemberCase& c, uint32_t bufferSize, uint16_t checksum,
                    uint32_t originalSize, MemberOutcome* outcome) {
  UseDecoderBuffers(bufferSize);
  SandboxHost host;
  if (c.readFails) {
    host.FailReadsAfter(c.room, c.failure);
  } else {
    host.FailWritesAfter(c.room, c.failure);
  }
  Host* previous = SetHost(&host);
  std::strcpy(extractorState.destPath, "C:\\OUT\\MEMBER.BIN");
  extractorState.recordKind = static_cast<uint8_t>(c.kind);
  ArchiveRecordHeader header;
  std::strcpy(header.name, "MEMBER.BIN");
  header.nameLength = 10;
  header.storedSize = static_cast<uint32_t>(c.data.size());
  header.originalSize = originalSize;
  header.checksum = checksum;
  HostHandle archive = host.AddFile({c.data.begin(), c.data.end() - c.cut});
  HostHandle output = host.AddFile({});
  *outcome = ExtractMemberData(archive, output, header);
  SetHost(previous);
  return host.consoleText();
}

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

void CheckMember(const MemberCase& c, uint32_t bufferSize) {
  std::vector<uint8_t> content = c.data;
  DecodeResult damage = DecodeResult::kOk;
  if (c.kind == 'T') {
    ReferenceDecoding reference = ReferenceDecode(c.data);
    content = reference.output;
    damage = reference.result;
  }
  uint16_t checksum = static_cast<uint16_t>(Crc(content) ^ (c.rightChecksum ? 0 : 1));
  // A compressed member declared one byte longer or shorter than its stream
  // expands to is damaged, and so is a member whose data runs past the end
  // of the archive.
  uint32_t originalSize = static_cast<uint32_t>(content.size() + c.sizeOff);
  if (c.kind == 'T' && damage == DecodeResult::kOk && (c.sizeOff != 0 || c.cut > 0)) {
    damage = DecodeResult::kDamaged;
  }
  bool cutStored = c.kind == 'A' && c.cut > 0;
  bool passes = c.rightChecksum || !kCheckMemberChecksum;
  bool fits = c.readFails || content.size() <= c.room;
  bool readFails = c.readFails && c.data.size() > c.room;
  MemberOutcome outcome;
  std::string text = Extract(c, bufferSize, checksum, originalSize, &outcome);
  const ExitStatus status = outcome.endStatus;
  const char* crcMessage = "ERROR: File MEMBER.BIN fails CRC check, extract cancelled\n";

  if (c.kind == 'P') {
    FUZZ_CHECK(text == "Unknown compression code in Archive for file: MEMBER.BIN\n");
    FUZZ_CHECK(outcome.kind == MemberOutcome::kNotDone);
    return;
  }
  bool damaged = text == "Internal extract error = 100, UNZOL Cancelled\n";
  if (cutStored) {
    // Damage, unless a read or a write of the bytes before the cut failed
    // first.
    FUZZ_CHECK(damaged || Has(text, c.readFails ? "ABEND-(CPYNOPK)-Read failed"
                                                : "ABEND-(CPYNOPK)-Write failed"));
    FUZZ_CHECK(status == (damaged ? ExitStatus::kDamagedData : ExitStatus::kStoredCopyFailed));
    return;
  }
  if (c.kind == 'A' && readFails) {
    FUZZ_CHECK(Has(text, "ABEND-(CPYNOPK)-Read failed, RetCode = 30, Archive program"));
    FUZZ_CHECK(status == ExitStatus::kStoredCopyFailed);
    return;
  }
  // The decoder reads ahead in large pieces: a failing read may come before
  // or after the end code it needed.
  if (c.kind == 'T' && readFails && text == "Error reading archive file, execution cancelled\n") {
    FUZZ_CHECK(status == ExitStatus::kArchiveReadFailed);
    return;
  }
  if (c.kind == 'A') {
    if (fits) {
      FUZZ_CHECK(text == (passes ? std::string() : std::string(crcMessage)));
      FUZZ_CHECK(outcome.kind == (passes ? MemberOutcome::kDone : MemberOutcome::kNotDone));
    } else {
      FUZZ_CHECK(Has(text, c.failure == kHostDiskFull
                               ? "ABEND-(CPYNOPK)-Write failed, disk full, Archive program"
                               : "ABEND-(CPYNOPK)-Write failed, RetCode = 29, Archive program"));
      FUZZ_CHECK(status == ExitStatus::kStoredCopyFailed);
    }
    return;
  }
  // Compressed: the damage or the failed write, whichever the decoder meets
  // first, ends the run; otherwise the checksum decides.
  if (damage == DecodeResult::kOk && fits) {
    FUZZ_CHECK(text == (passes ? std::string() : std::string(crcMessage)));
    FUZZ_CHECK(outcome.kind == (passes ? MemberOutcome::kDone : MemberOutcome::kNotDone));
    return;
  }
  const char* full = c.failure == kHostDiskFull ? "Out of space on drive: C:...."
                                                : "Write errors on drive: C:....";
  FUZZ_CHECK(damaged ? damage != DecodeResult::kOk : text == full);
  FUZZ_CHECK(damaged || !fits);
  FUZZ_CHECK(status == (damaged ? ExitStatus::kDamagedData : ExitStatus::kWriteFailed));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint32_t bufferSize = kBufferSizes[data[0] % kBufferSizeCount];
  if (data[0] < 0x80) {
    CompareWithReference(bufferSize, std::vector<uint8_t>(data + 1, data + size));
    return 0;
  }
  if (size < 4) return 0;
  MemberCase c;
  c.kind = "ATP"[data[1] % 3];
  c.rightChecksum = (data[1] & 0x40) != 0;
  c.room = data[2] == 0xFF ? UINT64_MAX : uint64_t{data[2]} * 97;
  c.readFails = (data[3] & 2) != 0;
  c.sizeOff = (data[3] & 4) == 0 ? 0 : (data[3] & 8) != 0 ? 1 : -1;
  c.failure = c.readFails ? kHostReadFault : (data[3] & 1) != 0 ? kHostDiskFull : kHostWriteFault;
  c.data.assign(data + 4, data + size);
  c.cut = (data[3] & 16) == 0 ? 0 : std::min<uint32_t>(data[3] >> 5, c.data.size());
  CheckMember(c, bufferSize);
  return 0;
}
