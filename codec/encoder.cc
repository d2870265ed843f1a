#include "codec/encoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "codec/reuse_list.h"
#include "common/archive_format.h"

namespace {

// The strings of the dictionary, placed by a hash of the whole string (not
// of its prefix code), so that the place of each step down a match follows
// from the input alone and the loads of a match overlap: only the check that
// a place holds the step's entry waits for the code before.  Open addressing
// with linear probing, an entry's prefix, byte and code packed into one word;
// an empty place holds the key of a string no search asks for (the end code
// extended), so a search tests for its string first and for the end of the
// probe run only when that fails.  Sixteen places or more per entry the
// input can make: fewer make more searches go past their first place, and
// each such step is a mispredicted branch.
class StringTable {
 public:
  explicit StringTable(size_t inputSize) {
    size_t entries = inputSize < kMaxEntries ? inputSize : kMaxEntries;
    int sizeBits = kMinSizeBits;
    while ((size_t{1} << sizeBits) < kPlacesPerEntry * entries) ++sizeBits;
    mask_ = (1u << sizeBits) - 1;
    spare_ = mask_ + 1;
    places_.assign(spare_ + 2, kEmpty);
  }

  // The hash of the string of byte code byte.
  static uint64_t First(int byte) { return Extend(kSeed, byte); }
  // The hash of the string hash stands for followed by byte.
  static uint64_t Extend(uint64_t hash, int byte) {
    return (hash ^ static_cast<uint64_t>(byte)) * kMultiplier;
  }

  // The code of the string prefix + byte, whose hash is hash, or a value
  // above kMaxCode when the table has no such string; then the place where
  // it would go is kept for Insert.  Most strings sought are at their home
  // place, so the probe run is walked out of the way.
  [[gnu::always_inline]] size_t Find(size_t prefix, size_t byte, uint64_t hash) {
    // A place holding the string differs from its key only in the code.
    size_t key = Key(prefix, byte);
    size_t at = Home(hash);
    size_t code = places_[at] ^ key;
    if (code > kCodeMask) [[unlikely]]
      code = Probe(key, at);
    return code;
  }

  static bool Found(size_t code) { return code <= kCodeMask; }

  // Where the last Find that failed would have put its string.
  uint32_t FreePlace() const { return freePlace_; }

  // Adds the string a Find did not find at the FreePlace it gave, while no
  // string has come or gone since.
  void Insert(size_t prefix, size_t byte, uint64_t hash, size_t code, uint32_t freePlace) {
    places_[freePlace] = static_cast<uint32_t>(Key(prefix, byte) | code);
    home_[code] = static_cast<uint16_t>(Home(hash));
    place_[code] = static_cast<uint16_t>(freePlace);
  }

  // Removes code's string, if the table holds it, by shifting later members
  // of its probe run back, so no search stops early at the hole.  An entry
  // that repeats a string the table holds is not in it: its removal clears
  // a spare place past the table's end instead, with no branch.
  [[gnu::always_inline]] void Remove(size_t code) {
    intptr_t at = place_[code];
    intptr_t stranger = static_cast<intptr_t>((places_[at] & kCodeMask) - code);
    uint32_t hole = static_cast<uint32_t>(IfZero(stranger, at, spare_));
    uint32_t start = static_cast<uint32_t>(IfZero(stranger, (at + 1) & mask_, spare_ + 1));
    for (uint32_t i = start; places_[i] != kEmpty; i = (i + 1) & mask_) {
      size_t moved = places_[i] & kCodeMask;
      uint32_t home = home_[moved];
      // The entry at i may fill the hole unless its home lies after the hole
      // (cyclically) and at or before i.
      bool homeBetween = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
      if (!homeBetween) {
        places_[hole] = places_[i];
        place_[moved] = static_cast<uint16_t>(hole);
        hole = i;
      }
    }
    places_[hole] = kEmpty;
  }

 private:
  static constexpr int kCodeBits = 12;
  static constexpr uint32_t kCodeMask = (1u << kCodeBits) - 1;
  static constexpr uint32_t kEmpty = static_cast<uint32_t>(kEndCode) << (8 + kCodeBits);
  static constexpr size_t kMaxEntries = kMaxCode - kFirstFreeCode + 1;
  static constexpr size_t kPlacesPerEntry = 16;
  static constexpr int kMinSizeBits = 6;
  static constexpr uint64_t kSeed = 0x2545F4914F6CDD1Dull;
  static constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

  static size_t Key(size_t prefix, size_t byte) { return (prefix << 8 | byte) << kCodeBits; }

  // Find from the home place at, whose string differs from key's.
  size_t Probe(size_t key, size_t at) {
    for (;;) {
      if (places_[at] == kEmpty) {
        freePlace_ = static_cast<uint32_t>(at);
        return places_[at] ^ key;
      }
      at = (at + 1) & mask_;
      size_t code = places_[at] ^ key;
      if (code <= kCodeMask) return code;
    }
  }
  // The top bits of the hash, the best mixed; the largest table has 2^16 places.
  size_t Home(uint64_t hash) const { return (hash >> 48) & mask_; }

  size_t mask_;
  intptr_t spare_;  // a place past the end, followed by one always empty
  std::vector<uint32_t> places_;
  uint16_t home_[kDictionarySize];        // where each code's probe run starts
  uint16_t place_[kDictionarySize] = {};  // where each code is
  uint32_t freePlace_ = 0;
};

// Packs codes in pairs into groups of three bytes, most significant bits
// first.  Codes are held a batch at a time and packed together, so putting
// one is a store, with no branch on which half of a group it falls in.
class CodeWriter {
 public:
  explicit CodeWriter(size_t inputSize) { bytes_.reserve(inputSize / 2 + sizeof held_); }

  void Put(size_t code) {
    held_[count_++] = static_cast<uint16_t>(code);
    if (count_ == kBatch) Drain();
  }

  // Ends the stream; an end code alone in its group is doubled.
  std::vector<uint8_t> Finish() {
    Put(kEndCode);
    if (count_ % 2 != 0) Put(kEndCode);
    Drain();
    return std::move(bytes_);
  }

 private:
  static constexpr size_t kBatch = 2048;  // even: a batch is whole groups

  void Drain() {
    size_t at = bytes_.size();
    bytes_.resize(at + count_ / 2 * 3);
    uint8_t* p = bytes_.data() + at;
    for (size_t i = 0; i < count_; i += 2, p += 3) {
      p[0] = static_cast<uint8_t>(held_[i] >> 4);
      p[1] = static_cast<uint8_t>((held_[i] & 0x0F) << 4 | held_[i + 1] >> 8);
      p[2] = static_cast<uint8_t>(held_[i + 1]);
    }
    count_ = 0;
  }

  std::vector<uint8_t> bytes_;
  uint16_t held_[kBatch];
  size_t count_ = 0;
};

// The decoder's reuse list as the encoder keeps it: the codes in the order in
// which they last became childless, each at its own place of a ring, with a
// flag byte per place that is 1 while the code there is on the list.  A code
// leaves the list by clearing its flag, with no neighbour to relink, and the
// oldest code is the first flag set from the head, found eight flags at a
// time.  At most two codes join per cycle (the parent of the reused slot and
// the slot) and a code is reused within 3,839 cycles of joining, if it has
// not left before: fewer than 7,680 places are taken between a listed code
// and the tail, so the ring never comes round to a code still listed.
class ReuseQueue {
 public:
  ReuseQueue() {
    // Byte codes count one child more than they have, so they never reach
    // none and never join.
    for (int code = 0; code < kFirstFreeCode; ++code) children_[code] = 1;
  }

  // A new entry, or a reused one, joins at the newest end.
  void Join(size_t code) { Append(code, 1); }

  // code gains a child: it leaves the list if it was on it.
  void GainChild(size_t code) {
    uint8_t hadChildren = children_[code]++ != 0;
    flags_[place_[code]] &= -hadChildren;
  }

  // parent lost a child: it rejoins the list when that was its last one.
  void LoseChild(size_t parent) { Append(parent, --children_[parent] == 0); }

  // Takes the oldest code off the list (which is never empty when a slot
  // is chosen: the newest entry is on it).
  [[gnu::always_inline]] size_t TakeOldest() {
    uint32_t place = head_ % kRingSize;
    uint64_t group = Group(place);
    while (group == 0) {
      head_ += std::min(8u, kRingSize - place);
      place = head_ % kRingSize;
      group = Group(place);
    }
    uint32_t skipped = static_cast<uint32_t>(__builtin_ctzll(group)) / 8;
    place += skipped;
    head_ += skipped + 1;
    flags_[place] = 0;
    return ring_[place];
  }

 private:
  static constexpr uint32_t kRingSize = 8192;

  // The eight flags from place on, the first in the lowest byte; past the
  // end of the ring they are 0.
  uint64_t Group(uint32_t place) const {
    uint64_t group;
    std::memcpy(&group, &flags_[place], sizeof group);
    return group;
  }

  // Appends code when joins is 1; when 0, the stores touch only the free
  // place at the tail and the place of a code that is off the list.
  void Append(size_t code, uint8_t joins) {
    uint32_t place = tail_ % kRingSize;
    ring_[place] = static_cast<uint16_t>(code);
    place_[code] = static_cast<uint16_t>(place);
    flags_[place] = joins;
    tail_ += joins;
  }

  uint16_t ring_[kRingSize];
  uint8_t flags_[kRingSize + 8] = {};
  uint16_t place_[kDictionarySize] = {};     // each listed code's place
  uint16_t children_[kDictionarySize] = {};  // how many entries extend each code
  uint32_t head_ = 0;                        // at or before the oldest code's place
  uint32_t tail_ = 0;
};

// The most cycles in a row that back off (see Dictionary).
constexpr int kMaxBackOffs = 4;

// Where a match stands: the code of the string matched so far, where that
// string starts and where the input goes on after it, and its hash.
struct Cursor {
  size_t code;
  size_t start;
  size_t at;
  uint64_t hash;
};

// The encoder's copy of the decoder's dictionary.  Every cycle makes the
// updates the decoder's cycle for the same code makes, in the same order:
// choose the slot (reusing the oldest childless entry once the codes are
// used up), then the code gains a child and the slot becomes the newest
// entry.  A reused slot leaves the string table before the match, so the
// code the decoder reclaims while reading it is never emitted.
//
// The parse is greedy but for one case: when the string after a match would
// be a single byte while the one starting at the match's last byte has four
// bytes or more, the match gives up that byte (its parent is emitted).  The
// slot's entry then repeats the matched string and stays out of the string
// table.  The byte pair after a match is the first step of the next match,
// so what it finds is where the next match starts.
struct Dictionary {
  ReuseQueue reuse;
  uint16_t prefix[kDictionarySize];
  StringTable strings;
  int backOffs = 0;  // how many cycles in a row have backed off

  explicit Dictionary(size_t inputSize) : strings(inputSize) {}

  // Takes the oldest childless entry out of the dictionary for this cycle's
  // slot.
  [[gnu::always_inline]] size_t Reclaim(const uint8_t* input, Cursor* from) {
    size_t slot = reuse.TakeOldest();
    reuse.LoseChild(prefix[slot]);
    strings.Remove(slot);
    // A start found last cycle that is the slot now reused was a childless
    // pair or string of four: the match starts again at its first byte.
    if (from->code == slot) *from = ByteAt(input, from->start);
    return slot;
  }

  static Cursor ByteAt(const uint8_t* input, size_t at) {
    return {input[at], at, at + 1, StringTable::First(input[at])};
  }

  // Where the next match starts after a match of code that ends before
  // input[at + 1]; true when that is at the match's last byte, which the
  // match then gives up.  Only a match of two bytes or more backs off, and
  // never in more than kMaxBackOffs cycles in a row: a back-off's entry
  // repeats a string and the pair it passes over is not learned, so a long
  // run of them (as periodic input makes) would keep the dictionary from
  // learning at all.
  template <bool kNearEnd>
  [[gnu::always_inline]] bool BacksOff(const uint8_t* input, size_t at, size_t size, size_t code,
                                       Cursor* from) {
    size_t a = input[at - 1], b = input[at], c = input[at + 1];
    uint64_t pairHash = StringTable::Extend(StringTable::First(b), c);
    size_t pair = strings.Find(b, c, pairHash);
    *from = {pair, at, at + 2, pairHash};
    if (StringTable::Found(pair)) return false;
    *from = ByteAt(input, at);
    if (code < kFirstFreeCode || backOffs == kMaxBackOffs || (kNearEnd && at + 2 >= size)) {
      return false;
    }
    uint64_t hash = StringTable::Extend(StringTable::First(a), b);
    size_t longer = strings.Find(a, b, hash);
    for (size_t i = at + 1; StringTable::Found(longer) && i < at + 3; ++i) {
      hash = StringTable::Extend(hash, input[i]);
      longer = strings.Find(longer, input[i], hash);
    }
    if (!StringTable::Found(longer)) return false;
    *from = {longer, at - 1, at + 3, hash};
    return true;
  }

  // One cycle from *from, whose code is not the slot reclaimed; *from moves
  // to where the next match starts.  False when the input has ended.  A
  // string has fewer bytes than the dictionary has entries, so unless
  // kNearEnd the input cannot end within the cycle's reach and no step tests
  // for it.
  template <bool kNearEnd>
  [[gnu::always_inline]] bool Cycle(size_t slot, const uint8_t* input, size_t size, Cursor* from,
                                    CodeWriter* writer) {
    size_t code = from->code;
    size_t i = from->at;
    uint64_t hash = from->hash;
    while (!kNearEnd || i < size) {
      hash = StringTable::Extend(hash, input[i]);
      size_t longer = strings.Find(code, input[i], hash);
      if (!StringTable::Found(longer)) break;
      code = longer;
      ++i;
    }
    uint64_t missHash = hash;
    uint32_t missPlace = strings.FreePlace();
    bool learns = !kNearEnd || i < size;
    // The byte pair after the match is the next match's first step.
    if (!kNearEnd || i + 1 < size) {
      bool backsOff = BacksOff<kNearEnd>(input, i, size, code, from);
      backOffs = backsOff ? backOffs + 1 : 0;
      if (backsOff) {
        code = prefix[code];
        learns = false;
      }
    } else if (i < size) {
      backOffs = 0;
      *from = ByteAt(input, i);
    }
    writer->Put(code);
    reuse.GainChild(code);
    reuse.Join(slot);
    prefix[slot] = static_cast<uint16_t>(code);
    // The slot's entry extends code by the byte after it, which the decoder
    // learns from the next code's string.
    if (learns) strings.Insert(code, input[i], missHash, slot, missPlace);
    return !kNearEnd || i < size;
  }
};

}  // namespace

void ArrivingInput::Arrive(size_t count) {
  available_.store(count, std::memory_order_release);
  available_.notify_all();
}

void ArrivingInput::Fail() {
  failed_.store(true, std::memory_order_release);
  Arrive(SIZE_MAX);
}

size_t ArrivingInput::AvailableBeyond(size_t at, size_t size) const {
  for (;;) {
    size_t available = available_.load(std::memory_order_acquire);
    if (available > at || available >= size) return std::min(available, size);
    available_.wait(available, std::memory_order_acquire);
  }
}

// Bytes up to what arriving tells are there (all of them without it).  A
// cycle reads less than kDictionarySize bytes past where it starts: one far
// enough from the bytes that are there runs while the rest arrives.
std::vector<uint8_t> EncodeMember(const uint8_t* input, size_t size,
                                  const ArrivingInput* arriving) {
  CodeWriter writer(size);
  if (size == 0) return writer.Finish();
  size_t there = arriving == nullptr ? size : 0;
  // Waits until the bytes a cycle from at may read are there; false when
  // they never will be.
  auto reach = [&](size_t at) {
    if (at + kDictionarySize < there || there == size) return true;
    there = arriving->AvailableBeyond(at + kDictionarySize, size);
    return !arriving->Failed();
  };
  if (!reach(0)) return {};
  auto dictionary = std::make_unique<Dictionary>(size);
  Dictionary& d = *dictionary;
  Cursor from = Dictionary::ByteAt(input, 0);
  // The first cycles take codes never used.
  for (size_t slot = kFirstFreeCode; slot <= kMaxCode; ++slot) {
    if (!reach(from.at)) return {};
    if (!d.Cycle<true>(slot, input, size, &from, &writer)) return writer.Finish();
  }
  // Then every cycle reuses the oldest childless entry; far from the end of
  // the input, with no test for the end in its steps.
  for (;;) {
    while (from.at + kDictionarySize < there) {
      d.Cycle<false>(d.Reclaim(input, &from), input, size, &from, &writer);
    }
    if (there == size) break;
    if (!reach(from.at)) return {};
  }
  while (d.Cycle<true>(d.Reclaim(input, &from), input, size, &from, &writer)) {
  }
  return writer.Finish();
}
