#include "host/dir_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_wrapper.h"
#include "tests/support/fault_host.h"

namespace {

// Counts the directory listings the cache asks for, and can refuse them.
class ListingHost : public HostWrapper {
 public:
  uint32_t ListDirectory(const std::string& hostDirectory,
                         std::vector<HostDirectoryEntry>* entries) override {
    ++listings;
    if (refuse) return kHostAccessDenied;
    return HostWrapper::ListDirectory(hostDirectory, entries);
  }
  int listings = 0;
  bool refuse = false;
};

class DirCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    ForgetDirectories();
    char pattern[] = "/tmp/dircacheXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (const char* name : {"Alpha", "ALPHA", "beta", "Gamma.TXT"}) Touch(name);
  }
  void TearDown() override {
    ForgetDirectories();
    std::filesystem::remove_all(dir_);
  }
  void Touch(const std::string& name) { std::ofstream(dir_ + "/" + name).put('x'); }
  struct stat Status() {
    struct stat status = {};
    EXPECT_EQ(stat(dir_.c_str(), &status), 0);
    return status;
  }

  // A name looked up in the kept listing: whether it is there, and the
  // name given back.
  struct KeptCase {
    const char* name;
    bool present;
    const char* want;
  };
  template <size_t N>
  void ExpectKept(const KeptCase (&cases)[N]) {
    for (const KeptCase& c : cases) {
      std::string name = c.name;
      bool present = !c.present;
      EXPECT_TRUE(MatchInKeptListing(dir_, &name, &present)) << c.name;
      EXPECT_EQ(present, c.present) << c.name;
      EXPECT_EQ(name, c.want) << c.name;
    }
  }

  std::string dir_;
  ListingHost host_;
  ScopedHost use_{&host_};
};

TEST_F(DirCacheTest, FindsTheFirstNameEqualIgnoringCase) {
  static const struct {
    const char* name;
    bool found;
    const char* want;  // the name given back
  } kCases[] = {
      {"alpha", true, "ALPHA"},  // the first in byte order of Alpha and ALPHA
      {"Alpha", true, "ALPHA"},  // even when one is exactly the name
      {"BETA", true, "beta"},      {"gamma.txt", true, "Gamma.TXT"},
      {"delta", false, "delta"},    // none: the name unchanged
      {"alph", false, "alph"},      // a prefix is no match
      {"alphaa", false, "alphaa"},  // nor a longer name
  };
  for (const auto& c : kCases) {
    std::string name = c.name;
    EXPECT_EQ(FindEntryIgnoringCase(dir_, Status(), &name), c.found) << c.name;
    EXPECT_EQ(name, c.want) << c.name;
  }
  // One listing, kept while the directory stays as it was.
  EXPECT_EQ(host_.listings, 1);
}

TEST_F(DirCacheTest, AKeptListingPrefersTheExactName) {
  std::string name = "beta";
  bool present = true;
  // Nothing is kept before the directory is read.
  EXPECT_FALSE(MatchInKeptListing(dir_, &name, &present));
  EXPECT_EQ(host_.listings, 0);
  ASSERT_TRUE(FindEntryIgnoringCase(dir_, Status(), &name));

  static const KeptCase kCases[] = {
      {"Alpha", true, "Alpha"},  // exactly there
      {"alpha", true, "ALPHA"},  // else the first equal ignoring case
      {"GAMMA.txt", true, "Gamma.TXT"},
      {"new.txt", false, "new.txt"},
  };
  ExpectKept(kCases);
  EXPECT_EQ(host_.listings, 1);
}

TEST_F(DirCacheTest, FollowsTheLayersOwnChangesAndRereadsOthers) {
  std::string name = "beta";
  ASSERT_TRUE(FindEntryIgnoringCase(dir_, Status(), &name));

  // A change the layer makes is applied to the kept names.
  Touch("Delta");
  NoteDirectoryChange(dir_, "", "Delta");
  std::filesystem::remove(dir_ + "/beta");
  NoteDirectoryChange(dir_, "beta", "");
  static const KeptCase kCases[] = {
      {"delta", true, "Delta"},
      {"beta", false, "beta"},
      {"alpha", true, "ALPHA"},
  };
  ExpectKept(kCases);
  EXPECT_EQ(host_.listings, 1);

  // A change made behind the layer's back changes the stamp: the kept names
  // are dropped and the directory is read again.
  Touch("epsilon");
  struct timespec later[2] = {{0, UTIME_OMIT}, {Status().st_mtim.tv_sec + 5, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir_.c_str(), later, 0), 0);
  name = "EPSILON";
  bool present = false;
  EXPECT_FALSE(MatchInKeptListing(dir_, &name, &present));
  EXPECT_TRUE(FindEntryIgnoringCase(dir_, Status(), &name));
  EXPECT_EQ(name, "epsilon");
  EXPECT_EQ(host_.listings, 2);
}

TEST_F(DirCacheTest, AListingThatFailsFindsNothingAndIsNotKept) {
  host_.refuse = true;
  std::string name = "alpha";
  EXPECT_FALSE(FindEntryIgnoringCase(dir_, Status(), &name));
  EXPECT_EQ(name, "alpha");
  bool present = false;
  EXPECT_FALSE(MatchInKeptListing(dir_, &name, &present));
  host_.refuse = false;
  EXPECT_TRUE(FindEntryIgnoringCase(dir_, Status(), &name));
  EXPECT_EQ(name, "ALPHA");
  EXPECT_EQ(host_.listings, 2);
}

TEST_F(DirCacheTest, RemembersDirectoriesUntilToldToForget) {
  EXPECT_FALSE(IsKnownDirectory(dir_));
  RememberDirectory(dir_);
  EXPECT_TRUE(IsKnownDirectory(dir_));
  EXPECT_FALSE(IsKnownDirectory(dir_ + "/Alpha"));
  std::string name = "alpha";
  ASSERT_TRUE(FindEntryIgnoringCase(dir_, Status(), &name));
  ForgetDirectories();
  EXPECT_FALSE(IsKnownDirectory(dir_));
  bool present = false;
  EXPECT_FALSE(MatchInKeptListing(dir_, &name, &present));
}

}  // namespace
