/*
 * Rebuilds the decoder's buffers inside the shared extractorState, releasing the old set first and
 * aborting the test process when an allocation fails.
 */
#include "tests/support/decoder_buffers.h"

#include <cstdlib>

void UseDecoderBuffers(uint32_t bufferSize) {
  ExtractorState& state = extractorState;
  if (state.codeBuffer != nullptr && state.bufferSize == bufferSize) return;
  std::free(state.codeBuffer);
  std::free(state.outputBuffer);
  std::free(state.leafList);
  std::free(state.prefixTable);
  state.bufferSize = bufferSize;
  state.codeBuffer = static_cast<uint8_t*>(std::malloc(bufferSize));
  state.outputBuffer = static_cast<uint8_t*>(std::malloc(bufferSize));
  state.outputFlushSize = bufferSize;
  // Two codes take three bytes: a bufferSize of 10 gives (10 / 4) * 2 = 4 codes, and so (5 / 2) *
  // 3 = 6 bytes to read.
  state.codeCapacity = (bufferSize / 4) * 2;
  state.codeReadSize = ((state.codeCapacity + 1) / 2) * 3;
  state.leafList = static_cast<LeafEntry*>(std::malloc(kLeafListBytes));
  state.prefixTable = static_cast<PrefixEntry*>(std::malloc(kPrefixTableBytes));
  if (state.codeBuffer == nullptr || state.outputBuffer == nullptr || state.leafList == nullptr ||
      state.prefixTable == nullptr) {
    std::abort();
  }
}
