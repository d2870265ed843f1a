/*
 * Checks a parser of sectioned key=value text and the host calls that look up values in its
 * result. One group parses text held in memory and queries it, comparing the returned length, the
 * stored characters and the bytes beyond the given size. The other writes a file to the hosted
 * scratch drive and reaches the same query through HostProfileOpen, which works only while starts
 * of the profile service outnumber its ends. A failed open must give both an error code and a null
 * profile.
 */
#include "common/profile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/host.h"
#include "tests/support/fault_host.h"
#include "tests/support/hosted_drives.h"

namespace {

// The nul= line holds a zero byte, so the tests take the length from sizeof less the closing zero;
// strlen would stop there and lose the tail line. Line ends are mixed, CR LF first and bare LF
// later, and the last line has none.
const char kText[] =
    "; product database\r\n"
    "[Prod One]\r\n"
    "ApplicationName = Prod One \r\n"
    "Version=0602\r\n"
    "FilePath=C:\\PROD\r\n"
    "  ; indented comment=1\r\n"
    "Empty=\r\n"
    "Quoted = \"a b\" ; kept\r\n"
    "\r\n"
    "[  second app ]  trailing\n"
    "key=first\n"
    "KEY=second\n"
    "novalue\n"
    "=nokey\n"
    "a=b=c\n"
    "\tpadded\t=\t x y \t\n"
    "[broken\n"
    "lost=1\n"
    "[]\n"
    "lost2=1\n"
    "[PROD ONE]\n"
    "Extra=merged\n"
    "Version=9999\n"
    "[Last]\n"
    "nul=a\0b\n"
    "tail=no line end";

Profile Parsed(const char* text, size_t length) {
  Profile profile;
  ProfileParse(text, length, &profile);
  return profile;
}

TEST(Profile, QueryString) {
  const Profile profile = Parsed(kText, sizeof kText - 1);
  static const struct {
    const char* application;
    const char* key;
    const char* value;  // nullptr: absent
  } kCases[] = {
      {"Prod One", "ApplicationName", "Prod One"},
      {"prod one", "version", "0602"},  // the first of a name counts
      {"PROD ONE", "FILEPATH", "C:\\PROD"},
      {"Prod One", "Extra", "merged"},  // sections of one name are merged
      {"Prod One", "Empty", ""},
      {"Prod One", "Quoted", "\"a b\" ; kept"},
      {"Prod One", "; indented comment", nullptr},
      {"second app", "key", "first"},
      {"Second App", "a", "b=c"},
      {"second app", "padded", "x y"},
      {"second app", "novalue", nullptr},
      {"second app", "", nullptr},
      {"second app", "lost", nullptr},  // after a broken header: no application's
      {"second app", "lost2", nullptr},
      {"broken", "lost", nullptr},
      {"", "lost2", nullptr},
      {"Last", "tail", "no line end"},
      {"Last", "nul", nullptr},
      {"Missing", "key", nullptr},
      {"Prod One", nullptr, nullptr},
  };
  for (const auto& c : kCases) {
    char buffer[64];
    // The X fill makes a query that leaves the buffer alone, or forgets the closing zero, fail the
    // text comparison.
    std::memset(buffer, 'X', sizeof buffer);
    uint32_t length = HostProfileQueryString(&profile, c.application, c.key, buffer, sizeof buffer);
    // An absent key is reported just like a key with an empty value, so a caller cannot tell the
    // two apart.
    std::string want = c.value != nullptr ? c.value : "";
    EXPECT_EQ(want.size(), length) << c.application << "/" << (c.key ? c.key : "(none)");
    EXPECT_EQ(want, buffer) << c.application << "/" << (c.key ? c.key : "(none)");
  }
}

// Never past size bytes: the guard bytes after it stay as they were.
TEST(Profile, ValuesAreCutToTheBuffer) {
  const Profile profile = Parsed(kText, sizeof kText - 1);
  // C:\PROD has 7 characters: size 8 just holds it with its zero, size 7 drops the D, and size 1
  // has room for the zero alone.
  static const struct {
    size_t size;
    const char* value;
  } kCases[] = {{0, nullptr}, {1, ""}, {2, "C"}, {4, "C:\\"}, {7, "C:\\PRO"}, {8, "C:\\PROD"}};
  for (const auto& c : kCases) {
    char buffer[16];
    std::memset(buffer, 'X', sizeof buffer);
    uint32_t length = HostProfileQueryString(&profile, "Prod One", "FilePath", buffer, c.size);
    // With size 0 there is no room even for the zero, so the first byte must keep its fill.
    if (c.value == nullptr) {
      EXPECT_EQ(0u, length);
      EXPECT_EQ('X', buffer[0]);
      continue;
    }
    EXPECT_EQ(std::strlen(c.value), length) << c.size;
    EXPECT_STREQ(c.value, buffer) << c.size;
    for (size_t i = c.size; i < sizeof buffer; ++i) EXPECT_EQ('X', buffer[i]) << c.size;
  }
}

TEST(Profile, ApplicationNamesInFileOrder) {
  const Profile profile = Parsed(kText, sizeof kText - 1);
  // "Prod One\0second app\0Last\0" is 25 bytes; the list ends with one more
  // zero byte, and only whole names are stored.
  static const struct {
    // A name is stored only if the list's final zero still fits behind it. At 25 the bytes of Last
    // would fit but not that zero, so the list stays at 20 bytes. The later [PROD ONE] adds no
    // second name.
    size_t size;
    // Built with an explicit length, since the names are separated by zero bytes at which a plain
    // C string would end.
    std::string names;
  } kCases[] = {
      {0, std::string()},
      {1, std::string()},
      {9, std::string()},
      {10, std::string("Prod One\0", 9)},
      {20, std::string("Prod One\0", 9)},
      {21, std::string("Prod One\0second app\0", 20)},
      {25, std::string("Prod One\0second app\0", 20)},
      {26, std::string("Prod One\0second app\0Last\0", 25)},
      {100, std::string("Prod One\0second app\0Last\0", 25)},
  };
  for (const auto& c : kCases) {
    char buffer[128];
    std::memset(buffer, 'X', sizeof buffer);
    uint32_t length = HostProfileQueryString(&profile, nullptr, nullptr, buffer, c.size);
    EXPECT_EQ(c.names.size(), length) << c.size;
    EXPECT_EQ(c.names, std::string(buffer, length)) << c.size;
    if (c.size > 0) {
      EXPECT_EQ('\0', buffer[length]) << c.size;
    }
    for (size_t i = c.size; i < sizeof buffer; ++i) ASSERT_EQ('X', buffer[i]) << c.size;
  }
}

TEST(Profile, TextsWithoutApplications) {
  // None of these texts opens an application: a key stands before the first header, a header lacks
  // its bracket, or it sits in a comment line. The list is then just its final zero.
  static const char* const kTexts[] = {"", "\n\r\n", "key=value\n", "[broken\nk=v\n", "; [A]\n"};
  for (const char* text : kTexts) {
    const Profile profile = Parsed(text, std::strlen(text));
    char buffer[8];
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(0u, HostProfileQueryString(&profile, nullptr, nullptr, buffer, sizeof buffer));
    EXPECT_EQ('\0', buffer[0]);
    EXPECT_EQ(0u, HostProfileQueryString(&profile, "A", "k", buffer, sizeof buffer)) << text;
  }
}

class ProfileFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostedScratch().MakeDir("c/TAVIX/SYSTEM");
    std::string text = "[Prod]\nFilePath=C:\\PROD\n";
    // Enough applications to take several reads.
    for (int i = 0; i < 500; ++i) text += "[App" + std::to_string(i) + "]\nKey=Value\n";
    // The text comes to 9414 bytes, and its last section, App499, can be found only if the reads
    // were joined up to the end.
    HostedScratch().WriteFile("c/TAVIX/SYSTEM/RUDIR.INI", text);
  }
};

TEST_F(ProfileFileTest, OpenReadsTheFileWhileTheServiceRuns) {
  // A non-null start value shows that the failed open itself sets the pointer to null.
  Profile* profile = reinterpret_cast<Profile*>(1);
  EXPECT_EQ(kHostInvalidFunction, HostProfileOpen("C:\\TAVIX\\SYSTEM\\RUDIR.INI", &profile));
  EXPECT_EQ(nullptr, profile);

  ASSERT_EQ(kHostOk, HostProfileServiceStart());
  ASSERT_EQ(kHostOk, HostProfileServiceStart());
  HostProfileServiceEnd();  // starts nest
  ASSERT_EQ(kHostOk, HostProfileOpen("c:\\tavix\\system\\rudir.ini", &profile));
  char buffer[10000];
  EXPECT_EQ(7u, HostProfileQueryString(profile, "prod", "filepath", buffer, sizeof buffer));
  EXPECT_STREQ("C:\\PROD", buffer);
  EXPECT_EQ(5u, HostProfileQueryString(profile, "APP499", "key", buffer, sizeof buffer));
  uint32_t length = HostProfileQueryString(profile, nullptr, nullptr, buffer, sizeof buffer);
  int names = 0;
  // Each name brings one zero byte and length excludes the list's final one, so the count is Prod
  // plus the 500 App names.
  for (uint32_t i = 0; i < length; ++i) names += buffer[i] == '\0';
  EXPECT_EQ(501, names);
  EXPECT_STREQ("Prod", buffer);
  HostProfileClose(profile);
  HostProfileServiceEnd();

  EXPECT_EQ(kHostInvalidFunction, HostProfileOpen("C:\\TAVIX\\SYSTEM\\RUDIR.INI", &profile));
}

TEST_F(ProfileFileTest, OpenFailures) {
  ASSERT_EQ(kHostOk, HostProfileServiceStart());
  static const struct {
    const char* path;
    uint32_t code;
  } kCases[] = {
      {"C:\\TAVIX\\SYSTEM\\NONE.INI", kHostFileNotFound},
      {"C:\\TAVIX\\SYSTEM", kHostAccessDenied},
      {"Q:\\TAVIX\\SYSTEM\\RUDIR.INI", kHostInvalidDrive},
  };
  for (const auto& c : kCases) {
    Profile* profile = reinterpret_cast<Profile*>(1);
    EXPECT_EQ(c.code, HostProfileOpen(c.path, &profile)) << c.path;
    EXPECT_EQ(nullptr, profile) << c.path;
  }
  {
    // A read that fails after the first chunk.
    FaultHost failing;
    // The second read fails after the first has brought data; the open must give up what it has
    // and stop there, hence exactly two read calls.
    failing.FailRead(2, kHostReadFault);
    ScopedHost use(&failing);
    Profile* profile = nullptr;
    EXPECT_EQ(kHostReadFault, HostProfileOpen("C:\\TAVIX\\SYSTEM\\RUDIR.INI", &profile));
    EXPECT_EQ(nullptr, profile);
    EXPECT_EQ(2, failing.readCalls());
  }
  HostProfileServiceEnd();
}

}  // namespace
