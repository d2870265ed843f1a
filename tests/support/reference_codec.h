// A slow, plainly written decoder of the 12-bit dictionary stream, kept apart
// from the fast one so that the two can be checked against each other.  It
// follows the decoding cycle step by step on its own tables, keeps each
// string in a vector, and checks every index it takes from a table.
#pragma once

#include <cstdint>
#include <vector>

struct ReferenceDecoding {
  int result = 0;               // 0, or 100 for a damaged stream
  std::vector<uint8_t> output;  // every byte produced before decoding stopped
  int codes = 0;                // codes read, the end code not counted
  int reclaimed = 0;            // cycles that reused the oldest childless entry
  int selfReferences = 0;       // codes naming the slot reclaimed in their own cycle
};

// Decodes a whole stream held in memory.  Codes are read in groups of three
// bytes; a trailing pair of bytes gives one more code; the stream ends with
// the end code or where the bytes end.
ReferenceDecoding ReferenceDecode(const std::vector<uint8_t>& stream);
