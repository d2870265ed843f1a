/*
 * Converts between time_t and a local date and time packed in two 16-bit words, which cover 1980
 * to 2107 in two-second steps, and turns attribute bits into hex text and back. Unpacking does no
 * checks of its own, so stamps from outside should pass IsSettableStamp first.
 */
#include "host/packed_time.h"

#include <cstdio>

#include "host/host.h"

// For example, 2024-03-15 10:30:45 packs to date 0x586F (44, 3, 15) and time 0x53D6 (10, 30, 22);
// the odd second is lost.
void PackLocalTime(time_t seconds, uint16_t* date, uint16_t* time) {
  struct tm local;
  if (localtime_r(&seconds, &local) == nullptr || local.tm_year < 80) {
    *date = (1 << 5) | 1;  // 1980-01-01 00:00:00
    *time = 0;
    return;
  }
  // tm_year counts from 1900 and the year field has seven bits, so 80 + 127 = 207 is the last year
  // that fits.
  if (local.tm_year > 207) {
    *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);  // 2107-12-31 23:59:58
    *time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  *date = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                local.tm_mday);
  *time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool IsZeroStamp(uint16_t date, uint16_t time) { return date == 0 && time == 0; }

}  // namespace

bool IsValidStamp(uint16_t date, uint16_t time) {
  static const int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int year = 1980 + (date >> 9);
  int month = (date >> 5) & 0x0F;
  int day = date & 0x1F;
  // The month must be checked before it indexes the table, since its four bits can hold 0 to 15.
  if (month < 1 || month > 12 || day < 1) return false;
  int days = kDaysInMonth[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  if (day > days) return false;
  return (time >> 11) <= 23 && ((time >> 5) & 0x3F) <= 59 && (time & 0x1F) <= 29;
}

bool IsSettableStamp(uint16_t date, uint16_t time) {
  return !IsZeroStamp(date, time) && IsValidStamp(date, time);
}

// mktime normalizes fields out of range instead of rejecting them: month 0 would become December
// of the year before.
struct timespec UnpackLocalTime(uint16_t date, uint16_t time) {
  struct tm local = {};
  local.tm_year = 80 + (date >> 9);
  local.tm_mon = ((date >> 5) & 0x0F) - 1;
  local.tm_mday = date & 0x1F;
  local.tm_hour = time >> 11;
  local.tm_min = (time >> 5) & 0x3F;
  local.tm_sec = (time & 0x1F) * 2;
  // Lets mktime work out daylight saving; the zero left by the initializer would declare standard
  // time and shift summer stamps.
  local.tm_isdst = -1;
  struct timespec result = {};
  result.tv_sec = mktime(&local);
  return result;
}

// Fields run from year down to seconds, so comparing the joined words as integers compares the
// times.
bool IsLaterStamp(uint16_t date, uint16_t time, uint16_t thanDate, uint16_t thanTime) {
  uint32_t stamp = (static_cast<uint32_t>(date) << 16) | time;
  uint32_t than = (static_cast<uint32_t>(thanDate) << 16) | thanTime;
  return stamp > than;
}

// Stops at the first character that is not a hex digit, so "0x2g" gives 2. Zero can mean either a
// zero value or text without the prefix. Beyond eight significant digits, the high ones are
// shifted out.
uint32_t ParseAttributeText(const char* text, long length) {
  if (length < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return 0;
  uint32_t value = 0;
  for (long i = 2; i < length && text[i] != '\0'; ++i) {
    char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      break;
    }
    value = (value << 4) | digit;
  }
  return value;
}

uint32_t AttributesFromText(const char* text, long length, bool readOnly, bool directory) {
  uint32_t attributes = length > 0 ? ParseAttributeText(text, length) : 0;
  // The caller's flags alone decide these two bits, whatever the text says.
  attributes &= ~(kAttrReadOnly | kAttrDirectory);
  if (readOnly) attributes |= kAttrReadOnly;
  if (directory) attributes |= kAttrDirectory;
  return attributes;
}

// Returns the length the full text needs without its terminator, so a result of size or more means
// it was cut short.
int FormatAttributeText(uint32_t attributes, char* text, size_t size) {
  return snprintf(text, size, "0x%x", attributes);
}
