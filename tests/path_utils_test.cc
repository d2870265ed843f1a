// Path normalisation against a scratch drive, and the text utilities.
#include "installer/path_utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/support/e2e.h"

namespace {

// Five components of 50 characters and one of two: "C:\" plus 257
// characters, the longest current directory that can be read.
std::string DeepDir(size_t lastLength) {
  std::string dir;
  // Each round adds 50 letters and a backslash, so the five components 'd' to 'h' take 255
  // characters before the last one is added.
  for (int i = 0; i < 5; ++i) dir += std::string(50, static_cast<char>('d' + i)) + "\\";
  return dir + std::string(lastLength, 'z');
}
const std::string kDeepDir = DeepDir(2);
// One character more than kDeepDir: with "C:\" in front it is 261 characters long, and
// ReadCurrentDirectory fails on it.
const std::string kTooDeepDir = DeepDir(3);

// Turns a path with backslashes into one with forward slashes, the form in which MakeDir is given
// its directories.
std::string HostForm(std::string tavix) {
  for (char& c : tavix) {
    if (c == '\\') c = '/';
  }
  return tavix;
}

// Sets up one scratch tree as drive C: for the whole suite. The current directory belongs to the
// process and carries over from one test to the next, so each test sets it before it normalises or
// reads anything.
class NormalizePathTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    savedCwd_ = saved;
    tree_ = new ScratchTree();
    tree_->MakeDir("c/A/B");
    tree_->MakeDir("c/" + HostForm(kDeepDir));
    tree_->MakeDir("c/" + HostForm(kTooDeepDir));
    // The drive map is in the environment and the process stands inside the mapped tree before
    // HostInit is called.
    setenv("TAVIX_DRIVES", ("C=" + tree_->Path("c")).c_str(), 1);
    ASSERT_EQ(chdir(tree_->Path("c").c_str()), 0);
    char name[] = "path_utils_test";
    char* argv[] = {name, nullptr};
    HostInit(1, argv);

    // setenv stores the text as it is, so the percent signs stay in the values and are left for
    // ExpandReferences. TEST_SELF grows by one character per substitution, TEST_PING and TEST_PONG
    // name each other, and TEST_DOUBLE turns one reference into two.
    setenv("TEST_P", "D:\\PROD", 1);
    unsetenv("TEST_UNSET");
    setenv("TEST_NESTED", "%TEST_P%\\SUB", 1);
    setenv("TEST_UP", "C:\\A\\..", 1);
    setenv("TEST_SELF", "%TEST_SELF%x", 1);
    setenv("TEST_PING", "%TEST_PONG%", 1);
    setenv("TEST_PONG", "%TEST_PING%", 1);
    setenv("TEST_DOUBLE", "%TEST_DOUBLE%%TEST_DOUBLE%", 1);
    setenv("TEST_LONG", std::string(300, 'a').c_str(), 1);
  }

  static void TearDownTestSuite() {
    // The process steps out of the scratch tree before the object that made it is deleted.
    EXPECT_EQ(chdir(savedCwd_.c_str()), 0);
    delete tree_;
    tree_ = nullptr;
  }

  static void SetCurrentDir(const std::string& dir) {
    ASSERT_EQ(HostSetCurrentDir(dir.c_str()), kHostOk) << dir;
  }

  // Normalises in a buffer of exactly maxLength bytes followed by guard bytes
  // that must survive.
  static std::string Normalize(const std::string& input, size_t maxLength) {
    return Guarded(input, maxLength, [maxLength](char* path) { NormalizePath(path, maxLength); });
  }
  // A service-list value: references expanded, then normalised.
  static std::string NormalizeValue(const std::string& input, size_t maxLength) {
    return Guarded(input, maxLength, [maxLength](char* path) {
      ExpandReferences(path, maxLength);
      NormalizePath(path, maxLength);
    });
  }
  template <typename Change>
  static std::string Guarded(const std::string& input, size_t maxLength, Change change) {
    // The input and its terminator must fit in maxLength bytes, or the copy itself would run into
    // the guard. Afterwards the terminator must lie within maxLength and the 32 guard bytes must
    // be unchanged, so a write just past the end is caught even when the text looks right.
    constexpr size_t kGuard = 32;
    std::vector<char> buffer(maxLength + kGuard, '#');
    memcpy(buffer.data(), input.c_str(), input.size() + 1);
    change(buffer.data());
    EXPECT_LT(strnlen(buffer.data(), maxLength), maxLength) << input;
    EXPECT_EQ(std::string(buffer.data() + maxLength, kGuard), std::string(kGuard, '#')) << input;
    return std::string(buffer.data());
  }

  static inline ScratchTree* tree_ = nullptr;
  static inline std::string savedCwd_;
};

// NormalizePath alone never expands references. Each pair of backslashes becomes one in a single
// pass, so runs of three and four both end as two. A ".." removes the component before it and
// stops at the drive root: "C:\A\..\..\X" loses A, has nothing left to remove, and ends as "C:\X".
// A leading "." or ".." is resolved against the current directory, but a bare ".." and an empty
// path stay as they are.
TEST_F(NormalizePathTest, Cases) {
  static const struct {
    const char* currentDir;
    const char* path;
    const char* want;
  } kCases[] = {
      // The current directory itself, at a root and below it.
      {"C:\\", ".", "C:\\"},
      {"C:\\A", ".", "C:\\A"},
      {"C:\\", "..\\X", "C:\\X"},
      {"C:\\A\\B", "..\\X", "C:\\A\\X"},
      {"C:\\A\\B", "..\\..\\X", "C:\\X"},
      {"C:\\A\\B", "..\\..\\..\\X", "C:\\X"},
      {"C:\\A\\B", "..", ".."},
      {"C:\\A\\B", "", ""},
      // A path found on disk keeps its percent signs.
      {"C:\\A", "C:\\FIX%TEST_P%", "C:\\FIX%TEST_P%"},
      {"C:\\A", "%TEST_P%\\BIN\\..", "%TEST_P%"},
      {"C:\\A", "%%X", "%%X"},
      // Separators and roots.
      {"C:\\A", "C:\\A\\\\\\B", "C:\\A\\\\B"},
      {"C:\\A", "C:\\A\\\\\\\\B", "C:\\A\\\\B"},
      {"C:\\A", "C:\\", "C:"},
      {"C:\\A", "C:\\A\\", "C:\\A"},
      {"C:\\A", "\\", ""},
      {"C:\\A", "\\\\\\", ""},
      {"C:\\A", "C:/A/B", "C:/A/B"},
      // Parent references.
      {"C:\\A", "C:\\A\\..", "C:"},
      {"C:\\A", "C:\\A\\B\\..", "C:\\A"},
      {"C:\\A", "C:\\..", "C:"},
      {"C:\\A", "A\\..", "A"},
      {"C:\\A", "C:\\A\\B\\..\\C", "C:\\A\\C"},
      {"C:\\A", "A\\..\\B", "B"},
      {"C:\\A", "C:\\..\\X", "C:\\X"},
      {"C:\\A", "C:\\A\\..\\..\\X", "C:\\X"},
      {"C:\\A", "\\..\\X", "\\X"},
      {"C:\\A", "C:\\PROD\\BIN\\..\\..", "C:"},
      {"C:\\A", "C:\\PROD\\BIN\\..\\..\\..", "C:"},
      {"C:\\A", "C:\\A\\B\\..\\C\\..", "C:\\A"},
      {"C:\\A", "C:\\PROD\\BIN\\..\\DLL", "C:\\PROD\\DLL"},
      // Current-directory references.
      {"C:\\A", ".\\.\\X", "X"},
      {"C:\\A", ".profile", ".profile"},
      {"C:\\A", "C:\\A\\.", "C:\\A"},
      {"C:\\A", "C:\\.", "C:"},
      {"C:\\A", "C:\\A\\.\\.", "C:\\A"},
      {"C:\\A", "C:\\A\\.\\B", "C:\\A\\B"},
      {"C:\\A", "C:\\A\\.\\.\\B", "C:\\A\\B"},
  };
  for (const auto& c : kCases) {
    SetCurrentDir(c.currentDir);
    EXPECT_EQ(Normalize(c.path, 261), c.want) << c.path << " in " << c.currentDir;
  }
}

// Expansion runs before normalisation, so a ".." that arrives inside a value is resolved too:
// "%TEST_UP%\X" becomes "C:\A\..\X" and then "C:\X". An unset name, or the empty one in "%%",
// expands to nothing, while a lone percent sign stays. The mutual pair ends on the name it began
// with because 64 is even.
TEST_F(NormalizePathTest, ServiceListValuesExpandReferences) {
  static const struct {
    const char* path;
    const char* want;
  } kCases[] = {
      {"A%B", "A%B"},
      {"%TEST_P%\\BIN", "D:\\PROD\\BIN"},
      {"%TEST_UNSET%\\BIN", "\\BIN"},
      {"%TEST_NESTED%", "D:\\PROD\\SUB"},
      {"%TEST_UP%\\X", "C:\\X"},
      {"%%X", "X"},
      // Self and mutual references stop after 64 substitutions.
      {"%TEST_SELF%",
       "%TEST_SELF%xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
      {"%TEST_PING%", "%TEST_PING%"},
  };
  SetCurrentDir("C:\\A");
  for (const auto& c : kCases) EXPECT_EQ(NormalizeValue(c.path, 261), c.want) << c.path;
}

// maxLength counts the terminator, so 261 leaves 260 characters and anything longer is cut at the
// end. In "X%TEST_LONG%Y" that leaves X and 259 letters, and the Y is lost.
TEST_F(NormalizePathTest, ResultsStayWithinTheMaximumLength) {
  const std::string longValue(300, 'a');
  // Dropping the last component leaves 257 characters with the drive. A backslash and the 250
  // letters of f250 bring the joined path to 508, which fits in 512 bytes but is cut at 260
  // characters in the smaller buffer.
  const std::string deepParent = "C:\\" + kDeepDir.substr(0, kDeepDir.rfind('\\'));
  const std::string f250(250, 'f');
  const struct {
    std::string currentDir;
    std::string path;
    size_t maxLength;
    std::string want;
  } kCases[] = {
      {"C:\\A", "%TEST_LONG%", 261, longValue.substr(0, 260)},
      {"C:\\A", "%TEST_LONG%", 512, longValue},
      {"C:\\A", "X%TEST_LONG%Y", 261, "X" + longValue.substr(0, 259)},
      {"C:\\A", "X%TEST_LONG%Y", 512, "X" + longValue + "Y"},
      {"C:\\A", "C:\\" + std::string(257, 'a'), 261, "C:\\" + std::string(257, 'a')},
      {"C:\\A", "C:\\" + std::string(256, 'a') + "\\", 261, "C:\\" + std::string(256, 'a')},
      // The current directory at its longest.
      {"C:\\" + kDeepDir, ".", 261, "C:\\" + kDeepDir},
      {"C:\\" + kDeepDir, ".", 100, ("C:\\" + kDeepDir).substr(0, 99)},
      {"C:\\" + kDeepDir, "..\\" + f250, 261, (deepParent + "\\" + f250).substr(0, 260)},
      {"C:\\" + kDeepDir, "..\\" + f250, 512, deepParent + "\\" + f250},
  };
  for (const auto& c : kCases) {
    SetCurrentDir(c.currentDir);
    EXPECT_EQ(NormalizeValue(c.path, c.maxLength), c.want) << c.path << " max " << c.maxLength;
  }
  // Replacing the 13-character reference by its 26-character value adds 13 each time. 64
  // substitutions would reach 845 characters, so the buffer fills before that limit ends the
  // expansion.
  for (size_t maxLength : {261, 512}) {
    EXPECT_EQ(NormalizeValue("%TEST_DOUBLE%", maxLength).size(), maxLength - 1);
  }
}

// On failure the buffer is left as an empty string. Relative forms then have nothing to be
// resolved against and come back unchanged, while a path with a drive is still normalised.
TEST_F(NormalizePathTest, UnreadableCurrentDirectoryLeavesRelativeFormsAlone) {
  SetCurrentDir("C:\\" + kTooDeepDir);
  char buffer[kCurrentDirectorySize];
  EXPECT_FALSE(ReadCurrentDirectory(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(Normalize(".", 261), ".");
  EXPECT_EQ(Normalize("..\\X", 261), "..\\X");
  EXPECT_EQ(Normalize("C:\\A\\", 261), "C:\\A");
}

TEST_F(NormalizePathTest, ReadCurrentDirectoryGivesTheFullForm) {
  char buffer[kCurrentDirectorySize];
  SetCurrentDir("C:\\");
  ASSERT_TRUE(ReadCurrentDirectory(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "C:\\");
  SetCurrentDir("C:\\A\\B");
  ASSERT_TRUE(ReadCurrentDirectory(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "C:\\A\\B");
}

// The name in each row picks the function to run on a writable copy of the input. Separators are
// converted first and then collapsed in pairs, so "//" becomes one backslash and "///" two.
// Cutting needs a backslash to cut at, so "FILE" stays whole. Stripping removes only the last
// extension, and a dot in a directory name does not count as one.
TEST(TextUtilities, InPlaceOperations) {
  static const struct {
    const char* operation;
    const char* input;
    const char* want;
  } kCases[] = {
      {"separators", "C:/A//B", "C:\\A\\B"},
      {"separators", "A///B\\\\\\\\C", "A\\\\B\\\\C"},
      {"collapse", "a\\\\\\b", "a\\\\b"},
      {"collapse", "a\\\\\\\\b\\\\", "a\\\\b\\"},
      {"collapse", "x..y", "x..y"},
      {"trim", " \t \t", ""},
      {"trim", "\v\f value \r\n", "value"},
      {"trim", "a b", "a b"},
      {"cut", "C:\\A\\B", "C:\\A"},
      {"cut", "C:\\", "C:"},
      {"cut", "FILE", "FILE"},
      {"strip", "C:\\A.B\\FILE", "C:\\A.B\\FILE"},
      {"strip", "C:\\A.B\\FILE.EXT", "C:\\A.B\\FILE"},
      {"strip", "SAVE.OLD.ZIP", "SAVE.OLD"},
      {"strip", "NODOT", "NODOT"},
  };
  for (const auto& c : kCases) {
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%s", c.input);
    std::string operation = c.operation;
    if (operation == "separators") NormalizeSeparators(buffer);
    if (operation == "collapse") CollapseDoubled(buffer, "\\");
    if (operation == "trim") Trim(buffer);
    if (operation == "cut") CutLastComponent(buffer);
    if (operation == "strip") StripExtension(buffer);
    EXPECT_STREQ(buffer, c.want) << c.operation << " " << c.input;
  }
}

// Trimming with a set works on the two ends only, so the '-' inside "a-b" stays. TranslateChars
// pairs its two strings by position: '/' becomes a backslash and ':' becomes ';'.
TEST(TextUtilities, TrimWithASetAndTranslate) {
  char text[] = "--==a-b==--";
  Trim(text, "-=");
  EXPECT_STREQ(text, "a-b");
  char path[] = "a/b:c/d";
  TranslateChars(path, "/:", "\\;");
  EXPECT_STREQ(path, "a\\b;c\\d");
}

// The count bounds what is written, and no terminator is added: after three characters the rest of
// the copy keeps its x's. Source and destination may be the same buffer.
TEST(TextUtilities, MapCharsInPlaceAndToAnotherBuffer) {
  char value[] = "query\xe9";
  MapChars(value, value, 3, toupper);
  EXPECT_STREQ(value, "QUEry\xe9");
  char copy[8] = "xxxxxxx";
  MapChars("yes", copy, 3, toupper);
  EXPECT_STREQ(copy, "YESxxxx");
}

// A blank, a tab or '>' makes the word need quotes. A path that holds a quote itself is refused.
TEST(CommandWords, QuotedOnlyWhenNeeded) {
  static const struct {
    const char* path;
    const char* word;  // nullptr: refused
  } kCases[] = {
      {"C:\\FIX\\svcbak.lst", "C:\\FIX\\svcbak.lst"},
      {"C:\\MY FIX\\svcbak.lst", "\"C:\\MY FIX\\svcbak.lst\""},
      {"C:\\A\tB", "\"C:\\A\tB\""},
      {"C:\\A>B", "\"C:\\A>B\""},
      {"C:\\A\"B", nullptr},
  };
  for (const auto& c : kCases) {
    char word[64];
    const bool made = QuoteCommandWord(c.path, word, sizeof word);
    EXPECT_EQ(c.word != nullptr, made) << c.path;
    if (made && c.word != nullptr) {
      EXPECT_STREQ(c.word, word);
    }
  }
  // "C:\LONGER" takes ten bytes with its terminator, so a buffer of eight makes the call fail
  // rather than give a shortened path.
  char small[8];
  EXPECT_FALSE(QuoteCommandWord("C:\\LONGER", small, sizeof small));
}

}  // namespace
