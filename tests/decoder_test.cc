// The member data paths: the 12-bit dictionary decoder (checked against the
// reference decoder and the encoder), the stored copy, the checksum check,
// and every failure with its message and exit code.
#include "codec/decoder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/crc16.h"
#include "codec/encoder.h"
#include "common/archive_format.h"
#include "extract/extractor_state.h"
#include "extract/member_data.h"
#include "host/host.h"
#include "tests/support/codec_inputs.h"
#include "tests/support/console_capture.h"
#include "tests/support/decoder_buffers.h"
#include "tests/support/e2e.h"
#include "tests/support/fault_host.h"
#include "tests/support/memory_host.h"
#include "tests/support/reference_codec.h"

namespace {

uint16_t Crc(const std::vector<uint8_t>& bytes) {
  return UpdateChecksum(0, bytes.data(), bytes.size());
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> Encode(const std::vector<uint8_t>& input) {
  return EncodeMember(input.data(), input.size());
}

struct Decoded {
  DecodeResult result;
  std::vector<uint8_t> written;
  uint16_t checksum;
};

// The fast decoder on a stream held in memory, with buffers of bufferSize.
Decoded Decode(const std::vector<uint8_t>& stream, uint32_t bufferSize = kBufferSize) {
  UseDecoderBuffers(bufferSize);
  MemoryHost host;
  ScopedHost use(&host);
  HostHandle archive = host.AddFile(stream);
  HostHandle output = host.AddFile({});
  extractorState.runningChecksum = 0;
  DecodeResult result = DecodeMember(extractorState, archive, output);
  return {result, host.Contents(output), extractorState.runningChecksum};
}

// What the fast decoder must have written for the reference's decoding: all
// of it on success; after damage, the buffers flushed before decoding
// stopped (a buffer is flushed when a byte arrives and finds it full).
std::vector<uint8_t> ExpectedWritten(const ReferenceDecoding& reference, uint32_t flushSize) {
  if (reference.result == DecodeResult::kOk || reference.output.empty()) {
    return reference.result == DecodeResult::kOk ? reference.output : std::vector<uint8_t>();
  }
  size_t flushed = (reference.output.size() - 1) / flushSize * flushSize;
  return {reference.output.begin(), reference.output.begin() + static_cast<ptrdiff_t>(flushed)};
}

// Decodes with both decoders and compares result, bytes written and checksum.
ReferenceDecoding ExpectSameAsReference(const std::vector<uint8_t>& stream, uint32_t bufferSize) {
  ReferenceDecoding reference = ReferenceDecode(stream);
  Decoded fast = Decode(stream, bufferSize);
  EXPECT_EQ(fast.result, reference.result);
  std::vector<uint8_t> expected = ExpectedWritten(reference, bufferSize);
  EXPECT_TRUE(fast.written == expected)
      << "wrote " << fast.written.size() << " bytes, expected " << expected.size();
  EXPECT_EQ(fast.checksum, Crc(fast.written));
  return reference;
}

// n codes of the byte 'a': 3,839 of them fill the dictionary with entries
// 257..4095, each "aa", oldest first on the reuse list.
std::vector<int> Repeat(int code, int n) { return std::vector<int>(static_cast<size_t>(n), code); }

std::vector<int> Concat(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr int kFillingCodes = 3839;

TEST(DecoderTest, WorkedExamples) {
  static const struct {
    std::vector<uint8_t> stream;
    std::string output;
  } kCases[] = {
      // 97 98 257 259 256: 259 is the pending entry when it is read.
      {{0x06, 0x10, 0x62, 0x10, 0x11, 0x03, 0x10, 0x01, 0x00}, "abababa"},
      {{0x10, 0x01, 0x00}, ""},
      {{0x04, 0xD0, 0x5A, 0x10, 0x01, 0x00}, "MZ"},
  };
  for (const auto& c : kCases) {
    Decoded decoded = Decode(c.stream);
    EXPECT_EQ(decoded.result, DecodeResult::kOk);
    EXPECT_EQ(decoded.written, Bytes(c.output));
    EXPECT_EQ(decoded.checksum, Crc(Bytes(c.output)));
  }
  EXPECT_EQ(Decode({0x10, 0x01, 0x00}).checksum, 0);
}

// Where the bytes end: the end code follows the last whole code, of a
// trailing pair of bytes too; a lone trailing byte holds none.
TEST(DecoderTest, StreamsEndingWithoutTheEndCode) {
  static const struct {
    std::vector<uint8_t> stream;
    std::string output;
  } kCases[] = {
      {{}, ""},
      {{0x06}, ""},
      {{0x06, 0x10}, "a"},
      {{0x06, 0x10, 0x62}, "ab"},
      {{0x06, 0x10, 0x62, 0x10}, "ab"},
      {{0x06, 0x10, 0x62, 0x10, 0x11}, "abab"},
  };
  for (uint32_t bufferSize : {kBufferSize, 16u, 4u}) {
    for (const auto& c : kCases) {
      Decoded decoded = Decode(c.stream, bufferSize);
      EXPECT_EQ(decoded.result, DecodeResult::kOk);
      EXPECT_EQ(decoded.written, Bytes(c.output)) << "buffer " << bufferSize;
      EXPECT_EQ(ReferenceDecode(c.stream).output, Bytes(c.output));
    }
  }
}

TEST(DecoderTest, RoundTripsThroughTheEncoder) {
  static const struct {
    const char* name;
    std::vector<uint8_t> input;
    uint32_t bufferSize;
  } kCases[] = {
      {"empty", {}, kBufferSize},
      {"one byte", {0x00}, kBufferSize},
      {"run of one byte", std::vector<uint8_t>(6'000'000, 'x'), kBufferSize},
      {"random bytes", RandomBytes(2'000'000, 21), kBufferSize},
      {"text", SampleText(3'000'000, 22), kBufferSize},
      {"binary", SampleBinary(3'000'000), kBufferSize},
      {"exactly one buffer", SampleText(kBufferSize, 23), kBufferSize},
      {"more than three buffers", SampleText(4 * kBufferSize + 1, 24), kBufferSize},
      // Small buffers: many refills, flushes inside strings, strings longer
      // than the buffer.
      {"text, small buffers", SampleText(200'000, 25), 64},
      {"run, small buffers", std::vector<uint8_t>(300'000, 'y'), 100},
      {"binary, small buffers", SampleBinary(100'000), 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(!c.input.empty() || std::string(c.name) == "empty");
    Decoded decoded = Decode(Encode(c.input), c.bufferSize);
    EXPECT_EQ(decoded.result, DecodeResult::kOk);
    EXPECT_TRUE(decoded.written == c.input);
    EXPECT_EQ(decoded.checksum, Crc(c.input));
  }
}

// Every input of up to 12 bytes over two letters and up to 8 over three,
// through buffers so small that refills and flushes fall everywhere.
TEST(DecoderTest, EveryShortInputOverASmallAlphabet) {
  static const struct {
    int letters;
    int maxLength;
  } kAlphabets[] = {{2, 12}, {3, 8}};
  for (uint32_t bufferSize : {4u, 7u, 16u}) {
    for (const auto& alphabet : kAlphabets) {
      for (int length = 0; length <= alphabet.maxLength; ++length) {
        std::vector<uint8_t> input(static_cast<size_t>(length), 'a');
        for (;;) {
          Decoded decoded = Decode(Encode(input), bufferSize);
          ASSERT_EQ(decoded.result, DecodeResult::kOk);
          ASSERT_EQ(decoded.written, input) << "buffer " << bufferSize;
          int i = 0;
          while (i < length && input[i] == 'a' + alphabet.letters - 1) input[i++] = 'a';
          if (i == length) break;
          ++input[i];
        }
      }
    }
  }
}

// The dictionary fills and then turns over many times: the fast decoder's
// reuse list, cache and chains must stay those of the reference.
TEST(DecoderTest, FillsTheDictionaryAndReusesEntries) {
  static const struct {
    const char* name;
    std::vector<uint8_t> input;
  } kCases[] = {
      {"four letters", RandomBytes(3'000'000, 31, 4)},
      {"two letters", RandomBytes(1'000'000, 32, 2)},
      {"random", RandomBytes(1'000'000, 33)},
      {"text", SampleText(2'000'000, 34)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> stream = Encode(c.input);
    for (uint32_t bufferSize : {kBufferSize, 1000u}) {
      ReferenceDecoding reference = ExpectSameAsReference(stream, bufferSize);
      EXPECT_GT(reference.reclaimed, 10 * kFillingCodes);
    }
  }
}

// Random code sequences: mostly codes that exist, so decoding goes on long
// after the dictionary is full, with now and then a code naming the slot
// being reclaimed, an unassigned code, or a loop.
TEST(DecoderTest, MatchesTheReferenceOnDamagedStreams) {
  uint32_t state = 12345;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  int selfReferencedAndEnded = 0;
  int selfReferencedAndDamaged = 0;
  int damagedEarly = 0;
  static const uint32_t kBufferSizes[] = {kBufferSize, 4096, 100, 16};
  for (int round = 0; round < 400; ++round) {
    std::vector<int> codes;
    int count = static_cast<int>(next() % 20000);
    for (int i = 0; i < count; ++i) {
      int assigned = std::min(257 + i, 4096);
      uint32_t r = next();
      int code = static_cast<int>(r % static_cast<uint32_t>(assigned));
      // Favour recent entries, as real streams do, and now and then a code
      // beyond the assigned ones.
      if (r % 7 == 0) code = std::max(0, assigned - 1 - static_cast<int>((r >> 8) % 64));
      if (r % 9973 == 0) code = static_cast<int>((r >> 12) % 4096);
      if (code == 256) code = 97;
      codes.push_back(code);
    }
    std::vector<uint8_t> stream = PackCodes(codes);
    if (round % 3 == 0) stream.push_back(static_cast<uint8_t>(next()));
    SCOPED_TRACE(round);
    ReferenceDecoding reference = ExpectSameAsReference(stream, kBufferSizes[round % 4]);
    if (reference.selfReferences > 0) {
      ++(reference.result == DecodeResult::kOk ? selfReferencedAndEnded : selfReferencedAndDamaged);
    } else if (reference.result != DecodeResult::kOk) {
      ++damagedEarly;
    }
  }
  EXPECT_GT(selfReferencedAndEnded, 10);
  EXPECT_GT(selfReferencedAndDamaged, 10);
  EXPECT_GT(damagedEarly, 10);
}

// Valid streams with bytes flipped, and plain random bytes.
TEST(DecoderTest, MatchesTheReferenceOnMutatedAndRandomBytes) {
  std::vector<uint8_t> valid = Encode(SampleText(200'000, 41));
  for (uint32_t round = 0; round < 200; ++round) {
    std::vector<uint8_t> stream = valid;
    std::vector<uint8_t> noise = RandomBytes(8, round);
    for (int flip = 0; flip < 1 + static_cast<int>(round % 4); ++flip) {
      size_t at = (noise[2 * flip] << 8 | noise[2 * flip + 1]) * stream.size() / 65536;
      stream[at] ^= static_cast<uint8_t>(noise[flip] | 1);
    }
    SCOPED_TRACE(round);
    ExpectSameAsReference(stream, round % 2 ? kBufferSize : 256);
    ExpectSameAsReference(RandomBytes(round * 37, round + 1000), 64);
  }
}

// A code naming the slot that its own cycle reclaims still decodes to the
// slot's old string; the entry it then makes is its own prefix, and using
// that entry is caught as damage instead of looping.
TEST(DecoderTest, ReclaimedSlotNamedInItsOwnCycle) {
  std::vector<int> fill = Repeat('a', kFillingCodes);
  // Code 257 (the oldest, "aa") is the slot of cycle 3,840.
  ReferenceDecoding ended = ExpectSameAsReference(PackCodes(Concat(fill, {257, 256})), kBufferSize);
  EXPECT_EQ(ended.result, DecodeResult::kOk);
  EXPECT_EQ(ended.output, std::vector<uint8_t>(kFillingCodes + 2, 'a'));
  EXPECT_EQ(ended.selfReferences, 1);

  ReferenceDecoding looped =
      ExpectSameAsReference(PackCodes(Concat(fill, {257, 'a', 257, 256})), kBufferSize);
  EXPECT_EQ(looped.result, DecodeResult::kDamaged);
  EXPECT_EQ(looped.output.size(), kFillingCodes + 3u);
}

TEST(DecoderTest, CodesNotYetAssignedAreDamage) {
  static const struct {
    std::vector<int> codes;
    DecodeResult result;
  } kCases[] = {
      {{257}, DecodeResult::kDamaged},            // no entry exists yet
      {{'a', 258}, DecodeResult::kDamaged},       // 258 is this cycle's own slot
      {{'a', 'b', 300}, DecodeResult::kDamaged},  // far beyond
      {{'a', 257, 256}, DecodeResult::kOk},       // 257 is pending: "aaa"
      {{'a', 'b', 258, 256}, DecodeResult::kOk},  // 258 is pending
  };
  for (const auto& c : kCases) {
    Decoded decoded = Decode(PackCodes(c.codes));
    EXPECT_EQ(decoded.result, c.result) << c.codes.back();
    EXPECT_EQ(ReferenceDecode(PackCodes(c.codes)).result, c.result);
  }
}

// --- Whole members through ExtractMemberData, in memory ---

class MemberDataTest : public ::testing::Test {
 protected:
  MemberDataTest() : use_(&host_) {
    UseDecoderBuffers();
    std::strcpy(extractorState.currentDrive, "C:");
    extractorState.destPath[0] = '\0';
  }

  // Extracts a member of kind with data that turns into originalSize bytes;
  // the archive holds data followed by the bytes of a next record.
  MemberOutcome::Kind Extract(uint8_t kind, const std::vector<uint8_t>& data, uint16_t checksum,
                              uint32_t originalSize) {
    std::vector<uint8_t> archive = data;
    archive.insert(archive.end(), {0x0E, 0x00});
    archive_ = host_.AddFile(archive);
    output_ = host_.AddFile({});
    extractorState.recordKind = kind;
    header_.storedSize = static_cast<uint32_t>(data.size());
    header_.originalSize = originalSize;
    header_.checksum = checksum;
    std::strcpy(header_.name, "member.bin");
    return ExtractMemberData(archive_, output_, header_).kind;
  }
  const std::vector<uint8_t>& written() const { return host_.Contents(output_); }

  MemoryHost host_;
  ScopedHost use_;
  ArchiveRecordHeader header_;
  HostHandle archive_ = kNoHandle;
  HostHandle output_ = kNoHandle;
};

// Pieces of the copy: full ones, then the rest if any.
std::vector<uint32_t> CopyPieces(uint32_t size, uint32_t piece) {
  std::vector<uint32_t> pieces(size / piece, piece);
  if (size % piece != 0) pieces.push_back(size % piece);
  return pieces;
}

TEST_F(MemberDataTest, StoredMembersAreCopiedInWholePieces) {
  constexpr uint32_t kPiece = kStoredCopyPiece;
  static const struct {
    uint32_t size;
    uint32_t bufferSize;
  } kCases[] = {
      {0, kBufferSize},
      {1, kBufferSize},
      {kPiece, kBufferSize},
      {kPiece + 1, kBufferSize},
      {kBufferSize, kBufferSize},
      {3 * kBufferSize + 5, kBufferSize},
      // A buffer smaller than a piece is copied a buffer at a time.
      {1000, 16},
  };
  for (const auto& c : kCases) {
    MemoryHost host;
    ScopedHost use(&host);
    UseDecoderBuffers(c.bufferSize);
    std::vector<uint8_t> data = RandomBytes(c.size, c.size);
    HostHandle archive = host.AddFile(data);
    HostHandle output = host.AddFile({});
    extractorState.recordKind = kKindStored;
    header_.storedSize = c.size;
    header_.originalSize = c.size;
    header_.checksum = Crc(data);
    EXPECT_EQ(ExtractMemberData(archive, output, header_).kind, MemberOutcome::kDone);
    EXPECT_TRUE(host.Contents(output) == data) << c.size;
    std::vector<uint32_t> pieces = CopyPieces(c.size, std::min(c.bufferSize, kPiece));
    EXPECT_EQ(host.readCounts(), pieces) << c.size;
    EXPECT_EQ(host.writeCounts(), pieces) << c.size;
    EXPECT_EQ(host.consoleText(), "");
  }
}

TEST_F(MemberDataTest, CompressedMemberIsVerified) {
  std::vector<uint8_t> input = SampleText(500'000, 51);
  EXPECT_EQ(Extract(kKindCompressed, Encode(input), Crc(input), 500'000), MemberOutcome::kDone);
  EXPECT_TRUE(written() == input);
  EXPECT_EQ(host_.consoleText(), "");
}

TEST_F(MemberDataTest, ChecksumMismatchIsReportedAndNotFatal) {
  std::vector<uint8_t> input = Bytes("abababa");
  static const uint8_t kKinds[] = {kKindStored, kKindCompressed};
  for (uint8_t kind : kKinds) {
    std::vector<uint8_t> data = kind == kKindStored ? input : Encode(input);
    EXPECT_EQ(Extract(kind, data, Crc(input) ^ 1, 7), MemberOutcome::kNotDone);
    EXPECT_EQ(written(), input);
  }
  EXPECT_EQ(host_.consoleText(),
            "ERROR: File member.bin fails CRC check, extract cancelled\n"
            "ERROR: File member.bin fails CRC check, extract cancelled\n");
}

TEST_F(MemberDataTest, UnknownKindIsSkipped) {
  EXPECT_EQ(Extract(kKindUnknownMethod, RandomBytes(300, 53), 0, 300), MemberOutcome::kNotDone);
  EXPECT_EQ(host_.consoleText(), "Unknown compression code in Archive for file: member.bin\n");
  EXPECT_TRUE(written().empty());
  EXPECT_EQ(host_.Position(archive_), 300u);
  EXPECT_TRUE(host_.readCounts().empty());
}

// --- Failures on real files, through the fault-injecting host ---

// Drive C is a scratch tree for the whole program.
class DriveEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    tree_ = new ScratchTree();
    setenv("TAVIX_DRIVES", ("C=" + tree_->root()).c_str(), 1);
    static char name[] = "decoder_test";
    static char* argv[] = {name, nullptr};
    HostInit(1, argv);
  }
  void TearDown() override { delete tree_; }
  static ScratchTree* tree_;
};
ScratchTree* DriveEnvironment::tree_ = nullptr;
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DriveEnvironment);

class FailureTest : public ::testing::Test {
 protected:
  FailureTest() : use_(&host_) {
    UseDecoderBuffers();
    std::strcpy(extractorState.currentDrive, "C:");
    extractorState.destPath[0] = '\0';
    header_ = ArchiveRecordHeader();
    std::strcpy(header_.name, "member.bin");
  }
  ~FailureTest() override {
    HostClose(archive_);
    HostClose(output_);
  }

  // Writes the member's data as the archive file and opens it and an output
  // file; the member declares originalSize bytes (for a stored one, the
  // data's size) and storedSize bytes of data (the data's size by default).
  void Prepare(uint8_t kind, const std::vector<uint8_t>& data, uint16_t checksum,
               uint32_t originalSize, uint32_t storedSize = kDataSize) {
    static int serial = 0;
    std::string name = "f" + std::to_string(++serial);
    DriveEnvironment::tree_->WriteFile(name + ".zol", data);
    ASSERT_EQ(HostOpen(("C:\\" + name + ".zol").c_str(), HostOpenAction::kOpenExisting,
                       HostAccess::kReadOnly, &archive_),
              kHostOk);
    ASSERT_EQ(HostOpen(("C:\\" + name + ".out").c_str(), HostOpenAction::kCreateOrReplace,
                       HostAccess::kReadWrite, &output_),
              kHostOk);
    extractorState.recordKind = kind;
    header_.storedSize = storedSize == kDataSize ? static_cast<uint32_t>(data.size()) : storedSize;
    header_.originalSize = originalSize;
    header_.checksum = checksum;
    outputPath_ = DriveEnvironment::tree_->root() + "/" + name + ".out";
  }
  static constexpr uint32_t kDataSize = UINT32_MAX;

  // Extracts the member; *console receives what it printed.
  MemberOutcome ExtractCapturing(std::string* console) {
    ConsoleCapture capture;
    MemberOutcome outcome = ExtractMemberData(archive_, output_, header_);
    *console = capture.Text();
    return outcome;
  }

  // The member's extraction must end the run with status after message.
  void ExpectRunEnd(ExitStatus status, const std::string& message) {
    std::string console;
    MemberOutcome outcome = ExtractCapturing(&console);
    EXPECT_EQ(outcome.kind, MemberOutcome::kEndsRun);
    EXPECT_EQ(outcome.endStatus, status);
    EXPECT_EQ(console, message);
  }

  FaultHost host_;
  ScopedHost use_;
  ArchiveRecordHeader header_;
  HostHandle archive_ = kNoHandle;
  HostHandle output_ = kNoHandle;
  std::string outputPath_;
};

// The decoder's results for write failures: only a lack of space is out of
// space; the buffers flushed before the failure stay written.
TEST_F(FailureTest, DecoderWriteFailures) {
  static const struct {
    uint32_t code;
    uint32_t stored;
    bool outOfSpace;
  } kCases[] = {
      {kHostDiskFull, 1000, true},
      {kHostDiskFull, 0, true},
      {kHostWriteFault, 1000, false},
      {kHostWriteFault, kBufferSize, false},  // all stored, error reported
      {kHostAccessDenied, 0, false},
  };
  std::vector<uint8_t> input = SampleText(3 * kBufferSize, 61);
  std::vector<uint8_t> stream = Encode(input);
  for (const auto& c : kCases) {
    Prepare(kKindCompressed, stream, Crc(input), static_cast<uint32_t>(input.size()));
    host_.FailWrite(2, c.code, c.stored);
    extractorState.runningChecksum = 0;
    EXPECT_EQ(DecodeMember(extractorState, archive_, output_), DecodeResult::kWriteFailed)
        << c.code;
    EXPECT_EQ(extractorState.outOfSpace, c.outOfSpace) << c.code;
    HostClose(archive_);
    HostClose(output_);
    archive_ = output_ = kNoHandle;
  }
}

TEST_F(FailureTest, DecoderReadFailureStopsDecoding) {
  UseDecoderBuffers(4096);
  std::vector<uint8_t> input = SampleText(200'000, 62);
  Prepare(kKindCompressed, Encode(input), Crc(input), 200'000);
  host_.FailRead(3, kHostReadFault, 100);
  EXPECT_EQ(DecodeMember(extractorState, archive_, output_), DecodeResult::kReadFailed);
}

TEST_F(FailureTest, FatalFailuresPrintTheirMessageAndEndTheRun) {
  std::vector<uint8_t> text = SampleText(2 * kBufferSize, 63);
  std::vector<uint8_t> stream = Encode(text);
  std::vector<int> looping = Concat(Repeat('a', kFillingCodes), {257, 'a', 257, 256});
  static const struct {
    const char* name;
    uint8_t kind;
    bool damaged;
    bool failRead;
    uint32_t code;
    uint32_t partial;
    const char* destPath;
    ExitStatus status;
    const char* message;
  } kCases[] = {
      {"decoder read", 'T', false, true, kHostReadFault, 0, "", ExitStatus::kArchiveReadFailed,
       "Error reading archive file, execution cancelled\n"},
      {"decoder out of space", 'T', false, false, kHostDiskFull, 7, "", ExitStatus::kWriteFailed,
       "Out of space on drive: C:...."},
      {"decoder write error", 'T', false, false, kHostWriteFault, 7, "", ExitStatus::kWriteFailed,
       "Write errors on drive: C:...."},
      {"destination's drive", 'T', false, false, kHostDiskFull, 0, "D:\\OUT\\member.bin",
       ExitStatus::kWriteFailed, "Out of space on drive: D:...."},
      {"damage", 'T', true, false, kHostOk, 0, "", ExitStatus::kDamagedData,
       "Internal extract error = 100, UNZOL Cancelled\n"},
      {"stored read", 'A', false, true, kHostReadFault, 0, "", ExitStatus::kStoredCopyFailed,
       "\n\nABEND-(CPYNOPK)-Read failed, RetCode = 30, Archive program terminated\n"},
      {"stored disk full", 'A', false, false, kHostDiskFull, 10, "", ExitStatus::kStoredCopyFailed,
       "\n\nABEND-(CPYNOPK)-Write failed, disk full, Archive program terminated\n"},
      {"stored write error", 'A', false, false, kHostWriteFault, kBufferSize, "",
       ExitStatus::kStoredCopyFailed,
       "\n\nABEND-(CPYNOPK)-Write failed, RetCode = 29, Archive program terminated\n"},
      {"stored short write error", 'A', false, false, kHostWriteFault, 10, "",
       ExitStatus::kStoredCopyFailed,
       "\n\nABEND-(CPYNOPK)-Write failed, RetCode = 29, Archive program terminated\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data = c.damaged ? PackCodes(looping) : c.kind == 'A' ? text : stream;
    Prepare(c.kind, data, Crc(text), static_cast<uint32_t>(text.size()));
    std::strcpy(extractorState.destPath, c.destPath);
    host_.FailRead(c.failRead ? 1 : 0, c.code, c.partial);
    host_.FailWrite(!c.failRead && c.code != kHostOk ? 1 : 0, c.code, c.partial);
    ExpectRunEnd(c.status, c.message);
    HostClose(archive_);
    HostClose(output_);
    archive_ = output_ = kNoHandle;
  }
}

// A file size limit makes the kernel refuse the write (EFBIG) instead of
// killing the process, once SIGXFSZ is ignored: that is a lack of space.
TEST_F(FailureTest, FileSizeLimitIsOutOfSpace) {
  std::vector<uint8_t> text = SampleText(3 * kBufferSize, 64);
  static const struct {
    uint8_t kind;
    ExitStatus status;
    const char* message;
  } kCases[] = {
      {'T', ExitStatus::kWriteFailed, "Out of space on drive: C:...."},
      {'A', ExitStatus::kStoredCopyFailed,
       "\n\nABEND-(CPYNOPK)-Write failed, disk full, Archive program terminated\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.kind);
    Prepare(c.kind, c.kind == 'A' ? text : Encode(text), Crc(text),
            static_cast<uint32_t>(text.size()));
    // The limit holds for this extraction only.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {kBufferSize + 1000, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    ExpectRunEnd(c.status, c.message);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previousHandler);
    HostClose(archive_);
    HostClose(output_);
    archive_ = output_ = kNoHandle;
  }
}

// A member's data holds to its declared sizes: a stream that expands to
// more or fewer bytes than declared, or data that runs past the end of the
// archive, is damage, and nothing past the declared size is written.
TEST_F(FailureTest, DeclaredSizesHold) {
  std::vector<uint8_t> text = SampleText(3 * kBufferSize, 65);
  std::vector<uint8_t> stream = Encode(text);
  uint32_t textSize = static_cast<uint32_t>(text.size());
  uint32_t streamSize = static_cast<uint32_t>(stream.size());
  // A short stream followed by other bytes: declared longer, the data goes
  // on past its end code (read a small block at a time, so the block that
  // holds the end code is read whole).
  std::vector<uint8_t> endsEarly = Encode(Bytes("abababa"));
  endsEarly.resize(40, 0x55);
  static const struct {
    const char* name;
    uint8_t kind;
    int data;        // 0 the text's stream, 1 the text, 2 "abababa"'s stream and 31 bytes
    uint32_t cutTo;  // the archive's size, or kDataSize for all of the data
    uint32_t originalSize;
    uint32_t storedSize;
    uint64_t writtenAtMost;
  } kCases[] = {
      {"declared 100 bytes", 'T', 0, kDataSize, 100, kDataSize, 100},
      {"declared one byte fewer", 'T', 0, kDataSize, 3 * kBufferSize - 1, kDataSize,
       3 * kBufferSize - 1},
      {"declared one byte more", 'T', 0, kDataSize, 3 * kBufferSize + 1, kDataSize,
       3 * kBufferSize},
      {"declared empty", 'T', 0, kDataSize, 0, kDataSize, 0},
      {"stream cut short", 'T', 0, 1000, 3 * kBufferSize, kDataSize, 3 * kBufferSize},
      {"end code before the data's end", 'T', 2, kDataSize, 7, 100, 7},
      {"stored member cut short", 'A', 1, 600'000, 3 * kBufferSize, 3 * kBufferSize,
       3 * kBufferSize},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t>& full = c.data == 0 ? stream : c.data == 1 ? text : endsEarly;
    std::vector<uint8_t> data = full;
    if (c.cutTo != kDataSize) data.resize(c.cutTo);
    uint32_t storedSize = c.storedSize != kDataSize ? c.storedSize
                          : c.cutTo != kDataSize    ? static_cast<uint32_t>(full.size())
                                                    : kDataSize;
    UseDecoderBuffers(c.data == 2 ? 16 : kBufferSize);
    Prepare(c.kind, data, c.data == 2 ? Crc(Bytes("abababa")) : Crc(text), c.originalSize,
            storedSize);
    ExpectRunEnd(ExitStatus::kDamagedData, "Internal extract error = 100, UNZOL Cancelled\n");
    struct stat written;
    ASSERT_EQ(stat(outputPath_.c_str(), &written), 0);
    EXPECT_LE(static_cast<uint64_t>(written.st_size), c.writtenAtMost);
    HostClose(archive_);
    HostClose(output_);
    archive_ = output_ = kNoHandle;
  }
  // The rest of the data there after the end code: extracted.
  UseDecoderBuffers(16);
  Prepare(kKindCompressed, endsEarly, Crc(Bytes("abababa")), 7, 40);
  EXPECT_EQ(ExtractMemberData(archive_, output_, header_).kind, MemberOutcome::kDone);
  HostClose(archive_);
  HostClose(output_);
  archive_ = output_ = kNoHandle;
  UseDecoderBuffers();
  // Right sizes and the next record's bytes after the data: extracted.
  for (uint8_t kind : {kKindCompressed, kKindStored}) {
    std::vector<uint8_t> data = kind == kKindStored ? text : stream;
    data.insert(data.end(), {0x0E, 0x00});
    Prepare(kind, data, Crc(text), textSize, kind == kKindStored ? textSize : streamSize);
    EXPECT_EQ(ExtractMemberData(archive_, output_, header_).kind, MemberOutcome::kDone);
    HostClose(archive_);
    HostClose(output_);
    archive_ = output_ = kNoHandle;
    std::string got = DriveEnvironment::tree_->ReadFile(
        outputPath_.substr(DriveEnvironment::tree_->root().size() + 1));
    EXPECT_TRUE(got == std::string(text.begin(), text.end())) << kind;
  }
}

}  // namespace
