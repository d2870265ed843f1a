// The 12-bit dictionary encoder: the exact mirror of the decoder.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// The input of an encoding while it is still being read: the reader tells
// how many bytes are there, and the encoding waits for those it needs, so
// reading a large file and encoding it overlap.
class ArrivingInput {
 public:
  // The first count bytes are there (count only grows).
  void Arrive(size_t count);
  // Reading stopped short: the encoding ends without a stream.
  void Fail();
  bool Failed() const { return failed_.load(std::memory_order_acquire); }
  // How many bytes are there once more than at are, or all size of them,
  // or reading has failed.
  size_t AvailableBeyond(size_t at, size_t size) const;

 private:
  std::atomic<size_t> available_{0};
  std::atomic<bool> failed_{false};
};

// Encodes input into a complete kind 'T' stream (ending with the end code,
// padded to whole 3-byte groups).  The decoder turns it back into input.
// With arriving, the input arrives while it is encoded; no stream (an empty
// vector) when its reading fails.
std::vector<uint8_t> EncodeMember(const uint8_t* input, size_t size,
                                  const ArrivingInput* arriving = nullptr);
