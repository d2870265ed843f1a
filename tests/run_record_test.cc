// The run record: records to their exact JSON lines, hostile texts included,
// and the durable append to the log in the install directory.
#include "installer/run_record.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/cp437.h"
#include "host/host.h"
#include "tests/support/fault_host.h"
#include "tests/support/scratch_drive.h"

namespace {

// The reason and the exit status keep their defaults, which the sample line shows as null and 0.
RunRecord SampleRecord() {
  RunRecord record;
  record.packName = "C:\\FIXES\\FP0601.exe";
  record.serviceName = "FP0601: Sample Ledger corrections";
  record.productName = "Sample Ledger";
  record.productVersion = "0601";
  record.startSeconds = 1798246923;
  record.endSeconds = 1798246925;
  record.outcome = RunOutcome::kApplied;
  record.added = {"C:\\APPS\\LEDGER\\README.TXT"};
  // The counts are set by hand because they stand apart from the lists: past a limit a list stops
  // growing while its count goes on.
  record.addedCount = 1;
  record.replaced = {"C:\\APPS\\LEDGER\\BIN\\LEDGER.EXE", "C:\\APPS\\LEDGER\\DLL\\LEDGCORE.DLL"};
  record.replacedCount = 2;
  record.backup = "C:\\FIXES\\FP0601BK.exe";
  return record;
}

const char kSampleLine[] =
    R"({"pack":"C:\\FIXES\\FP0601.exe","service":"FP0601: Sample Ledger corrections",)"
    R"("product":"Sample Ledger","version":"0601","start":"2026-12-26T01:02:03Z",)"
    R"("end":"2026-12-26T01:02:05Z","outcome":"applied","reason":null,)"
    R"("added":["C:\\APPS\\LEDGER\\README.TXT"],"addedCount":1,)"
    R"("replaced":["C:\\APPS\\LEDGER\\BIN\\LEDGER.EXE","C:\\APPS\\LEDGER\\DLL\\LEDGCORE.DLL"],)"
    R"("replacedCount":2,"backup":"C:\\FIXES\\FP0601BK.exe","exit":0})";

// The sample with a change, and the sample line with the same change: the
// parts of kSampleLine that change, and what they become.
struct FormatCase {
  const char* what;
  void (*change)(RunRecord*);
  const char* from;
  const char* to;
  const char* from2 = nullptr;
  const char* to2 = nullptr;
};

const FormatCase kFormatCases[] = {
    {"the sample as it is", [](RunRecord*) {}, "", ""},
    {"already applied: no files, no backup",
     [](RunRecord* r) {
       r->outcome = RunOutcome::kAlreadyApplied;
       r->added.clear();
       r->addedCount = 0;
       r->replaced.clear();
       r->replacedCount = 0;
       r->backup.clear();
     },
     R"("outcome":"applied","reason":null,"added":["C:\\APPS\\LEDGER\\README.TXT"],"addedCount":1,)"
     R"("replaced":["C:\\APPS\\LEDGER\\BIN\\LEDGER.EXE","C:\\APPS\\LEDGER\\DLL\\LEDGCORE.DLL"],)"
     R"("replacedCount":2,"backup":"C:\\FIXES\\FP0601BK.exe")",
     R"("outcome":"already-applied","reason":null,"added":[],"addedCount":0,"replaced":[],)"
     R"("replacedCount":0,"backup":null)"},
    {"not applied: the reason, the status as a shell sees it",
     [](RunRecord* r) {
       r->outcome = RunOutcome::kNotApplied;
       r->reason = "Unable to create C:\\APPS\\LEDGER\\BIN\\LEDGER.EXE: Access is denied.";
       // The line shows the low 8 bits of the status: -1 becomes 255, and 300 in the next case
       // becomes 300 - 256 = 44.
       r->exitStatus = -1;
     },
     R"("outcome":"applied","reason":null,)",
     R"("outcome":"not-applied","reason":"Unable to create C:\\APPS\\LEDGER\\BIN\\LEDGER.EXE: )"
     R"(Access is denied.",)",
     R"("exit":0)", R"("exit":255)"},
    {"interrupted, completed later; an exit of 300 is 44",
     [](RunRecord* r) {
       r->outcome = RunOutcome::kInterruptedCompletedLater;
       // This text must not reach the line: the reason there stays null, because the outcome is
       // not kNotApplied.
       r->reason = "a reason only counts when not applied";
       r->exitStatus = 300;
     },
     R"("outcome":"applied")", R"("outcome":"interrupted-completed-later")", R"("exit":0)",
     R"("exit":44)"},
    {"quotes and backslashes", [](RunRecord* r) { r->serviceName = "say \"hi\" \\ \\\\"; },
     R"("service":"FP0601: Sample Ledger corrections")", R"("service":"say \"hi\" \\ \\\\")"},
    {"every kind of control character",
     [](RunRecord* r) { r->productName = std::string("\b\t\n\f\r\x01\x1f\x7f", 8) + '\0' + "x"; },
     R"("product":"Sample Ledger")", R"("product":"\b\t\n\f\r\u0001\u001f\u007f\u0000x")"},
    {"code page bytes as their Unicode characters",
     [](RunRecord* r) { r->added = {"C:\\CAF\x82\\\x80\xb0\xe1\xff.TXT"}; },
     R"("added":["C:\\APPS\\LEDGER\\README.TXT"])",
     R"("added":["C:\\CAF\u00e9\\\u00c7\u2591\u00df\u00a0.TXT"])"},
    {"JSON punctuation in names stays inside the string",
     [](RunRecord* r) { r->backup = "C:\\B\",\"exit\":0}{[]"; },
     R"("backup":"C:\\FIXES\\FP0601BK.exe")", R"("backup":"C:\\B\",\"exit\":0}{[]")"},
    {"the earliest and the latest times",
     [](RunRecord* r) {
       r->startSeconds = 0;
       // The value is above 4294967295, so a time does not fit in 32 bits, even unsigned.
       r->endSeconds = 4354819199;
     },
     R"("start":"2026-12-26T01:02:03Z","end":"2026-12-26T01:02:05Z")",
     R"("start":"1970-01-01T00:00:00Z","end":"2107-12-31T23:59:59Z")"},
    {"a leap day", [](RunRecord* r) { r->endSeconds = 951786123; },
     R"("end":"2026-12-26T01:02:05Z")", R"("end":"2000-02-29T01:02:03Z")"},
};

// Changes the first match only, so the text in from must first occur at the place that is meant. A
// failed ASSERT returns just from this function; the caller goes on with its text unchanged.
void Replace(const char* from, const char* to, std::string* text) {
  size_t at = text->find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text->replace(at, strlen(from), to);
}

TEST(RunRecordTest, FormatsEachRecordAsItsExactLine) {
  for (const FormatCase& c : kFormatCases) {
    RunRecord record = SampleRecord();
    c.change(&record);
    std::string want = kSampleLine;
    Replace(c.from, c.to, &want);
    if (c.from2 != nullptr) Replace(c.from2, c.to2, &want);
    EXPECT_EQ(FormatRunRecord(record), want) << c.what;
  }
}

// Every byte outside printable ASCII is escaped: the line stays valid JSON
// in any reader, and a \u escape names the byte's code page character.
TEST(RunRecordTest, EveryByteGivesPrintableAscii) {
  const std::string shortForms = "\"\\\b\t\n\f\r";
  for (int byte = 0; byte < 256; ++byte) {
    RunRecord record = SampleRecord();
    record.productName = std::string(1, static_cast<char>(byte));
    std::string line = FormatRunRecord(record);
    // The check covers the whole line, so a raw line feed in a name, which would split the record
    // in the log, fails as well.
    for (char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << byte << ": " << line;
    bool plain = byte >= 0x20 && byte < 0x7F;
    if (plain || shortForms.find(static_cast<char>(byte)) != std::string::npos) continue;
    char escape[16];
    snprintf(escape, sizeof escape, "\\u%04x", Cp437ToUnicode(static_cast<unsigned char>(byte)));
    EXPECT_NE(line.find(std::string("\"product\":\"") + escape + "\","), std::string::npos)
        << "byte " << byte << ": " << line;
  }
}

TEST(RunRecordTest, ListsKeepTheirFirstEntriesAndTheWholeCount) {
  RunRecord record = SampleRecord();
  record.added.clear();
  record.addedCount = 0;
  // Six names more than the list may hold: it keeps entries 0 to limit - 1, while the count takes
  // in all of them.
  for (size_t i = 0; i < kRunRecordListLimit + 6; ++i) {
    NoteAddedFile(&record, ("C:\\P\\F" + std::to_string(i)).c_str());
  }
  NoteReplacedFile(&record, "C:\\P\\OLD");
  EXPECT_EQ(record.added.size(), kRunRecordListLimit);
  EXPECT_EQ(record.addedCount, kRunRecordListLimit + 6);
  EXPECT_EQ(record.replacedCount, 3u);
  std::string line = FormatRunRecord(record);
  // The closing bracket right behind the last kept name shows that nothing follows it in the list.
  std::string last = "\"C:\\\\P\\\\F" + std::to_string(kRunRecordListLimit - 1) + "\"]";
  EXPECT_NE(line.find(last + ",\"addedCount\":" + std::to_string(kRunRecordListLimit + 6)),
            std::string::npos)
      << line;
  EXPECT_EQ(line.find("F" + std::to_string(kRunRecordListLimit) + "\""), std::string::npos);
  EXPECT_NE(line.find("\"C:\\\\P\\\\OLD\"],\"replacedCount\":3"), std::string::npos) << line;
}

// Seconds of the real-time clock (time(2) reads a coarser clock that can lag
// it by a tick, so it is not the reference).
TEST(RunRecordTest, TheClockIsNow) {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  using std::chrono::system_clock;
  // Rounds down to whole seconds. The clock under test is held between two such readings, so the
  // test also passes when a second turns over midway.
  auto Seconds = [] {
    return static_cast<int64_t>(
        duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
  };
  int64_t before = Seconds();
  int64_t now = RunRecordClock();
  EXPECT_GE(now, before);
  EXPECT_LE(now, Seconds());
}

// --- the append ---

class RunRecordLogTest : public ::testing::Test {
 protected:
  void SetUp() override { NewInstallDirectory(); }
  // Each case its own install directory on the scratch drive.
  void NewInstallDirectory() {
    tree_ = &ScratchDriveC();
    // gtest builds a new fixture object for each test, so the counter is static; otherwise each
    // test would start at LOGS1 on the shared drive and find the log of the one before.
    directory_ = "LOGS" + std::to_string(++counter_);
    tree_->MakeDir(directory_);
  }
  std::string InstallPath() const { return "C:\\" + directory_; }
  std::string LogHostPath() const { return tree_->Path(directory_ + "/svcrun.log"); }
  std::string LogText() const { return tree_->ReadFile(directory_ + "/svcrun.log"); }

  ScratchTree* tree_ = nullptr;
  std::string directory_;
  static int counter_;
};
int RunRecordLogTest::counter_ = 0;

TEST_F(RunRecordLogTest, EachAppendAddsOneLine) {
  RunRecord first = SampleRecord();
  RunRecord second = SampleRecord();
  second.outcome = RunOutcome::kAlreadyApplied;
  ASSERT_EQ(AppendRunRecord(InstallPath().c_str(), first), kHostOk);
  struct stat st;
  ASSERT_EQ(stat(LogHostPath().c_str(), &st), 0);
  // umask can be read only by setting it, so the old value is put back at once; a file created in
  // between would get the wrong mode.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  ASSERT_EQ(AppendRunRecord((InstallPath() + "\\").c_str(), second), kHostOk);
  EXPECT_EQ(LogText(), FormatRunRecord(first) + "\n" + FormatRunRecord(second) + "\n");
}

// A log whose last line lacks its line feed (a hand edit) keeps it whole:
// the record starts a line of its own.
TEST_F(RunRecordLogTest, ARecordStartsItsOwnLine) {
  tree_->WriteFile(directory_ + "/svcrun.log", "{\"old\":1}");
  ASSERT_EQ(AppendRunRecord(InstallPath().c_str(), SampleRecord()), kHostOk);
  EXPECT_EQ(LogText(), "{\"old\":1}\n" + FormatRunRecord(SampleRecord()) + "\n");
}

TEST_F(RunRecordLogTest, TheLogNameIsFoundWithoutRegardToCase) {
  // On a file system that tells case apart, an append that opens the exact lower-case name would
  // miss this file and start a second log beside it.
  tree_->WriteFile(directory_ + "/SVCRUN.LOG", "earlier\n");
  ASSERT_EQ(AppendRunRecord(InstallPath().c_str(), SampleRecord()), kHostOk);
  EXPECT_EQ(tree_->ReadFile(directory_ + "/SVCRUN.LOG"),
            "earlier\n" + FormatRunRecord(SampleRecord()) + "\n");
  EXPECT_FALSE(tree_->Exists(directory_ + "/svcrun.log"));
}

TEST_F(RunRecordLogTest, RefusesWhatIsNoPlainWritableFile) {
  struct Case {
    const char* what;
    // Puts the obstacle at logPath; elsewhere is an existing file for the links to use. An ASSERT
    // inside returns from the lambda alone, not from the test.
    void (*make)(const std::string& logPath, const std::string& elsewhere);
  };
  // Opening a named pipe for writing waits for a reader unless the open is non-blocking, so a
  // plain open would hang in that case rather than fail.
  static const Case kCases[] = {
      {"a symbolic link to a file",
       [](const std::string& log, const std::string& elsewhere) {
         ASSERT_EQ(symlink(elsewhere.c_str(), log.c_str()), 0);
       }},
      {"a dangling symbolic link",
       [](const std::string& log, const std::string& elsewhere) {
         // An open that creates files through the link would make target.none, which is looked for
         // after the append.
         ASSERT_EQ(symlink((elsewhere + ".none").c_str(), log.c_str()), 0);
       }},
      {"a named pipe",
       [](const std::string& log, const std::string&) { ASSERT_EQ(mkfifo(log.c_str(), 0600), 0); }},
      {"a directory",
       [](const std::string& log, const std::string&) { ASSERT_EQ(mkdir(log.c_str(), 0700), 0); }},
      {"a read-only file",
       [](const std::string& log, const std::string&) {
         FILE* file = fopen(log.c_str(), "w");
         ASSERT_NE(file, nullptr);
         fclose(file);
         ASSERT_EQ(chmod(log.c_str(), 0444), 0);
       }},
  };
  for (const Case& c : kCases) {
    // The obstacle of the previous case stays behind in its own directory; in a shared one the
    // next symlink or mkfifo would fail because the name exists.
    NewInstallDirectory();
    tree_->WriteFile(directory_ + "/target", "kept\n");
    c.make(LogHostPath(), tree_->Path(directory_ + "/target"));
    FaultHost host;
    host.CaptureConsole();
    ScopedHost use(&host);
    EXPECT_EQ(AppendRunRecord(InstallPath().c_str(), SampleRecord()), kHostAccessDenied) << c.what;
    EXPECT_EQ(host.consoleText(), "Unable to write the run record " + InstallPath() +
                                      "\\svcrun.log (rc=5: " + HostCodeText(kHostAccessDenied) +
                                      ")\n")
        << c.what;
    EXPECT_EQ(tree_->ReadFile(directory_ + "/target"), "kept\n") << c.what;
    EXPECT_FALSE(tree_->Exists(directory_ + "/target.none")) << c.what;
  }
}

TEST_F(RunRecordLogTest, AMissingInstallDirectoryIsReported) {
  FaultHost host;
  host.CaptureConsole();
  ScopedHost use(&host);
  EXPECT_EQ(AppendRunRecord("C:\\NO SUCH DIR", SampleRecord()), kHostPathNotFound);
  EXPECT_NE(host.consoleText().find("C:\\NO SUCH DIR\\svcrun.log (rc=3: "), std::string::npos)
      << host.consoleText();
}

// A record cut short by the file size limit is taken back whole: the log
// never holds part of a line.
TEST_F(RunRecordLogTest, AShortWriteIsTakenBack) {
  tree_->WriteFile(directory_ + "/svcrun.log", "earlier\n");
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process; ignored, it lets the write return an error that the
  // append can handle.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  struct rlimit limit = saved;
  // The log already holds 8 bytes, so at most 12 bytes of the record fit below the limit of 20.
  // Only the soft limit goes down, since an unprivileged process may not raise its hard limit
  // again.
  limit.rlim_cur = 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  uint32_t code = AppendRunRecord(InstallPath().c_str(), SampleRecord());
  // The limit and the signal setting hold for the whole process, so they are restored before the
  // first check; a test report written to a file would otherwise meet the same limit.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(code, kHostDiskFull);
  EXPECT_EQ(LogText(), "earlier\n");
}

// The one call at a run's end: the outcome, reason, status and end time go
// into the record, which is appended, or only shown for a preview.
TEST_F(RunRecordLogTest, FinishingSetsTheOutcomeAndWritesOrShows) {
  FaultHost host;
  host.CaptureConsole();
  ScopedHost use(&host);
  RunRecord record = SampleRecord();
  // The sample's start is a fixed date that may lie after the present; the clock's value lets the
  // end time be checked against it whenever the test runs.
  record.startSeconds = RunRecordClock();
  // The last argument picks the preview: the line goes to the console and no log is created.
  ASSERT_EQ(FinishRunRecord(&record, InstallPath().c_str(), RunOutcome::kNotApplied, "No space.", 3,
                            true),
            kHostOk);
  EXPECT_FALSE(tree_->Exists(directory_ + "/svcrun.log"));
  EXPECT_EQ(host.consoleText(), "Run record (not written): " + FormatRunRecord(record) + "\n");
  EXPECT_EQ(record.outcome, RunOutcome::kNotApplied);
  EXPECT_EQ(record.reason, "No space.");
  EXPECT_EQ(record.exitStatus, 3);
  EXPECT_GE(record.endSeconds, record.startSeconds);
  EXPECT_LE(record.endSeconds, RunRecordClock());

  // The same record is used again, so the null reason has to clear the text that the first call
  // left in it.
  ASSERT_EQ(
      FinishRunRecord(&record, InstallPath().c_str(), RunOutcome::kApplied, nullptr, 0, false),
      kHostOk);
  EXPECT_EQ(record.reason, "");
  EXPECT_EQ(LogText(), FormatRunRecord(record) + "\n");
  EXPECT_NE(LogText().find("\"outcome\":\"applied\",\"reason\":null,"), std::string::npos);
}

TEST(RunRecordPreviewTest, ShowsTheLineItWouldWrite) {
  FaultHost host;
  host.CaptureConsole();
  ScopedHost use(&host);
  ShowRunRecord(SampleRecord());
  EXPECT_EQ(host.consoleText(), std::string("Run record (not written): ") + kSampleLine + "\n");
}

}  // namespace
