// Version order: byte strings, never numbers.
#include "installer/versions.h"

#include <gtest/gtest.h>

namespace {

// The first differing byte decides, so "10" sorts before "8"; a string that begins another sorts
// before it, as "06" before "0601". The "\x80" case needs bytes compared as unsigned.
TEST(Versions, CompareAsByteStrings) {
  static const struct {
    const char* a;
    const char* b;
    int sign;
  } kCases[] = {
      {"0601", "0601", 0}, {"0601", "0602", -1}, {"10", "8", -1},  {"8", "10", 1},
      {"06", "0601", -1},  {"", "0", -1},        {"\x80", "z", 1}, {"A", "a", -1},
  };
  for (const auto& c : kCases) {
    const int order = CompareVersions(c.a, c.b);
    // Reduces the order to -1, 0 or 1, as only its sign is tested.
    EXPECT_EQ(c.sign, (order > 0) - (order < 0)) << c.a << " vs " << c.b;
  }
}

// An empty minimum asks for equality with product; otherwise both ends belong to the range, in
// string order. "06015" thus lies within "0601" to "0602".
TEST(Versions, MatchExactlyOrInRange) {
  static const struct {
    const char* version;
    const char* minimum;
    const char* product;
    bool match;
  } kCases[] = {
      {"0601", "", "0601", true},      {"0600", "", "0601", false},
      {"06010", "", "0601", false},    {"0601", "0601", "0602", true},
      {"0602", "0601", "0602", true},  {"06015", "0601", "0602", true},
      {"0603", "0601", "0602", false}, {"0600", "0601", "0602", false},
      {"10", "8", "9", false},         {"8", "8", "9", true},
      {"0601", "0601", "0601", true},  {"", "", "", true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.match, VersionMatches(c.version, c.minimum, c.product))
        << c.version << " in [" << c.minimum << ", " << c.product << "]";
  }
}

}  // namespace
