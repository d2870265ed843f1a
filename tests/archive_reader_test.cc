// The signature check and the record reader over damaged archives: each
// damage gets its outcome (the records read before it, the result then and
// the message), and nothing is read past what the archive holds.
#include "extract/archive_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/archive_format.h"
#include "extract/extractor_state.h"
#include "host/host.h"
#include "tests/support/archive_builder.h"
#include "tests/support/memory_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The fixture puts this path into extractorState.ownPath, and both messages below spell it out, so
// the three have to change together.
constexpr char kOwnPath[] = "C:\\FIX\\PACK.EXE";
const std::string kOutOfSync =
    "ZOL010E -> C:\\FIX\\PACK.EXE, is not an archive, or is out of sync. ZOL cancelled\n";
const std::string kInvalidHeader =
    "ZOL011E -> Invalid header in archive -> C:\\FIX\\PACK.EXE\n"
    "           You may need a newer version of ZOL\n";

// Two stored members, the second with a stored path; their contents hold no
// record marker, so that a reader out of step cannot find one by chance.
const std::vector<TestMember> kMembers = {{"FIRST.TXT", "first\n", "", 'A'},
                                          {"SECOND.TXT", "second\n", "sub\\", 'A'}};

// A member without a path has neither path bytes nor a zero byte for them. Past the mark and the
// fixed header, FIRST.TXT adds 9 + 1 = 10 bytes, while SECOND.TXT adds 10 + 1 for the name and 4 +
// 1 for "sub\", 16 in all.
size_t HeaderSize(const TestMember& m) {
  return kRecordMarkSize + kFixedHeaderSize + m.name.size() + 1 +
         (m.path.empty() ? 0 : m.path.size() + 1);
}

// Where record i of kMembers starts; kMembers.size() gives the end record.
size_t Record(size_t i) {
  // Walks over the signature and every earlier record. Both members are stored, so the size of the
  // content is also the size of the data: record 1 starts 6 bytes, the length of "first\n", after
  // the header of record 0.
  size_t at = kSignatureSize;
  for (size_t r = 0; r < i; ++r) at += HeaderSize(kMembers[r]) + kMembers[r].content.size();
  return at;
}
size_t Fixed(size_t i) { return Record(i) + kRecordMarkSize; }
size_t Name(size_t i) { return Fixed(i) + kFixedHeaderSize; }
// The 1 is the name's zero byte, so Path(i) - 1 is that byte. For a member without a path this is
// where its data starts.
size_t Path(size_t i) { return Name(i) + kMembers[i].name.size() + 1; }
// Computed from kMembers at start-up, so it has to stay below that definition: within one source
// file such values are initialised in order.
const size_t kEnd = Record(kMembers.size());

// Takes an offset from the start of the archive. The cast keeps the bit pattern, so -1 is written
// as 0xFFFF and comes back as a negative length.
void SetInt16(Bytes* archive, size_t at, int16_t value) {
  EncodeUint16(archive->data() + at, static_cast<uint16_t>(value));
}
// Takes a record index, not an offset. The data stays as it is, so that the header and the bytes
// behind it disagree.
void SetStoredSize(Bytes* archive, size_t record, uint32_t size) {
  EncodeUint32(archive->data() + Fixed(record) + kOffStoredSize, size);
}

enum class Message { kNone, kOutOfSync, kInvalidHeader };

// The damage is a plain function pointer, so the lambdas in the table can capture nothing; they
// find their places through the offset functions above.
struct DamageCase {
  const char* what;
  void (*damage)(Bytes* archive);
  std::vector<std::string> read;  // path and name of each record read before the outcome
  int result;                     // what ReadRecord returns then
  Message message;
};

// Damage to record 1 leaves FIRST.TXT readable, which shows that the walk got that far. The wrong
// lengths in record 0 shift the next marker instead. A name length of 12 is 3 more than the real
// 9, so the reader looks 3 bytes into record 1. A stored size of 3 makes it look in the middle of
// "first\n", and one of 6 + 2 = 8 makes it look 2 bytes into record 1.
const DamageCase kDamageCases[] = {
    {"whole", [](Bytes*) {}, {"FIRST.TXT", "sub\\SECOND.TXT"}, 0, Message::kNone},
    {"bytes after the end record",
     [](Bytes* a) {
       // The walk has stopped at the end record before these bytes, so they may cause neither
       // another member nor a message.
       a->insert(a->end(), {0x0E, 'A', 1, 2, 3});
     },
     {"FIRST.TXT", "sub\\SECOND.TXT"},
     0,
     Message::kNone},
    // The lengths end the name and the path, whatever byte follows each.
    {"no zero after the name and the path",
     [](Bytes* a) {
       (*a)[Path(1) - 1] = 'X';
       (*a)[Path(1) + kMembers[1].path.size()] = 'Y';
     },
     {"FIRST.TXT", "sub\\SECOND.TXT"},
     0,
     Message::kNone},
    {"the signature alone",
     [](Bytes* a) { a->resize(kSignatureSize); },
     {},
     -1,
     Message::kOutOfSync},
    {"no end record",
     [](Bytes* a) { a->resize(kEnd); },
     {"FIRST.TXT", "sub\\SECOND.TXT"},
     -1,
     Message::kOutOfSync},
    {"the end record's marker alone",
     [](Bytes* a) { a->resize(kEnd + 1); },
     {"FIRST.TXT", "sub\\SECOND.TXT"},
     -1,
     Message::kOutOfSync},
    {"a wrong marker byte",
     [](Bytes* a) { (*a)[Record(1)] = kRecordMarker + 1; },
     {"FIRST.TXT"},
     -1,
     Message::kOutOfSync},
    {"an unknown kind",
     [](Bytes* a) { (*a)[Record(1) + 1] = 'B'; },
     {"FIRST.TXT"},
     -1,
     Message::kInvalidHeader},
    {"a kind in lower case",
     [](Bytes* a) { (*a)[Record(1) + 1] = 'a'; },
     {"FIRST.TXT"},
     -1,
     Message::kInvalidHeader},
    {"the fixed header cut short",
     [](Bytes* a) { a->resize(Name(1) - 1); },
     {"FIRST.TXT"},
     -1,
     Message::kOutOfSync},
    {"a name length of 0",
     [](Bytes* a) { SetInt16(a, Fixed(1) + kOffNameLength, 0); },
     {"FIRST.TXT"},
     -1,
     Message::kInvalidHeader},
    {"a negative name length",
     [](Bytes* a) { SetInt16(a, Fixed(1) + kOffNameLength, -1); },
     {"FIRST.TXT"},
     -1,
     Message::kInvalidHeader},
    {"a name length past the limit",
     [](Bytes* a) { SetInt16(a, Fixed(1) + kOffNameLength, kMaxNameLength + 1); },
     {"FIRST.TXT"},
     -1,
     Message::kInvalidHeader},
    {"a negative path length",
     [](Bytes* a) { SetInt16(a, Fixed(1) + kOffPathLength, -1); },
     {"FIRST.TXT"},
     -1,
     Message::kInvalidHeader},
    {"a path length past the limit",
     [](Bytes* a) { SetInt16(a, Fixed(1) + kOffPathLength, kMaxPathLength + 1); },
     {"FIRST.TXT"},
     -1,
     Message::kInvalidHeader},
    {"the name cut short",
     [](Bytes* a) { a->resize(Name(1) + 3); },
     {"FIRST.TXT"},
     -1,
     Message::kOutOfSync},
    {"the archive ending before the name's zero byte",
     [](Bytes* a) { a->resize(Path(1) - 1); },
     {"FIRST.TXT"},
     -1,
     Message::kOutOfSync},
    {"the path cut short",
     [](Bytes* a) { a->resize(Path(1) + 2); },
     {"FIRST.TXT"},
     -1,
     Message::kOutOfSync},
    // The lengths decide where the next record starts, whatever the bytes.
    {"a name length reaching into the data",
     [](Bytes* a) { SetInt16(a, Fixed(0) + kOffNameLength, 12); },
     {"FIRST.TXT"},
     -1,
     Message::kOutOfSync},
    {"a stored size short of the data",
     [](Bytes* a) { SetStoredSize(a, 0, 3); },
     {"FIRST.TXT"},
     -1,
     Message::kOutOfSync},
    {"a stored size reaching into the next record",
     [](Bytes* a) { SetStoredSize(a, 0, static_cast<uint32_t>(kMembers[0].content.size() + 2)); },
     {"FIRST.TXT"},
     -1,
     Message::kOutOfSync},
    {"data past the end of the archive",
     [](Bytes* a) { SetStoredSize(a, 1, 1000); },
     {"FIRST.TXT", "sub\\SECOND.TXT"},
     -1,
     Message::kOutOfSync},
    {"data cut short by the end of the archive",
     [](Bytes* a) { a->resize(kEnd - 2); },
     {"FIRST.TXT", "sub\\SECOND.TXT"},
     -1,
     Message::kOutOfSync},
};

// The whole console text is compared with this, so kNone demands that nothing was written.
std::string Expected(Message message) {
  switch (message) {
    case Message::kNone:
      return "";
    case Message::kOutOfSync:
      return kOutOfSync;
    case Message::kInvalidHeader:
      return kInvalidHeader;
  }
  // Reached only by a value outside the enumeration; it equals neither message nor silence, so
  // such a case fails.
  return "?";
}

class ArchiveReaderTest : public ::testing::Test {
 protected:
  ArchiveReaderTest() {
    // Set before any read, since the expected messages name the archive by this path.
    std::strcpy(extractorState.ownPath, kOwnPath);
    // The state is global and keeps what an earlier test left. With the flag still set, ReadRecord
    // would return 0 without reading.
    extractorState.endReached = false;
    previous_ = SetHost(&host_);
  }
  // Puts the earlier host back before host_ is destroyed; otherwise later code would call a host
  // that no longer exists.
  ~ArchiveReaderTest() override { SetHost(previous_); }

  HostHandle Open(Bytes bytes) { return host_.AddFile(std::move(bytes)); }

  // Reads records, skipping each one's data, until one is not a member (at
  // most a few more than the archive holds): the path and name of each
  // member read, and the last result.
  int ReadAll(HostHandle archive, std::vector<std::string>* read) {
    // Starts as "a member was read" so that the loop is entered; 0 stands for the end record and
    // -1 for a failure.
    int result = 1;
    // For two members this allows five reads. A reader that never came to an end would leave the
    // loop with 1, which no case expects, instead of hanging the test.
    for (size_t i = 0; i <= kMembers.size() + 2 && result == 1; ++i) {
      result = ReadRecord(&header_, archive);
      if (result != 1) break;
      // Noted before the data is skipped. A member whose data is cut short therefore still counts
      // as read, and the failure shows in the next ReadRecord.
      read->push_back(std::string(header_.path) + header_.name);
      SkipMemberData(archive, header_);
    }
    return result;
  }

  MemoryHost host_;
  Host* previous_ = nullptr;
  ArchiveRecordHeader header_;
};

TEST_F(ArchiveReaderTest, EachDamageGetsItsOutcome) {
  for (const DamageCase& c : kDamageCases) {
    SCOPED_TRACE(c.what);
    // A case that reached its end record leaves the flag set, and the next one would then read no
    // member at all.
    extractorState.endReached = false;
    // All cases write to the same host, whose text keeps growing; only what comes after this point
    // belongs to the case.
    const size_t consoleBefore = host_.consoleText().size();
    Bytes archive = BuildArchive(kMembers);
    c.damage(&archive);
    const HostHandle handle = Open(archive);
    // No damage touches the signature, so it has to pass even where the archive is cut down to it.
    // The walk then goes on from where the check left the handle.
    ASSERT_EQ(0, CheckSignature(handle));
    std::vector<std::string> read;
    EXPECT_EQ(c.result, ReadAll(handle, &read));
    EXPECT_EQ(c.read, read);
    EXPECT_EQ(Expected(c.message), host_.consoleText().substr(consoleBefore));
  }
}

TEST_F(ArchiveReaderTest, EachMemberLeavesTheHandleAtItsData) {
  const HostHandle archive = Open(BuildArchive(kMembers));
  ASSERT_EQ(0, CheckSignature(archive));
  for (size_t i = 0; i < kMembers.size(); ++i) {
    const TestMember& m = kMembers[i];
    SCOPED_TRACE(m.name);
    ASSERT_EQ(1, ReadRecord(&header_, archive));
    EXPECT_EQ(kKindStored, extractorState.recordKind);
    // The header has been consumed to its last byte and none of the data has, which is what
    // SkipMemberData and an extraction start from.
    EXPECT_EQ(Record(i) + HeaderSize(m), host_.Position(archive));
    EXPECT_EQ(static_cast<int16_t>(m.name.size()), header_.nameLength);
    EXPECT_EQ(static_cast<int16_t>(m.path.size()), header_.pathLength);
    EXPECT_EQ(m.date, header_.date);
    EXPECT_EQ(m.time, header_.time);
    // The original and the stored size agree because the members are stored without compression.
    EXPECT_EQ(m.content.size(), header_.originalSize);
    EXPECT_EQ(m.content.size(), header_.storedSize);
    EXPECT_EQ(m.attributes, header_.attributes);
    SkipMemberData(archive, header_);
    // For the last member, Record(i + 1) is kEnd, the place of the end record.
    EXPECT_EQ(Record(i + 1), host_.Position(archive));
  }
  EXPECT_EQ("", host_.consoleText());
}

TEST_F(ArchiveReaderTest, EndRecordEndsTheWalkUntilCleared) {
  const HostHandle archive = Open(BuildArchive(kMembers));
  ASSERT_EQ(0, CheckSignature(archive));
  std::vector<std::string> read;
  ASSERT_EQ(0, ReadAll(archive, &read));
  EXPECT_TRUE(extractorState.endReached);
  EXPECT_EQ(kKindEnd, extractorState.recordKind);
  const uint64_t atEnd = host_.Position(archive);
  // The end record is a mark without a fixed header, so the handle moves by the mark alone.
  EXPECT_EQ(kEnd + kRecordMarkSize, atEnd);
  // Later calls read nothing more and say nothing.
  EXPECT_EQ(0, ReadRecord(&header_, archive));
  EXPECT_EQ(0, ReadRecord(&header_, archive));
  EXPECT_EQ(atEnd, host_.Position(archive));
  EXPECT_EQ("", host_.consoleText());
  // Cleared, the reader reads again: here the archive's end, no record.
  extractorState.endReached = false;
  // The handle has not moved since the end record, so it was the flag alone that kept the earlier
  // calls quiet.
  EXPECT_EQ(-1, ReadRecord(&header_, archive));
  EXPECT_EQ(kOutOfSync, host_.consoleText());
}

// The reader takes every kind a member may have; the method is the
// extraction's to refuse.
TEST_F(ArchiveReaderTest, EveryMemberKindIsRead) {
  for (char kind : {'A', 'T', 'P'}) {
    SCOPED_TRACE(std::string(1, kind));
    const HostHandle archive = Open(BuildArchive({{"M.BIN", std::string(300, 'm'), "", kind}}));
    ASSERT_EQ(0, CheckSignature(archive));
    // The walk of the previous kind ended at its end record and left the flag set.
    extractorState.endReached = false;
    ASSERT_EQ(1, ReadRecord(&header_, archive));
    EXPECT_EQ(kind, static_cast<char>(extractorState.recordKind));
    EXPECT_STREQ("M.BIN", header_.name);
    // The data is passed over, not unpacked, so the next read must find the end record whatever
    // the method is.
    SkipMemberData(archive, header_);
    EXPECT_EQ(0, ReadRecord(&header_, archive));
  }
  EXPECT_EQ("", host_.consoleText());
}

TEST_F(ArchiveReaderTest, NameAndPathAtTheirLimitsAreRead) {
  const std::string name(kMaxNameLength, 'N');
  // The backslash counts towards the length: kMaxPathLength - 1 letters and the separator make
  // exactly the limit. One more, for name or path, is refused in kDamageCases.
  const std::string path = std::string(kMaxPathLength - 1, 'p') + "\\";
  const HostHandle archive = Open(BuildArchive({{name, "x", path, 'A'}}));
  ASSERT_EQ(0, CheckSignature(archive));
  std::vector<std::string> read;
  EXPECT_EQ(0, ReadAll(archive, &read));
  EXPECT_EQ(std::vector<std::string>{path + name}, read);
  EXPECT_EQ("", host_.consoleText());
}

// Here bytes is the entire file, so a short or empty one also tests reading at the end of the
// file.
struct SignatureCase {
  const char* what;
  Bytes bytes;
  int result;
};

// The case of the letters does not matter, but the version digits and the closing zero byte have
// to match exactly.
const SignatureCase kSignatureCases[] = {
    {"as written", {'H', 'a', 'L', '3', '.', '2', '0', 0}, 0},
    {"in lower case", {'h', 'a', 'l', '3', '.', '2', '0', 0}, 0},
    {"in upper case", {'H', 'A', 'L', '3', '.', '2', '0', 0}, 0},
    {"another version", {'H', 'a', 'L', '3', '.', '2', '1', 0}, -1},
    {"another letter", {'H', 'e', 'L', '3', '.', '2', '0', 0}, -1},
    {"no zero byte", {'H', 'a', 'L', '3', '.', '2', '0', ' '}, -1},
    {"cut short", {'H', 'a', 'L', '3', '.', '2', '0'}, -1},
    {"empty", {}, -1},
};

TEST_F(ArchiveReaderTest, SignatureIsCheckedSilently) {
  for (const SignatureCase& c : kSignatureCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.result, CheckSignature(Open(c.bytes)));
  }
  // Compared once after all cases: a refused signature is reported by the return value alone, and
  // the caller decides what to say.
  EXPECT_EQ("", host_.consoleText());
}

}  // namespace
