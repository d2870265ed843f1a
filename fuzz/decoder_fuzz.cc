// The decoder on arbitrary streams, against the plainly written reference
// decoder: the same result, the same bytes written (all of them on success;
// after damage, the buffers flushed before decoding stopped) and the checksum
// of what was written.  The first byte picks the buffer size, so that small
// members cross refills and flushes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/crc16.h"
#include "common/host.h"
#include "extract/decoder.h"
#include "extract/extractor_state.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/sandbox_host.h"
#include "tests/support/decoder_buffers.h"
#include "tests/support/reference_codec.h"

static std::vector<uint8_t> ExpectedWritten(const ReferenceDecoding& reference,
                                            uint32_t flushSize) {
  if (reference.result == 0) return reference.output;
  if (reference.output.empty()) return {};
  size_t flushed = (reference.output.size() - 1) / flushSize * flushSize;
  return {reference.output.begin(), reference.output.begin() + static_cast<ptrdiff_t>(flushed)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const uint32_t kBufferSizes[] = {16, 100, 4096, 65536, kBufferSize};
  uint32_t bufferSize = kBufferSizes[data[0] % (sizeof kBufferSizes / sizeof kBufferSizes[0])];
  std::vector<uint8_t> stream(data + 1, data + size);

  UseDecoderBuffers(bufferSize);
  SandboxHost host;
  Host* previous = SetHost(&host);
  HostHandle archive = host.AddFile(stream);
  HostHandle output = host.AddFile({});
  extractorState.runningChecksum = 0;
  int16_t result = DecodeMember(archive, output);
  SetHost(previous);

  ReferenceDecoding reference = ReferenceDecode(stream);
  const std::vector<uint8_t>& written = host.Contents(output);
  FUZZ_CHECK(result == reference.result);
  FUZZ_CHECK(written == ExpectedWritten(reference, bufferSize));
  FUZZ_CHECK(extractorState.runningChecksum == UpdateChecksum(0, written.data(), written.size()));
  return 0;
}
