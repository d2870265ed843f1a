// The decoder's four buffers for tests, taken as the extractor's start-up
// takes them.
#pragma once

#include <cstdint>

#include "extract/extractor_state.h"

// Allocates codeBuffer, outputBuffer, leafList and prefixTable (the previous
// ones are freed unless they have this size already) and sets bufferSize and
// the sizes derived from it as start-up does.  A small bufferSize makes small members cross refills
// and flushes; exact sizes let the address sanitizer see any overrun.
void UseDecoderBuffers(uint32_t bufferSize = kBufferSize);
