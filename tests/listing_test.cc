// The table of contents: number grouping, both record forms, title and totals.
#include "extract/listing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "extract/extractor_state.h"
#include "tests/support/console_capture.h"

namespace {

// Holds the header fields that a listing test may vary, with defaults that give a plain Asis line,
// so a case names just what it changes. List copies a Record into the global extractorState and
// returns what ListRecord prints for it. The packed date keeps the year since 1980 in its top 7
// bits, then 4 bits of month and 5 of day: 0x2AF2 gives 21, 7 and 18. The packed time holds hour,
// minute and half the seconds in 5, 6 and 5 bits, so 0x6000 is hour 12.
struct Record {
  uint8_t kind = 'A';
  uint32_t originalSize = 354;
  uint32_t storedSize = 354;
  uint16_t date = 0x2AF2;  // 18 July 2001
  uint16_t time = 0x6000;  // 12:00:00
  uint32_t attributes = 0x20;
  const char* path = "";
  const char* name = "svcinst.lis";
};

// The header is reset first so that nothing from an earlier record remains, but the running totals
// are left alone and add up over calls in mode 'l'. Name and path go in by strcpy, so they must
// fit the header's arrays, and the stored lengths leave out the terminating zero.
std::string List(const Record& record, char mode) {
  ArchiveRecordHeader& header = extractorState.header;
  header = ArchiveRecordHeader();
  header.originalSize = record.originalSize;
  header.storedSize = record.storedSize;
  header.date = record.date;
  header.time = record.time;
  header.attributes = record.attributes;
  strcpy(header.name, record.name);
  strcpy(header.path, record.path);
  header.nameLength = static_cast<int16_t>(strlen(record.name));
  header.pathLength = static_cast<int16_t>(strlen(record.path));
  extractorState.recordKind = record.kind;
  extractSettings.mode = mode;
  ConsoleCapture console;
  ListRecord();
  return console.Text();
}

// Both totals are overwritten, so the result does not depend on what earlier List calls added to
// the shared state.
std::string Totals(int64_t original, int64_t stored) {
  extractorState.totalOriginal = original;
  extractorState.totalStored = stored;
  ConsoleCapture console;
  PrintListingTotals();
  return console.Text();
}

// Leading blanks are dropped and commas are placed by counting characters from the right, whatever
// they are. The sign of -123456 is the seventh character, so a comma follows it. A field of blanks
// gives an empty string.
TEST(GroupDigitsTest, CommasBetweenGroupsOfThree) {
  static const struct {
    const char* source;
    const char* want;
  } kCases[] = {
      {"     1234567", "1,234,567"}, {"         123", "123"},
      {"           0", "0"},         {"        1000", "1,000"},
      {"     -123456", "-,123,456"}, {"  4294967295", "4,294,967,295"},
      {"            ", ""},          {"12", "12"},
  };
  for (const auto& c : kCases) {
    char destination[20];
    EXPECT_STREQ(GroupDigits(c.source, destination, sizeof destination), c.want) << c.source;
  }
  // Five bytes hold four characters and the terminator. The right end of the text is what
  // survives, so 1,234,567 comes out as ,567.
  char small[5];
  EXPECT_STREQ(GroupDigits("1234567", small, sizeof small), ",567");
}

TEST(ListRecordTest, ShortForm) {
  // Starts from the default Record and applies one change, which keeps each case down to the
  // fields it is about.
  auto with = [](auto change) {
    Record record;
    change(record);
    return record;
  };
  static const std::string kDefault =
      "         354  Asis   0%           354   7-18-01 12:00:00 --- svcinst.lis\n";
  const struct {
    Record record;
    std::string want;
  } kCases[] = {
      {Record(), kDefault},
      {with([](Record& r) {
         // 56571 is 68.6 percent of 82462. Cut to 68 and taken from 100 it gives 32, where
         // rounding the saving of 31.4 percent would give 31.
         r.kind = 'T';
         r.originalSize = 82462;
         r.storedSize = 56571;
       }),
       "      82,462  Cmpr  32%        56,571   7-18-01 12:00:00 --- svcinst.lis\n"},
      {with([](Record& r) { r.storedSize = 0; }),
       "         354  Asis   0%             0   7-18-01 12:00:00 --- svcinst.lis\n"},
      {with([](Record& r) { r.kind = 'P'; }),
       "         354  UNKN   0%           354   7-18-01 12:00:00 --- svcinst.lis\n"},
      {with([](Record& r) { r.attributes = 0x07; }),
       "         354  Asis   0%           354   7-18-01 12:00:00 RHS svcinst.lis\n"},
      {with([](Record& r) { r.attributes = 0xFFFFFFFA; }),
       "         354  Asis   0%           354   7-18-01 12:00:00 -H- svcinst.lis\n"},
      {with([](Record& r) { r.time = (9 << 11) | (5 << 5) | 29; }),
       "         354  Asis   0%           354   7-18-01  9:05:58 --- svcinst.lis\n"},
      {with([](Record& r) { r.date = (19 << 9) | (12 << 5) | 31; }),
       "         354  Asis   0%           354  12-31-99 12:00:00 --- svcinst.lis\n"},
      {with([](Record& r) { r.date = (20 << 9) | (1 << 5) | 1; }),
       "         354  Asis   0%           354   1-01-00 12:00:00 --- svcinst.lis\n"},
      {with([](Record& r) { r.date = (127 << 9) | (0 << 5) | 0; }),
       "         354  Asis   0%           354   0-00-07 12:00:00 --- svcinst.lis\n"},
      {with([](Record& r) {
         r.path = "bin\\";
         r.name = "tool.exe";
       }),
       "         354  Asis   0%           354   7-18-01 12:00:00 --- bin\\tool.exe\n"},
      // Sizes that need 13 characters with commas are placed without them.
      {with([](Record& r) {
         r.originalSize = 999999999;
         r.storedSize = 1000000000;
       }),
       " 999,999,999  Asis   0%    1000000000   7-18-01 12:00:00 --- svcinst.lis\n"},
      {with([](Record& r) {
         r.originalSize = 4294967295u;
         r.storedSize = 4294967295u;
       }),
       "  4294967295  Asis   0%    4294967295   7-18-01 12:00:00 --- svcinst.lis\n"},
      {with([](Record& r) {
         // A stored size above the original gives a negative saving: 100 minus 199 is -99, which
         // just fills the three characters of the column.
         r.originalSize = 100;
         r.storedSize = 199;
       }),
       "         100  Asis -99%           199   7-18-01 12:00:00 --- svcinst.lis\n"},
      {with([](Record& r) {
         // Here the saving is -100, which needs four characters, so asterisks take the place of
         // the number.
         r.originalSize = 100;
         r.storedSize = 200;
       }),
       "         100  Asis ***%           200   7-18-01 12:00:00 --- svcinst.lis\n"},
      {with([](Record& r) {
         r.originalSize = 1000;
         r.storedSize = 1;
       }),
       "       1,000  Asis 100%             1   7-18-01 12:00:00 --- svcinst.lis\n"},
      {with([](Record& r) {
         // An original size of zero cannot be divided by, so the saving is shown as 0 percent
         // whatever the stored size is.
         r.originalSize = 0;
         r.storedSize = 5;
       }),
       "           0  Asis   0%             5   7-18-01 12:00:00 --- svcinst.lis\n"},
  };
  for (const auto& c : kCases) EXPECT_EQ(List(c.record, 'l'), c.want);
}

// Two records of 4000000000 bytes make 8000000000, past the 4294967295 that 32 bits can hold. The
// totals are zeroed first because other tests that list records add to the same state. The last
// call, in mode 'L', must leave them as they are.
TEST(ListRecordTest, ShortFormAddsToTotalsInSixtyFourBits) {
  extractorState.totalOriginal = 0;
  extractorState.totalStored = 0;
  Record big;
  big.originalSize = 4000000000u;
  big.storedSize = 3000000000u;
  List(big, 'l');
  List(big, 'l');
  EXPECT_EQ(extractorState.totalOriginal, 8000000000);
  EXPECT_EQ(extractorState.totalStored, 6000000000);
  List(big, 'L');
  EXPECT_EQ(extractorState.totalOriginal, 8000000000);
}

TEST(ListRecordTest, LongForm) {
  Record record;
  record.path = "bin\\";
  record.name = "tool.exe";
  record.originalSize = 82462;
  EXPECT_EQ(List(record, 'L'),
            "      File Name: bin\\tool.exe\n"
            "      File Size: 82,462\n"
            "           Date: July 18, 2001\n"
            "           Time: 12:00:00\n"
            "File Attributes: ---\n\n");
  // Month numbers outside 1 to 12 come out as December, tried here with 0 and 13. The year field
  // runs from 0 for 1980 to 127 for 2107, and the seconds field is doubled, so 29 prints as 58.
  static const struct {
    uint16_t date;
    uint16_t time;
    uint32_t attributes;
    uint32_t size;
    const char* want;
  } kCases[] = {
      {(0 << 9) | (1 << 5) | 1, (9 << 11) | (5 << 5) | 4, 0x07, 0,
       "           Date: January 1, 1980\n           Time:  9:05:08\nFile Attributes: RHS\n"},
      {(20 << 9) | (0 << 5) | 9, 0, 0x01, 4294967295u,
       "           Date: December 9, 2000\n           Time:  0:00:00\nFile Attributes: R--\n"},
      {(127 << 9) | (13 << 5) | 31, (23 << 11) | (59 << 5) | 29, 0x04, 1000,
       "           Date: December 31, 2107\n           Time: 23:59:58\nFile Attributes: --S\n"},
      {(21 << 9) | (11 << 5) | 2, 0, 0, 1,
       "           Date: November 2, 2001\n           Time:  0:00:00\nFile Attributes: ---\n"},
  };
  // The expected text starts at the Date line, so it is searched for within the output rather than
  // compared with all of it. The size line is matched on its own after the loop.
  for (const auto& c : kCases) {
    record.date = c.date;
    record.time = c.time;
    record.attributes = c.attributes;
    record.originalSize = c.size;
    std::string text = List(record, 'L');
    EXPECT_NE(text.find(c.want), std::string::npos) << text;
  }
  record.originalSize = 4294967295u;
  EXPECT_NE(List(record, 'L').find("      File Size: 4,294,967,295\n"), std::string::npos);
}

// The word "Selected " appears only when listAll is false. The program's own path is set once, as
// both cases print the same one.
TEST(ListingTest, Title) {
  strcpy(extractorState.ownPath, "C:\\PACK.EXE");
  static const struct {
    bool listAll;
    const char* word;
  } kCases[] = {{false, "Selected "}, {true, ""}};
  for (const auto& c : kCases) {
    extractorState.listAll = c.listAll;
    ConsoleCapture console;
    PrintListingTitle();
    EXPECT_EQ(console.Text(),
              std::string("Self Extracting File (C:\\PACK.EXE) ") + c.word +
                  "Table of Contents\n"
                  "Original_Sze  Meth %Sve   Stored_Size  --Date-- --Time-- Atr File Name\n");
  }
}

TEST(ListingTest, SeparatorAndTotals) {
  // The rule is 70 characters wide, the same as the column heading line that PrintListingTitle
  // prints.
  const std::string separator = std::string(70, '\xCD') + "\n";
  const std::string gap(24, ' ');
  static const struct {
    int64_t original;
    int64_t stored;
    std::string line;
  } kCases[] = {
      {82816, 56925, "      82,816        32%        56,925"},
      {0, 0, "           0         0%             0"},
      {0, 7, "           0         0%             7"},
      {8000000000, 6000000000, "  8000000000        25%    6000000000"},
      // Wider than the column even without commas: shown whole, never cut.
      {5000000000000, 1, "5000000000000       100%             1"},
  };
  // The percentage follows the same arithmetic as a record line: 56925 of 82816 is 68.7 percent,
  // cut to 68, leaving 32. A zero original total gives 0 percent. The 13 digits of the last case
  // overrun the 12-character column and push the rest of the line one place right.
  for (const auto& c : kCases) {
    EXPECT_EQ(Totals(c.original, c.stored), separator + c.line + gap + "      Totals\n");
  }
}

}  // namespace
