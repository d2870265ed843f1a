// Members made as their bytes arrive, as zol makes a large file's while it
// reads it: the same member as from the bytes whole, and none when reading
// fails part way.
#include "tools/archive_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/codec_inputs.h"

namespace {

constexpr size_t kPiece = 1 << 20;

// Copies input into bytes a piece at a time, telling arriving; stops with a
// failure once stopAt bytes are there, if stopAt is below the input's size.
void Arrive(const std::vector<uint8_t>& input, std::vector<uint8_t>* bytes, ArrivingInput* arriving,
            size_t stopAt) {
  for (size_t at = 0; at < input.size();) {
    if (at >= stopAt) {
      arriving->Fail();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    size_t count = std::min(kPiece, input.size() - at);
    std::memcpy(bytes->data() + at, input.data() + at, count);
    at += count;
    arriving->Arrive(at);
  }
}

MemberRecord MakeArriving(const std::vector<uint8_t>& input, bool storeOnly, size_t stopAt,
                          bool* failed) {
  std::vector<uint8_t> bytes(input.size());
  ArrivingInput arriving;
  std::thread reader(Arrive, std::cref(input), &bytes, &arriving, stopAt);
  MemberRecord member =
      MakeMember("F.DAT", "", bytes.data(), bytes.size(), 1, 2, 0x20, storeOnly, &arriving);
  reader.join();
  *failed = arriving.Failed();
  return member;
}

// Large enough for the checksum's thread of its own.
TEST(ArchiveWriterTest, ArrivingBytesMakeTheSameMember) {
  static const struct {
    const char* name;
    std::vector<uint8_t> input;
    bool storeOnly;
  } kCases[] = {
      {"compressed", SampleText(5 << 20, 31), false},
      {"stored after trying", RandomBytes(5 << 20, 32), false},
      {"store only", SampleText(5 << 20, 33), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MemberRecord whole =
        MakeMember("F.DAT", "", c.input.data(), c.input.size(), 1, 2, 0x20, c.storeOnly);
    bool failed = true;
    MemberRecord arrived = MakeArriving(c.input, c.storeOnly, c.input.size(), &failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(arrived.kind, whole.kind);
    EXPECT_EQ(arrived.checksum, whole.checksum);
    EXPECT_TRUE(arrived.data == whole.data);
  }
}

// The encoder and the checksum both stop waiting when reading fails.
TEST(ArchiveWriterTest, ReadingThatFailsEndsTheMember) {
  std::vector<uint8_t> input = SampleText(5 << 20, 34);
  for (bool storeOnly : {false, true}) {
    bool failed = false;
    MakeArriving(input, storeOnly, 2 * kPiece, &failed);
    EXPECT_TRUE(failed);
  }
}

}  // namespace
