// The encoder against the reference codec: every stream it writes must
// decode to its input without ever naming a slot in the cycle that reclaims
// it, and be code for code the plainly written reference encoder's.
#include "codec/encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "extract/extractor_state.h"
#include "tests/support/codec_inputs.h"
#include "tests/support/reference_codec.h"

namespace {

// Decodes the encoder's stream of input and checks its form and that it is
// the reference encoder's.
ReferenceDecoding RoundTrip(const std::vector<uint8_t>& input) {
  std::vector<uint8_t> stream = EncodeMember(input.data(), input.size());
  EXPECT_TRUE(stream == ReferenceEncode(input)) << "not the reference encoder's stream";
  EXPECT_EQ(stream.size() % 3, 0u);
  EXPECT_GE(stream.size(), 3u);
  if (stream.size() >= 3) {
    // Whatever precedes it, the last group holds an end code in its second half.
    EXPECT_EQ((stream[stream.size() - 2] & 0x0F) << 8 | stream.back(), 256);
  }
  ReferenceDecoding decoded = ReferenceDecode(stream);
  EXPECT_EQ(decoded.result, DecodeResult::kOk);
  EXPECT_EQ(decoded.selfReferences, 0);
  EXPECT_TRUE(decoded.output == input)
      << "decoded " << decoded.output.size() << " of " << input.size() << " bytes";
  return decoded;
}

TEST(EncoderTest, WorkedExamples) {
  static const struct {
    std::string input;
    std::vector<uint8_t> stream;
  } kCases[] = {
      {"", {0x10, 0x01, 0x00}},
      {"abababa", {0x06, 0x10, 0x62, 0x10, 0x11, 0x03, 0x10, 0x01, 0x00}},
      {"MZ", {0x04, 0xD0, 0x5A, 0x10, 0x01, 0x00}},
  };
  for (const auto& c : kCases) {
    std::vector<uint8_t> stream =
        EncodeMember(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size());
    EXPECT_EQ(stream, c.stream) << c.input;
  }
}

TEST(EncoderTest, RoundTrips) {
  static const struct {
    const char* name;
    std::vector<uint8_t> input;
  } kCases[] = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"run of one byte", std::vector<uint8_t>(5'000'000, 'a')},
      {"random bytes", RandomBytes(300'000, 1)},
      {"text", SampleText(2'000'000, 2)},
      {"binary", SampleBinary(2'000'000)},
      {"one output buffer", SampleText(kBufferSize, 3)},
      {"more than three buffers", SampleText(3 * kBufferSize + 12'345, 4)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.input.empty() && std::string(c.name) != "empty");
    RoundTrip(c.input);
  }
}

// Every input of up to 14 bytes over two letters and up to 9 over three:
// the reference encoder's stream, decoded to the input.
TEST(EncoderTest, EveryShortInputOverASmallAlphabet) {
  static const struct {
    int letters;
    int maxLength;
  } kAlphabets[] = {{2, 14}, {3, 9}};
  for (const auto& alphabet : kAlphabets) {
    for (int length = 0; length <= alphabet.maxLength; ++length) {
      std::vector<uint8_t> input(static_cast<size_t>(length), 'a');
      for (;;) {
        std::vector<uint8_t> stream = EncodeMember(input.data(), input.size());
        ASSERT_EQ(stream, ReferenceEncode(input)) << std::string(input.begin(), input.end());
        ReferenceDecoding decoded = ReferenceDecode(stream);
        ASSERT_EQ(decoded.result, DecodeResult::kOk);
        ASSERT_EQ(decoded.output, input) << std::string(input.begin(), input.end());
        // Next input in counting order.
        int i = 0;
        while (i < length && input[i] == 'a' + alphabet.letters - 1) input[i++] = 'a';
        if (i == length) break;
        ++input[i];
      }
    }
  }
}

// Small alphabets and runs keep the dictionary full and its entries turning
// over: parents rejoin the list and the pending entry itself is reused.
TEST(EncoderTest, DictionaryFillsAndReusesEntries) {
  static const struct {
    const char* name;
    std::vector<uint8_t> input;
    int minReclaimed;
  } kCases[] = {
      {"four letters", RandomBytes(2'000'000, 5, 4), 100'000},
      {"two letters", RandomBytes(1'000'000, 6, 2), 50'000},
      {"random bytes", RandomBytes(1'000'000, 7), 500'000},
      {"run", std::vector<uint8_t>(20'000'000, 0), 1'000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ReferenceDecoding decoded = RoundTrip(c.input);
    EXPECT_GE(decoded.reclaimed, c.minReclaimed);
    EXPECT_EQ(decoded.reclaimed, decoded.codes + 1 - 3839);
  }
}

// Runs of three letters whose lengths and letters repeat: the pairs that
// fall out of the dictionary are passed over by back-offs, and back-offs in
// every cycle would keep it from learning them again (about 1 byte of
// stream for 17 of input where a greedy parse writes 1 for 52).
TEST(EncoderTest, PeriodicInputKeepsTheDictionaryLearning) {
  std::vector<uint8_t> input;
  for (int64_t i = 0; input.size() < 8'000'000; ++i) {
    input.insert(input.end(), i % 7 + 1, static_cast<uint8_t>('a' + i * i % 5));
  }
  std::vector<uint8_t> stream = EncodeMember(input.data(), input.size());
  EXPECT_LT(stream.size(), input.size() / 40);
  RoundTrip(input);
}

// Bytes that arrive a piece at a time, as a large file's do while it is read
// and encoded: the stream is the whole input's, and the encoder never reads
// a byte before it is there (those not yet there are zeros here, and a
// reader that pauses lets the encoder catch up with it).
TEST(EncoderTest, InputThatArrivesGivesTheSameStream) {
  std::vector<uint8_t> input = SampleText(2'000'000, 8);
  std::vector<uint8_t> whole = EncodeMember(input.data(), input.size());
  static const struct {
    size_t piece;
    int pauseMs;
  } kCases[] = {{7, 0}, {4'095, 0}, {65'536, 1}, {1'000'003, 20}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.piece);
    ArrivingInput arriving;
    std::vector<uint8_t> bytes(input.size());
    std::thread reader([&] {
      for (size_t at = 0; at < input.size();) {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
        size_t count = std::min(c.piece, input.size() - at);
        std::memcpy(bytes.data() + at, input.data() + at, count);
        at += count;
        arriving.Arrive(at);
      }
    });
    std::vector<uint8_t> stream = EncodeMember(bytes.data(), bytes.size(), &arriving);
    reader.join();
    EXPECT_TRUE(stream == whole);
  }
}

// A read that stops short, before any byte or part way: no stream, and the
// encoder does not wait for bytes that will never come.
TEST(EncoderTest, InputThatStopsArrivingGivesNoStream) {
  std::vector<uint8_t> input = SampleText(1'000'000, 9);
  for (size_t arrived : {size_t{0}, size_t{300'000}}) {
    SCOPED_TRACE(arrived);
    ArrivingInput arriving;
    std::thread reader([&] {
      arriving.Arrive(arrived);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      arriving.Fail();
    });
    std::vector<uint8_t> stream = EncodeMember(input.data(), input.size(), &arriving);
    reader.join();
    EXPECT_TRUE(stream.empty());
  }
}

}  // namespace
