// Selection: composing entries from names, the wildcard rule, sorting and
// pruning, and the destination of each member.
#include "extract/selection.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/console_capture.h"
#include "tests/support/scratch_drive.h"

namespace {

// The refused name stands before the first line feed, on a line of its own above the message. An
// octal escape ends after three digits, so \304 does not swallow the R.
const char kSyntaxTail[] = "\n\300\304\304\304Record skipped, file name syntax error.\n";

// The code under test works on the globals extractorState and extractSettings, so the constructor
// sets the parts used here anew; otherwise results would depend on the order of the tests.
// Incomplete names are filled from drive C: and directory \PROD\, and pack is the program name
// whose entries PruneSelection drops.
class SelectionTest : public ::testing::Test {
 protected:
  SelectionTest() {
    strcpy(extractorState.currentDrive, "C:");
    strcpy(extractorState.currentDir, "\\PROD\\");
    strcpy(extractorState.baseName, "pack");
    extractSettings = ExtractSettings();
    extractorState.failedCount = 0;
    ResetSelection();
  }

  // The table as "destination|pattern" texts.
  static std::vector<std::string> Entries() {
    std::vector<std::string> entries;
    for (int32_t i = 0; i < extractorState.selectionCount; ++i) {
      const SelectionEntry* entry = extractorState.selectionTable[i];
      entries.push_back(std::string(entry->destination) + "|" + entry->pattern);
    }
    return entries;
  }

  static void Add(const std::vector<std::string>& names) {
    for (const std::string& name : names) AddNameToSelection(name.c_str());
  }
};

TEST(MatchNameTest, Rules) {
  static const struct {
    const char* name;
    const char* pattern;
    int want;
  } kCases[] = {
      {"README.TXT", "readme.*", 1},
      {"readme.txt", "*", 0},
      {"readme", "*.*", 1},
      {"ab", "ab??", 1},
      {"readme.txt", "*.*", 1},
      {"abc", "abc.", 1},
      {"abc.txt", "abc.", 0},
      {"abc.txt", "a*z.txt", 1},
      {"ab.txt", "ab?txt", 1},
      {"ab.txt", "ab?.txt", 0},
      {"a.tx", "*.tx?", 1},
      {"a.txt", "*.tx?", 1},
      {"a.txtx", "*.tx?", 0},
      {"a.b.c", "*.b.c", 1},
      {"a.b.c", "*.b?c", 1},
      {"a.b.c", "*.b", 0},
      {".", "", 1},
      {"x", "", 0},
      {"abc", "ab", 0},
      {"ab", "abc", 0},
      {"Setup.EXE", "SETUP.exe", 1},
      {"x.dat", "*.d*", 1},
      {"x.txt", "*.d*", 0},
      {"abc.txt", "?bc.*", 1},
      {"abc", "a*", 1},
      {"a.b", "a*b", 0},
      {"a", "a.*", 1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(MatchName(c.name, c.pattern), c.want) << c.name << " / " << c.pattern;
  }
}

TEST(MatchNameTest, LongNamesAreNotCut) {
  std::string name = std::string(300, 'n') + ".txt";
  EXPECT_EQ(MatchName(name.c_str(), "*.txt"), 1);
  EXPECT_EQ(MatchName(name.c_str(), "*.tx"), 0);
}

// The extension begins at the first dot behind the directory, so a.b.c gives a and .b.c, and
// .profile is extension alone. A drive is one character and a colon: in a:b:c the second colon
// stays in the name, and a lone colon is a name.
TEST(SplitPathTest, Parts) {
  static const struct {
    const char* path;
    const char* drive;
    const char* directory;
    const char* name;
    const char* extension;
  } kCases[] = {
      {"C:\\PROD\\x.txt", "C:", "\\PROD\\", "x", ".txt"},
      {"C:x.txt", "C:", "", "x", ".txt"},
      {"sub/dir\\a.b.c", "", "sub/dir\\", "a", ".b.c"},
      {"\\PROD\\", "", "\\PROD\\", "", ""},
      {"D:", "D:", "", "", ""},
      {":", "", "", ":", ""},
      {"a:b:c", "a:", "", "b:c", ""},
      {".profile", "", "", "", ".profile"},
  };
  for (const auto& c : kCases) {
    PathParts parts = SplitPath(c.path);
    EXPECT_STREQ(parts.drive, c.drive) << c.path;
    EXPECT_STREQ(parts.directory, c.directory) << c.path;
    EXPECT_STREQ(parts.name, c.name) << c.path;
    EXPECT_STREQ(parts.extension, c.extension) << c.path;
  }
}

TEST(MergePathTest, TakesEachMissingPartFromTheDefault) {
  static const struct {
    const char* path;
    const char* defaultPath;
    const char* want;
  } kCases[] = {
      {"C:x.txt", "\\PROD\\", "C:\\PROD\\x.txt"},
      {"D:x.txt", "\\", "D:\\x.txt"},
      {"D:", "\\", "D:\\"},
      {"D:sub\\x.txt", "\\", "D:sub\\x.txt"},
      {"C:.txt", "\\d\\name.ext", "C:\\d\\name.txt"},
      {"x", "E:\\d\\n.e", "E:\\d\\x.e"},
  };
  for (const auto& c : kCases) {
    char out[64];
    EXPECT_EQ(MergePath(c.path, c.defaultPath, out, sizeof out), out) << c.path;
    EXPECT_STREQ(out, c.want) << c.path;
  }
}

TEST(MergePathTest, RefusesWhatWouldBeCut) {
  char out[512];
  // These 302 characters would fit the 512 bytes of out, so the refusal comes from a limit below
  // the buffer's size.
  std::string longName = "C:" + std::string(300, 'n');
  EXPECT_EQ(MergePath(longName.c_str(), "\\", out, sizeof out), nullptr);
  EXPECT_STREQ(out, "");
  char small[8];
  EXPECT_EQ(MergePath("C:x.txt", "\\PROD\\", small, sizeof small), nullptr);
}

TEST_F(SelectionTest, ComposesCommandLineNames) {
  static const struct {
    const char* name;
    const char* want;
  } kCases[] = {
      {"x.txt", "C:\\PROD\\|x.txt"},
      {"\\data\\*.dat", "C:\\data\\|*.dat"},
      {"D:x.txt", "D:\\|x.txt"},
      {"D:sub\\x.txt", "D:sub\\|x.txt"},
      {"sub\\x.txt", "C:sub\\|x.txt"},
      {"C:\\tmp\\", "C:\\tmp\\|"},
      {"D:", "D:\\|"},
      {" a b ", "C:\\PROD\\| a b "},
      {"e:\\a\\b.c.d", "e:\\a\\|b.c.d"},
  };
  for (const auto& c : kCases) {
    ResetSelection();
    ConsoleCapture console;
    EXPECT_EQ(AddNameToSelection(c.name), SelectionResult::kOk);
    EXPECT_EQ(Entries(), std::vector<std::string>{c.want}) << c.name;
    EXPECT_EQ(console.Text(), "") << c.name;
  }
}

TEST_F(SelectionTest, AtTheRootTheDestinationIsTheDriveRoot) {
  strcpy(extractorState.currentDir, "\\");
  Add({"x.txt"});
  EXPECT_EQ(Entries(), std::vector<std::string>{"C:\\|x.txt"});
}

TEST_F(SelectionTest, RefusesNamesThatNameNoDriveOrDirectory) {
  // The echo shows the name as composed, not as typed: sub/x.txt has received C:, and 1:x a root
  // directory, before being refused. A name with a colon anywhere but in second place gets no
  // drive put before it.
  static const struct {
    const char* name;
    const char* echoed;
  } kCases[] = {
      {"sub/x.txt", "C:sub/x.txt"}, {":x", "\\:x"},       {"1:x", "1:\\x"},
      {"ab:c", "\\ab:c"},           {"x\\C:y", "x\\C:y"},
  };
  for (const auto& c : kCases) {
    ResetSelection();
    ConsoleCapture console;
    AddNameToSelection(c.name);
    EXPECT_EQ(extractorState.selectionCount, 0) << c.name;
    EXPECT_EQ(console.Text(), std::string(c.echoed) + kSyntaxTail) << c.name;
  }
}

TEST_F(SelectionTest, LengthLimitsOfCommandLineNames) {
  // A directory part of n characters ending in a backslash.
  auto directory = [](size_t n) { return "C:\\" + std::string(n - 4, 'd') + "\\"; };
  const std::string pattern277(277, 'p');
  // Two limits meet here: 4115 characters for the whole name and 277 for the pattern. 3838 + 277 =
  // 4115 is accepted, 3839 + 277 is one too many, and a pattern of 278 is refused even behind a
  // directory of 20.
  static const struct {
    size_t directoryLength;
    size_t patternLength;
    bool added;
  } kCases[] = {
      {4115 - 10, 10, true}, {4116 - 10, 10, false}, {20, 277, true},
      {20, 278, false},      {3838, 277, true},      {3839, 277, false},
  };
  for (const auto& c : kCases) {
    ResetSelection();
    std::string name = directory(c.directoryLength) + std::string(c.patternLength, 'p');
    ConsoleCapture console;
    AddNameToSelection(name.c_str());
    EXPECT_EQ(extractorState.selectionCount, c.added ? 1 : 0) << name.size();
    EXPECT_EQ(console.Text().empty(), c.added) << name.size();
  }
  // Composition may push a name over the limit: two characters of drive.
  ResetSelection();
  std::string relative = "sub\\" + std::string(4110, 'x');
  ConsoleCapture console;
  AddNameToSelection(relative.c_str());
  EXPECT_EQ(extractorState.selectionCount, 0);
  EXPECT_EQ(console.Text(), "C:" + relative + kSyntaxTail);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with a macro, Clang through __has_feature. The check is nested
// because a compiler without __has_feature cannot parse the call, even behind a failed defined
// test in the same condition.
#define SFX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SFX_ADDRESS_SANITIZER 1
#endif
#endif

#ifndef SFX_ADDRESS_SANITIZER
// Caps the address space a little above what is in use, then adds entries
// until memory runs out; the console goes to standard error.  Exits 0 when
// the table is whole after the refusal: every entry it counts, and the null
// slot after them.
void AddEntriesUntilMemoryRunsOut() {
  // A death test matches what the child writes to standard error, so standard output, where the
  // console text goes, is pointed there.
  dup2(2, 1);
  long pages = 0;
  if (FILE* statm = fopen("/proc/self/statm", "r")) {
    if (fscanf(statm, "%ld", &pages) != 1) pages = 0;
    fclose(statm);
  }
  rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (8 << 20);
  struct rlimit cap = {limit, limit};
  // The hard limit goes down too and may not be raised again, so this must run in the child
  // process of a death test and not in the test program itself.
  setrlimit(RLIMIT_AS, &cap);
  while (AppendSelectionEntry("C:\\PROD\\", "x.txt")) {
  }
  const int32_t count = extractorState.selectionCount;
  // At least one entry is required, so a cap under which nothing could be added does not pass as
  // success.
  bool whole = count > 0 && extractorState.selectionTable[count] == nullptr;
  for (int32_t i = 0; whole && i < count; ++i) {
    whole = std::strcmp(extractorState.selectionTable[i]->pattern, "x.txt") == 0;
  }
  HostExit(whole ? 0 : 1);
}
#endif

TEST_F(SelectionTest, OutOfMemoryIsReportedAndLeavesTheTableWhole) {
#ifdef SFX_ADDRESS_SANITIZER
  GTEST_SKIP() << "the sanitizer's allocator does not return null under an address-space limit";
#else
  // The anchors demand the message once and nothing else with it; a second report from the failing
  // append would break the match.
  EXPECT_EXIT(AddEntriesUntilMemoryRunsOut(), testing::ExitedWithCode(0),
              "^\\(INSENTY\\) - Out of memory, doing MALLOC for internal file entry\n$");
#endif
}

TEST_F(SelectionTest, SortAndPrune) {
  // Pruning looks at neighbours in the sorted table and keeps the last of a run with equal
  // patterns. From a\x and b\x only b\x stays; in a\x, a\y, b\x the two x are apart, so all three
  // stay. The underscore sorts before the letters because these fold to lower case (0x5F against
  // 0x61); folding to upper case would put it behind them.
  static const struct {
    std::vector<std::string> names;
    std::vector<std::string> want;
  } kCases[] = {
      {{"C:\\b\\x.txt", "C:\\a\\x.txt"}, {"C:\\b\\|x.txt"}},
      {{"C:\\b\\x.txt", "C:\\a\\y.txt", "C:\\a\\x.txt"},
       {"C:\\a\\|x.txt", "C:\\a\\|y.txt", "C:\\b\\|x.txt"}},
      // Letters fold to lower case; other characters keep their byte value.
      {{"C:\\Z\\1", "C:\\_\\2", "C:\\a\\3"}, {"C:\\_\\|2", "C:\\a\\|3", "C:\\Z\\|1"}},
      // Equal patterns prune whatever their destinations.
      {{"C:\\ab\\x", "C:\\a\\x"}, {"C:\\ab\\|x"}},
      // Equal entries keep their order (stable), and the last survives.
      {{"C:\\A\\X.TXT", "c:\\a\\x.txt"}, {"c:\\a\\|x.txt"}},
      {{"c:\\a\\x.txt", "C:\\A\\X.TXT"}, {"C:\\A\\|X.TXT"}},
      // Entries naming the program itself are dropped.
      {{"C:\\a\\PACK", "C:\\a\\x", "C:\\b\\pack"}, {"C:\\a\\|x"}},
      {{"C:\\z\\Pack"}, {}},
      {{"C:\\a\\x", "C:\\b\\x", "C:\\c\\x", "C:\\d\\y"}, {"C:\\c\\|x", "C:\\d\\|y"}},
  };
  for (const auto& c : kCases) {
    ResetSelection();
    Add(c.names);
    SortSelection();
    PruneSelection();
    EXPECT_EQ(Entries(), c.want) << c.names[0];
    EXPECT_EQ(extractorState.selectionTable[extractorState.selectionCount], nullptr);
  }
}

TEST_F(SelectionTest, SortIsStableOnLargeTables) {
  // Destinations differing only in case compare equal; their order of
  // addition must survive.
  std::vector<std::string> names;
  // With 23 directory numbers and 5 patterns the joined text repeats every 115 entries, and since
  // 115 is odd the repeat has the other case. Entries 0, 115 and 230 all read c:\d0\p0 when
  // folded, and must stay in that order.
  for (int i = 0; i < 300; ++i) {
    std::string directory = (i % 2 ? "C:\\D" : "c:\\d") + std::to_string((i * 37) % 23) + "\\";
    names.push_back(directory + "p" + std::to_string(i % 5));
  }
  Add(names);
  // Copies the pointers before the table is sorted. Comparing pointers rather than text tells
  // apart entries that compare equal, and so reveals a lost order.
  std::vector<const SelectionEntry*> want(extractorState.selectionTable,
                                          extractorState.selectionTable + names.size());
  std::stable_sort(want.begin(), want.end(), [](const SelectionEntry* a, const SelectionEntry* b) {
    return CompareSelectionEntries(a, b) < 0;
  });
  SortSelection();
  std::vector<const SelectionEntry*> got(extractorState.selectionTable,
                                         extractorState.selectionTable + names.size());
  EXPECT_EQ(got, want);
}

TEST_F(SelectionTest, CompareOrdersJoinedText) {
  static const struct {
    const char* a;
    const char* b;
    int sign;
  } kCases[] = {
      {"C:\\a\\|x", "C:\\A\\|X", 0}, {"C:\\a\\|x", "C:\\a\\x|", 0}, {"C:\\a\\|", "C:\\a\\|x", -1},
      {"C:\\b\\|", "C:\\a\\|z", 1},  {"C:\\_\\|", "C:\\Z\\|", -1},
  };
  for (const auto& c : kCases) {
    SelectionEntry a = {}, b = {};
    std::string as = c.a, bs = c.b;
    strcpy(a.destination, as.substr(0, as.find('|')).c_str());
    strcpy(a.pattern, as.substr(as.find('|') + 1).c_str());
    strcpy(b.destination, bs.substr(0, bs.find('|')).c_str());
    strcpy(b.pattern, bs.substr(bs.find('|') + 1).c_str());
    int result = CompareSelectionEntries(&a, &b);
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " / " << c.b;
  }
}

TEST_F(SelectionTest, FirstMatchInTableOrderWins) {
  Add({"C:\\b\\x.txt", "C:\\a\\*.txt", "C:\\c\\y.*"});
  SortSelection();
  PruneSelection();
  static const struct {
    const char* name;
    const char* destination;  // nullptr: no entry
  } kCases[] = {
      {"x.txt", "C:\\a\\"}, {"Y.DAT", "C:\\c\\"}, {"z.dat", nullptr}, {"x.txtx", nullptr}};
  for (const auto& c : kCases) {
    const SelectionEntry* entry = FindSelectionEntry(c.name, false);
    if (c.destination == nullptr) {
      EXPECT_EQ(entry, nullptr) << c.name;
    } else {
      ASSERT_NE(entry, nullptr) << c.name;
      EXPECT_STREQ(entry->destination, c.destination) << c.name;
    }
  }
  EXPECT_EQ(FindSelectionEntry("Y.DAT", true), FindSelectionEntry("y.dat", false));
}

TEST_F(SelectionTest, DestinationOfAMember) {
  SelectionEntry entry = {};
  strcpy(entry.destination, "C:\\PROD\\");
  static const struct {
    bool withEntry;
    // When false, the member's own path is dropped; when true, it is joined to the destination
    // with a single backslash, even if it starts with one itself.
    bool restorePaths;
    const char* path;
    const char* want;
  } kCases[] = {
      {true, false, "bin\\", "C:\\PROD\\name.txt"},
      {true, true, "bin\\", "C:\\PROD\\bin\\name.txt"},
      {true, true, "\\bin\\", "C:\\PROD\\bin\\name.txt"},
      {true, true, "", "C:\\PROD\\name.txt"},
      {false, true, "a\\b\\", "C:\\PROD\\a\\b\\name.txt"},
      {false, false, "a\\", "C:\\PROD\\name.txt"},
  };
  for (const auto& c : kCases) {
    ArchiveRecordHeader& header = extractorState.header;
    strcpy(header.name, "name.txt");
    strcpy(header.path, c.path);
    header.pathLength = static_cast<int16_t>(strlen(c.path));
    extractSettings.restorePaths = c.restorePaths;
    ConsoleCapture console;
    EXPECT_TRUE(ComposeDestPath(c.withEntry ? &entry : nullptr)) << c.path;
    EXPECT_STREQ(extractorState.destPath, c.want) << c.path;
    EXPECT_EQ(console.Text(), "");
  }
  EXPECT_EQ(extractorState.failedCount, 0);
}

TEST_F(SelectionTest, UnsafeMemberIsCountedAndNotComposed) {
  strcpy(extractorState.header.name, "..");
  extractorState.header.pathLength = 0;
  extractorState.header.path[0] = '\0';
  ConsoleCapture console;
  EXPECT_FALSE(ComposeDestPath(nullptr));
  EXPECT_EQ(extractorState.failedCount, 1);
  EXPECT_EQ(console.Text(), " * * * Unsafe file name in archive: '..', skipping extract\n");
}

class ListFileTest : public SelectionTest {
 protected:
  // Writes a list file on drive C and reads it as the -@ file.
  SelectionResult ReadList(const std::string& content, std::string* output) {
    static int serial = 0;
    std::string name = "list" + std::to_string(++serial) + ".lst";
    ScratchDriveC().WriteFile("lists/" + name, content);
    listName_ = "C:\\lists\\" + name;
    extractSettings.listFileName = listName_.c_str();
    ConsoleCapture console;
    SelectionResult result = AddListFileToSelection(extractSettings.listFileName);
    *output = console.Text();
    return result;
  }

  std::string listName_;
};

TEST_F(ListFileTest, LinesBecomeEntries) {
  std::string out;
  // Spaces are removed wherever they stand, so the first line becomes myfile.txt, but the tab
  // stays. The line that starts with a dot is skipped. A CR is dropped only before a line feed:
  // x\ry keeps its own, and so does the last line, which has no line feed. Refused lines are
  // reported in file order and do not stop the reading.
  EXPECT_EQ(ReadList(" my file .txt \n. comment\n   \n\nabc:\\x.txt\nD:y.dat\r\nsub\\z.txt\n"
                     "sub/x.txt\n:x\na\tb\nx\ry\nC:\\a\\*.*\nlast\r",
                     &out),
            SelectionResult::kOk);
  EXPECT_EQ(Entries(),
            (std::vector<std::string>{"C:\\PROD\\|myfile.txt", "D:\\|y.dat", "C:sub\\|z.txt",
                                      "C:\\PROD\\|a\tb", "C:\\PROD\\|x\ry", "C:\\a\\|*.*",
                                      "C:\\PROD\\|last\r"}));
  EXPECT_EQ(out, std::string("abc:\\x.txt") + kSyntaxTail + "C:sub/x.txt" + kSyntaxTail + "\\:x" +
                     kSyntaxTail);
}

TEST_F(ListFileTest, LengthLimitsOfLines) {
  static const struct {
    std::string line;
    bool added;
  } kCases[] = {
      {"C:\\" + std::string(160, 'x'), true},
      {"C:\\" + std::string(161, 'x'), false},
      // The current directory counts: "C:\PROD\" and the name.
      {std::string(155, 'x'), true},
      {std::string(156, 'x'), false},
      // Spaces do not count, however many.
      {std::string(200, ' ') + "C:\\" + std::string(80, 'x') + std::string(300, ' '), true},
      {std::string(2000, 'x'), false},
  };
  for (const auto& c : kCases) {
    ResetSelection();
    std::string out;
    // The second line shows that reading goes on behind a refused one, and that the rest of an
    // overlong line is not taken for a line of its own.
    ReadList(c.line + "\nafter.txt\n", &out);
    std::vector<std::string> want = {"C:\\PROD\\|after.txt"};
    if (c.added) want.insert(want.begin(), "");
    std::vector<std::string> entries = Entries();
    ASSERT_EQ(entries.size(), want.size()) << c.line.size();
    EXPECT_EQ(entries.back(), want.back());
    EXPECT_EQ(out.empty(), c.added) << out;
    if (!c.added) {
      EXPECT_NE(out.find(kSyntaxTail), std::string::npos);
      EXPECT_LE(out.size(), 300u) << "the echo is bounded";
    }
  }
}

TEST_F(ListFileTest, MissingListFile) {
  static const struct {
    const char* name;
    const char* shown;
  } kCases[] = {
      {"C:\\lists\\none.lst", "C:\\lists\\none.lst"},
      {"none.lst", "C:\\PROD\\none.lst"},
  };
  for (const auto& c : kCases) {
    // A name without drive and directory must be reported as the full path built from the current
    // ones.
    extractSettings.listFileName = c.name;
    ConsoleCapture console;
    EXPECT_EQ(AddListFileToSelection(extractSettings.listFileName),
              SelectionResult::kListFileNotFound);
    EXPECT_EQ(console.Text(), std::string("File: ") + c.shown + ", not found\n");
    EXPECT_EQ(extractorState.selectionCount, 0);
  }
}

TEST_F(ListFileTest, RelativeListFileIsInTheCurrentDirectory) {
  ScratchDriveC().WriteFile("lists/rel.lst", std::string("x.txt\n"));
  // The current directory serves twice here: to find the list file, and as the destination of the
  // plain name in it.
  strcpy(extractorState.currentDir, "\\lists\\");
  extractSettings.listFileName = "rel.lst";
  EXPECT_EQ(AddListFileToSelection(extractSettings.listFileName), SelectionResult::kOk);
  EXPECT_EQ(Entries(), std::vector<std::string>{"C:\\lists\\|x.txt"});
}

}  // namespace
