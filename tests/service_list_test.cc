// The service list reader: syntax, keyword dispatch and the file list.
#include "installer/service_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/exit_status.h"
#include "host/host.h"
#include "installer/backup.h"
#include "installer/install_path.h"
#include "tests/support/child_process.h"
#include "tests/support/e2e.h"
#include "tests/support/fault_host.h"

// Test doubles of the install and backup keywords' routines: they record
// each call with its value; InstallGaldron returns galdronEnd.
namespace {
// Shared by the doubles below and read by the tests. Reset empties it, so it holds only the calls
// made since the last Reset, in call order.
std::vector<std::string> calls;
// Empty means the run goes on. A test sets it after Reset, which clears it again.
RunEnd galdronEnd;
void Record(const char* routine, const char* value) {
  calls.push_back(std::string(routine) + "=" + value);
}
}  // namespace

void InstallAbsolute(char* value) { Record("InstallAbsolute", value); }
void InstallEnvKey(char* value) { Record("InstallEnvKey", value); }
RunEnd InstallGaldron() {
  Record("InstallGaldron", "");
  return galdronEnd;
}
void InstallKovinst(char* value) { Record("InstallKovinst", value); }
void InstallRelPath(char* value) { Record("InstallRelPath", value); }
void PreinstallBackup(char* value) { Record("PreinstallBackup", value); }
void DefaultBackup(const char* value) { Record("DefaultBackup", value); }

namespace {

std::string Join(const std::vector<std::string>& parts, const char* separator) {
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) joined += (i > 0 ? separator : "") + parts[i];
  return joined;
}

// Holds the three things a read works on: the state, the entry list and the host that collects
// printed text. Tests fill them through Read and compare the one-line summaries from Fields and
// Entries with expected strings.
class ServiceListTest : public ::testing::Test {
 protected:
  ServiceListTest() { Reset(); }
  // The host is uninstalled first, because host_ is destroyed after this body and the global
  // pointer must not outlive it.
  ~ServiceListTest() override {
    SetHost(nullptr);
    free(list_);
  }

  // A cleared state and a new, zero-filled list, as the installer begins.
  void Reset() {
    state_ = InstallState{};
    // Minus one means that no entry has been begun. A completed read leaves the real count, 0 for
    // an empty text, while a read that is ended early leaves -1.
    state_.entryCount = -1;
    state_.entryCapacity = kInitialEntryCapacity;
    // The reader takes the address of list_ and may replace the block when it grows, so the
    // current pointer is freed here and a block of the initial size is taken again.
    free(list_);
    list_ = static_cast<ServiceFileEntry*>(calloc(kInitialEntryCapacity, sizeof *list_));
    calls.clear();
    galdronEnd.reset();
    // The assignment destroys the previous host, so SetHost has to follow before anything prints
    // through the global pointer.
    host_ = std::make_unique<FaultHost>();
    host_->CaptureConsole();
    SetHost(host_.get());
  }

  const std::string& Printed() const { return host_->consoleText(); }

  // For texts that must be read to their end: a returned run end is recorded as a failure.
  void Read(const std::string& text) {
    EXPECT_FALSE(ReadServiceListText(text.c_str(), &state_, &list_).has_value());
  }

  // There are four bars whatever is empty, so a value's position names its field: "||0601||12" is
  // product version 0601 and product level 12, with the other three fields empty.
  std::string Fields() const {
    return Join({state_.serviceName, state_.productName, state_.productVersion,
                 state_.minimumVersion, state_.productLevel},
                "|");
  }

  // Each counted entry as target<buildName>changeLevel/flags.
  std::string Entries() const {
    std::vector<std::string> entries;
    // With entryCount still at -1 the loop does not run and the result is an empty string.
    for (int i = 0; i < state_.entryCount; ++i) {
      const ServiceFileEntry& e = list_[i];
      // The flags expected in these tests are at most 7, so the slash, one hex digit and the
      // terminator need three bytes.
      char flags[8];
      snprintf(flags, sizeof flags, "/%x", e.entryFlags);
      entries.push_back(std::string(e.targetPath) + "<" + e.buildName + ">" + e.changeLevel +
                        flags);
    }
    return Join(entries, ";");
  }

  InstallState state_{};
  ServiceFileEntry* list_ = nullptr;
  std::unique_ptr<FaultHost> host_;
};

TEST_F(ServiceListTest, Cases) {
  // A 1024-character line whose first 1023 characters end with a keyword and
  // its colon: the value's digit is read as a line of its own.
  const std::string splitPair = std::string(1023 - 13, ' ') + "productLevel:7";
  // The two pairs are 15 and 17 characters long. With 1008 blanks the first read of 1023 ends just
  // before installName, which then counts as a new line and begins a second entry. With 991 blanks
  // the whole text is exactly 1023 characters, so both pairs describe one entry.
  auto filesLine = [](size_t blanks) {
    return "buildName:A.EXE" + std::string(blanks, ' ') + "installName:B.EXE";
  };
  const struct {
    // Lines are separated by newlines and pairs by blanks. A blank straight after a colon makes
    // the value empty, which leaves an earlier value alone: after "productVersion:0500", the line
    // "productVersion: 0601" still gives 0500.
    std::string text;
    // Expected result of Fields. The over-long rows fix the longest text each field keeps: 19
    // characters for productVersion, 255 for productName and 571 for serviceName. Setting
    // minimumVersion before or after the long value shows that the cut does not spill into its
    // neighbour.
    std::string fields;
    // Expected calls joined by commas. installGALDRON and installKOVINST act even with an empty
    // value, while the other install and backup keywords are passed over when theirs is empty.
    std::string calls;
    // Expected result of Entries. In the flags, a build name gives 3, an install name 2 and a
    // relative path 4, so "relativePath:BIN buildName:X.EXE" gives 7. A new line begins a new
    // entry, and so does a repeated name or path on one line, but a repeated changeLevel only
    // replaces the value. A last entry that has no file name is not counted. Target paths are cut
    // at 260 characters: 200 of path, a backslash and 59 of name.
    std::string entries;
  } kCases[] = {
      // Pairs, values and quoting.
      {"productVersion:0601 productLevel:12", "||0601||12", "", ""},
      {"productName:\"Big Server: Edition 2\"", "|Big Server: Edition 2|||", "", ""},
      {"productName:\"A B\"productVersion:7", "|A B|7||", "", ""},
      {"productName:\"\"\"Q\"", "|Q|||", "", ""},
      {"productName:'A B'", "|'A|||", "", ""},
      {"productVersion:0500\nproductVersion: 0601", "||0500||", "", ""},
      {"productVersion::0601", "||0601||", "", ""},
      {"  \tproductName:P   minimumVersion:1  ", "|P||1|", "", ""},
      {"productName:A#B\n#productName:C\n   # x\n\n", "|A#B|||", "", ""},
      {"productName:A\nproductName:B\nproductName:", "|B|||", "", ""},
      {"productName:A\r\nproductVersion:1\r\n", "|A|1||", "", ""},
      {"serviceName:S1 productLevel:L", "S1||||L", "", ""},
      // Keywords are exact; anything else is ignored.
      {"productname:X product Name:Y justtext PRODUCTNAME:Z", "||||", "", ""},
      {std::string(80, 'k') + ":1 " + std::string(79, 'k') + ":2", "||||", "", ""},
      // Over-long values are cut to their field.
      {"productVersion:" + std::string(30, '9') + " minimumVersion:M",
       "||" + std::string(19, '9') + "|M|", "", ""},
      {"minimumVersion:M productVersion:" + std::string(40, '9'),
       "||" + std::string(19, '9') + "|M|", "", ""},
      {"productName:" + std::string(300, 'N'), "|" + std::string(255, 'N') + "|||", "", ""},
      {"serviceName:" + std::string(600, 'S'), std::string(571, 'S') + "||||", "", ""},
      // Install and backup keywords, with their empty-value rules.
      {"installAbsolute:C:/PROD installEnvKey:PRODDIR installGALDRON: installKOVINST:", "||||",
       "InstallAbsolute=C:/PROD,InstallEnvKey=PRODDIR,InstallGaldron=,InstallKovinst=", ""},
      {"installGALDRON:x installKOVINST:\"App 1\" installRelPath:..\\DLL", "||||",
       "InstallGaldron=,InstallKovinst=App 1,InstallRelPath=..\\DLL", ""},
      {"installAbsolute: installEnvKey: installRelPath: preinstallBackup: defaultBackup:", "||||",
       "", ""},
      {"preinstallBackup:query defaultBackup:SAVE.OLD", "||||",
       "PreinstallBackup=query,DefaultBackup=SAVE.OLD", ""},
      {"productName:P productVersion:1\ninstallGALDRON:", "|P|1||", "InstallGaldron=", ""},
      // The file list.
      {"buildName:A.EXE buildName:B.DLL", "||||", "", "A.EXE<A.EXE>/3;B.DLL<B.DLL>/3"},
      {"relativePath:BIN\nbuildName:X.EXE", "||||", "", "BIN<>/4;X.EXE<X.EXE>/3"},
      {"relativePath:BIN buildName:X.EXE", "||||", "", "BIN\\X.EXE<X.EXE>/7"},
      {"installName:X.DLL relativePath:DLL", "||||", "", "DLL\\X.DLL<>/6"},
      {"relativePath:DLL installName:X.DLL", "||||", "", "DLL\\X.DLL<>/6"},
      {"relativePath:a/b//c installName:x.dll", "||||", "", "a\\b\\c\\x.dll<>/6"},
      {"buildName:N.EXE installName:I.EXE changeLevel:C1 changeLevel:C2", "||||", "",
       "I.EXE<N.EXE>C2/3"},
      {"installName:A.DLL installName:B.DLL", "||||", "", "A.DLL<>/2;B.DLL<>/2"},
      {"relativePath:A relativePath:B installName:X", "||||", "", "A<>/4;B\\X<>/6"},
      {"changeLevel:\nbuildName:A.EXE", "||||", "", "<>/0;A.EXE<A.EXE>/3"},
      {"buildName:A.EXE\nchangeLevel:", "||||", "", "A.EXE<A.EXE>/3"},
      {"buildName:A.EXE\nrelativePath:BIN", "||||", "", "A.EXE<A.EXE>/3"},
      {"buildName: installName: relativePath:", "||||", "", ""},
      {"# comments only\n\n#buildName:A.EXE\n", "||||", "", ""},
      {"buildName:" + std::string(300, 'B'), "||||", "",
       std::string(255, 'B') + "<" + std::string(255, 'B') + ">/3"},
      {"installName:" + std::string(300, 'I'), "||||", "", std::string(260, 'I') + "<>/2"},
      {"relativePath:" + std::string(200, 'R') + " installName:" + std::string(100, 'I'), "||||",
       "", std::string(200, 'R') + "\\" + std::string(59, 'I') + "<>/6"},
      {"installName:" + std::string(100, 'I') + " relativePath:" + std::string(200, 'R'), "||||",
       "", std::string(200, 'R') + "\\" + std::string(59, 'I') + "<>/6"},
      // Reads of at most 1023 characters.
      {splitPair, "||||", "", ""},
      {splitPair.substr(1) + "\nproductName:P", "|P|||7", "", ""},
      {filesLine(1023 - 15), "||||", "", "A.EXE<A.EXE>/3;B.EXE<>/2"},
      {filesLine(1023 - 15 - 17), "||||", "", "B.EXE<A.EXE>/3"},
  };
  for (const auto& c : kCases) {
    // Each row needs a fresh state, since values, entries and calls would otherwise carry over
    // from the row before.
    Reset();
    Read(c.text);
    // Some texts run to over a thousand characters, so the failure message shows only the first
    // 120.
    SCOPED_TRACE(c.text.substr(0, 120));
    EXPECT_EQ(Fields(), c.fields);
    EXPECT_EQ(Join(calls, ","), c.calls);
    EXPECT_EQ(Entries(), c.entries);
    // Reading is silent even for unknown keywords; it is CheckServiceList that reports them.
    EXPECT_EQ(Printed(), "");
  }
}

TEST_F(ServiceListTest, EmptyTextLeavesNoEntries) {
  Read("");
  // Closing the list turns the starting -1 into 0, which callers can use as a plain count.
  EXPECT_EQ(state_.entryCount, 0);
  EXPECT_EQ(state_.entryCapacity, kInitialEntryCapacity);
}

// A keyword whose routine ends the run ends the reading: that end comes
// back, and no later pair of the line or later line is applied.
TEST_F(ServiceListTest, AKeywordThatEndsTheRunEndsTheReading) {
  // Set after the fixture's Reset, so the double returns this status when the reader reaches
  // installGALDRON.
  galdronEnd = ExitStatus::kInstallerGaveUp;
  const RunEnd end = ReadServiceListText(
      "productName:P installGALDRON: productVersion:1\nbuildName:A.EXE installKOVINST:db\n",
      &state_, &list_);
  EXPECT_EQ(end, ExitStatus::kInstallerGaveUp);
  // The product name before the keyword stays applied, but productVersion, later on the same line,
  // does not.
  EXPECT_EQ(Fields(), "|P|||");
  EXPECT_EQ(Join(calls, ","), "InstallGaldron=");
  // The list was not closed: no entry was begun or counted.
  EXPECT_EQ(state_.entryCount, -1);
  EXPECT_EQ(Printed(), "");
}

// The initial capacity is 256, so the last of these 257 one-line entries is the first that does
// not fit.
TEST_F(ServiceListTest, The257thEntryDoublesTheList) {
  // Tracing may add the message but must not change the resulting list.
  for (bool trace : {false, true}) {
    Reset();
    // Reset clears the whole state, so the flag has to be set after it.
    state_.flags = trace ? kTraceEnabled : 0;
    std::string text;
    for (int i = 0; i < 257; ++i) text += "buildName:F" + std::to_string(i) + ".EXE\n";
    Read(text);
    // An assertion that stops the test, because the checks below index the list up to its doubled
    // size.
    ASSERT_EQ(state_.entryCount, 257);
    EXPECT_EQ(state_.entryCapacity, 512u);
    EXPECT_EQ(Printed(), trace ? "reallocating file list size from 256 to 512.\n" : "");
    // Entries 0 and 255 show that the old half survived the move, and 256 is the first one in the
    // new half.
    EXPECT_STREQ(list_[0].targetPath, "F0.EXE");
    EXPECT_STREQ(list_[255].targetPath, "F255.EXE");
    EXPECT_STREQ(list_[256].targetPath, "F256.EXE");
    const ServiceFileEntry zero{};
    // Index 256 is in use, so the check starts one later. The unused rest must be zero, like the
    // list the installer begins with, because new entries are filled in on top of it.
    for (int i = 257; i < 512; ++i) {
      ASSERT_EQ(memcmp(&list_[i], &zero, sizeof zero), 0) << i;
    }
  }
}

TEST_F(ServiceListTest, NextTokenAlwaysTerminatesAndPassesOverTheRest) {
  char destination[4];
  // Filled with a visible character so that a missing terminator cannot pass unnoticed.
  memset(destination, 'x', sizeof destination);
  const char* text = "  abcdef:rest";
  // The two leading blanks are skipped, "abc" fills the three places before the terminator, and
  // "def" and the colon are passed over, so reading goes on at "rest".
  const char* next = NextToken(text, " ", ":", destination, sizeof destination);
  EXPECT_STREQ(destination, "abc");
  EXPECT_STREQ(next, "rest");
  // No colon follows this time: the token is cut to "res" and the returned pointer stops on the
  // terminating zero, not beyond it.
  next = NextToken(next, " ", ":", destination, sizeof destination);
  EXPECT_STREQ(destination, "res");
  EXPECT_EQ(*next, '\0');
}

// A keyword runs up to its colon, so a line without one is reported whole, blank included.
// Keywords must match in case, but the values yes, no and query may be in any case. In
// "productVersion: 0601" the value is empty and 0601 is then taken for a keyword.
TEST_F(ServiceListTest, CheckNamesEveryMistakeWithItsLine) {
  static const struct {
    const char* text;
    int mistakes;
    const char* messages;
  } kCases[] = {
      {"productName:P productVersion:1\ninstallGALDRON:\n", 0, ""},
      {"# instalAbsolute:C:\\X is a comment\n\n   \n", 0, ""},
      {"preinstallBackup:YES\npreinstallBackup:no preinstallBackup:Query\n", 0, ""},
      {"preinstallBackup:\n", 0, ""},  // an empty value is passed over
      {"instalAbsolute:C:\\PROD\n", 1, "Service list line 1: unknown keyword \"instalAbsolute\"\n"},
      {"\n\npreinstallBackup:qeury\n", 1,
       "Service list line 3: preinstallBackup must be yes, no or query, not \"qeury\"\n"},
      {"preinstallBackup:\"ye s\"\n", 1,
       "Service list line 1: preinstallBackup must be yes, no or query, not \"ye s\"\n"},
      // Keywords are compared with their case.
      {"ProductName:P\n", 1, "Service list line 1: unknown keyword \"ProductName\"\n"},
      // A blank after a colon, and a line without one.
      {"productVersion: 0601\nnocolon here\n", 2,
       "Service list line 1: unknown keyword \"0601\"\n"
       "Service list line 2: unknown keyword \"nocolon here\"\n"},
      {"buildName:A.EXE relPath:BIN preinstallBackup:always\r\n", 2,
       "Service list line 1: unknown keyword \"relPath\"\n"
       "Service list line 1: preinstallBackup must be yes, no or query, not \"always\"\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    Reset();
    // The return value counts mistakes, not lines: one line with a bad keyword and a bad value
    // gives 2.
    EXPECT_EQ(CheckServiceList(c.text, strlen(c.text)), c.mistakes);
    EXPECT_EQ(Printed(), c.messages);
  }
  EXPECT_TRUE(calls.empty()) << "the check applies nothing";

  // A comment longer than one read stays a comment to its end; the line after
  // it is still checked (the long line counts as two).
  Reset();
  // The line has 1523 characters with its newline, so the misspelt keyword falls in the second
  // read. It would be reported if the reader forgot that it was still inside a comment.
  const std::string longComment = "# " + std::string(1500, 'x') + " instalAbsolute:C:\\X\n";
  const std::string text = longComment + "bogus:1\n";
  EXPECT_EQ(CheckServiceList(text.c_str(), text.size()), 1);
  EXPECT_EQ(Printed(), "Service list line 3: unknown keyword \"bogus\"\n");
}

// Reading the file through the host, with a scratch drive.
class ServiceListFileTest : public ServiceListTest {
 protected:
  // Drive C: is mapped to the directory c of the scratch tree, so C:\FIX\svcinst.lis in the tests
  // is the file written as c/FIX/svcinst.lis.
  ServiceListFileTest() {
    tree_.MakeDir("c/FIX");
    setenv("TAVIX_DRIVES", ("C=" + tree_.Path("c")).c_str(), 1);
    char name[] = "service_list_test";
    char* argv[] = {name, nullptr};
    HostInit(1, argv);
  }

  ScratchTree tree_;
};

TEST_F(ServiceListFileTest, ReadsTheFileAtTheListPath) {
  // The last line has no line end and must still give an entry. In the line before it,
  // relativePath follows buildName and is still put in front of the name.
  tree_.WriteFile("c/FIX/svcinst.lis",
                  "# fix pack\r\nproductName:\"Big Server\" productVersion:0601\r\n"
                  "buildName:A.EXE relativePath:BIN\r\nbuildName:B.DLL");
  state_.SetListFilePath("C:\\FIX\\svcinst.lis");
  EXPECT_FALSE(ReadServiceList(&state_, &list_).has_value());
  EXPECT_EQ(Fields(), "|Big Server|0601||");
  EXPECT_EQ(Entries(), "BIN\\A.EXE<A.EXE>/7;B.DLL<B.DLL>/3");
}

TEST_F(ServiceListFileTest, AMistakeEndsTheRunBeforeAnyKeywordActs) {
  tree_.WriteFile("c/FIX/svcinst.lis",
                  "installAbsolute:C:\\PROD\npreinstallBackup:qeury\nbuildName:A.EXE\n");
  state_.SetListFilePath("C:\\FIX\\svcinst.lis");
  // The child ends as the run's top level does, with the returned status.
  ChildResult result = RunInChild([&] {
    // Takes out the fixture's capturing host, so that messages go to the child's standard output,
    // where the parent reads them.
    SetHost(nullptr);
    const RunEnd end = ReadServiceList(&state_, &list_);
    // Printed from the child because its copy of the calls is lost when it ends. The first line of
    // the list is valid, so a count of 0 shows that the whole text is checked before anything is
    // applied.
    HostPrint("calls: %zu\n", calls.size());
    if (end) EndRun(*end);
  });
  EXPECT_EQ(result.status, 3);
  // Position 0 means that the output begins with this message.
  EXPECT_EQ(0u, result.out.find("Service list line 2: preinstallBackup must be yes, no or query, "
                                "not \"qeury\"\n\nPlease fix any errors and resubmit.\n"))
      << result.out;
  EXPECT_NE(std::string::npos, result.out.find("Abnormal termination.\n\ncalls: 0\n"))
      << result.out;
}

TEST_F(ServiceListFileTest, AFileThatCannotBeReadEndsTheRun) {
  // A missing file, and one whose read fails: a list read only in part must
  // not be applied.
  tree_.WriteFile("c/FIX/broken.lis", "productName:P");
  static const struct {
    const char* file;
    uint32_t code;
  } kCases[] = {{"svcinst.lis", kHostFileNotFound}, {"broken.lis", kHostReadFault}};
  for (const auto& c : kCases) {
    state_.SetListFilePath((std::string("C:\\FIX\\") + c.file).c_str());
    ChildResult result = RunInChild([&] {
      FaultHost host;
      // Set for both rows, but svcinst.lis was never written, so that row is expected to report
      // the missing file and not the read fault.
      host.FailRead(1, kHostReadFault);
      SetHost(&host);
      // This is the global state, not the fixture's state_; the expected message begins with this
      // name.
      installState.programName = "C:\\FIX\\FIXPAK.EXE";
      if (const RunEnd end = ReadServiceList(&state_, &list_)) EndRun(*end);
    });
    EXPECT_EQ(result.status, 3);
    // The whole output is compared, so a second message or any stray text fails the test.
    EXPECT_EQ(result.out, std::string("C:\\FIX\\FIXPAK.EXE: Unable to open service list file ") +
                              state_.listFilePath() + ".\n" + HostCodeText(c.code) +
                              "\n\nPlease fix any errors and resubmit.\nAbnormal termination.\n\n");
  }
}

}  // namespace
