// The gate between archive text and a place on disk.
#include "extract/member_path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/console_capture.h"

namespace {

// Builds a header with just the name, the path and their lengths, which leave out the terminating
// zero. Both strings are copied by strcpy and must fit the header's arrays.
ArchiveRecordHeader Member(const std::string& name, const std::string& path) {
  ArchiveRecordHeader header;
  strcpy(header.name, name.c_str());
  strcpy(header.path, path.c_str());
  header.nameLength = static_cast<int16_t>(name.size());
  header.pathLength = static_cast<int16_t>(path.size());
  return header;
}

// Two dots are refused only as a whole path component, so "..a", "a..", "..." and "..x" pass.
// Bytes from 0x80 up are accepted, as are forward slashes and a leading backslash in the path. An
// accepted member prints nothing.
TEST(MemberPathTest, AcceptsPlainNamesAndRelativePaths) {
  static const struct {
    const char* name;
    const char* path;
  } kCases[] = {
      {"readme.txt", ""},   {"a", "bin\\"},       {"..a", "\\bin\\"},
      {"a..", "a\\b\\c\\"}, {"x y.txt", "...\\"}, {"\x80\xff.dat", "a.b\\..c\\"},
      {".profile", "a/b/"}, {"tool.exe", "\\"},   {"n", "..x\\x..\\"},
  };
  for (const auto& c : kCases) {
    ConsoleCapture console;
    EXPECT_TRUE(MemberPathIsSafe(Member(c.name, c.path), true)) << c.name << " " << c.path;
    EXPECT_EQ(console.Text(), "");
  }
}

// A name must be a single component: it may not be empty, "." or "..", nor hold a separator, a
// colon or a control character. These are refused whether or not stored paths are used, hence the
// inner loop over both settings. Control characters, 0x7f among them, are shown as '?' so that the
// message cannot drive the terminal.
TEST(MemberPathTest, RefusesUnsafeNames) {
  static const struct {
    const char* name;
    const char* shown;
  } kCases[] = {
      {"", ""},       {".", "."},      {"..", ".."},        {"a\\b", "a\\b"}, {"a/b", "a/b"},
      {"c:x", "c:x"}, {"a\nb", "a?b"}, {"\x1b[2J", "?[2J"}, {"x\x7f", "x?"},  {"\t", "?"},
  };
  for (const auto& c : kCases) {
    for (bool usePath : {false, true}) {
      ConsoleCapture console;
      EXPECT_FALSE(MemberPathIsSafe(Member(c.name, ""), usePath)) << c.shown;
      EXPECT_EQ(console.Text(), std::string(" * * * Unsafe file name in archive: '") + c.shown +
                                    "', skipping extract\n");
    }
  }
}

// A ".." component is refused wherever it stands, with either separator and with or without one at
// the end, even where the path would climb back no further than its start, as in "a\..\". A colon
// is refused in any position, not just after a drive letter.
TEST(MemberPathTest, RefusesUnsafeStoredPathsWhenUsed) {
  static const char* const kPaths[] = {
      "..\\", "a\\..\\", "a\\..",    "../", "a/../b/",   "\\..\\",
      "c:\\", "bin:\\",  "a\\b:c\\", "..",  "a/..\\b\\",
  };
  for (const char* path : kPaths) {
    ConsoleCapture console;
    EXPECT_FALSE(MemberPathIsSafe(Member("x.txt", path), true)) << path;
    EXPECT_EQ(console.Text(), std::string(" * * * Unsafe stored path in archive: '") + path +
                                  "' for file 'x.txt', skipping extract\n");
    // Without restored paths the stored path plays no part.
    EXPECT_TRUE(MemberPathIsSafe(Member("x.txt", path), false)) << path;
  }
}

// A control character in a stored path would reach every message that names
// the destination; the refusal shows it as '?'.
TEST(MemberPathTest, RefusesStoredPathsWithControlCharacters) {
  static const struct {
    const char* path;
    const char* shown;
  } kCases[] = {
      {"a\nb\\", "a?b\\"}, {"\x1b[2J\\", "?[2J\\"}, {"a\tb\\", "a?b\\"}, {"x\x7f\\", "x?\\"}};
  for (const auto& c : kCases) {
    ConsoleCapture console;
    EXPECT_FALSE(MemberPathIsSafe(Member("x.txt", c.path), true)) << c.shown;
    EXPECT_EQ(console.Text(), std::string(" * * * Unsafe stored path in archive: '") + c.shown +
                                  "' for file 'x.txt', skipping extract\n");
  }
}

}  // namespace
