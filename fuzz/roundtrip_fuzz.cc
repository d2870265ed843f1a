// Encode, then decode: the stream is the reference encoder's, code for code,
// in whole 3-byte groups, and every input comes back byte for byte through
// both decoders, with its checksum.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/crc16.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "extract/extractor_state.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/sandbox_host.h"
#include "host/host.h"
#include "tests/support/decoder_buffers.h"
#include "tests/support/reference_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> input(data, data + size);
  std::vector<uint8_t> stream = EncodeMember(data, size);
  FUZZ_CHECK(stream == ReferenceEncode(input));
  FUZZ_CHECK(stream.size() % 3 == 0);
  ReferenceDecoding reference = ReferenceDecode(stream);
  FUZZ_CHECK(reference.result == DecodeResult::kOk && reference.output == input);

  // Small buffers make the decoder refill and flush within the member.
  static const uint32_t kBufferSizes[] = {16, 100, 4096, kBufferSize};
  UseDecoderBuffers(kBufferSizes[size % 4]);
  std::vector<uint8_t> written;
  FUZZ_CHECK(DecodeInSandbox(stream, &written) == DecodeResult::kOk);
  FUZZ_CHECK(written == input);
  FUZZ_CHECK(extractorState.runningChecksum == UpdateChecksum(0, data, size));
  return 0;
}
