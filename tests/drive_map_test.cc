/*
 * Pins how a drive map string becomes a DriveMap and how that map translates paths between
 * drive-letter form and host form, in both directions. Each test parses a map, then runs a table
 * of paths through one translation. Two numberings meet here: roots and currentDirs are indexed
 * from zero, so C is 2, while drive numbers count from one, so C is 3, and zero means no drive.
 */
#include "host/drive_map.h"

#include <gtest/gtest.h>

#include "host/host.h"

namespace {

TEST(DriveMapTest, ParsesTheDriveMap) {
  DriveMap map;
  ParseDriveMap(nullptr, &map);
  EXPECT_EQ(map.roots[2], "/");
  ParseDriveMap("", &map);
  EXPECT_EQ(map.roots[2], "/");

  std::string rejected;
  // The parser takes letters in either case and collapses the doubled slash of D's root. Refused
  // are a drive that is no letter, a root that is not absolute, an entry without an equals sign
  // and one without a root.
  ParseDriveMap("C=/srv/tavix/c/;d=/mnt//data;1=/x;E=relative;F;;G=;C=/srv/tavix/c2", &map,
                &rejected);
  // Refused entries come back in their order, joined by semicolons; the empty entry between F and
  // G= is skipped without being reported.
  EXPECT_EQ(rejected, "1=/x;E=relative;F;G=");
  EXPECT_EQ(map.roots[2], "/srv/tavix/c2");  // a later entry replaces an earlier one
  EXPECT_EQ(map.roots[3], "/mnt/data");
  EXPECT_EQ(map.roots[4], "");
  EXPECT_EQ(map.roots[5], "");
  EXPECT_EQ(map.roots[6], "");
  EXPECT_EQ(map.currentDrive, 0u);
}

TEST(DriveMapTest, NormalizesHostPaths) {
  static const struct {
    const char* input;
    const char* want;
  } kCases[] = {
      {"/", "/"},      {"//a///b/", "/a/b"}, {"/a/./b/.", "/a/b"}, {"/a/b/../c", "/a/c"},
      {"/../..", "/"}, {"/a/../../b", "/b"},
  };
  // A ".." with nothing left to remove is dropped: in /a/../../b the first removes a, the second
  // does nothing, and /b remains.
  for (const auto& c : kCases) EXPECT_EQ(NormalizeHostPath(c.input), c.want) << c.input;
}

TEST(DriveMapTest, FindsTheDriveWithTheLongestRoot) {
  DriveMap map;
  ParseDriveMap("C=/;D=/srv/d;E=/srv/d/e;F=/srv/d", &map);
  static const struct {
    const char* hostPath;
    uint32_t drive;
    const char* relative;
  } kCases[] = {
      {"/", 3, ""},
      {"/usr/bin", 3, "usr/bin"},
      {"/srv/d", 4, ""},  // D and F tie; the earlier letter wins
      {"/srv/d/x", 4, "x"},
      {"/srv/dd/x", 3, "srv/dd/x"},  // a root matches only at a component boundary
      {"/srv/d/e/f/g", 5, "f/g"},
  };
  for (const auto& c : kCases) {
    uint32_t drive = 0;
    std::string relative;
    ASSERT_TRUE(FindDriveOfHostPath(map, c.hostPath, &drive, &relative)) << c.hostPath;
    EXPECT_EQ(drive, c.drive) << c.hostPath;
    EXPECT_EQ(relative, c.relative) << c.hostPath;
  }
  // Parsing again discards the earlier roots. Were C=/ still in the map, /srv would be found on C.
  ParseDriveMap("D=/srv/d", &map);
  uint32_t drive = 0;
  std::string relative;
  EXPECT_FALSE(FindDriveOfHostPath(map, "/srv", &drive, &relative));
  EXPECT_FALSE(FindDriveOfHostPath(map, "/srv/dx", &drive, &relative));
}

TEST(DriveMapTest, ResolvesTavixPathsLexically) {
  DriveMap map;
  ParseDriveMap("C=/c;D=/d", &map);
  // This is C in the one-based count, so its current directory is currentDirs[2], set next.
  map.currentDrive = 3;
  map.currentDirs[2] = "x/y";
  map.currentDirs[3] = "p";
  static const struct {
    const char* tavixPath;
    uint32_t drive;
    const char* relative;
  } kCases[] = {
      {"C:\\a\\b", 3, "a/b"},  // from the drive's root
      {"C:a", 3, "x/y/a"},     // from the drive's current directory
      {"d:q\\r", 4, "p/q/r"},  // another drive's current directory, lower-case letter
      {"D:", 4, "p"},
      {"D:\\", 4, ""},
      {"\\a", 3, "a"},             // from the current drive's root
      {"a\\b", 3, "x/y/a/b"},      // from the current directory
      {"a/b\\c", 3, "x/y/a/b/c"},  // both separators
      {"\\\\a\\\\b\\", 3, "a/b"},
      {".", 3, "x/y"},
      {"..\\..\\..\\..\\z", 3, "z"},  // ".." stops at the root
      {"C:\\..\\..", 3, ""},
      {"C:\\a\\.\\b\\..\\c", 3, "a/c"},
  };
  // From x/y, the path ..\..\..\..\z loses y, then x, then stays at the root twice, which leaves
  // z.
  for (const auto& c : kCases) {
    uint32_t drive = 0;
    std::string relative;
    ASSERT_EQ(ResolveTavixPath(map, c.tavixPath, &drive, &relative), kHostOk) << c.tavixPath;
    EXPECT_EQ(drive, c.drive) << c.tavixPath;
    EXPECT_EQ(relative, c.relative) << c.tavixPath;
  }

  uint32_t drive = 0;
  std::string relative;
  EXPECT_EQ(ResolveTavixPath(map, "E:\\a", &drive, &relative), kHostInvalidDrive);
  EXPECT_EQ(ResolveTavixPath(map, "e:", &drive, &relative), kHostInvalidDrive);
  // With no current drive, only paths that name their drive can resolve.
  map.currentDrive = 0;
  EXPECT_EQ(ResolveTavixPath(map, "a", &drive, &relative), kHostPathNotFound);
  EXPECT_EQ(ResolveTavixPath(map, "\\a", &drive, &relative), kHostPathNotFound);
  EXPECT_EQ(ResolveTavixPath(map, "C:\\a", &drive, &relative), kHostOk);
}

TEST(DriveMapTest, GivesTheTavixFormOfHostPaths) {
  DriveMap map;
  ParseDriveMap("C=/c;D=/", &map);
  static const struct {
    const char* hostPath;
    const char* want;  // nullptr: outside every drive
  } kCases[] = {
      {"/c/a/b", "C:\\a\\b"},
      {"/c", "C:\\"},
      {"/c/./a/../b/", "C:\\b"},
      {"/usr/bin", "D:\\usr\\bin"},
      {"/", "D:\\"},
      {"relative/path", nullptr},
      {"", nullptr},
  };
  for (const auto& c : kCases) {
    std::string tavix;
    bool found = TavixPathOfHostPath(map, c.hostPath, &tavix);
    EXPECT_EQ(found, c.want != nullptr) << c.hostPath;
    // EXPECT_EQ does not stop the row, so a path found unexpectedly would otherwise compare a
    // string with a null pointer.
    if (found && c.want != nullptr) {
      EXPECT_EQ(tavix, c.want) << c.hostPath;
    }
  }
  ParseDriveMap("C=/c", &map);
  std::string tavix;
  EXPECT_FALSE(TavixPathOfHostPath(map, "/elsewhere", &tavix));
  // The slash between the parts is added only where needed: none after a root that ends in one,
  // none before an empty relative part.
  EXPECT_EQ(JoinHostPath("/", "a/b"), "/a/b");
  EXPECT_EQ(JoinHostPath("/c", ""), "/c");
  EXPECT_EQ(JoinHostPath("/usr/bin/", "ls"), "/usr/bin/ls");  // a PATH entry's own slash
  EXPECT_EQ(JoinHostPath("/usr/bin", "ls"), "/usr/bin/ls");
  EXPECT_EQ(TavixPathOf(4, "a/b"), "D:\\a\\b");
}

}  // namespace
