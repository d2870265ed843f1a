#include "host/packed_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "host/host.h"

namespace {

constexpr uint16_t Date(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr uint16_t Time(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// The stamps are local time: the table is read in a zone without daylight
// saving, restored afterwards.
class PackedTimeTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* zone = getenv("TZ");
    hadZone_ = zone != nullptr;
    if (hadZone_) savedZone_ = zone;
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void TearDown() override {
    if (hadZone_) {
      setenv("TZ", savedZone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool hadZone_ = false;
  std::string savedZone_;
};

TEST_F(PackedTimeTest, PacksLocalTimeWithinTheRangeOfTheFormat) {
  static const struct {
    time_t seconds;
    uint16_t date;
    uint16_t time;
  } kCases[] = {
      {315532800, Date(1980, 1, 1), Time(0, 0, 0)},        // the first moment
      {0, Date(1980, 1, 1), Time(0, 0, 0)},                // before 1980
      {-1, Date(1980, 1, 1), Time(0, 0, 0)},               // before 1970 too
      {951782399, Date(2000, 2, 28), Time(23, 59, 58)},    // odd seconds round down
      {951782400, Date(2000, 2, 29), Time(0, 0, 0)},       // a leap day
      {1700000000, Date(2023, 11, 14), Time(22, 13, 20)},  // any day
      {4354819199, Date(2107, 12, 31), Time(23, 59, 58)},  // the last moment
      {4354819200, Date(2107, 12, 31), Time(23, 59, 58)},  // after 2107
      {8000000000, Date(2107, 12, 31), Time(23, 59, 58)},
  };
  for (const auto& c : kCases) {
    uint16_t date = 0;
    uint16_t time = 0;
    PackLocalTime(c.seconds, &date, &time);
    EXPECT_EQ(date, c.date) << c.seconds;
    EXPECT_EQ(time, c.time) << c.seconds;
  }
}

TEST_F(PackedTimeTest, UnpacksWhatItPacked) {
  for (time_t seconds : {315532800L, 951782400L, 1700000000L, 4354819198L}) {
    uint16_t date = 0;
    uint16_t time = 0;
    PackLocalTime(seconds, &date, &time);
    EXPECT_EQ(UnpackLocalTime(date, time).tv_sec, seconds) << seconds;
    EXPECT_EQ(UnpackLocalTime(date, time).tv_nsec, 0) << seconds;
  }
}

TEST_F(PackedTimeTest, TellsStampsThatNameARealMoment) {
  static const struct {
    uint16_t date;
    uint16_t time;
    bool valid;
    bool settable;
  } kCases[] = {
      {0, 0, false, false},                                  // the zero stamp
      {Date(1980, 1, 1), 0, true, true},                     // 1980-01-01 00:00:00
      {Date(2107, 12, 31), Time(23, 59, 58), true, true},    // the last one
      {Date(1999, 13, 1), 0, false, false},                  // month 13
      {Date(1999, 0, 1), 0, false, false},                   // month 0
      {Date(1999, 1, 0), 0, false, false},                   // day 0
      {Date(1999, 4, 31), 0, false, false},                  // 31 April
      {Date(2000, 2, 29), 0, true, true},                    // a leap year
      {Date(2100, 2, 29), 0, false, false},                  // a century is not
      {Date(2000, 2, 30), 0, false, false},                  // 30 February
      {Date(1999, 6, 1), Time(24, 0, 0), false, false},      // hour 24
      {Date(1999, 6, 1), Time(23, 60, 0), false, false},     // minute 60
      {Date(1999, 6, 1), Time(0, 0, 0) | 30, false, false},  // second 60
      {0, Time(12, 0, 0), false, false},                     // a time without a date
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsValidStamp(c.date, c.time), c.valid) << c.date << " " << c.time;
    EXPECT_EQ(IsSettableStamp(c.date, c.time), c.settable) << c.date << " " << c.time;
  }
}

TEST_F(PackedTimeTest, ComparesStampsFieldByField) {
  static const struct {
    uint16_t date;
    uint16_t time;
    uint16_t thanDate;
    uint16_t thanTime;
    bool later;
  } kCases[] = {
      {Date(2000, 1, 1), 0, Date(1999, 12, 31), Time(23, 59, 58), true},  // the date first
      {Date(1999, 12, 31), Time(23, 59, 58), Date(2000, 1, 1), 0, false},
      {Date(2000, 2, 1), 0, Date(2000, 1, 31), 0, true},  // month before day
      {Date(2000, 1, 1), Time(1, 0, 0), Date(2000, 1, 1), Time(0, 59, 58), true},
      {Date(2000, 1, 1), Time(0, 0, 2), Date(2000, 1, 1), Time(0, 0, 0), true},
      {Date(2000, 1, 1), Time(0, 0, 0), Date(2000, 1, 1), Time(0, 0, 0), false},  // equal
      {Date(2000, 1, 1), 0, 0, 0, true},  // anything is later than the zero stamp
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsLaterStamp(c.date, c.time, c.thanDate, c.thanTime), c.later)
        << c.date << " " << c.time << " than " << c.thanDate << " " << c.thanTime;
  }
}

TEST_F(PackedTimeTest, ReadsAndWritesTheAttributeText) {
  static const struct {
    const char* text;
    bool readOnly;
    bool directory;
    uint32_t attributes;
  } kCases[] = {
      {"0x20", false, false, kAttrArchive},
      {"0X26", false, false, kAttrArchive | kAttrSystem | kAttrHidden},
      {"0xaB", false, false, 0xab & ~(kAttrReadOnly | kAttrDirectory)},
      {"0x21", false, false, kAttrArchive},                 // read-only from the mode
      {"0x20", true, false, kAttrArchive | kAttrReadOnly},  // ... both ways
      {"0x00", false, true, kAttrDirectory},                // directory from the type
      {"0x30", false, false, kAttrArchive},                 // ... both ways
      {"0x2g0", false, false, kAttrHidden},                 // up to the first non-digit
      {"20", false, false, 0},                              // no "0x": nothing stored
      {"0x", false, false, 0},                              // no digits
      {"", true, false, kAttrReadOnly},                     // none stored
      {"0x123456789", false, false, 0x23456788},            // the last eight digits
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(
        AttributesFromText(c.text, static_cast<long>(std::strlen(c.text)), c.readOnly, c.directory),
        c.attributes)
        << c.text;
  }
  // A length of -1 is what a file without the text gives.
  EXPECT_EQ(AttributesFromText("0x20", -1, false, false), 0u);
  // The zero byte the stored text may carry ends it.
  EXPECT_EQ(ParseAttributeText("0x2\0"
                               "7",
                               5),
            2u);

  for (uint32_t attributes : {0u, 0x20u, 0x27u, 0xffffffffu}) {
    char text[16];
    int length = FormatAttributeText(attributes, text, sizeof text);
    EXPECT_EQ(ParseAttributeText(text, length), attributes) << text;
  }
  char text[16];
  EXPECT_EQ(FormatAttributeText(0x21, text, sizeof text), 4);
  EXPECT_STREQ(text, "0x21");
}

}  // namespace
