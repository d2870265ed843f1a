// One member to a file on disk: the existing-file rules, the question, free
// space, creation failures, staged replacement, stamps, directories, and the
// archive position after every return.
#include "extract/file_extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/archive_format.h"
#include "extract/archive_reader.h"
#include "extract/extractor_state.h"
#include "extract/selection.h"
#include "host/host.h"
#include "tests/support/archive_builder.h"
#include "tests/support/console_capture.h"
#include "tests/support/decoder_buffers.h"
#include "tests/support/e2e.h"
#include "tests/support/fault_host.h"
#include "tests/support/leak_check.h"
#include "tests/support/scratch_drive.h"

namespace {

// The fault-injecting host, also able to refuse creation with a chosen code
// and to note the directories asked for.
class TestHost : public FaultHost {
 public:
  // A set createCode returns before the base class is reached, so nothing is created and the
  // caller sees just that code. With kHostOk the call goes through and real errors come back, such
  // as the missing directory in CreationFailuresOfNewFiles.
  uint32_t CreateCopy(const char* path, HostHandle* handle) override {
    if (createCode != kHostOk) return createCode;
    return FaultHost::CreateCopy(path, handle);
  }
  uint32_t CreateDir(const char* path) override {
    // Noted before the attempt, so a level that already exists or cannot be made is in the list
    // too. DirectoryChain depends on this when it expects existing directories among the attempts.
    createdDirs.push_back(path);
    return FaultHost::CreateDir(path);
  }
  // Read-only opens fail with probeCode: a file that cannot be read, whoever
  // runs the test (root reads everything).
  uint32_t Open(const char* path, HostOpenAction action, HostAccess access,
                HostHandle* handle) override {
    // The path plays no part in this check, and the archive is opened read-only as well, so a test
    // has to set probeCode after OpenArchive. Opens for writing pass through to the base class.
    if (probeCode != kHostOk && access == HostAccess::kReadOnly) return probeCode;
    return FaultHost::Open(path, action, access, handle);
  }

  uint32_t createCode = kHostOk;
  uint32_t probeCode = kHostOk;
  std::vector<std::string> createdDirs;
};

// Free bytes are the product of the three arguments: Space(512, 2, 1) offers 1024 and Space(512,
// 8, 1) offers 4096. The total is the largest 32-bit value, so the free units cannot exceed it.
HostFreeSpace Space(uint32_t bytesPerSector, uint32_t sectorsPerUnit, uint32_t freeUnits) {
  HostFreeSpace space;
  space.totalUnits = 0xFFFFFFFF;
  space.bytesPerSector = bytesPerSector;
  space.sectorsPerUnit = sectorsPerUnit;
  space.freeUnits = freeUnits;
  return space;
}

// The code under test works on globals: extractSettings, extractorState and the current host. The
// constructor resets what most tests lean on, but not the selection list or extractedCount; a test
// using those sets them itself.
class FileExtractTest : public ::testing::Test {
 protected:
  FileExtractTest() {
    // gtest builds a new fixture object for each test, so the counter must be static to outlive
    // them. It yields t1, t2 and so on, which keeps one test's files out of another's lists.
    static int serial = 0;
    dir_ = "t" + std::to_string(++serial);
    tree().MakeDir(dir_);
    extractSettings = ExtractSettings();
    extractorState.failedCount = 0;
    extractorState.endReached = false;
    strcpy(extractorState.currentDrive, "C:");
    // The directory carries a backslash at both ends and no drive. Together with currentDrive it
    // forms the prefix of a composed path: "C:" and "\t1\" give C:\t1\top.txt.
    strcpy(extractorState.currentDir, ("\\" + dir_ + "\\").c_str());
    UseDecoderBuffers();
    SetHost(&host_);
  }
  ~FileExtractTest() override {
    // The archive handle was opened through host_, so it is closed while that host is still
    // installed. SetHost(nullptr) then drops the pointer before the member host_ is destroyed.
    CloseArchive();
    SetHost(nullptr);
  }

  // Drive C is one scratch tree for the whole program; each test works in a
  // directory of its own on it.
  static ScratchTree& tree() { return ScratchDriveC(); }
  // Host path of a file of this test.
  std::string Local(const std::string& name) const { return dir_ + "/" + name; }
  // Tavix path of a file of this test.
  std::string Tavix(const std::string& name) const { return "C:\\" + dir_ + "\\" + name; }

  void OpenArchive(const std::vector<TestMember>& members) {
    OpenArchiveBytes(BuildArchive(members));
  }
  void OpenArchiveBytes(const std::vector<uint8_t>& bytes) {
    // The previous archive is closed before its file is overwritten. The name pack.zol is used
    // again on each call, so a test can open several archives in turn, as the table-driven ones
    // do.
    CloseArchive();
    tree().WriteFile(Local("pack.zol"), bytes);
    ASSERT_EQ(HostOpen(Tavix("pack.zol").c_str(), HostOpenAction::kOpenExisting,
                       HostAccess::kReadOnly, &extractorState.archiveHandle),
              kHostOk);
    // Checking the signature also moves the handle past it to the first record, where ReadNext has
    // to start. A failing ASSERT_ leaves just this helper; the calling test runs on.
    ASSERT_EQ(CheckSignature(extractorState.archiveHandle), 0);
    extractorState.endReached = false;
  }
  void CloseArchive() {
    if (extractorState.archiveHandle != kNoHandle) HostClose(extractorState.archiveHandle);
    // Clearing the handle makes a second call do nothing. The destructor and OpenArchiveBytes both
    // call this without knowing whether an archive is open.
    extractorState.archiveHandle = kNoHandle;
  }
  // Returns 1 with the header filled in for a member and 0 at the end record. The member's data
  // then lies ahead and must be extracted or skipped before the next call.
  int ReadNext() { return ReadRecord(&extractorState.header, extractorState.archiveHandle); }

  // Reads the next member and extracts it to path; keys answer the question.
  MemberOutcome::Kind ExtractNext(const std::string& path, const std::string& keys = "",
                                  std::string* output = nullptr) {
    EXPECT_EQ(ReadNext(), 1);
    // When keys runs out the input is at its end, which the question takes as a skip. A test
    // passing no keys therefore never hangs on an unexpected question; the file just stays as it
    // was.
    ConsoleInput input(keys);
    ConsoleCapture console;
    // The kind is taken before the commits are completed, so a replacement that fails in that
    // later step shows up in the output and the counters but not in the result. The capture spans
    // both steps to catch messages from either.
    MemberOutcome::Kind result = ExtractMember(path.c_str()).kind;
    HostCompleteCommits();  // as the walk does at its end
    if (output != nullptr) *output = console.Text();
    return result;
  }
  // The walk of an extraction loop over the rest of the archive.
  std::string ExtractRest(bool useSelection) {
    // A member can be passed over for want of a selection entry or because ComposeDestPath refuses
    // its name. Both branches must skip the data, or the next ReadNext would take file contents
    // for a record.
    ConsoleCapture console;
    while (ReadNext() == 1) {
      const SelectionEntry* entry = nullptr;
      if (useSelection) {
        entry = FindSelectionEntry(extractorState.header.name, false);
        if (entry == nullptr) {
          SkipMemberData(extractorState.archiveHandle, extractorState.header);
          continue;
        }
      }
      if (!ComposeDestPath(entry)) {
        SkipMemberData(extractorState.archiveHandle, extractorState.header);
        continue;
      }
      // The outcome is dropped, so the loop goes on after a member that was not written.
      // ExtractMember moves past the data itself, hence no skip here.
      ExtractMember(extractorState.destPath);
    }
    HostCompleteCommits();
    return console.Text();
  }
  // The archive stands at the record named next (or at the end record).
  void ExpectNextRecord(const char* name) {
    // The check consumes the record and overwrites extractorState.header, so it belongs at the end
    // of a test or before the next OpenArchive.
    if (name == nullptr) {
      EXPECT_EQ(ReadNext(), 0);
    } else {
      ASSERT_EQ(ReadNext(), 1);
      EXPECT_STREQ(extractorState.header.name, name);
    }
  }
  std::string Content(const std::string& name) const { return tree().ReadFile(Local(name)); }
  // Files of this test besides the archive: nothing staged may be left.
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    for (const std::string& file : tree().ListFiles()) {
      // rfind with position 0 tests for a prefix. The slash belongs to it, so t1 does not pick up
      // files of t10. Directories are not listed: CreationFailuresOfNewFiles makes one called
      // c.txt and still expects an empty result.
      if (file.rfind(dir_ + "/", 0) == 0 && file != Local("pack.zol")) {
        files.push_back(file.substr(dir_.size() + 1));
      }
    }
    return files;
  }
  std::string Extracting(const std::string& name) const {
    char line[512];
    // The path is padded with blanks to 55 columns, and a longer one is printed whole.
    // C:\t1\new.txt has 13 characters, so 42 blanks follow before the newline.
    snprintf(line, sizeof line, "Extracting: %-55s\n", Tavix(name).c_str());
    return line;
  }

  TestHost host_;
  std::string dir_;
};

// A printf format, filled in by the Warning function below. Exact comparisons of the output depend
// on every blank in it.
const char kWarning[] = "Warning!  File %s already exists, type R to replace, S to skip\n";
const char kReminder[] = "     * * * Please respond with an R or S * * *\n";

std::string Warning(const std::string& path) {
  char line[512];
  snprintf(line, sizeof line, kWarning, path.c_str());
  return line;
}

// A stored and a compressed member go through the same path: progress line, content, stamps, and
// an archive left at the record that follows.
TEST_F(FileExtractTest, WritesANewFileWithItsStamps) {
  TestMember member{"new.txt", "new content", "", 'A'};
  member.date = (21 << 9) | (7 << 5) | 18;
  // The low five bits count steps of two seconds, so 12, 34 and 28 stand for 12:34:56. An odd
  // number of seconds cannot be expressed.
  member.time = (12 << 11) | (34 << 5) | 28;
  member.attributes = 0x21;
  TestMember compressed{"big.dat", std::string(20000, 'z') + "tail", "", 'T'};
  OpenArchive({member, compressed, {"next", "n"}});
  std::string out;
  EXPECT_EQ(ExtractNext(Tavix("new.txt"), "", &out), MemberOutcome::kDone);
  EXPECT_EQ(out, Extracting("new.txt"));
  EXPECT_EQ(Content("new.txt"), "new content");
  HostPathStatus status;
  ASSERT_EQ(HostQueryPathStatus(Tavix("new.txt").c_str(), &status), kHostOk);
  EXPECT_EQ(status.writeDate, member.date);
  EXPECT_EQ(status.writeTime, member.time);
  // Masked, because the test promises just the read-only bit and not the other attributes of the
  // file on disk.
  EXPECT_EQ(status.attributes & kAttrReadOnly, kAttrReadOnly);

  EXPECT_EQ(ExtractNext(Tavix("big.dat")), MemberOutcome::kDone);
  EXPECT_EQ(Content("big.dat"), compressed.content);
  ExpectNextRecord("next");
  EXPECT_EQ(extractorState.failedCount, 0);
}

TEST_F(FileExtractTest, DecisionTableForAnExistingFile) {
  // With updateOlder, a member that is not later than the file is passed over before
  // replaceExisting or the question counts; a later one falls back to the ordinary rules. Each
  // wrong character earns a reminder: "x\nR" gives two, for x and for the newline, and then
  // replaces. "q" gives one, after which the input ends and the file is skipped; with no input at
  // all it is skipped without a reminder.
  static const struct {
    bool updateOlder;
    bool replaceExisting;
    int secondsLater;  // member against the file: 0 same stamp, 2 later, -2 earlier
    const char* keys;
    bool asked;
    int reminders;
    bool replaced;
    bool upToDate = false;  // passed over by -u, with a line saying so
  } kCases[] = {
      {false, true, 0, "", false, 0, true},         {false, false, 0, "R", true, 0, true},
      {false, false, 0, "r", true, 0, true},        {false, false, 0, "s", true, 0, false},
      {false, false, 0, "S", true, 0, false},       {false, false, 0, "x\nR", true, 2, true},
      {false, false, 0, "q", true, 1, false},       {false, false, 0, "", true, 0, false},
      {true, false, 0, "R", false, 0, false, true}, {true, true, 0, "", false, 0, false, true},
      {true, true, -2, "", false, 0, false, true},  {true, true, 2, "", false, 0, true},
      {true, false, 2, "R", true, 0, true},         {true, false, 2, "s", true, 0, false},
  };
  const uint16_t date = (21 << 9) | (7 << 5) | 18;
  const uint16_t time = (12 << 11) | (0 << 5) | 10;
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "u=" << c.updateOlder << " r=" << c.replaceExisting
                                    << " later=" << c.secondsLater << " keys=" << c.keys);
    TestMember old{"file.txt", "old", "", 'A', date, time};
    // Stamps move in units of two seconds, so 2 seconds later turns the low field from 10 into 11
    // and 2 earlier into 9. The sum is an int, and the brace initialiser would not accept it
    // without the cast.
    TestMember member{"file.txt", "new", "",
                      'A',        date,  static_cast<uint16_t>(time + c.secondsLater / 2)};
    OpenArchive({old, member, {"after", "a"}});
    // From the second case on, file.txt is left over from the case before. Without this setting
    // the seeding step would stop at the question and be skipped, so "old" might not be in place.
    extractSettings.replaceExisting = true;
    ASSERT_EQ(ExtractNext(Tavix("file.txt")), MemberOutcome::kDone);
    extractSettings.replaceExisting = c.replaceExisting;
    extractSettings.updateOlder = c.updateOlder;
    std::string out;
    MemberOutcome::Kind result = ExtractNext(Tavix("file.txt"), c.keys, &out);
    std::string want;
    // The pieces are joined in the order they must appear: question, reminders, then either the
    // progress line or the up-to-date line. A skip at the question adds nothing more.
    if (c.asked) want += Warning(Tavix("file.txt"));
    for (int i = 0; i < c.reminders; ++i) want += kReminder;
    if (c.replaced) want += Extracting("file.txt");
    if (c.upToDate) want += "Up to date: " + Tavix("file.txt") + "\n";
    EXPECT_EQ(out, want);
    EXPECT_EQ(result, c.replaced ? MemberOutcome::kDone : MemberOutcome::kNotDone);
    EXPECT_EQ(Content("file.txt"), c.replaced ? "new" : "old");
    // A member passed over still has its data in the archive; reading "after" here shows that it
    // was stepped across.
    ExpectNextRecord("after");
    EXPECT_EQ(extractorState.failedCount, 0) << "skips are not failures";
    EXPECT_EQ(Files(), std::vector<std::string>{"file.txt"});
    // Leaving updateOlder on would make the next case pass over its seed member, which is not
    // later than the file already there.
    extractSettings = ExtractSettings();
  }
}

TEST_F(FileExtractTest, QuietDropsOnlyTheProgressLine) {
  OpenArchive({{"q.txt", "1"}, {"q.txt", "2"}});
  // The second member shares the first one's name, so one run covers both sides: the progress line
  // vanishes, while the question is still printed and still waits for an answer.
  extractSettings.quiet = true;
  std::string out;
  EXPECT_EQ(ExtractNext(Tavix("q.txt"), "", &out), MemberOutcome::kDone);
  EXPECT_EQ(out, "");
  EXPECT_EQ(ExtractNext(Tavix("q.txt"), "r", &out), MemberOutcome::kDone);
  EXPECT_EQ(out, Warning(Tavix("q.txt")));
  EXPECT_EQ(Content("q.txt"), "2");
}

TEST_F(FileExtractTest, ExistingFileFoundWhateverTheCase) {
  tree().WriteFile(Local("Mixed.TXT"), std::string("old"));
  OpenArchive({{"mixed.txt", "new"}});
  std::string out;
  // No keys are given, so the question meets the end of input and the file is skipped. The warning
  // shows the path as asked for, mixed.txt, while the file on disk keeps its own spelling.
  EXPECT_EQ(ExtractNext(Tavix("mixed.txt"), "", &out), MemberOutcome::kNotDone);
  EXPECT_EQ(out, Warning(Tavix("mixed.txt")));
  EXPECT_EQ(Files(), std::vector<std::string>{"Mixed.TXT"});
}

// A read-only open that is denied still proves that something is there. Taking the failure for "no
// such file" would replace the file without asking.
TEST_F(FileExtractTest, UnreadableExistingFileIsStillAskedAbout) {
  tree().WriteFile(Local("locked.txt"), std::string("old"));
  OpenArchive({{"locked.txt", "new"}});
  ASSERT_EQ(ReadNext(), 1);
  host_.probeCode = kHostAccessDenied;
  std::string out;
  {
    ConsoleInput input("s");
    ConsoleCapture console;
    EXPECT_EQ(ExtractMember(Tavix("locked.txt").c_str()).kind, MemberOutcome::kNotDone);
    out = console.Text();
  }
  host_.probeCode = kHostOk;
  EXPECT_EQ(out, Warning(Tavix("locked.txt")));
  EXPECT_EQ(Content("locked.txt"), "old");
}

// The open writer makes the existence check fail as well, and that failure is read as "no file".
// So no question is printed although replaceExisting is off: the progress line comes first, and
// then creation fails with rc=32.
TEST_F(FileExtractTest, FileHeldOpenForWritingCountsAsNewAndIsNotReplaced) {
  tree().WriteFile(Local("busy.txt"), std::string("old"));
  HostHandle writer = kNoHandle;
  ASSERT_EQ(HostOpen(Tavix("busy.txt").c_str(), HostOpenAction::kOpenExisting,
                     HostAccess::kReadWrite, &writer),
            kHostOk);
  OpenArchive({{"busy.txt", "new"}, {"after", ""}});
  std::string out;
  EXPECT_EQ(ExtractNext(Tavix("busy.txt"), "", &out), MemberOutcome::kNotDone);
  HostClose(writer);
  EXPECT_EQ(out, Extracting("busy.txt") + " * * * Unable to create file: '" + Tavix("busy.txt") +
                     "', (Tavix rc=32) skipping extract\n"
                     " * * * The file is in use by another process.\n");
  EXPECT_EQ(Content("busy.txt"), "old");
  EXPECT_EQ(Files(), std::vector<std::string>{"busy.txt"});
  ExpectNextRecord("after");
}

TEST_F(FileExtractTest, ReadOnlyFileIsNotReplaced) {
  TestMember readOnly{"ro.txt", "old", "", 'A'};
  // The attribute is applied to the file when the first member is extracted, and that makes the
  // second member's replacement fail.
  readOnly.attributes = kAttrReadOnly;
  OpenArchive({readOnly, {"ro.txt", "new"}, {"after", "a"}});
  ASSERT_EQ(ExtractNext(Tavix("ro.txt")), MemberOutcome::kDone);
  extractSettings.replaceExisting = true;
  std::string out;
  EXPECT_EQ(ExtractNext(Tavix("ro.txt"), "", &out), MemberOutcome::kNotDone);
  // The two failure texts differ in more than the verb: "replace" has no blank between the comma
  // and the bracket, "create" has one. The expected strings keep that difference.
  EXPECT_EQ(out, Extracting("ro.txt") + " * * * Unable to replace file: '" + Tavix("ro.txt") +
                     "',(Tavix rc=5) skipping extract\n"
                     " * * * The file is read-only.\n");
  EXPECT_EQ(Content("ro.txt"), "old");
  EXPECT_EQ(extractorState.failedCount, 1);
  ExpectNextRecord("after");
  EXPECT_EQ(Files(), std::vector<std::string>{"ro.txt"});
}

// Three causes, told apart by their codes: a missing parent directory (3), a refused directory
// entry (82), which has a two-line text of its own, and a directory holding the name (5). All
// three count as failures, and the archive moves on each time.
TEST_F(FileExtractTest, CreationFailuresOfNewFiles) {
  OpenArchive({{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}, {"after", "x"}});
  std::string out;
  EXPECT_EQ(ExtractNext(Tavix("nodir\\a.txt"), "", &out), MemberOutcome::kNotDone);
  EXPECT_EQ(out, Extracting("nodir\\a.txt") + " * * * Unable to create file: '" +
                     Tavix("nodir\\a.txt") +
                     "', (Tavix rc=3) skipping extract\n"
                     " * * * The path cannot be found.\n");
  host_.createCode = kHostCannotMake;
  EXPECT_EQ(ExtractNext(Tavix("b.txt"), "", &out), MemberOutcome::kNotDone);
  EXPECT_EQ(out, Extracting("b.txt") + " * * * Unable to create file: '" + Tavix("b.txt") +
                     "', file directory may be full\n"
                     " * * * * * * * * * * * * * * * * * (Tavix rc=82) skipping extract\n"
                     " * * * The directory entry cannot be created.\n");
  // A directory of the member's name is no file to replace.
  host_.createCode = kHostOk;
  tree().MakeDir(Local("c.txt"));
  EXPECT_EQ(ExtractNext(Tavix("c.txt"), "", &out), MemberOutcome::kNotDone);
  EXPECT_EQ(out, Extracting("c.txt") + " * * * Unable to create file: '" + Tavix("c.txt") +
                     "', (Tavix rc=5) skipping extract\n"
                     " * * * A directory of that name is in the way.\n");
  EXPECT_EQ(extractorState.failedCount, 3);
  ExpectNextRecord("after");
  EXPECT_EQ(Files(), std::vector<std::string>{});
}

TEST_F(FileExtractTest, FreeSpace) {
  // 512 x 2 x 1 gives 1024 bytes. A member of exactly that size fits and one of 1025 does not. The
  // scripted figure does not shrink when the first file is written, so the second check still
  // reports 1024.
  host_.SetFreeSpace(Space(512, 2, 1));
  OpenArchive({{"fits", std::string(1024, 'f')}, {"big", std::string(1025, 'b')}, {"after", ""}});
  std::string out;
  EXPECT_EQ(ExtractNext(Tavix("fits")), MemberOutcome::kDone);
  EXPECT_EQ(ExtractNext(Tavix("big"), "", &out), MemberOutcome::kNotDone);
  // There is no progress line in front: space is checked before extraction is announced.
  EXPECT_EQ(out, "-------->|Insufficient space for file: '" + Tavix("big") +
                     "'.  Skipping extract\n"
                     "-------->|File space needed: 1025, Space available: 1024\n");
  EXPECT_EQ(extractorState.failedCount, 1);
  ExpectNextRecord("after");
  EXPECT_EQ(Files(), std::vector<std::string>{"fits"});
}

TEST_F(FileExtractTest, FreeSpaceProductDoesNotWrap) {
  // 512 x 8 x 2^20 is 4 GiB: zero in 32 bits.
  host_.SetFreeSpace(Space(512, 8, 1u << 20));
  TestMember huge{"huge", "x", "", 'A'};
  OpenArchive({huge});
  EXPECT_EQ(ExtractNext(Tavix("huge")), MemberOutcome::kDone);
  // Sizes above 2^31 print unsigned.
  std::vector<uint8_t> bytes = BuildArchive({{"claims", "x", "", 'A'}});
  // Overwrites the original-size field of the first record, which lies behind the archive
  // signature and the record mark. The member still holds a single byte, but the claimed size
  // alone decides the space check: 4294967295 against 512 x 8 x 1 = 4096.
  EncodeUint32(&bytes[kSignatureSize + kRecordMarkSize + kOffOriginalSize], 4294967295u);
  OpenArchiveBytes(bytes);
  host_.SetFreeSpace(Space(512, 8, 1));
  std::string out;
  EXPECT_EQ(ExtractNext(Tavix("claims"), "", &out), MemberOutcome::kNotDone);
  EXPECT_NE(out.find("File space needed: 4294967295, Space available: 4096\n"), std::string::npos)
      << out;
}

// Unlike a lack of space, a failed query ends the whole run instead of one member. ExtractMember
// is called directly because ExtractNext hands back just the kind, and the exit status matters
// here.
TEST_F(FileExtractTest, FailedFreeSpaceQueryEndsTheRun) {
  host_.FailQueryFreeSpace(1, kHostInvalidDrive);
  OpenArchive({{"x", "x"}});
  ASSERT_EQ(ReadNext(), 1);
  MemberOutcome outcome;
  {
    ConsoleCapture console;
    outcome = ExtractMember(Tavix("x").c_str());
    EXPECT_EQ(console.Text(), "Error return from getdfree()= 1, self extract cancelled\n");
  }
  EXPECT_EQ(outcome.kind, MemberOutcome::kEndsRun);
  EXPECT_EQ(outcome.endStatus, ExitStatus::kNoFreeSpaceInfo);
  EXPECT_EQ(Files(), std::vector<std::string>{});
}

TEST_F(FileExtractTest, RejectedDataLeavesTheOldFileAndNoTrace) {
  std::vector<uint8_t> bytes = BuildArchive({{"keep.txt", "original bytes", "", 'A'},
                                             {"keep.txt", "replacement!!!", "", 'A'},
                                             {"new.txt", "never", "", 'A'},
                                             {"keep.txt", "unknown kind", "", 'P'},
                                             {"after", "a"}});
  // Spoil one data byte of the second and third members.
  auto spoil = [&bytes](const std::string& text) {
    // Works because kind 'A' keeps the text as it is in the archive. Flipping the lowest bit of
    // the first byte turns "replacement!!!" into "seplacement!!!": the length stays right and the
    // CRC does not. The search takes the first match, so the text must not occur earlier in the
    // archive.
    auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
    ASSERT_NE(at, bytes.end());
    *at ^= 0x01;
  };
  spoil("replacement!!!");
  spoil("never");
  OpenArchiveBytes(bytes);
  ASSERT_EQ(ExtractNext(Tavix("keep.txt")), MemberOutcome::kDone);
  extractSettings.replaceExisting = true;
  std::string out;
  EXPECT_EQ(ExtractNext(Tavix("keep.txt"), "", &out), MemberOutcome::kNotDone);
  // Despite the words "extract cancelled" the outcome is kNotDone, which concerns this member
  // alone; the following members are still read from the right place.
  EXPECT_EQ(out,
            Extracting("keep.txt") + "ERROR: File keep.txt fails CRC check, extract cancelled\n");
  EXPECT_EQ(ExtractNext(Tavix("new.txt"), "", &out), MemberOutcome::kNotDone);
  EXPECT_EQ(out,
            Extracting("new.txt") + "ERROR: File new.txt fails CRC check, extract cancelled\n");
  EXPECT_EQ(ExtractNext(Tavix("keep.txt"), "", &out), MemberOutcome::kNotDone);
  EXPECT_EQ(out,
            Extracting("keep.txt") + "Unknown compression code in Archive for file: keep.txt\n");
  // replaceExisting was on for all three refusals, yet the first content survives, because new
  // data reaches the final name only after it has been accepted.
  EXPECT_EQ(Content("keep.txt"), "original bytes");
  EXPECT_EQ(Files(), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(extractorState.failedCount, 3);
  ExpectNextRecord("after");
}

TEST_F(FileExtractTest, FailedCommitLeavesTheOldFile) {
  OpenArchive({{"keep.txt", "old"}, {"keep.txt", "new"}, {"fresh.txt", "new"}, {"after", ""}});
  ASSERT_EQ(ExtractNext(Tavix("keep.txt")), MemberOutcome::kDone);
  extractSettings.replaceExisting = true;
  // The data itself is fine; the last step fails. Which text appears depends on whether a file was
  // there before: keep.txt gets the "replace" wording, fresh.txt the "create" wording.
  host_.FailCommitStaged(1, kHostAccessDenied);
  std::string out;
  EXPECT_EQ(ExtractNext(Tavix("keep.txt"), "", &out), MemberOutcome::kNotDone);
  EXPECT_EQ(out, Extracting("keep.txt") + " * * * Unable to replace file: '" + Tavix("keep.txt") +
                     "',(Tavix rc=5) skipping extract\n * * * Access is denied.\n");
  host_.FailCommitStaged(1, kHostDiskFull);
  EXPECT_EQ(ExtractNext(Tavix("fresh.txt"), "", &out), MemberOutcome::kNotDone);
  EXPECT_EQ(out, Extracting("fresh.txt") + " * * * Unable to create file: '" + Tavix("fresh.txt") +
                     "', (Tavix rc=112) skipping extract\n"
                     " * * * There is not enough space on the disk.\n");
  EXPECT_EQ(Content("keep.txt"), "old");
  EXPECT_EQ(Files(), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(extractorState.failedCount, 2);
  ExpectNextRecord("after");
}

// Replacements may be put in place together at HostCompleteCommits, after ExtractMember has
// returned. A failure at that point has to correct the counts afterwards.
TEST_F(FileExtractTest, AReplacementThatFailsInItsRoundIsReportedAndUncounted) {
  tree().WriteFile(Local("keep.txt"), "old");
  tree().WriteFile(Local("dup.txt"), "old");
  OpenArchive({{"dup.txt", "first"}, {"dup.txt", "second"}, {"keep.txt", "new"}, {"after", ""}});
  extractSettings.replaceExisting = true;
  extractorState.extractedCount = 3;  // as the walk counts each member returning 0
  std::string out;
  uint32_t completion = kHostOk;
  {
    ConsoleCapture console;
    // ExtractNext is not used, since it completes the commits after each member and would leave no
    // round to fail in. The two dup.txt members share the round, and the later one must win.
    for (const char* name : {"dup.txt", "dup.txt", "keep.txt"}) {
      ReadNext();
      ExtractMember(Tavix(name).c_str());
    }
    // Made read-only after extraction and before completion, so the refusal can come only from the
    // final step.
    chmod(tree().Path(Local("keep.txt")).c_str(), 0444);
    completion = HostCompleteCommits();
    out = console.Text();
  }
  EXPECT_EQ(completion, kHostAccessDenied);
  EXPECT_EQ(out, Extracting("dup.txt") + Extracting("dup.txt") + Extracting("keep.txt") +
                     " * * * Unable to replace file: '" + Tavix("keep.txt") +
                     "',(Tavix rc=5) skipping extract\n * * * The file is read-only.\n");
  EXPECT_EQ(Content("dup.txt"), "second");
  EXPECT_EQ(Content("keep.txt"), "old");
  EXPECT_EQ(Files(), (std::vector<std::string>{"dup.txt", "keep.txt"}));
  EXPECT_EQ(extractorState.failedCount, 1);
  // The late failure takes back one of the three counted above and adds one to failedCount, so the
  // totals still agree with what is on disk.
  EXPECT_EQ(extractorState.extractedCount, 2);
  chmod(tree().Path(Local("keep.txt")).c_str(), 0644);
  ExpectNextRecord("after");
}

TEST_F(FileExtractTest, DiskFullLeavesTheOldFileAndNoTrace) {
  // A full disk ends the run for both kinds, but with different statuses and texts, as stored and
  // compressed data are written by different code.
  static const struct {
    char kind;
    ExitStatus status;
    const char* message;
  } kCases[] = {
      {'A', ExitStatus::kStoredCopyFailed,
       "\n\nABEND-(CPYNOPK)-Write failed, disk full, Archive program terminated\n"},
      {'T', ExitStatus::kWriteFailed, "Out of space on drive: C:...."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.kind);
    // Needed for the seed too: in the second round keep.bin already exists and would otherwise
    // raise the question.
    extractSettings.replaceExisting = true;
    OpenArchive({{"keep.bin", "original"}});
    ASSERT_EQ(ExtractNext(Tavix("keep.bin")), MemberOutcome::kDone);
    // Set after the seed has been written, and in force for both names below. OpenArchive still
    // works meanwhile, because it writes the archive through the scratch tree and not through the
    // host.
    host_.FailWrite(1, kHostDiskFull, 100, true);
    for (const char* name : {"keep.bin", "fresh.bin"}) {
      OpenArchive({{name, std::string(5000, 'n'), "", c.kind}});
      ASSERT_EQ(ReadNext(), 1);
      std::string out;
      MemberOutcome outcome;
      {
        ConsoleCapture console;
        outcome = ExtractMember(Tavix(name).c_str());
        out = console.Text();
      }
      EXPECT_EQ(outcome.kind, MemberOutcome::kEndsRun) << name;
      EXPECT_EQ(outcome.endStatus, c.status) << name;
      EXPECT_EQ(out, Extracting(name) + c.message) << name;
    }
    // Lifts the fault before the next round, whose seed has to reach the disk.
    host_.FailWrite(0, kHostOk);
    EXPECT_EQ(Content("keep.bin"), "original");
    EXPECT_EQ(Files(), std::vector<std::string>{"keep.bin"});
    extractSettings = ExtractSettings();
  }
}

TEST_F(FileExtractTest, DirectoryChain) {
  tree().MakeDir(Local("have"));
  tree().WriteFile(Local("plain"), std::string("file"));
  // Each level is tried from the top down, existing ones included, and "already there" is no
  // error. The level taken by a plain file is expected to go without an attempt, while the one
  // below it is tried. The chain returns 0 in every case.
  static const struct {
    const char* path;  // below the test's directory; "" for its drive root
    std::vector<std::string> attempted;
  } kCases[] = {
      {"", {}},
      {"a\\b\\c\\", {"a", "a\\b", "a\\b\\c"}},
      {"have\\new\\", {"have", "have\\new"}},
      {"plain\\x\\", {"plain\\x"}},
  };
  for (const auto& c : kCases) {
    host_.createdDirs.clear();
    // Tavix("") would name the test's directory, so the drive root is spelled out.
    std::string path = *c.path == '\0' ? "C:\\" : Tavix(c.path);
    EXPECT_EQ(CreateDirectoryChain(path.c_str()), 0);
    std::vector<std::string> want;
    for (const std::string& level : c.attempted) want.push_back(Tavix(level));
    // The test's own directory exists, so its creation is attempted too.
    if (*c.path != '\0') want.insert(want.begin(), "C:\\" + dir_);
    EXPECT_EQ(host_.createdDirs, want) << c.path;
  }
  struct stat st;
  EXPECT_EQ(stat(tree().Path(Local("a/b/c")).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(tree().ReadFile(Local("plain")), "file");
}

// Without a backslash after the colon the path starts at the drive's current directory. The first
// level tried is then "C:sub", neither the bare drive nor the directory the path is relative to.
TEST_F(FileExtractTest, DirectoryChainOfADriveRelativePath) {
  // The test's directory is C's current directory here.
  ASSERT_EQ(HostSetCurrentDir(("C:\\" + dir_).c_str()), kHostOk);
  host_.createdDirs.clear();
  CreateDirectoryChain("C:sub\\bin\\");
  EXPECT_EQ(host_.createdDirs, (std::vector<std::string>{"C:sub", "C:sub\\bin"}));
  struct stat st;
  EXPECT_EQ(stat(tree().Path(Local("sub/bin")).c_str(), &st), 0);
  // The fixture's destructor does not restore the current directory, so the test does.
  ASSERT_EQ(HostSetCurrentDir("C:\\"), kHostOk);
}

TEST_F(FileExtractTest, StoredPathsWithCreateAndRestore) {
  // The stored path "\etc\" begins with a backslash, yet root.txt is expected below the current
  // directory and not at the drive's root.
  OpenArchive({{"top.txt", "t"}, {"deep.txt", "d", "bin\\sub\\"}, {"root.txt", "r", "\\etc\\"}});
  extractSettings.createDirs = true;
  extractSettings.restorePaths = true;
  EXPECT_EQ(ExtractRest(false),
            Extracting("top.txt") + Extracting("bin\\sub\\deep.txt") + Extracting("etc\\root.txt"));
  EXPECT_EQ(Files(), (std::vector<std::string>{"bin/sub/deep.txt", "etc/root.txt", "top.txt"}));

  // -c alone: the stored path plays no part; a selection's destination is made.
  OpenArchive({{"top.txt", "t"}, {"deep.txt", "d", "bin\\sub\\"}});
  extractSettings.restorePaths = false;
  ResetSelection();
  // The directory part names the destination and the last part is the pattern. Both members match
  // *.txt and keep their own names; deep.txt lands in new\dest, without its stored bin\sub.
  AddNameToSelection((Tavix("new\\dest\\") + "*.txt").c_str());
  ExtractRest(true);
  EXPECT_EQ(Content("new/dest/top.txt"), "t");
  EXPECT_EQ(Content("new/dest/deep.txt"), "d");
}

TEST_F(FileExtractTest, SelectionAfterPruning) {
  // In the second row the sorted order is p\x.txt, p\y.txt, q\x.txt. The two x.txt patterns are
  // not neighbours, so pruning leaves both. Y.TXT matches the member y.txt, and the file takes the
  // member's spelling.
  static const struct {
    std::vector<std::string> names;
    std::vector<std::string> files;
  } kCases[] = {
      // Of equal adjacent patterns the last survives: both go to b.
      {{"a\\x.txt", "b\\x.txt", "b\\Y.TXT"}, {"b/x.txt", "b/y.txt"}},
      // All survive; x.txt goes to the first match in sorted order.
      {{"q\\x.txt", "p\\y.txt", "p\\x.txt"}, {"p/x.txt", "p/y.txt"}},
  };
  extractSettings.createDirs = true;
  // Accumulates over the cases, because the files of the first are still there when the second is
  // checked. The rows use different directories, so no existing file raises the question.
  std::vector<std::string> want;
  for (const auto& c : kCases) {
    OpenArchive({{"x.txt", "x"}, {"y.txt", "y"}});
    ResetSelection();
    for (const std::string& name : c.names) AddNameToSelection(Tavix(name).c_str());
    // Pruning compares neighbours, so the list has to be sorted first.
    SortSelection();
    PruneSelection();
    ExtractRest(true);
    want.insert(want.end(), c.files.begin(), c.files.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Files(), want);
  }
}

TEST_F(FileExtractTest, UnsafeMembersAreNotWritten) {
  tree().WriteFile(Local("sentinel"), std::string("s"));
  OpenArchive({{"..", "1"},
               {"a\\b", "2"},
               {"c:evil", "3"},
               {"x", "4", "..\\"},
               {"y", "5", "a\\..\\..\\"},
               {"z", "6", "d:\\"},
               {"w", "7", "../"},
               {"ok.txt", "fine", "sub\\"}});
  // The destination lies one level below the test's directory. A member climbing one level out,
  // such as "a\..\..\" with y, would land beside the sentinel, where Files() would show it.
  strcpy(extractorState.currentDir, ("\\" + dir_ + "\\dest\\").c_str());
  extractSettings.createDirs = true;
  extractSettings.restorePaths = true;
  std::string out = ExtractRest(false);
  EXPECT_EQ(out,
            " * * * Unsafe file name in archive: '..', skipping extract\n"
            " * * * Unsafe file name in archive: 'a\\b', skipping extract\n"
            " * * * Unsafe file name in archive: 'c:evil', skipping extract\n"
            " * * * Unsafe stored path in archive: '..\\' for file 'x', skipping extract\n"
            " * * * Unsafe stored path in archive: 'a\\..\\..\\' for file 'y', skipping extract\n"
            " * * * Unsafe stored path in archive: 'd:\\' for file 'z', skipping extract\n"
            " * * * Unsafe stored path in archive: '../' for file 'w', skipping extract\n" +
                Extracting("dest\\sub\\ok.txt"));
  EXPECT_EQ(Files(), (std::vector<std::string>{"dest/sub/ok.txt", "sentinel"}));
  // ExtractRest counts nothing itself; the seven come from the refusals. ok.txt stands last to
  // show that the data of each refused member was skipped.
  EXPECT_EQ(extractorState.failedCount, 7);
  // Nothing was written at the drive's root either.
  for (const std::string& file : tree().ListFiles()) {
    EXPECT_NE(file.find('/'), std::string::npos) << file;
  }
}

}  // namespace
