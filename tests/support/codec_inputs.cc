/*
 * Produces inputs for codec tests that come out the same on each run. The random bytes and the
 * prose-like text both draw from one small generator started from the caller's seed, so equal
 * arguments give equal data. The binary sample depends on a file's content instead, and the last
 * routine packs a list of codes into bytes.
 */
#include "tests/support/codec_inputs.h"

#include <algorithm>
#include <cstdio>

namespace {

// xorshift32: small, fast and the same on every machine.
uint32_t NextRandom(uint32_t& state) {
  // A state of 0 would stay 0 for ever. State 1 becomes 8193, stays so, then becomes 270369.
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

}  // namespace

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed, int alphabetSize) {
  // The added 1 keeps seed 0 from starting at state 0.
  uint32_t state = seed * 2654435761u + 1;
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) {
    // Bytes run from 0 to alphabetSize - 1, so the size must be at least 1.
    byte = static_cast<uint8_t>(NextRandom(state) % static_cast<uint32_t>(alphabetSize));
  }
  return bytes;
}

std::vector<uint8_t> SampleText(size_t size, uint32_t seed) {
  static const char* const kWords[] = {
      "the",     "archive", "member",  "of",      "a",        "file",    "is",     "written",
      "to",      "disk",    "and",     "its",     "checksum", "decoder", "reads",  "codes",
      "from",    "buffer",  "every",   "entry",   "in",       "list",    "reused", "when",
      "full",    "string",  "prefix",  "byte",    "output",   "drive",   "space",  "error",
      "service", "package", "install", "product", "backup",   "version", "level",  "directory",
      "with",    "for",     "that",    "not",     "be",       "on",      "it",     "this"};
  constexpr uint32_t kWordCount = sizeof kWords / sizeof kWords[0];
  uint32_t state = seed * 2654435761u + 7;
  std::vector<uint8_t> text;
  text.reserve(size + 16);
  int wordsInLine = 0;
  while (text.size() < size) {
    // Skewed choice: a few words are common, most are rare, as in prose.
    uint32_t r = NextRandom(state);
    // Multiplying two draws favours low indexes: 10 and 20 give 200 / 48 = 4, the word "a".
    uint32_t index = (r % kWordCount) * ((r >> 8) % kWordCount) / kWordCount;
    for (const char* c = kWords[index]; *c != '\0'; ++c) text.push_back(static_cast<uint8_t>(*c));
    // The limit is drawn anew for each word and lies between 8 and 23.
    if (++wordsInLine >= 8 + static_cast<int>(r >> 28)) {
      text.push_back('.');
      text.push_back('\n');
      wordsInLine = 0;
    } else {
      text.push_back((r >> 20) % 11 == 0 ? ',' : ' ');
    }
  }
  text.resize(size);
  return text;
}

std::vector<uint8_t> SampleBinary(size_t size, const std::string& path) {
  std::vector<uint8_t> file;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
      file.insert(file.end(), chunk, chunk + got);
    std::fclose(f);
  }
  std::vector<uint8_t> bytes;
  // Without this, an empty or unreadable file would make the loop below endless.
  if (file.empty()) return bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    size_t take = std::min(file.size(), size - bytes.size());
    bytes.insert(bytes.end(), file.begin(), file.begin() + static_cast<ptrdiff_t>(take));
  }
  return bytes;
}

std::vector<uint8_t> PackCodes(const std::vector<int>& codes) {
  std::vector<uint8_t> bytes;
  size_t i = 0;
  // Codes must fit in 12 bits: 0x123 and 0x456 become 12 34 56.
  for (; i + 1 < codes.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(codes[i] >> 4));
    bytes.push_back(static_cast<uint8_t>((codes[i] & 0x0F) << 4 | codes[i + 1] >> 8));
    bytes.push_back(static_cast<uint8_t>(codes[i + 1]));
  }
  // An odd last code takes two bytes, the low four bits zero: 0x789 becomes 78 90.
  if (i < codes.size()) {
    bytes.push_back(static_cast<uint8_t>(codes[i] >> 4));
    bytes.push_back(static_cast<uint8_t>((codes[i] & 0x0F) << 4));
  }
  return bytes;
}
