// Inputs for codec tests: deterministic random bytes, text with the
// repetition of real prose, and machine code, sized as a test needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Bytes from a fixed generator; alphabetSize limits the values to
// 0..alphabetSize-1.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed, int alphabetSize = 256);

// English-like text built from a small vocabulary with lines and
// punctuation, so the dictionary both fills and keeps finding old strings.
std::vector<uint8_t> SampleText(size_t size, uint32_t seed);

// The bytes of a file of this machine (the test program itself by default),
// repeated or cut to size.
std::vector<uint8_t> SampleBinary(size_t size, const std::string& path = "/proc/self/exe");

// A stream of 12-bit codes packed as the decoder reads them (pairs of codes
// in groups of three bytes); an odd count leaves a trailing pair of bytes.
std::vector<uint8_t> PackCodes(const std::vector<int>& codes);
