#include "tests/support/reference_codec.h"

#include <algorithm>
#include <list>
#include <map>
#include <utility>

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
    out.result = DecodeResult::kDamaged;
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

namespace {

// The encoder's side of the dictionary, in the decoder's terms.
class EncoderDictionary {
 public:
  EncoderDictionary() : prefix_(kCodes, -1), children_(kCodes, 0), place_(kCodes) {}

  // The code of the string of code followed by byte, or -1.
  int Find(int code, int byte) const {
    auto it = strings_.find({code, byte});
    return it == strings_.end() ? -1 : it->second;
  }

  // The slot of this cycle's entry: the next unused code, else the oldest
  // childless entry, taken out of the dictionary.
  int ChooseSlot() {
    if (next_ < kCodes) return next_++;
    int slot = order_.front();
    order_.pop_front();
    int parent = prefix_[slot];
    if (--children_[parent] == 0 && parent > kEnd) Join(parent);
    auto it = strings_.find(key_[slot]);
    if (it != strings_.end() && it->second == slot) strings_.erase(it);
    return slot;
  }

  // The cycle writes code; the slot extends it by byte, looked up only
  // when learned.
  void Make(int slot, int code, int byte, bool learned) {
    if (children_[code]++ == 0 && code > kEnd) order_.erase(place_[code]);
    prefix_[slot] = code;
    key_[slot] = {code, byte};
    if (learned) strings_[key_[slot]] = slot;
    Join(slot);
  }

  int Prefix(int code) const { return prefix_[code]; }

 private:
  void Join(int code) { place_[code] = order_.insert(order_.end(), code); }

  int next_ = kEnd + 1;
  std::vector<int> prefix_;
  std::vector<int> children_;
  std::map<std::pair<int, int>, int> strings_;
  std::map<int, std::pair<int, int>> key_;
  std::list<int> order_;
  std::vector<std::list<int>::iterator> place_;
};

std::vector<uint8_t> PackCodeList(std::vector<int> codes) {
  codes.push_back(kEnd);
  if (codes.size() % 2 != 0) codes.push_back(kEnd);
  std::vector<uint8_t> stream;
  for (size_t i = 0; i < codes.size(); i += 2) {
    stream.push_back(static_cast<uint8_t>(codes[i] >> 4));
    stream.push_back(static_cast<uint8_t>((codes[i] & 0x0F) << 4 | codes[i + 1] >> 8));
    stream.push_back(static_cast<uint8_t>(codes[i + 1]));
  }
  return stream;
}

}  // namespace

std::vector<uint8_t> ReferenceEncode(const std::vector<uint8_t>& input) {
  EncoderDictionary d;
  std::vector<int> codes;
  int backOffs = 0;
  size_t at = 0;
  while (at < input.size()) {
    int slot = d.ChooseSlot();
    // The longest string from at.
    int code = input[at];
    size_t end = at + 1;
    for (int longer; end < input.size() && (longer = d.Find(code, input[end])) >= 0; ++end) {
      code = longer;
    }
    // Back off when the next string would be one byte while the four bytes
    // from this one's last byte are a string.
    bool backsOff = false;
    if (end + 2 < input.size() && code > kEnd && backOffs < 4 &&
        d.Find(input[end], input[end + 1]) < 0) {
      int four = d.Find(input[end - 1], input[end]);
      if (four >= 0) four = d.Find(four, input[end + 1]);
      if (four >= 0) four = d.Find(four, input[end + 2]);
      backsOff = four >= 0;
    }
    backOffs = backsOff ? backOffs + 1 : 0;
    if (backsOff) {
      code = d.Prefix(code);
      --end;
    }
    codes.push_back(code);
    // The entry extends the string by the next one's first byte.
    bool more = end < input.size();
    d.Make(slot, code, more ? input[end] : 0, more && !backsOff);
    at = end;
  }
  return PackCodeList(codes);
}
