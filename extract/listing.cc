/*
 * Prints an archive's table of contents from the current record's header in extractorState.
 * ListRecord handles one record, either as a labelled block or as one table line, and the table
 * line alone feeds the running totals that PrintListingTotals reads afterwards. Sizes and
 * percentages pass through helpers that return fixed-width text. The column header, the table line
 * and the totals line rely on the same widths, so a width changed in one has to change in the
 * others.
 */
#include "extract/listing.h"

#include <cstdio>
#include <cstring>

#include "common/archive_format.h"
#include "extract/extractor_state.h"
#include "host/console_text.h"
#include "host/host.h"

namespace {

constexpr size_t kScratchSize = 20;
constexpr size_t kSizeColumn = 12;
constexpr size_t kSeparatorLength = 70;

const char* const kMonthNames[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

// Month 12 and every value outside 1 to 11 read as December.
const char* MonthName(unsigned month) {
  return (month >= 1 && month <= 11) ? kMonthNames[month - 1] : kMonthNames[11];
}

// The date packs the day into bits 0 to 4, the month into bits 5 to 8 and the years since 1980
// above them: 0x5A21 gives day 1, month 1 and 1980 + 45 = 2025. Nothing checks the ranges, so a
// day of 0 or a month of 15 can come out.
unsigned DateDay(uint16_t date) { return date & 0x1F; }
unsigned DateMonth(uint16_t date) { return (date >> 5) & 0x0F; }
unsigned DateYear(uint16_t date) { return 1980 + (date >> 9); }
unsigned TimeHours(uint16_t time) { return time >> 11; }
unsigned TimeMinutes(uint16_t time) { return (time >> 5) & 0x3F; }
// The field counts two-second steps, so 29 reads as 58 and odd seconds cannot occur.
unsigned TimeSeconds(uint16_t time) { return (time & 0x1F) * 2; }

// Returned by value, so several columns can be built inside one HostPrint call; each temporary
// lives until that call has ended.
struct Column {
  char text[kScratchSize + 4];
};

// A size for its 12-character column: with commas when they fit, else the
// bare digits, which take more room rather than lose any.
Column SizeColumn(uint64_t value) {
  Column column;
  char plain[kScratchSize];
  snprintf(plain, sizeof plain, "%12llu", static_cast<unsigned long long>(value));
  char scratch[kScratchSize];
  const char* grouped = GroupDigits(plain, scratch, sizeof scratch);
  // Nine digits take 11 characters with commas but ten take 13, so 1,000,000,000 is the first
  // value shown bare.
  if (strlen(grouped) > kSizeColumn) {
    grouped = plain;
    while (*grouped == ' ') ++grouped;
  }
  snprintf(column.text, sizeof column.text, "%12s", grouped);
  return column;
}

// Percentage saved in 3 characters; "***" when it needs more (a stored size
// at least twice the original).  Nothing stored, or nothing to store, is 0.
Column PercentColumn(uint64_t original, uint64_t stored) {
  Column column;
  long long saved = 0;
  if (stored != 0 && original != 0) {
    // The division rounds down, so the saving rounds up: 3 bytes stored as 1 give 100 - 33 = 67.
    // The signed cast lets a member that grew go negative: 100 stored as 150 gives -50.
    saved = 100 - static_cast<long long>(stored * 100 / original);
  }
  snprintf(column.text, sizeof column.text, "%3lld", saved);
  if (strlen(column.text) > 3) strcpy(column.text, "***");
  return column;
}

const char* MethodWord(uint8_t kind) {
  if (kind == kKindStored) return "Asis";
  if (kind == kKindCompressed) return "Cmpr";
  return "UNKN";
}

char Flag(uint32_t attributes, uint32_t bit, char letter) {
  return (attributes & bit) != 0 ? letter : '-';
}

// The stored path and the name as they may be shown.
struct ShownName {
  char path[kRecordPathSize];
  char name[kRecordNameSize];
};

ShownName Shown(const ArchiveRecordHeader& header) {
  ShownName shown;
  // With a pathLength of 0 the contents of header.path are ignored and no path is shown.
  CopyPrintable(header.pathLength != 0 ? header.path : "", shown.path, sizeof shown.path);
  CopyPrintable(header.name, shown.name, sizeof shown.name);
  return shown;
}

void PrintShortLine(const ArchiveRecordHeader& header) {
  uint32_t attributes = header.attributes;
  ShownName shown = Shown(header);
  // Years from 2000 on keep two digits, as the column allows.
  HostPrint("%s  %s %s%%  %s  %2u-%02u-%02u %2u:%02u:%02u %c%c%c %s%s\n",
            SizeColumn(header.originalSize).text, MethodWord(extractorState.recordKind),
            PercentColumn(header.originalSize, header.storedSize).text,
            SizeColumn(header.storedSize).text, DateMonth(header.date), DateDay(header.date),
            DateYear(header.date) % 100, TimeHours(header.time), TimeMinutes(header.time),
            TimeSeconds(header.time), Flag(attributes, kAttrReadOnly, 'R'),
            Flag(attributes, kAttrHidden, 'H'), Flag(attributes, kAttrSystem, 'S'), shown.path,
            shown.name);
}

void PrintLongBlock(const ArchiveRecordHeader& header) {
  char plain[kScratchSize];
  snprintf(plain, sizeof plain, "%12u", header.originalSize);
  char scratch[kScratchSize];
  uint32_t attributes = header.attributes;
  ShownName shown = Shown(header);
  HostPrint(
      "      File Name: %s%s\n"
      "      File Size: %s\n"
      "           Date: %s %u, %u\n"
      "           Time: %2u:%02u:%02u\n"
      "File Attributes: %c%c%c\n\n",
      shown.path, shown.name, GroupDigits(plain, scratch, sizeof scratch),
      MonthName(DateMonth(header.date)), DateDay(header.date), DateYear(header.date),
      TimeHours(header.time), TimeMinutes(header.time), TimeSeconds(header.time),
      Flag(attributes, kAttrReadOnly, 'R'), Flag(attributes, kAttrHidden, 'H'),
      Flag(attributes, kAttrSystem, 'S'));
}

}  // namespace

void ListRecord() {
  const ArchiveRecordHeader& header = extractorState.header;
  if (extractSettings.mode == 'L') {
    PrintLongBlock(header);
    return;
  }
  PrintShortLine(header);
  extractorState.totalOriginal += header.originalSize;
  extractorState.totalStored += header.storedSize;
}

// Works backwards from the last digit until a space or the start of source. The text ends at the
// end of destination but may begin anywhere in it, so callers must use the returned pointer. If
// destination is too small, the leading digits are dropped.
char* GroupDigits(const char* source, char* destination, size_t size) {
  if (size == 0) return destination;
  destination[size - 1] = '\0';
  long from = static_cast<long>(strlen(source)) - 1;
  long to = static_cast<long>(size) - 2;
  int group = 1;
  for (; to >= 0; --to) {
    // Tested before a comma is placed, so a comma is written only when another digit follows:
    // 123456 becomes 123,456 with none in front.
    if (from < 0 || source[from] == ' ') break;
    // group is one more than the digits written since the last comma, so 4 means three are
    // complete. The comma's turn leaves from unchanged.
    if (group == 4) {
      destination[to] = ',';
      group = 1;
    } else {
      destination[to] = source[from--];
      ++group;
    }
  }
  return destination + to + 1;
}

void PrintListingTitle() {
  HostPrint("Self Extracting File (%s) %sTable of Contents\n", extractorState.ownPath,
            extractorState.listAll ? "" : "Selected ");
  // Passed as an argument because the text contains %S, which would be taken for a conversion in a
  // format string.
  HostPrint("%s\n", "Original_Sze  Meth %Sve   Stored_Size  --Date-- --Time-- Atr File Name");
}

void PrintListingTotals() {
  char separator[kSeparatorLength + 2];
  memset(separator, 0xCD, kSeparatorLength);
  separator[kSeparatorLength] = '\n';
  separator[kSeparatorLength + 1] = '\0';
  HostPrint("%s", separator);
  uint64_t original = static_cast<uint64_t>(extractorState.totalOriginal);
  uint64_t stored = static_cast<uint64_t>(extractorState.totalStored);
  // The seven spaces stand for the gaps and the method word of a table line. The empty string
  // padded to 24 covers its date, time and attributes. The percentage comes from the summed sizes,
  // not from an average over members.
  HostPrint("%s       %s%%  %s%24s      Totals\n", SizeColumn(original).text,
            PercentColumn(original, stored).text, SizeColumn(stored).text, "");
}
