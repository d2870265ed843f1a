// The 12-bit dictionary encoder: the exact mirror of the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Encodes input into a complete kind 'T' stream (ending with the end code,
// padded to whole 3-byte groups).  The decoder turns it back into input.
std::vector<uint8_t> EncodeMember(const uint8_t* input, size_t size);
