#include "tests/support/reference_codec.h"

#include <algorithm>

namespace {

constexpr int kEnd = 256;
constexpr int kHead = 256;
constexpr int kCodes = 4096;

bool InTable(int code) { return code >= 0 && code < kCodes; }

std::vector<int> CodesOf(const std::vector<uint8_t>& stream) {
  std::vector<int> codes;
  size_t i = 0;
  for (; i + 3 <= stream.size(); i += 3) {
    codes.push_back(stream[i] << 4 | stream[i + 1] >> 4);
    codes.push_back((stream[i + 1] & 0x0F) << 8 | stream[i + 2]);
  }
  if (stream.size() - i == 2) codes.push_back(stream[i] << 4 | stream[i + 1] >> 4);
  return codes;
}

struct Tables {
  std::vector<int> prefix = std::vector<int>(kCodes, -1);
  std::vector<int> lastByte = std::vector<int>(kCodes, -1);
  std::vector<int> prev = std::vector<int>(kCodes, -1);
  std::vector<int> link = std::vector<int>(kCodes, -1);

  Tables() {
    prev[kHead] = kHead;
    link[kHead] = kHead;
    for (int code = kEnd + 1; code < kCodes; ++code) {
      prev[code] = -2;
      link[code] = -8;
    }
  }

  bool Append(int code) {
    int newest = prev[kHead];
    if (!InTable(newest)) return false;
    prev[code] = newest;
    link[code] = kHead;
    link[newest] = code;
    prev[kHead] = code;
    return true;
  }
};

}  // namespace

ReferenceDecoding ReferenceDecode(const std::vector<uint8_t>& stream) {
  ReferenceDecoding out;
  std::vector<int> codes = CodesOf(stream);
  Tables t;
  int next = kEnd + 1;
  int pending = -1;
  auto damaged = [&out]() {
    out.result = 100;
    return out;
  };
  for (size_t i = 0;; ++i) {
    int k = i < codes.size() ? codes[i] : kEnd;

    // Choose the slot of the entry this cycle creates.
    int slot;
    bool growing = next <= kCodes - 1;
    if (growing) {
      slot = next++;
    } else {
      slot = t.link[kHead];
      if (slot <= kEnd || slot >= kCodes) return damaged();
      int after = t.link[slot];
      if (!InTable(after)) return damaged();
      t.link[kHead] = after;
      t.prev[after] = kHead;
      int parent = t.prefix[slot];
      if (!InTable(parent)) return damaged();
      t.link[parent] += 1;
      if (t.link[parent] == 0 && !t.Append(parent)) return damaged();
      ++out.reclaimed;
      if (k == slot) ++out.selfReferences;
    }
    if (k == kEnd) return out;
    if (growing && k >= slot) return damaged();
    ++out.codes;

    // The string of k: the chain of prefixes down to a byte.
    std::vector<int> chain;
    int x = k;
    while (x > kEnd) {
      if (chain.size() >= 4096) return damaged();
      chain.push_back(x);
      x = t.prefix[x];
      if (!InTable(x)) return damaged();
    }
    if (x == kEnd) return damaged();
    int firstByte = x;
    if (pending >= 0) t.lastByte[pending] = firstByte;
    out.output.push_back(static_cast<uint8_t>(firstByte));
    std::reverse(chain.begin(), chain.end());
    for (int entry : chain) out.output.push_back(static_cast<uint8_t>(t.lastByte[entry]));

    // k gains a child.
    if (t.link[k] >= 0) {
      int before = t.prev[k];
      int after = t.link[k];
      if (!InTable(before) || !InTable(after)) return damaged();
      t.link[before] = after;
      t.prev[after] = before;
      t.link[k] = -1;
    } else {
      t.link[k] -= 1;
    }

    // The slot becomes the pending entry, the newest on the list.
    t.prefix[slot] = k;
    if (!t.Append(slot)) return damaged();
    pending = slot;
  }
}
