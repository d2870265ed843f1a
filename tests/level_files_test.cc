/*
 * Checks how level files are found and turned into listing records. A search list is split into
 * directories, the walk collects level files beneath them through the current host, and each
 * file's text becomes a record of path line, name, version line and free lines. The first two
 * steps and the formatting are tested separately, the walk with a host that refuses one directory.
 * The limits on line lengths are tried on both sides.
 */
#include "common/level_files.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/host_wrapper.h"
#include "tests/support/fault_host.h"
#include "tests/support/hosted_drives.h"

namespace {

TEST(LevelFiles, SplitSearchList) {
  // Leading, trailing and doubled semicolons yield no empty entries, while blanks inside an entry
  // are kept: "C:\A;D:\B b;" gives two entries.
  static const struct {
    const char* list;
    std::vector<std::string> entries;
  } kCases[] = {
      {"", {}},
      {";;", {}},
      {"C:\\PROD", {"C:\\PROD"}},
      {"C:\\A;D:\\B b;", {"C:\\A", "D:\\B b"}},
      {";\\x;;y;", {"\\x", "y"}},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.entries, SplitSearchList(c.list)) << c.list;
}

TEST(LevelFiles, FormatRecord) {
  // Carriage returns and blank lines are dropped and one empty line closes the record. That
  // matters because a blank line would end the record early for its reader: "free text", two blank
  // lines and "more" become two adjoining lines. Other bytes, outer blanks of the name included,
  // pass unchanged.
  static const struct {
    std::string text;
    std::string record;  // after the path line
  } kCases[] = {
      {"Prod\nVersion 0602\n", "Prod\nVersion 0602\n\n"},
      {"Prod\nVersion 0602", "Prod\nVersion 0602\n\n"},
      {"Prod One\r\nVersion\t 1.2 beta\r\nfree text\r\n\r\n \t\r\nmore\r\n",
       "Prod One\nVersion\t 1.2 beta\nfree text\nmore\n\n"},
      {"  Prod  \nVersion 1\n\n\n", "  Prod  \nVersion 1\n\n"},
      {"Prod\nVersion 12345678901234567890\n", "Prod\nVersion 12345678901234567890\n\n"},
      {"\xC4\xCD\nVersion \xB3\n", "\xC4\xCD\nVersion \xB3\n\n"},
  };
  for (const auto& c : kCases) {
    std::string record;
    ASSERT_TRUE(FormatLevelRecord({"C:\\PROD\\A.LVL", c.text}, &record)) << c.text;
    EXPECT_EQ("C:\\PROD\\A.LVL\n" + c.record, record) << c.text;
  }
}

TEST(LevelFiles, NotLevelFiles) {
  // The over-long rows are one character past a limit: a name of 256, a version line of 8 + 1016 =
  // 1024 and a path of 3 + 254 + 4 = 261. The text with a null byte is given its length, 25, since
  // the string would otherwise stop at that byte.
  static const struct {
    std::string path;
    std::string text;
  } kCases[] = {
      {"C:\\A.LVL", ""},
      {"C:\\A.LVL", "Prod\n"},
      {"C:\\A.LVL", "Prod"},
      {"C:\\A.LVL", "\nVersion 1\n"},
      {"C:\\A.LVL", " \t\r\nVersion 1\n"},
      {"C:\\A.LVL", "Prod\nversion 1\n"},
      {"C:\\A.LVL", "Prod\nVersion\n"},
      {"C:\\A.LVL", "Prod\nVersion   \n"},
      {"C:\\A.LVL", "Prod\nVersion1\n"},
      {"C:\\A.LVL", "Prod\n Version 1\n"},
      {"C:\\A.LVL", "Prod\nLevel 1\nVersion 1\n"},
      {"C:\\A.LVL", std::string("Prod\nVersion 1\nfree\0text\n", 25)},
      {"C:\\A.LVL", std::string(256, 'n') + "\nVersion 1\n"},
      {"C:\\A.LVL", "Prod\nVersion " + std::string(1016, '1') + "\n"},
      {"C:\\A\nB.LVL", "Prod\nVersion 1\n"},
      {"C:\\" + std::string(254, 'a') + ".LVL", "Prod\nVersion 1\n"},
  };
  for (const auto& c : kCases) {
    std::string record = "unchanged";
    EXPECT_FALSE(FormatLevelRecord({c.path, c.text}, &record)) << c.text;
  }
  // The longest lines a reader takes are still listed.
  std::string record;
  // Path of 3 + 253 + 4 = 260, name of 255 and version line of 8 + 1015 = 1023 characters, all in
  // one record.
  EXPECT_TRUE(
      FormatLevelRecord({"C:\\" + std::string(253, 'a') + ".LVL",
                         std::string(255, 'n') + "\nVersion " + std::string(1015, '1') + "\n"},
                        &record));
}

// Refuses to list one directory.
class OneUnlistableHost : public HostWrapper {
 public:
  explicit OneUnlistableHost(std::string refused) : refused_(std::move(refused)) {}
  uint32_t ListDirectory(const std::string& hostDirectory,
                         std::vector<HostDirectoryEntry>* entries) override {
    // Matches the whole host path exactly, so the parent and sibling directories still reach the
    // real listing.
    if (hostDirectory == refused_) return kHostAccessDenied;
    return HostWrapper::ListDirectory(hostDirectory, entries);
  }

 private:
  std::string refused_;
};

TEST(LevelFiles, TheWalkListsDirectoriesThroughTheHost) {
  const ScratchTree& tree = HostedScratch();
  tree.MakeDir("c/walk/kept");
  tree.MakeDir("c/walk/refused");
  for (const char* file : {"c/walk/top.lvl", "c/walk/kept/a.LVL", "c/walk/refused/b.lvl"}) {
    tree.WriteFile(file, "Product\nVersion 1\n");
  }
  OneUnlistableHost host(tree.Path("c/walk/refused"));
  ScopedHost use(&host);
  std::vector<LevelFile> files;
  std::vector<std::string> passedOver;
  FindLevelFiles({"C:\\walk"}, &files, &passedOver);
  std::vector<std::string> paths;
  for (const LevelFile& file : files) paths.push_back(file.path);
  // b.lvl is missing because its directory was refused, yet the walk goes on. Both spellings of
  // the extension count, and names keep their case.
  EXPECT_EQ(paths, (std::vector<std::string>{"C:\\walk\\kept\\a.LVL", "C:\\walk\\top.lvl"}));
  // A directory that cannot be listed is not reported here.
  EXPECT_TRUE(passedOver.empty());
}

}  // namespace
