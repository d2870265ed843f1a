// A slow, plainly written decoder of the 12-bit dictionary stream, kept apart
// from the fast one so that the two can be checked against each other.  It
// follows the decoding cycle step by step on its own tables, keeps each
// string in a vector, and checks every index it takes from a table.  And a
// plainly written encoder with the fast encoder's parse, for checking the
// fast one's stream code for code.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/decoder.h"

struct ReferenceDecoding {
  DecodeResult result = DecodeResult::kOk;  // or kDamaged for a damaged stream
  std::vector<uint8_t> output;              // every byte produced before decoding stopped
  int codes = 0;                            // codes read, the end code not counted
  int reclaimed = 0;                        // cycles that reused the oldest childless entry
  int selfReferences = 0;                   // codes naming the slot reclaimed in their own cycle
};

// Decodes a whole stream held in memory.  Codes are read in groups of three
// bytes; a trailing pair of bytes gives one more code; the stream ends with
// the end code or where the bytes end.
ReferenceDecoding ReferenceDecode(const std::vector<uint8_t>& stream);

// Encodes input with the parse of zol's encoder, written plainly: a map of
// the strings the dictionary holds, the reuse order as a list, every match
// found afresh.  The parse is greedy but for one case: when the string after
// a match would be a single byte while the four bytes from the match's last
// byte are a string the dictionary holds, the match gives up its last byte
// (its prefix is written), at most four cycles in a row.  The entry such a
// cycle makes repeats a string and is not looked up.
std::vector<uint8_t> ReferenceEncode(const std::vector<uint8_t>& input);
