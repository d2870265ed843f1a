#include "codec/decoder.h"

#include <algorithm>
#include <cstring>

#include "codec/crc16.h"
#include "codec/reuse_list.h"
#include "common/archive_format.h"

namespace {

// A prefix chain of a well-formed stream has at most 3,839 links; a walk that
// needs more goes round a loop that only a damaged stream can build.
constexpr int kMaxWalkSteps = 4096;

// Strings are copied in chunks of this size; a copy may run that far past the
// string's end, into room that the next string overwrites.
constexpr uint32_t kCopyChunk = 16;

constexpr uint32_t kNotInBuffer = 0xFFFFFFFF;

inline void CopyChunk(uint8_t* dst, const uint8_t* src) {
  uint8_t chunk[kCopyChunk];
  std::memcpy(chunk, src, kCopyChunk);
  std::memcpy(dst, chunk, kCopyChunk);
}

// Where a code's string was last written whole into the output buffer, so it
// can be copied from there instead of walked (valid until the next flush),
// with its length and first byte.  One word, always loaded and stored whole:
// a load that spans several smaller stores waits for them to retire.
class CachedString {
 public:
  CachedString() = default;
  CachedString(uint32_t position, uint32_t length, uint32_t firstByte)
      : word_(position | uint64_t{length} << 32 | uint64_t{firstByte} << 48) {}
  uint32_t position() const { return static_cast<uint32_t>(word_); }
  uint32_t length() const { return static_cast<uint16_t>(word_ >> 32); }
  // Nothing is kept above the first byte.
  uint32_t firstByte() const { return static_cast<uint32_t>(word_ >> 48); }
  CachedString At(uint32_t position) const { return {position, length(), firstByte()}; }
  // The string one byte longer, at position.
  CachedString Longer(uint32_t position) const {
    CachedString longer;
    longer.word_ = ((word_ >> 32) + 1) << 32 | position;
    return longer;
  }

 private:
  uint64_t word_;
};

// One member's decoding: the input and output sides and the dictionary's
// progress.
struct Decoder {
  DecoderState* state;
  HostHandle archive;
  uint64_t inputLeft;  // bytes of the member's data not yet read
  const uint8_t* nextCode;
  uint32_t codesLeft;
  // Bytes of the block read but not yet unpacked, and where their codes go.
  const uint8_t* packedNext;
  uint32_t packedLeft;
  uint8_t* unpackedNext;
  bool inputExhausted;
  bool inputFailed;

  HostHandle output;
  uint8_t* buffer;
  uint32_t fill;
  uint32_t flushSize;
  bool outputFailed;
  uint64_t outputRoom;  // bytes the member may still write
  bool overrun;         // it expanded past its declared size

  int next;
  int pending;  // -1 before the first entry
  // Set once a code named the slot reclaimed in its own cycle: the dictionary
  // then holds an entry that is its own prefix and the reuse list may no
  // longer match the children, so the rest of the member runs with checks
  // and without the cache.
  bool selfReferenced;
  CachedString strings[kDictionarySize];
};

void InvalidateCache(Decoder& d) {
  for (CachedString& string : d.strings) string = string.At(kNotInBuffer);
}

// Writes the bytes held to the output.  Only a failure for lack of space
// counts as out of space; any other failure is a write error.  Bytes past
// the member's declared size are never written: they fail the output as an
// overrun.
void Flush(Decoder& d) {
  if (d.fill > d.outputRoom) [[unlikely]] {
    d.overrun = true;
    d.outputFailed = true;
    d.fill = 0;
    InvalidateCache(d);
    return;
  }
  d.outputRoom -= d.fill;
  d.state->runningChecksum = UpdateChecksum(d.state->runningChecksum, d.buffer, d.fill);
  if (d.fill > 0) {
    uint32_t written = 0;
    uint32_t rc = HostWrite(d.output, d.buffer, d.fill, &written);
    if (written < d.fill || rc != kHostOk) {
      d.outputFailed = true;
      if (rc == kHostDiskFull) d.state->outOfSpace = true;
    }
  }
  d.fill = 0;
  InvalidateCache(d);
}

// Codes are unpacked as they are needed, a piece at a time: a block is read
// whole, but a member far shorter than a block costs only its own bytes.
constexpr uint32_t kUnpackGroups = 8192;

// Unpacks byteCount bytes into 16-bit codes at out, where a whole block
// unpacked at once would put them.  The codes never overtake the bytes still
// to be read, but the block's last group's codes cover its own bytes, so each
// group is read before its codes are stored.  Returns the number of codes,
// with an end code after a partial group.
uint32_t UnpackCodes(uint8_t* out, const uint8_t* in, uint32_t byteCount) {
  uint32_t groups = byteCount / 3;
  for (uint32_t g = 0; g < groups; ++g) {
    uint32_t b0 = in[0];
    uint32_t b1 = in[1];
    uint32_t b2 = in[2];
    uint16_t codes[2] = {static_cast<uint16_t>(b0 << 4 | b1 >> 4),
                         static_cast<uint16_t>((b1 & 0x0F) << 8 | b2)};
    std::memcpy(out, codes, sizeof codes);
    in += 3;
    out += 4;
  }
  uint32_t count = 2 * groups;
  switch (byteCount % 3) {
    case 0:
      return count;
    case 1: {
      // A lone byte holds no whole code.
      uint16_t end = kEndCode;
      std::memcpy(out, &end, 2);
      return count + 1;
    }
    default: {
      uint16_t tail[2] = {static_cast<uint16_t>(in[0] << 4 | in[1] >> 4), kEndCode};
      std::memcpy(out, tail, sizeof tail);
      return count + 2;
    }
  }
}

// Reads the next block, at most the member's data left, to the end of the
// code buffer; false at the end of the input or on a read failure.
bool ReadBlock(Decoder& d) {
  if (d.inputExhausted) return false;
  uint8_t* buffer = d.state->codeBuffer;
  uint32_t offset = 2 * d.state->codeCapacity - d.state->codeReadSize;
  uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(d.state->codeReadSize, d.inputLeft));
  uint32_t got = 0;
  if (want > 0 && HostRead(d.archive, buffer + offset, want, &got) != kHostOk) {
    d.inputFailed = true;
    return false;
  }
  d.inputLeft -= got;
  if (got == 0) {
    d.inputExhausted = true;
    return false;
  }
  d.packedNext = buffer + offset;
  d.packedLeft = got;
  d.unpackedNext = buffer;
  return true;
}

int Refill(Decoder& d) {
  if (d.packedLeft == 0 && !ReadBlock(d)) return kEndCode;
  uint32_t bytes = std::min(d.packedLeft, 3 * kUnpackGroups);
  uint8_t* codes = d.unpackedNext;
  d.codesLeft = UnpackCodes(codes, d.packedNext, bytes) - 1;
  d.packedNext += bytes;
  d.packedLeft -= bytes;
  d.unpackedNext += 4 * (bytes / 3);
  d.nextCode = codes + 2;
  uint16_t first;
  std::memcpy(&first, codes, 2);
  return first;
}

inline int FetchCode(Decoder& d) {
  if (d.codesLeft == 0) return Refill(d);
  --d.codesLeft;
  uint16_t code;
  std::memcpy(&code, d.nextCode, 2);
  d.nextCode += 2;
  return code;
}

// Writes the string of code k, length bytes beginning with firstByte, by
// walking its prefix chain, flushing whenever the buffer is full and more
// bytes come.  Returns false when the flush before the first byte failed:
// decoding stops right after that byte.
bool WriteWalked(Decoder& d, int k, uint32_t length, uint8_t firstByte) {
  const PrefixEntry* dict = d.state->prefixTable;
  uint32_t done = 0;
  while (done < length) {
    if (d.fill == d.flushSize) {
      Flush(d);
      if (d.outputFailed && done == 0) {
        d.buffer[d.fill++] = firstByte;
        return false;
      }
    }
    uint32_t piece = d.flushSize - d.fill;
    if (piece > length - done) piece = length - done;
    // String positions [done, done + piece), written from the last backwards.
    int x = k;
    for (uint32_t skip = length - done - piece; skip > 0; --skip) x = dict[x].prefix;
    uint8_t* p = d.buffer + d.fill + piece - 1;
    for (uint32_t i = done + piece - 1; i > 0 && i >= done; --i) {
      *p-- = static_cast<uint8_t>(dict[x].lastByte);
      x = dict[x].prefix;
    }
    if (done == 0) *p = firstByte;
    d.fill += piece;
    done += piece;
  }
  return true;
}

// Writes string, the string of k, at out + fill by walking its chain, and
// caches it there.  Out of the way of the copies that nearly every string
// takes.
[[gnu::cold]] [[gnu::noinline]] void WalkString(const PrefixEntry* dict, CachedString* strings,
                                                uint8_t* out, uint32_t fill, int k,
                                                CachedString string) {
  uint8_t* p = out + fill + string.length() - 1;
  for (int x = k; x > kEndCode; x = dict[x].prefix) *p-- = static_cast<uint8_t>(dict[x].lastByte);
  *p = string.firstByte();
  strings[k] = string.At(fill);  // copied from here next time
}

// Writes string, the string of k, at out + fill, with room for the copy's
// overrun.
inline void PutString(const PrefixEntry* dict, CachedString* strings, uint8_t* out, uint32_t fill,
                      int k, CachedString string) {
  if (string.position() == kNotInBuffer) return WalkString(dict, strings, out, fill, k, string);
  uint8_t* dst = out + fill;
  const uint8_t* src = out + string.position();
  CopyChunk(dst, src);
  for (uint32_t i = kCopyChunk; i < string.length(); i += kCopyChunk) CopyChunk(dst + i, src + i);
}

// Writing the string of code k, for a consistent dictionary: it comes
// from the cache, a copy of its last appearance in the buffer, or a walk of
// its chain.  Returns its position in the buffer (kNotInBuffer when it was
// split by a flush) through *position; DecodeResult::kWriteFailed on failure.
inline DecodeResult WriteCached(Decoder& d, int k, uint32_t* position, CachedString* string) {
  *string = d.strings[k];
  uint32_t length = string->length();
  uint8_t firstByte = string->firstByte();
  if (d.pending >= 0) d.state->prefixTable[d.pending].lastByte = firstByte;
  if (d.flushSize - d.fill >= length + kCopyChunk - 1) {
    *position = d.fill;
    PutString(d.state->prefixTable, d.strings, d.buffer, d.fill, k, *string);
    // A copy of the pending entry ends with the byte after its last
    // appearance: its last byte is the first byte now being written.
    if (k == d.pending) d.buffer[d.fill + length - 1] = firstByte;
    d.fill += length;
    return DecodeResult::kOk;
  }
  *position = kNotInBuffer;
  if (!WriteWalked(d, k, length, firstByte) || d.outputFailed) return DecodeResult::kWriteFailed;
  return DecodeResult::kOk;
}

// Room for the longest string of a consistent dictionary (3,840 bytes: a
// chain through every entry) and the copy's overrun.
constexpr uint32_t kFastRoom = 4096 + kCopyChunk;

// Whole cycles for the common case: the dictionary full and consistent,
// codes buffered, room for any string, and a code the reuse list's fast run
// takes (codec/reuse_list.h).  Stops before an end code, a code naming the
// slot its cycle reclaims and any other cycle the run leaves to the general
// loop.
void RunFastCycles(Decoder& d) {
  LeafEntry* list = d.state->leafList;
  PrefixEntry* dict = d.state->prefixTable;
  CachedString* strings = d.strings;
  uint8_t* out = d.buffer;
  uint32_t fill = d.fill;
  const uint32_t fillLimit = d.flushSize - kFastRoom;
  const uint8_t* codes = d.nextCode;
  const uint8_t* codesEnd = codes + 2 * static_cast<size_t>(d.codesLeft);
  intptr_t pending = d.pending;
  ReuseRun<LeafEntry> run(list, pending);
  while (codes < codesEnd && fill <= fillLimit) {
    uint16_t code;
    std::memcpy(&code, codes, 2);
    intptr_t k = code;
    intptr_t slot = run.oldest();
    intptr_t after = list[slot].link;
    intptr_t parent = dict[slot].prefix;
    if (k == kEndCode || !run.Plain(k, after, parent)) break;
    codes += 2;
    dict[slot].prefix = static_cast<int16_t>(k);
    CachedString string = strings[k];
    dict[pending].lastByte = string.firstByte();
    run.Cycle(after, parent, k);

    PutString(dict, strings, out, fill, static_cast<int>(k), string);
    strings[slot] = string.Longer(fill);
    fill += string.length();
    pending = slot;
  }
  run.Finish();
  d.fill = fill;
  d.codesLeft = static_cast<uint32_t>((codesEnd - codes) / 2);
  d.nextCode = codes;
  d.pending = pending;
}

// Writing the string of code k once the dictionary may hold a loop: the chain is measured
// with a step limit before anything is written.
DecodeResult WriteChecked(Decoder& d, int k) {
  const PrefixEntry* dict = d.state->prefixTable;
  uint32_t length = 1;
  int x = k;
  while (x > kEndCode) {
    if (length > kMaxWalkSteps) return DecodeResult::kDamaged;
    x = dict[x].prefix;
    ++length;
  }
  uint8_t firstByte = static_cast<uint8_t>(x);
  if (d.pending >= 0) d.state->prefixTable[d.pending].lastByte = firstByte;
  if (!WriteWalked(d, k, length, firstByte) || d.outputFailed) return DecodeResult::kWriteFailed;
  return DecodeResult::kOk;
}

inline bool InTable(int code) { return code >= 0 && code < kDictionarySize; }

// Taking the oldest childless entry for reuse, with every index checked: a damaged
// reuse list may name the head, a byte code or a child count.
bool ReclaimChecked(Decoder& d, int* slot) {
  LeafEntry* list = d.state->leafList;
  int oldest = list[kListHead].link;
  if (oldest < kFirstFreeCode || oldest > kMaxCode || !InTable(list[oldest].link)) return false;
  *slot = TakeOldest(list);
  LoseChild(list, d.state->prefixTable[*slot].prefix);
  return true;
}

// Code k gains a child, with its indices checked.
bool GainChildChecked(Decoder& d, int k) {
  LeafEntry* list = d.state->leafList;
  if (list[k].link >= 0 && (!InTable(list[k].link) || !InTable(list[k].prev))) return false;
  GainChild(list, k);
  return true;
}

void ResetDecoder(Decoder& d, DecoderState& state, HostHandle archive, HostHandle output,
                  MemberSizes sizes) {
  d.state = &state;
  d.archive = archive;
  d.inputLeft = sizes.stored;
  d.nextCode = nullptr;
  d.codesLeft = 0;
  d.packedNext = nullptr;
  d.packedLeft = 0;
  d.unpackedNext = nullptr;
  d.inputExhausted = false;
  d.inputFailed = false;
  d.output = output;
  d.buffer = d.state->outputBuffer;
  d.fill = 0;
  d.flushSize = d.state->outputFlushSize;
  d.outputFailed = false;
  d.outputRoom = sizes.original;
  d.overrun = false;
  d.next = kFirstFreeCode;
  d.pending = -1;
  d.selfReferenced = false;
  for (int byte = 0; byte < kEndCode; ++byte) {
    d.strings[byte] = {kNotInBuffer, 1, static_cast<uint8_t>(byte)};
  }
  InvalidateCache(d);
  ResetReuseList(d.state->leafList);
}

// The cycles of one member, to its end code.
DecodeResult RunCycles(Decoder& d) {
  LeafEntry* list = d.state->leafList;
  PrefixEntry* dict = d.state->prefixTable;
  for (;;) {
    if (d.next > kMaxCode && !d.selfReferenced && d.flushSize - d.fill >= kFastRoom) {
      RunFastCycles(d);
    }
    int k = FetchCode(d);
    if (d.inputFailed) return DecodeResult::kReadFailed;

    int slot;
    bool growing = d.next <= kMaxCode;
    if (growing) {
      slot = d.next++;
    } else if (!d.selfReferenced) {
      slot = TakeOldest(list);
      LoseChild(list, dict[slot].prefix);
    } else if (!ReclaimChecked(d, &slot)) {
      return DecodeResult::kDamaged;
    }
    if (k == kEndCode) break;
    if (growing && k >= slot) return DecodeResult::kDamaged;

    if (d.selfReferenced) {
      DecodeResult result = WriteChecked(d, k);
      if (result != DecodeResult::kOk) return result;
      if (!GainChildChecked(d, k)) return DecodeResult::kDamaged;
    } else {
      uint32_t position;
      CachedString string;
      DecodeResult result = WriteCached(d, k, &position, &string);
      if (result != DecodeResult::kOk) return result;
      GainChild(list, k);
      d.strings[slot] = {position, string.length() + 1, string.firstByte()};
      d.selfReferenced = k == slot;
    }
    dict[slot].prefix = static_cast<int16_t>(k);
    JoinNewest(list, slot);
    d.pending = slot;
  }
  Flush(d);
  return d.outputFailed ? DecodeResult::kWriteFailed : DecodeResult::kOk;
}

// After an end code that came before the member's declared data ended: its
// last byte must still be in the archive.  The handle's position is left
// past the member's data.
DecodeResult CheckRestInArchive(Decoder& d) {
  uint8_t last;
  uint32_t got = 0;
  if (HostSeek(d.archive, static_cast<int64_t>(d.inputLeft - 1), HostSeekFrom::kCurrent, nullptr) !=
          kHostOk ||
      HostRead(d.archive, &last, 1, &got) != kHostOk) {
    return DecodeResult::kReadFailed;
  }
  return got == 1 ? DecodeResult::kOk : DecodeResult::kDamaged;
}

}  // namespace

DecodeResult DecodeMember(DecoderState& state, HostHandle archive, HostHandle output,
                          MemberSizes sizes) {
  Decoder d;
  ResetDecoder(d, state, archive, output, sizes);
  state.outOfSpace = false;
  DecodeResult result = RunCycles(d);
  if (d.overrun) return DecodeResult::kDamaged;
  if (result != DecodeResult::kOk) return result;
  if (sizes.original != kAnySize && d.outputRoom != 0) return DecodeResult::kDamaged;
  if (sizes.stored != kAnySize && d.inputLeft > 0) return CheckRestInArchive(d);
  return DecodeResult::kOk;
}

StoredCopyResult CopyStoredData(DecoderState& state, HostHandle archive, HostHandle output,
                                uint32_t count) {
  uint8_t* buffer = state.outputBuffer;
  uint32_t blockSize = std::min(state.bufferSize, kStoredCopyPiece);
  while (count > 0) {
    uint32_t block = std::min(count, blockSize);
    uint32_t got = 0;
    uint32_t rc = HostRead(archive, buffer, block, &got);
    if (rc != kHostOk) return {StoredCopyResult::kReadFailed, rc};
    // The member's data runs past the end of the archive.
    if (got < block) return {StoredCopyResult::kCutShort, kHostOk};
    state.runningChecksum = UpdateChecksum(state.runningChecksum, buffer, got);
    if (got > 0) {
      uint32_t written = 0;
      rc = HostWrite(output, buffer, got, &written);
      if (written < got && rc == kHostDiskFull) return {StoredCopyResult::kDiskFull, rc};
      if (written < got || rc != kHostOk) return {StoredCopyResult::kWriteFailed, rc};
    }
    count -= block;
  }
  return {StoredCopyResult::kCopied, kHostOk};
}
