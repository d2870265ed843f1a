// The level-listing parser: records split and measured against the limits
// the level lister writes them by.
#include "installer/level_listing.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/level_files.h"

namespace {

// Holds its own strings, so the records can be compared after the parse is over.
struct ParsedRecord {
  std::string pathLine, productName, version;
  bool usable;
  bool operator==(const ParsedRecord&) const = default;
};

// Lets a failed comparison print the fields instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const ParsedRecord& r) {
  return out << "{" << r.pathLine << "|" << r.productName << "|" << r.version << "|" << r.usable
             << "}";
}

std::vector<ParsedRecord> Parse(const std::string& text) {
  std::vector<ParsedRecord> records;
  ParseLevelListing(
      text.data(), text.size(),
      [](const LevelRecord& r, void* context) {
        static_cast<std::vector<ParsedRecord>*>(context)->push_back(
            {r.pathLine, r.productName, r.version, r.usable});
      },
      &records);
  return records;
}

TEST(LevelListingParser, SplitsRecords) {
  // 3 + 251 + 6 = 260 characters, the longest path still accepted; the later row appends one "x"
  // to reach 261.
  const std::string path260 = "C:\\" + std::string(251, 'd') + "\\a.lvl";
  const std::string version19(19, '7');
  // A complete but unusable record is still reported, with usable false and the field that failed
  // left empty, and the next record must parse normally. With a 261-character path, pathLine is
  // empty while name and version are filled in. A record that ends before its third line is not
  // reported at all. The path line keeps its line end; the name is trimmed and the version is the
  // first word after "Version".
  static const struct {
    const char* name;
    std::string text;
    std::vector<ParsedRecord> want;
  } kCases[] = {
      {"one record",
       "C:\\A\\p.lvl\nProd\nVersion 0601\n\n",
       {{"C:\\A\\p.lvl\n", "Prod", "0601", true}}},
      {"free lines up to an empty line",
       "C:\\A\\p.lvl\nProd\nVersion 0601\nfree\nmore\n\nC:\\B\\q.lvl\nQ\nVersion 2\n\n",
       {{"C:\\A\\p.lvl\n", "Prod", "0601", true}, {"C:\\B\\q.lvl\n", "Q", "2", true}}},
      {"white space only ends the free lines",
       "C:\\A\\p.lvl\nProd\nVersion 1\nfree\n \t\nC:\\B\\q.lvl\nQ\nVersion 2\n",
       {{"C:\\A\\p.lvl\n", "Prod", "1", true}, {"C:\\B\\q.lvl\n", "Q", "2", true}}},
      {"end of text without line end",
       "C:\\A\\p.lvl\nProd\nVersion 0601",
       {{"C:\\A\\p.lvl\n", "Prod", "0601", true}}},
      {"carriage returns dropped, name trimmed",
       "C:\\A\\p.lvl\r\n  Prod \t\r\nVersion 0601\r\n\r\n",
       {{"C:\\A\\p.lvl\n", "Prod", "0601", true}}},
      {"version after blanks, rest ignored",
       "C:\\A\\p.lvl\nProd\nVersion \t 06.01 beta\n",
       {{"C:\\A\\p.lvl\n", "Prod", "06.01", true}}},
      {"record cut short is ignored",
       "C:\\A\\p.lvl\nProd\nVersion 1\n\nC:\\B\\q.lvl\nQ\n",
       {{"C:\\A\\p.lvl\n", "Prod", "1", true}}},
      {"third line not a version",
       "C:\\A\\p.lvl\nProd\nRelease 1\nfree\n\nC:\\B\\q.lvl\nQ\nVersion 2\n",
       {{"C:\\A\\p.lvl\n", "Prod", "", false}, {"C:\\B\\q.lvl\n", "Q", "2", true}}},
      {"empty third line ends its record",
       "C:\\A\\p.lvl\nProd\n\nC:\\B\\q.lvl\nQ\nVersion 2\n",
       {{"C:\\A\\p.lvl\n", "Prod", "", false}, {"C:\\B\\q.lvl\n", "Q", "2", true}}},
      {"version of 19 characters",
       "C:\\A\\p.lvl\nProd\nVersion " + version19 + "\n",
       {{"C:\\A\\p.lvl\n", "Prod", version19, true}}},
      {"version of 20 characters",
       "C:\\A\\p.lvl\nProd\nVersion " + version19 + "8\n",
       {{"C:\\A\\p.lvl\n", "Prod", "", false}}},
      {"path of 260 characters",
       path260 + "\nProd\nVersion 1\n",
       {{path260 + "\n", "Prod", "1", true}}},
      {"path of 261 characters",
       path260 + "x\nProd\nVersion 1\n\nC:\\B\\q.lvl\nQ\nVersion 2\n",
       {{"", "Prod", "1", false}, {"C:\\B\\q.lvl\n", "Q", "2", true}}},
      {"name of 256 characters",
       "C:\\A\\p.lvl\n" + std::string(256, 'n') + "\nVersion 1\n",
       {{"C:\\A\\p.lvl\n", "", "1", false}}},
      {"version line over 1023 characters",
       "C:\\A\\p.lvl\nProd\nVersion 1" + std::string(1020, ' ') +
           "x\n\nC:\\B\\q.lvl\nQ\nVersion 2\n",
       {{"C:\\A\\p.lvl\n", "Prod", "", false}, {"C:\\B\\q.lvl\n", "Q", "2", true}}},
      {"long free line of blanks still ends the record",
       "C:\\A\\p.lvl\nProd\nVersion 1\n" + std::string(3000, ' ') +
           "\nC:\\B\\q.lvl\nQ\nVersion 2\n",
       {{"C:\\A\\p.lvl\n", "Prod", "1", true}, {"C:\\B\\q.lvl\n", "Q", "2", true}}},
      {"empty text", "", {}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.want, Parse(c.text)) << c.name;
  }
}

// What the lister writes at its limits the parser takes whole; one character
// more and the lister writes no record.
TEST(LevelListingParser, ReadsWhatTheListerWritesAtItsLimits) {
  // Each refused row goes over just one limit, so the refusal can only come from that field.
  static const struct {
    size_t pathLength;
    size_t nameLength;
    bool written;
  } kCases[] = {
      {kLevelPathMax, kLevelNameMax, true},
      {kLevelPathMax + 1, 4, false},
      {12, kLevelNameMax + 1, false},
  };
  for (const auto& c : kCases) {
    LevelFile file;
    // The fixed parts take 3 + 6 = 9 characters, so a length of 12 leaves three d's: C:\ddd\a.lvl.
    file.path = "C:\\" + std::string(c.pathLength - 9, 'd') + "\\a.lvl";
    const std::string name(c.nameLength, 'n');
    file.text = name + "\nVersion 0601\nfree\n";
    std::string record;
    // Fatal on mismatch, because the parse below needs a record that was really written.
    ASSERT_EQ(c.written, FormatLevelRecord(file, &record)) << c.pathLength << " " << c.nameLength;
    if (!c.written) continue;
    // The free line is in the record but not in the result, since the parser reads past such
    // lines.
    const std::vector<ParsedRecord> want = {{file.path + "\n", name, "0601", true}};
    EXPECT_EQ(want, Parse(record));
  }
}

}  // namespace
