// The platform layer against a real scratch tree mapped as drives C and D.
#include "host/host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/cp437.h"
#include "tests/support/e2e.h"
#include "tests/support/fault_host.h"

namespace {

// Restores an environment variable at the end of the scope.
class ScopedEnv {
 public:
  // A null value unsets the variable for the scope instead of setting it. The old value is copied
  // into old_ before the environment changes, because the pointer from getenv may stop being valid
  // once setenv or unsetenv has run.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // had_ keeps a variable that was unset apart from one that was set to an empty string;
    // restoring by old_ alone would turn the first into the second.
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  bool had_;
  std::string old_;
};

// Resolves symbolic links and dots. The result is empty when the path does not resolve.
std::string RealPath(const std::string& path) {
  // With a null second argument realpath allocates the result itself, hence the free below, which
  // accepts null after a failure too.
  char* real = realpath(path.c_str(), nullptr);
  std::string result = real != nullptr ? real : "";
  free(real);
  return result;
}

// Asks the kernel rather than the host layer, so a test can tell whether the process itself moved
// or only the layer's idea of a drive's directory did.
std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. A file that
// cannot be examined gives 0, which differs from each nonzero mode a test expects.
mode_t ModeOf(const std::string& hostPath) {
  struct stat st;
  return stat(hostPath.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Drives C (scratch/c, current directory C:\work) and D (scratch/d).
class HostTest : public ::testing::Test {
 protected:
  // HostInit comes last because the layer takes its starting drive and directory from the process,
  // so the drive mapping and the current directory must be in place before it runs.
  void SetUp() override {
    // The old directory is held as a descriptor, so TearDown can return to it without knowing or
    // resolving its path.
    savedCwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    tree_.MakeDir("c/work");
    tree_.MakeDir("d");
    // The root is resolved because getcwd reports a path free of symbolic links; with a scratch
    // directory reached through a link, comparing CurrentDirectory() with C("work") would fail.
    root_ = RealPath(tree_.root());
    // The value is copied now, since the setenv below may invalidate what getenv returned.
    // hadDrivesEnv_ records separately whether the variable existed at all.
    drivesEnv_ = getenv("TAVIX_DRIVES") != nullptr ? getenv("TAVIX_DRIVES") : "";
    hadDrivesEnv_ = getenv("TAVIX_DRIVES") != nullptr;
    // Gives C=<root>/c;D=<root>/d. Below adds no slash for an empty relative path, so the drive
    // roots end without one.
    setenv("TAVIX_DRIVES", ("C=" + C("") + ";D=" + D("")).c_str(), 1);
    ASSERT_EQ(chdir(C("work").c_str()), 0);
    Init("host_test");
  }
  // Runs before tree_ is destroyed, so the process has left the scratch tree by the time its
  // directories are removed.
  void TearDown() override {
    ASSERT_EQ(fchdir(savedCwd_), 0);
    close(savedCwd_);
    if (hadDrivesEnv_) {
      setenv("TAVIX_DRIVES", drivesEnv_.c_str(), 1);
    } else {
      unsetenv("TAVIX_DRIVES");
    }
  }

  // Also called in the middle of a test to start the layer afresh after the directory, the
  // environment or the program name changed.
  void Init(const std::string& argv0, bool commandNameGiven = false) {
    std::string word = argv0;
    // HostInit takes argv as main does, as writable strings with a closing null pointer, so the
    // name goes through a local copy.
    char* argv[] = {word.data(), nullptr};
    HostInit(1, argv, commandNameGiven);
  }
  std::string C(const std::string& relative) const { return Below("c", relative); }
  std::string D(const std::string& relative) const { return Below("d", relative); }
  // An empty relative path gives the drive's root without a trailing slash: Below("c", "") is
  // <root>/c and Below("c", "work/f") is <root>/c/work/f.
  std::string Below(const std::string& drive, const std::string& relative) const {
    return relative.empty() ? root_ + "/" + drive : root_ + "/" + drive + "/" + relative;
  }
  // Writes a file below the scratch root, making its directories.
  void Write(const std::string& hostPath, const std::string& content) {
    // The tree takes paths relative to its root, so the root and the slash after it are cut off.
    // hostPath must therefore be one made by C() or D().
    tree_.WriteFile(hostPath.substr(root_.size() + 1), content);
  }
  // Goes through a byte vector and builds the string from its two ends, so zero bytes in the
  // content do not cut it short.
  std::string Read(const std::string& hostPath) {
    std::vector<uint8_t> bytes = ReadBytes(hostPath);
    return std::string(bytes.begin(), bytes.end());
  }
  // A failed open is recorded without ending the test, and the caller then goes on with whatever
  // HostOpen left in the handle.
  HostHandle OpenOrFail(const char* path, HostOpenAction action, HostAccess access) {
    HostHandle handle = kNoHandle;
    EXPECT_EQ(HostOpen(path, action, access, &handle), kHostOk) << path;
    return handle;
  }
  // Drive 0 stands for the current drive; other numbers count from A as 1. The result has no drive
  // letter and no leading backslash, so a drive's root is the empty string.
  std::string CurrentDir(uint32_t drive) {
    char buffer[256];
    EXPECT_EQ(HostQueryCurrentDir(drive, buffer, sizeof buffer), kHostOk);
    return buffer;
  }

  ScratchTree tree_;
  // The resolved path of the scratch tree, without a trailing slash; Write relies on that when it
  // skips one character more than its length.
  std::string root_;

 private:
  int savedCwd_ = -1;
  std::string drivesEnv_;
  // Tells an unset TAVIX_DRIVES from an empty one when TearDown restores it.
  bool hadDrivesEnv_ = false;
};

// --- drives, directories, translation ---

TEST_F(HostTest, StartsOnTheDriveOfTheRealCurrentDirectory) {
  uint32_t drive = 0;
  ASSERT_EQ(HostQueryCurrentDisk(&drive), kHostOk);
  // Drives are numbered from A as 1, so C is 3 and D is 4.
  EXPECT_EQ(drive, 3u);
  EXPECT_EQ(CurrentDir(0), "work");
  EXPECT_EQ(CurrentDir(3), "work");
  EXPECT_EQ(CurrentDir(4), "");  // other drives start at their root

  // "work" needs five bytes with its terminator, so four are one too few. The call must leave an
  // empty string rather than a cut name.
  char small[4];
  EXPECT_EQ(HostQueryCurrentDir(0, small, sizeof small), kHostBufferOverflow);
  EXPECT_STREQ(small, "");
  char buffer[16];
  // Drive 5 is E, which the fixture does not map.
  EXPECT_EQ(HostQueryCurrentDir(5, buffer, sizeof buffer), kHostInvalidDrive);
}

TEST_F(HostTest, OutsideEveryDriveTheCurrentQueriesFail) {
  // The scratch root is the parent of both mapped directories and so lies inside neither. The
  // second Init makes the layer look at the new directory.
  ASSERT_EQ(chdir(root_.c_str()), 0);
  Init("host_test");
  uint32_t drive = 0;
  EXPECT_EQ(HostQueryCurrentDisk(&drive), kHostPathNotFound);
  char buffer[16];
  EXPECT_EQ(HostQueryCurrentDir(0, buffer, sizeof buffer), kHostPathNotFound);
  std::string hostPath;
  // A relative path has no drive to start from here, while one with a drive letter, as in the next
  // check, can still be translated.
  EXPECT_EQ(HostTranslatePath("relative", &hostPath), kHostPathNotFound);
  EXPECT_EQ(HostTranslatePath("D:\\x", &hostPath), kHostOk);
}

TEST_F(HostTest, ChangingDriveAndDirectoryMovesTheProcess) {
  tree_.MakeDir("d/Sub/Deeper");
  ASSERT_EQ(HostSetCurrentDir("D:\\sub"), kHostOk);  // another drive: the process stays
  EXPECT_EQ(CurrentDirectory(), C("work"));
  EXPECT_EQ(CurrentDir(4), "Sub");  // the name as on disk

  // Selecting D moves the process into the directory that the earlier HostSetCurrentDir only
  // remembered for that drive.
  ASSERT_EQ(HostSetDefaultDisk(4), kHostOk);
  EXPECT_EQ(CurrentDirectory(), D("Sub"));
  // A path without a drive letter works from the new current drive: DEEPER is looked up in D:\Sub
  // and found as Deeper.
  ASSERT_EQ(HostSetCurrentDir("DEEPER"), kHostOk);
  EXPECT_EQ(CurrentDirectory(), D("Sub/Deeper"));
  EXPECT_EQ(CurrentDir(0), "Sub\\Deeper");
  uint32_t drive = 0;
  ASSERT_EQ(HostQueryCurrentDisk(&drive), kHostOk);
  EXPECT_EQ(drive, 4u);

  ASSERT_EQ(HostSetDefaultDisk(3), kHostOk);  // back to C's own directory
  EXPECT_EQ(CurrentDirectory(), C("work"));
  ASSERT_EQ(HostSetCurrentDir("\\"), kHostOk);
  EXPECT_EQ(CurrentDirectory(), C(""));
  EXPECT_EQ(CurrentDir(0), "");

  // A plain file cannot become the current directory, and it gives the same code as a missing one.
  Write(C("file"), "x");
  EXPECT_EQ(HostSetCurrentDir("C:\\file"), kHostPathNotFound);
  EXPECT_EQ(HostSetCurrentDir("C:\\missing"), kHostPathNotFound);
  EXPECT_EQ(HostSetCurrentDir("Q:\\"), kHostInvalidDrive);
  // Drive 17 is Q, a valid letter that is not mapped; 0 and 27 lie just outside the range 1 to 26.
  // Here 0 does not mean the current drive as it does in HostQueryCurrentDir.
  EXPECT_EQ(HostSetDefaultDisk(17), kHostInvalidDrive);
  EXPECT_EQ(HostSetDefaultDisk(0), kHostInvalidDrive);
  EXPECT_EQ(HostSetDefaultDisk(27), kHostInvalidDrive);
  // None of the refused changes above may have moved the process.
  EXPECT_EQ(CurrentDirectory(), C(""));
}

TEST_F(HostTest, TranslatesEveryFormOfPath) {
  tree_.MakeDir("d/data");
  // Gives D a directory of its own while C stays current in \work. The cases can then tell a path
  // relative to D (D:a gives d/data/a) from one relative to the current drive (a\b gives
  // c/work/a/b).
  ASSERT_EQ(HostSetCurrentDir("D:\\data"), kHostOk);
  static const struct {
    const char* tavixPath;
    const char* want;  // below the scratch root
  } kCases[] = {
      {"C:\\a\\b", "c/a/b"},    {"C:a", "c/work/a"},      {"D:a", "d/data/a"},
      {"\\a", "c/a"},           {"a\\b", "c/work/a/b"},   {"a/b\\c", "c/work/a/b/c"},
      {"..\\..\\..\\x", "c/x"}, {"D:\\..\\..\\y", "d/y"}, {"C:\\", "c"},
      {"d:", "d/data"},         {".", "c/work"},
  };
  // Extra parent steps stop at the drive's root: from C:\work, ..\..\..\x gives c/x and does not
  // climb into the scratch root. Translating does not need the target to exist, as none of the
  // files named here do.
  for (const auto& c : kCases) {
    std::string hostPath;
    ASSERT_EQ(HostTranslatePath(c.tavixPath, &hostPath), kHostOk) << c.tavixPath;
    EXPECT_EQ(hostPath, root_ + "/" + c.want) << c.tavixPath;
  }
  std::string hostPath;
  EXPECT_EQ(HostTranslatePath("E:\\a", &hostPath), kHostInvalidDrive);

  std::string tavix;
  // The reverse direction. It fails for the scratch root, since that directory lies above both
  // drives and has no name on either.
  ASSERT_TRUE(HostPathToTavix(D("data/f.txt"), &tavix));
  EXPECT_EQ(tavix, "D:\\data\\f.txt");
  EXPECT_FALSE(HostPathToTavix(root_, &tavix));
}

TEST_F(HostTest, MatchesNamesWithoutRegardToCase) {
  Write(C("Mixed/File.TXT"), "m");
  // Three names that differ only in case can lie side by side only on a case-sensitive file
  // system. In byte order ABC comes before Abc and abc, as capitals have the lower values, so aBC,
  // which matches none exactly, resolves to ABC.
  Write(C("dup/abc"), "lower");
  Write(C("dup/Abc"), "title");
  Write(C("dup/ABC"), "upper");
  static const struct {
    const char* tavixPath;
    const char* want;
  } kCases[] = {
      {"C:\\MIXED\\file.txt", "c/Mixed/File.TXT"},
      {"C:\\dup\\abc", "c/dup/abc"},  // the exact name first
      {"C:\\dup\\Abc", "c/dup/Abc"},
      {"C:\\dup\\aBC", "c/dup/ABC"},              // else the first in byte order
      {"C:\\mixed\\NewName", "c/Mixed/NewName"},  // a new name keeps its case
      {"C:\\mixed\\NoDir\\File.TXT", "c/Mixed/NoDir/File.TXT"},
  };
  // Case is corrected as far as names exist on disk: in C:\mixed\NoDir\File.TXT only the first
  // directory is found, and the rest stays as typed.
  for (const auto& c : kCases) {
    std::string hostPath;
    ASSERT_EQ(HostTranslatePath(c.tavixPath, &hostPath), kHostOk) << c.tavixPath;
    EXPECT_EQ(hostPath, root_ + "/" + c.want) << c.tavixPath;
  }
  // Opening must use the same matching as translating; the one byte read shows that the right file
  // was reached.
  HostHandle handle =
      OpenOrFail("c:\\MIXED\\FILE.txt", HostOpenAction::kOpenExisting, HostAccess::kReadOnly);
  char byte = 0;
  uint32_t done = 0;
  EXPECT_EQ(HostRead(handle, &byte, 1, &done), kHostOk);
  EXPECT_EQ(byte, 'm');
  HostClose(handle);
}

// Names are found again after the directory changed, whether the layer
// changed it or another program did: a kept listing never hides a change.
TEST_F(HostTest, LookupsFollowEveryChangeToADirectory) {
  tree_.MakeDir("c/work/list");
  // Returns the translation with the path of C:\work cut off, so each check shows only the
  // spelling the layer found. A name that comes back in its typed case was not found on disk.
  auto translated = [this](const char* tavixPath) {
    std::string hostPath;
    EXPECT_EQ(HostTranslatePath(tavixPath, &hostPath), kHostOk) << tavixPath;
    return hostPath.substr(C("work/").size());
  };
  EXPECT_EQ(translated("list\\NEW.TXT"), "list/NEW.TXT");  // the directory is read here
  // The file is created as new.txt through a differently spelled directory. The next look-up must
  // find it although the listing read just before did not hold it.
  HostClose(OpenOrFail("LIST\\new.txt", HostOpenAction::kCreateOrReplace, HostAccess::kReadWrite));
  EXPECT_EQ(translated("list\\NEW.TXT"), "list/new.txt");
  // Write works on the real directory without going through the layer, so the layer can learn of
  // this name only by noticing that the directory changed.
  Write(C("work/list/Other"), "made by another program");
  EXPECT_EQ(translated("list\\OTHER"), "list/Other");
  // A rename takes one name away and adds another; afterwards the old name must come back as typed
  // and the new one must be matched.
  ASSERT_EQ(rename(C("work/list/Other").c_str(), C("work/list/Moved").c_str()), 0);
  EXPECT_EQ(translated("list\\OTHER"), "list/OTHER");
  EXPECT_EQ(translated("list\\moved"), "list/Moved");
  ASSERT_EQ(HostDelete("list\\NEW.TXT"), kHostOk);
  EXPECT_EQ(translated("list\\NEW.TXT"), "list/NEW.TXT");

  HostHandle handle = kNoHandle;
  // From here on each way the layer itself adds or removes a name is followed by a look-up in
  // another case: staging, copying, discarding, appending and making a directory.
  ASSERT_EQ(HostCreateStaged("list\\Staged", &handle), kHostOk);
  ASSERT_EQ(HostCommitStaged(handle), kHostOk);
  EXPECT_EQ(translated("list\\STAGED"), "list/Staged");
  // The copy replaces nothing, so its name is on disk before any commit, and the look-up that
  // follows finds it while the handle is still open.
  ASSERT_EQ(HostCreateCopy("list\\Copy", &handle), kHostOk);
  EXPECT_EQ(translated("list\\COPY"), "list/Copy");
  HostDiscardStaged(handle);
  EXPECT_EQ(translated("list\\COPY"), "list/COPY");
  ASSERT_EQ(HostAppendDurable("list\\Log", "line\n", 5), kHostOk);
  EXPECT_EQ(translated("list\\LOG"), "list/Log");
  ASSERT_EQ(HostCreateDir("list\\Sub"), kHostOk);
  // A changed directory in the middle of a path counts as well: SUB is matched to Sub although x
  // does not exist.
  EXPECT_EQ(translated("LIST\\SUB\\x"), "list/Sub/x");
  // A command the layer runs may change any directory.
  Write(C("work/redo.cmd"), "rmdir list/Sub && mkdir list/SUB\n");
  // The command replaces Sub by SUB while the layer waits, so a listing kept from before the run
  // would still give the old spelling.
  EXPECT_EQ(HostRunCommand("redo.cmd"), 0);
  EXPECT_EQ(translated("list\\Sub\\x"), "list/SUB/x");
  // The directory now exists as SUB, and another case of the same name counts as the same
  // directory.
  EXPECT_EQ(HostCreateDir("list\\Sub"), kHostFileExists);
}

// A copy that replaces nothing is made under its own name; one that replaces
// a file is staged beside it like any other.
TEST_F(HostTest, ACopyOfANewFileIsMadeInPlace) {
  HostHandle handle = kNoHandle;
  uint32_t done = 0;
  ASSERT_EQ(HostCreateCopy("Fresh.txt", &handle), kHostOk);
  ASSERT_EQ(HostWrite(handle, "partial", 7, &done), kHostOk);
  // The handle is still open here; the listing shows the final name and no staged file beside it.
  EXPECT_EQ(tree_.ListFiles(), std::vector<std::string>{"c/work/Fresh.txt"});
  HostDiscardStaged(handle);
  EXPECT_TRUE(tree_.ListFiles().empty());

  ASSERT_EQ(HostCreateCopy("Fresh.txt", &handle), kHostOk);
  // Only the file goes. The handle is still the caller's, which is why HostDiscardStaged is called
  // on it afterwards.
  HostRemoveStagedFiles();  // an abnormal end takes it away too
  EXPECT_TRUE(tree_.ListFiles().empty());
  HostDiscardStaged(handle);

  ASSERT_EQ(HostCreateCopy("Fresh.txt", &handle), kHostOk);
  ASSERT_EQ(HostWrite(handle, "first", 5, &done), kHostOk);
  ASSERT_EQ(HostCommitStaged(handle), kHostOk);
  EXPECT_EQ(Read(C("work/Fresh.txt")), "first");

  // Now the file exists, found through another case, so this copy must not touch it until the
  // commit.
  ASSERT_EQ(HostCreateCopy("FRESH.TXT", &handle), kHostOk);
  ASSERT_EQ(HostWrite(handle, "second", 6, &done), kHostOk);
  // The old file and the staged one. If the copy had been written in place there would be one, and
  // "first" would already be lost.
  EXPECT_EQ(tree_.ListFiles().size(), 2u);
  EXPECT_EQ(Read(C("work/Fresh.txt")), "first");
  ASSERT_EQ(HostCommitStaged(handle), kHostOk);
  // The commit keeps the spelling on disk, Fresh.txt, rather than the FRESH.TXT given to
  // HostCreateCopy.
  EXPECT_EQ(tree_.ListFiles(), std::vector<std::string>{"c/work/Fresh.txt"});
  EXPECT_EQ(Read(C("work/Fresh.txt")), "second");

  tree_.MakeDir("c/work/dir");
  // A directory cannot be replaced by a copy, and a copy does not make missing directories.
  EXPECT_EQ(HostCreateCopy("dir", &handle), kHostAccessDenied);
  EXPECT_EQ(HostCreateCopy("nodir\\file", &handle), kHostPathNotFound);
}

// --- files ---

TEST_F(HostTest, WritesReadsAndSeeks) {
  HostHandle handle =
      OpenOrFail("new.bin", HostOpenAction::kCreateOrReplace, HostAccess::kReadWrite);
  uint32_t done = 0;
  ASSERT_EQ(HostWrite(handle, "hello world", 11, &done), kHostOk);
  EXPECT_EQ(done, 11u);
  uint64_t position = 0;
  ASSERT_EQ(HostSeek(handle, 6, HostSeekFrom::kBegin, &position), kHostOk);
  EXPECT_EQ(position, 6u);
  char buffer[32] = {};
  // 32 bytes are asked for and 5 remain after position 6. A short read is a success, and the
  // caller learns of the end only from the count.
  ASSERT_EQ(HostRead(handle, buffer, sizeof buffer, &done), kHostOk);  // short at end of file
  EXPECT_EQ(done, 5u);
  EXPECT_STREQ(buffer, "world");
  // The read left the position at 11, so five back is 6 again.
  ASSERT_EQ(HostSeek(handle, -5, HostSeekFrom::kCurrent, &position), kHostOk);
  EXPECT_EQ(position, 6u);
  // Position 6 less 7 would lie before the start of the file.
  EXPECT_EQ(HostSeek(handle, -7, HostSeekFrom::kCurrent, nullptr), kHostInvalidParameter);
  // 64-bit distances
  const int64_t kFar = int64_t{5} << 30;
  // 5 << 30 is 5368709120, more than 32 bits can hold, so a position cut to 32 bits would come
  // back as 1 GiB. Seeking past the end is allowed.
  ASSERT_EQ(HostSeek(handle, kFar, HostSeekFrom::kBegin, &position), kHostOk);
  EXPECT_EQ(position, static_cast<uint64_t>(kFar));
  ASSERT_EQ(HostClose(handle), kHostOk);
  // The far seek alone does not lengthen the file, because nothing was written there.
  EXPECT_EQ(Read(C("work/new.bin")), "hello world");

  // Replacing truncates and keeps the mode.
  chmod(C("work/new.bin").c_str(), 0604);
  // The name in capitals reaches the existing new.bin, so its mode of 0604 must survive; a newly
  // made file would get its mode from the umask.
  handle = OpenOrFail("NEW.BIN", HostOpenAction::kCreateOrReplace, HostAccess::kReadWrite);
  ASSERT_EQ(HostWrite(handle, "hi", 2, &done), kHostOk);
  HostClose(handle);
  EXPECT_EQ(Read(C("work/new.bin")), "hi");
  EXPECT_EQ(ModeOf(C("work/new.bin")), 0604u);
}

TEST_F(HostTest, BufferedReadsStayCoherentWithSeeks) {
  // At 300000 bytes the file is longer than the longest single read below, 131072, and leaves room
  // for far jumps both ways.
  std::string content(300000, '\0');
  // i * 7 alone repeats every 256 bytes. The slowly growing i / 251 shifts the pattern, so data
  // taken from an offset wrong by 256 does not look right.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  Write(C("work/big"), content);
  HostHandle handle = OpenOrFail("big", HostOpenAction::kOpenExisting, HostAccess::kReadOnly);

  // Each step: seek (absolute when from >= 0, else relative by distance), then read count.
  static const struct {
    bool absolute;
    int64_t distance;
    uint32_t count;
  } kSteps[] = {
      {true, 0, 22},       {false, 0, 5},      {false, 100, 1},    {false, -50, 30},
      {false, 70000, 9},   {true, 10, 4},      {false, 65530, 20}, {false, 0, 40000},
      {false, -3, 3},      {true, 299990, 64}, {false, 0, 8},      {true, 131072, 131072},
      {false, -262144, 2},
  };
  // The position worked out by the test itself, against which the layer's answer is checked at
  // each step. The first steps go 0, 22, 27, then 127 after the jump of 100, 128 after one byte,
  // and 78 after the jump back of 50.
  uint64_t expected = 0;
  for (const auto& step : kSteps) {
    uint64_t position = 0;
    HostSeekFrom from = step.absolute ? HostSeekFrom::kBegin : HostSeekFrom::kCurrent;
    ASSERT_EQ(HostSeek(handle, step.distance, from, &position), kHostOk);
    // The sum is made in signed 64-bit arithmetic because a relative distance may be negative.
    expected = step.absolute
                   ? static_cast<uint64_t>(step.distance)
                   : static_cast<uint64_t>(static_cast<int64_t>(expected) + step.distance);
    ASSERT_EQ(position, expected);
    std::string got(step.count, '\0');
    uint32_t done = 0;
    ASSERT_EQ(HostRead(handle, got.data(), step.count, &done), kHostOk);
    // No step seeks beyond the end, so this cannot wrap below zero. At 299990 ten bytes are left
    // of the 64 asked for, and the step after that reads 0 bytes successfully.
    uint64_t left = content.size() - expected;
    ASSERT_EQ(done, std::min<uint64_t>(step.count, left));
    got.resize(done);
    ASSERT_EQ(got, content.substr(expected, done)) << "at " << expected;
    expected += done;
  }
  uint64_t position = 0;
  // Moving by 0 asks for the position. It must be where the caller has read to, not where any
  // reading ahead has left the descriptor.
  ASSERT_EQ(HostSeek(handle, 0, HostSeekFrom::kCurrent, &position), kHostOk);
  EXPECT_EQ(position, expected);
  HostClose(handle);
}

TEST_F(HostTest, OpenFailuresGiveHostCodes) {
  // The plain file serves twice: it exists, and in C:\plain\f it stands where a directory is
  // needed, which gives the path code rather than the file code.
  Write(C("plain"), "p");
  tree_.MakeDir("c/dir");
  static const struct {
    const char* path;
    HostOpenAction action;
    HostAccess access;
    uint32_t want;
  } kCases[] = {
      {"C:\\missing", HostOpenAction::kOpenExisting, HostAccess::kReadOnly, kHostFileNotFound},
      {"C:\\nodir\\f", HostOpenAction::kOpenExisting, HostAccess::kReadOnly, kHostPathNotFound},
      {"C:\\nodir\\f", HostOpenAction::kCreateOrReplace, HostAccess::kReadWrite, kHostPathNotFound},
      {"C:\\plain\\f", HostOpenAction::kOpenExisting, HostAccess::kReadOnly, kHostPathNotFound},
      {"C:\\dir", HostOpenAction::kOpenExisting, HostAccess::kReadOnly, kHostAccessDenied},
      {"C:\\dir", HostOpenAction::kCreateOrReplace, HostAccess::kReadWrite, kHostAccessDenied},
      {"C:\\", HostOpenAction::kOpenExisting, HostAccess::kReadOnly, kHostAccessDenied},
      {"E:\\f", HostOpenAction::kOpenExisting, HostAccess::kReadOnly, kHostInvalidDrive},
  };
  // A missing last name gives kHostFileNotFound, while a missing directory before it gives
  // kHostPathNotFound, also when the file was to be created. Directories and drive roots cannot be
  // opened as files.
  for (const auto& c : kCases) {
    // Starts with a value that is not kNoHandle, so the second check shows that a failing open
    // writes the handle instead of leaving it alone.
    HostHandle handle = 12345;
    EXPECT_EQ(HostOpen(c.path, c.action, c.access, &handle), c.want) << c.path;
    EXPECT_EQ(handle, kNoHandle) << c.path;
  }
}

TEST_F(HostTest, HandlesAreCloseOnExec) {
  HostHandle handle = OpenOrFail("f", HostOpenAction::kCreateOrReplace, HostAccess::kReadWrite);
  // The handle is passed to fcntl directly: it is the descriptor number itself. Without this flag
  // a program started by the layer would inherit open files.
  EXPECT_NE(fcntl(handle, F_GETFD) & FD_CLOEXEC, 0);
  HostClose(handle);
}

TEST_F(HostTest, NewFilesGetModesFromTheUmaskAndTheExtension) {
  // The umask is fixed so that the expected modes do not depend on who runs the tests. With 022,
  // 0666 becomes 0644 and 0777 becomes 0755.
  mode_t old = umask(022);
  static const struct {
    const char* name;
    mode_t want;
  } kCases[] = {
      {"data.txt", 0644}, {"prog.exe", 0755}, {"PROG2.COM", 0755}, {"run.Cmd", 0755}, {"exe", 0644},
  };
  // The extension counts in any case, as PROG2.COM and run.Cmd show; a file named just exe has no
  // extension and gets no execute bits.
  for (const auto& c : kCases) {
    HostHandle handle =
        OpenOrFail(c.name, HostOpenAction::kCreateOrReplace, HostAccess::kReadWrite);
    HostClose(handle);
    EXPECT_EQ(ModeOf(C("work/") + c.name), c.want) << c.name;
  }
  // The umask belongs to the whole process, so later tests would see a changed one.
  umask(old);
}

// --- attributes, stamps, read-only, sharing ---

bool FileSystemKeepsAttributes(const std::string& hostPath) {
  // Tries to store the extended attribute, because not every file system takes user attributes.
  // The probe leaves "0x0" on the file, so the file must exist and its attributes must be set
  // after the probe, not before.
  return setxattr(hostPath.c_str(), "user.DOSATTRIB", "0x0", 3, 0) == 0;
}

// Year since 1980 in the top seven bits, then four bits of month and five of day. 2021-06-15 gives
// 41 << 9 | 6 << 5 | 15 = 21199. Nothing is checked, so the tests can also pack dates that do not
// exist.
uint16_t PackDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Five bits of hour, six of minute and five of seconds in steps of two. 13:45:58 gives 13 << 11 |
// 45 << 5 | 29 = 28093; an odd second is rounded down.
uint16_t PackTime(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// A failing query is recorded but does not stop the test, and info is returned as it stands.
HostFileInfo InfoOf(HostHandle handle) {
  HostFileInfo info;
  EXPECT_EQ(HostQueryFileInfo(handle, &info), kHostOk);
  return info;
}

TEST_F(HostTest, AttributesAndStampsRoundTripThroughAFile) {
  HostHandle handle =
      OpenOrFail("stamped", HostOpenAction::kCreateOrReplace, HostAccess::kReadWrite);
  uint32_t done = 0;
  ASSERT_EQ(HostWrite(handle, "12345", 5, &done), kHostOk);
  // Decides what the checks below may expect: without user attributes on the file system the
  // stored bits read back as 0.
  bool keeps = FileSystemKeepsAttributes(C("work/stamped"));
  HostFileInfo info = InfoOf(handle);
  // A pair of zeros asks for no change of that stamp; the creation stamp is not compared below.
  info.creationDate = info.creationTime = 0;
  info.accessDate = PackDate(2020, 2, 29);
  info.accessTime = PackTime(0, 0, 0);
  info.writeDate = PackDate(2021, 6, 15);
  info.writeTime = PackTime(13, 45, 58);
  // Beside the usual low bits the value has high ones set, to show that all 32 bits are kept and
  // not just the DOS byte.
  info.attributes = kAttrArchive | kAttrHidden | 0x80000100;
  ASSERT_EQ(HostSetFileInfo(handle, info), kHostOk);

  HostFileInfo back = InfoOf(handle);
  EXPECT_EQ(back.writeDate, info.writeDate);
  EXPECT_EQ(back.writeTime, info.writeTime);
  EXPECT_EQ(back.accessDate, info.accessDate);
  EXPECT_EQ(back.accessTime, info.accessTime);
  EXPECT_EQ(back.fileSize, 5u);
  EXPECT_EQ(back.attributes, keeps ? info.attributes : 0u);
  HostClose(handle);

  // Clearing them again on a new file's handle clears them on disk.
  handle = OpenOrFail("cleared", HostOpenAction::kCreateOrReplace, HostAccess::kReadWrite);
  // Sets the attributes and then clears them through one handle, so the second call has to replace
  // what the first stored.
  ASSERT_EQ(HostSetFileInfo(handle, info), kHostOk);
  info.attributes = 0;
  ASSERT_EQ(HostSetFileInfo(handle, info), kHostOk);
  HostClose(handle);
  HostPathStatus status;
  // Asks by path after the close, so the answer comes from the disk and not from anything
  // remembered for the handle.
  ASSERT_EQ(HostQueryPathStatus("cleared", &status), kHostOk);
  EXPECT_EQ(status.attributes, 0u);
  // Puts the value back, because the checks that follow compare the first file, stamped, with
  // info.
  info.attributes = kAttrArchive | kAttrHidden | 0x80000100;

  // The query by path must agree with the query by handle above, through a name in another case.
  ASSERT_EQ(HostQueryPathStatus("C:\\WORK\\STAMPED", &status), kHostOk);
  EXPECT_FALSE(status.isDirectory);
  EXPECT_EQ(status.size, 5u);
  EXPECT_EQ(status.writeDate, info.writeDate);
  EXPECT_EQ(status.writeTime, info.writeTime);
  EXPECT_EQ(status.attributes, keeps ? info.attributes : 0u);
  if (keeps) {
    char text[32] = {};
    // getxattr adds no terminator; the zeroed buffer and the one byte held back supply it.
    ASSERT_GT(getxattr(C("work/stamped").c_str(), "user.DOSATTRIB", text, sizeof text - 1), 0);
    // The value is stored as hexadecimal text: 0x80000100 with the archive bit 0x20 and the hidden
    // bit 0x02.
    EXPECT_STREQ(text, "0x80000122");
  }
  ASSERT_EQ(HostQueryPathStatus("C:\\work", &status), kHostOk);
  EXPECT_TRUE(status.isDirectory);
  EXPECT_EQ(status.attributes & kAttrDirectory, kAttrDirectory);
  // As with opening, a missing last name and a missing directory give different codes.
  EXPECT_EQ(HostQueryPathStatus("C:\\work\\gone", &status), kHostFileNotFound);
  EXPECT_EQ(HostQueryPathStatus("C:\\gone\\gone", &status), kHostPathNotFound);
}

TEST_F(HostTest, ReadOnlyIsTheWriteBits) {
  // With 022 a new file has mode 0644, from which the modes below follow.
  mode_t old = umask(022);
  HostHandle handle = OpenOrFail("ro", HostOpenAction::kCreateOrReplace, HostAccess::kReadWrite);
  HostFileInfo info = InfoOf(handle);
  info.attributes = kAttrReadOnly | kAttrArchive;
  ASSERT_EQ(HostSetFileInfo(handle, info), kHostOk);
  // 0644 less all three write bits. Setting the attribute works although the file is still open
  // for writing.
  EXPECT_EQ(ModeOf(C("work/ro")), 0444u);
  EXPECT_EQ(InfoOf(handle).attributes & kAttrReadOnly, kAttrReadOnly);
  info.attributes = kAttrArchive;
  ASSERT_EQ(HostSetFileInfo(handle, info), kHostOk);
  EXPECT_EQ(ModeOf(C("work/ro")), 0644u);  // the write bits the umask allows
  EXPECT_EQ(InfoOf(handle).attributes & kAttrReadOnly, 0u);
  HostClose(handle);
  // Read-only read from the mode even without the stored value.
  chmod(C("work/ro").c_str(), 0555);
  HostPathStatus status;
  // 0555 has no write bit. The attribute last stored was archive alone, so read-only can only have
  // come from the mode.
  ASSERT_EQ(HostQueryPathStatus("ro", &status), kHostOk);
  EXPECT_EQ(status.attributes & kAttrReadOnly, kAttrReadOnly);
  umask(old);
}

TEST_F(HostTest, StampsOutsideTheRangeAreClampedAndSizesTo32Bits) {
  Write(C("work/old"), "");
  // The packed date cannot go below 1980, so a stamp from 1970 is given as the first one that
  // fits, at midnight.
  struct timespec times[2] = {{0, 0}, {0, 0}};  // 1970
  ASSERT_EQ(utimensat(AT_FDCWD, C("work/old").c_str(), times, 0), 0);
  HostHandle handle = OpenOrFail("old", HostOpenAction::kOpenExisting, HostAccess::kReadOnly);
  HostFileInfo info = InfoOf(handle);
  EXPECT_EQ(info.writeDate, PackDate(1980, 1, 1));
  EXPECT_EQ(info.writeTime, 0u);
  HostClose(handle);

  // Only the length grows, so the test needs no 5 GiB of disk.
  ASSERT_EQ(truncate(C("work/old").c_str(), int64_t{5} << 30), 0);  // sparse 5 GiB
  times[1].tv_sec = 7258118400;                                     // 2200-01-01
  ASSERT_EQ(utimensat(AT_FDCWD, C("work/old").c_str(), times, 0), 0);
  handle = OpenOrFail("old", HostOpenAction::kOpenExisting, HostAccess::kReadOnly);
  info = InfoOf(handle);
  // 2107 is 1980 + 127, the last year seven bits can hold.
  EXPECT_EQ(info.writeDate, PackDate(2107, 12, 31));
  // The last time that fits in steps of two seconds.
  EXPECT_EQ(info.writeTime, PackTime(23, 59, 58));
  // The size stops at the highest 32-bit value. Cut to its low 32 bits, 5 GiB would have read as 1
  // GiB.
  EXPECT_EQ(info.fileSize, 0xFFFFFFFFu);
  HostClose(handle);
}

TEST_F(HostTest, AZeroStampLeavesTheFileStamp) {
  HostHandle handle = OpenOrFail("z", HostOpenAction::kCreateOrReplace, HostAccess::kReadWrite);
  HostFileInfo info = InfoOf(handle);
  info.writeDate = PackDate(1999, 12, 31);
  info.writeTime = PackTime(23, 59, 58);
  info.accessDate = PackDate(2001, 1, 2);
  info.accessTime = PackTime(3, 4, 6);
  ASSERT_EQ(HostSetFileInfo(handle, info), kHostOk);
  HostFileInfo change = info;
  // Date and time both zero mean that the write stamp stays as the first call set it.
  change.writeDate = change.writeTime = 0;
  // The access time is still the one copied from info, so only the date of this pair changes.
  change.accessDate = PackDate(2010, 10, 10);
  change.creationDate = change.creationTime = 0;
  ASSERT_EQ(HostSetFileInfo(handle, change), kHostOk);
  HostFileInfo back = InfoOf(handle);
  EXPECT_EQ(back.writeDate, info.writeDate);
  EXPECT_EQ(back.writeTime, info.writeTime);
  EXPECT_EQ(back.accessDate, change.accessDate);
  change.accessDate = change.accessTime = 0;
  change.writeDate = PackDate(2005, 5, 5);
  change.writeTime = 0;  // a real date at midnight is not a zero pair
  ASSERT_EQ(HostSetFileInfo(handle, change), kHostOk);
  back = InfoOf(handle);
  // The access pair was zero in the last call, so the date from the call before it must still be
  // there.
  EXPECT_EQ(back.accessDate, PackDate(2010, 10, 10));
  EXPECT_EQ(back.writeDate, PackDate(2005, 5, 5));
  EXPECT_EQ(back.writeTime, 0u);
  HostClose(handle);
}

TEST_F(HostTest, AnInvalidStampIsLeftAsItIsAndTheRestIsSet) {
  HostHandle handle = OpenOrFail("v", HostOpenAction::kCreateOrReplace, HostAccess::kReadWrite);
  // The state each round starts from: valid stamps and no read-only bit, so a change to any of
  // them shows.
  HostFileInfo good = InfoOf(handle);
  good.accessDate = PackDate(2000, 1, 1);
  good.writeDate = PackDate(2000, 1, 1);
  good.writeTime = PackTime(12, 0, 0);
  good.attributes = kAttrArchive;

  static const struct {
    const char* what;
    uint16_t date;
    uint16_t time;
  } kInvalid[] = {
      {"month 0", static_cast<uint16_t>((20 << 9) | (0 << 5) | 1), 0},
      {"month 13", static_cast<uint16_t>((20 << 9) | (13 << 5) | 1), 0},
      {"day 0", static_cast<uint16_t>((20 << 9) | (5 << 5) | 0), 0},
      {"30 February", PackDate(2004, 2, 30), 0},
      {"29 February of a common year", PackDate(2001, 2, 29), 0},
      {"31 April", PackDate(2001, 4, 31), 0},
      {"hour 24", PackDate(2001, 1, 1), static_cast<uint16_t>(24 << 11)},
      {"minute 60", PackDate(2001, 1, 1), static_cast<uint16_t>(60 << 5)},
      {"second 60", PackDate(2001, 1, 1), static_cast<uint16_t>(30)},
      {"time without date", 0, PackTime(1, 0, 0)},
  };
  // Each bad value is tried in each of the three stamps. The seconds field counts in twos, so 30
  // in it means second 60, one step past the highest valid value of 29. A time with a zero date is
  // not the pair of zeros that means no change, and it is invalid.
  for (const auto& c : kInvalid) {
    for (int field = 0; field < 3; ++field) {
      // Undoes the round before, including its read-only bit, so that each combination is judged
      // by itself.
      ASSERT_EQ(HostSetFileInfo(handle, good), kHostOk);
      HostFileInfo before = InfoOf(handle);
      HostFileInfo info = good;
      info.attributes = kAttrReadOnly | kAttrArchive;
      // The other stamps get values that differ from good, so a call that gave up at the bad stamp
      // would be noticed.
      info.accessDate = PackDate(2011, 11, 11);
      info.accessTime = 0;
      info.writeDate = PackDate(2012, 12, 12);
      info.writeTime = PackTime(1, 2, 4);
      // The two arrays let field choose a date and its time together: 0 is creation, 1 access and
      // 2 write.
      uint16_t* date[3] = {&info.creationDate, &info.accessDate, &info.writeDate};
      uint16_t* time[3] = {&info.creationTime, &info.accessTime, &info.writeTime};
      *date[field] = c.date;
      *time[field] = c.time;
      // The call succeeds although one stamp is unusable; the caller is not told that it was
      // skipped.
      EXPECT_EQ(HostSetFileInfo(handle, info), kHostOk) << c.what << " " << field;
      HostFileInfo after = InfoOf(handle);
      // Only the stamp that was made invalid is expected to keep its earlier value. With field 0
      // both access and write must change, because the bad pair is the creation stamp.
      const HostFileInfo& wantAccess = field == 1 ? before : info;
      const HostFileInfo& wantWrite = field == 2 ? before : info;
      EXPECT_EQ(after.accessDate, wantAccess.accessDate) << c.what << " " << field;
      EXPECT_EQ(after.writeDate, wantWrite.writeDate) << c.what << " " << field;
      EXPECT_EQ(after.writeTime, wantWrite.writeTime) << c.what << " " << field;
      EXPECT_EQ(after.attributes, kAttrReadOnly | kAttrArchive) << c.what << " " << field;
      // Read-only must have reached the mode as well, even in the rounds where a stamp was
      // refused.
      EXPECT_EQ(ModeOf(C("work/v")) & 0222, 0u) << c.what << " " << field;
    }
  }
  HostClose(handle);
}

// Makes hostPath read-only through the layer itself.
void MakeReadOnly(const char* tavixPath) {
  // A handle opened for reading is enough to change the attributes. The function returns void
  // because the ASSERT macros return from it on a failure.
  HostHandle handle = kNoHandle;
  ASSERT_EQ(HostOpen(tavixPath, HostOpenAction::kOpenExisting, HostAccess::kReadOnly, &handle),
            kHostOk);
  HostFileInfo info = InfoOf(handle);
  // Adds the bit to what is there, so the other attributes and the stamps go back as they were
  // read.
  info.attributes |= kAttrReadOnly;
  ASSERT_EQ(HostSetFileInfo(handle, info), kHostOk);
  HostClose(handle);
}

// Runs as root in CI: the layer refuses where the kernel would not.
TEST_F(HostTest, AReadOnlyFileRefusesEveryChange) {
  Write(C("work/locked.txt"), "keep me");
  MakeReadOnly("locked.txt");
  HostHandle handle = kNoHandle;
  EXPECT_EQ(HostOpen("locked.txt", HostOpenAction::kOpenExisting, HostAccess::kReadWrite, &handle),
            kHostAccessDenied);
  // Replacing is refused under another spelling too; the check further down that the content is
  // unchanged shows that nothing was truncated first.
  EXPECT_EQ(
      HostOpen("LOCKED.TXT", HostOpenAction::kCreateOrReplace, HostAccess::kReadWrite, &handle),
      kHostAccessDenied);
  EXPECT_EQ(handle, kNoHandle);
  EXPECT_EQ(HostCreateStaged("locked.txt", &handle), kHostAccessDenied);
  EXPECT_EQ(HostDelete("locked.txt"), kHostAccessDenied);
  EXPECT_EQ(Read(C("work/locked.txt")), "keep me");
  // Read-only stops changes and leaves reading open.
  EXPECT_EQ(HostOpen("locked.txt", HostOpenAction::kOpenExisting, HostAccess::kReadOnly, &handle),
            kHostOk);
  HostClose(handle);

  // A file that turns read-only while a replacement is staged is not replaced.
  Write(C("work/later.txt"), "old");
  ASSERT_EQ(HostCreateStaged("later.txt", &handle), kHostOk);
  uint32_t done = 0;
  ASSERT_EQ(HostWrite(handle, "new", 3, &done), kHostOk);
  MakeReadOnly("later.txt");
  // The destination is checked again when the commit comes, since HostCreateStaged accepted the
  // file while it could still be written.
  EXPECT_EQ(HostCommitStaged(handle), kHostAccessDenied);
  EXPECT_EQ(Read(C("work/later.txt")), "old");
  // The staged file is gone as well: a refused commit cleans up after itself, and the test does
  // not discard the handle.
  EXPECT_EQ(tree_.ListFiles(), (std::vector<std::string>{"c/work/later.txt", "c/work/locked.txt"}));
}

TEST_F(HostTest, HandlesDenyWriteToEachOther) {
  Write(C("work/shared"), "contents");
  HostHandle reader = OpenOrFail("shared", HostOpenAction::kOpenExisting, HostAccess::kReadOnly);
  // Two readers may hold the file at once; each of the writing opens below is then refused.
  HostHandle second = OpenOrFail("shared", HostOpenAction::kOpenExisting, HostAccess::kReadOnly);
  HostHandle handle = kNoHandle;
  // The sharing check must come before the truncation, or a refused replacement would already have
  // emptied the file.
  EXPECT_EQ(HostOpen("shared", HostOpenAction::kCreateOrReplace, HostAccess::kReadWrite, &handle),
            kHostSharingViolation);
  EXPECT_EQ(handle, kNoHandle);
  EXPECT_EQ(Read(C("work/shared")), "contents");  // not truncated
  EXPECT_EQ(HostOpen("shared", HostOpenAction::kOpenExisting, HostAccess::kReadWrite, &handle),
            kHostSharingViolation);
  // Staging does not write to the file itself, yet it is refused in the same way, since the file
  // is to be replaced.
  EXPECT_EQ(HostCreateStaged("shared", &handle), kHostSharingViolation);
  // Both readers must be closed before the writer below is let in.
  HostClose(second);
  HostClose(reader);

  HostHandle writer =
      OpenOrFail("shared", HostOpenAction::kCreateOrReplace, HostAccess::kReadWrite);
  // The other way round: an open writer keeps readers out, even within one process. Closing it
  // lifts the refusal at once.
  EXPECT_EQ(HostOpen("shared", HostOpenAction::kOpenExisting, HostAccess::kReadOnly, &handle),
            kHostSharingViolation);
  HostClose(writer);
  reader = OpenOrFail("shared", HostOpenAction::kOpenExisting, HostAccess::kReadOnly);
  HostClose(reader);
}

// --- staged replacement ---

TEST_F(HostTest, ACommittedFileKeepsTheOldNameAndMode) {
  Write(C("work/Keep.DAT"), "old contents");
  chmod(C("work/Keep.DAT").c_str(), 0640);
  HostHandle handle = kNoHandle;
  // The file on disk is Keep.DAT; the staged one must take over that spelling when it is
  // committed, not the one typed here.
  ASSERT_EQ(HostCreateStaged("keep.dat", &handle), kHostOk);
  uint32_t done = 0;
  ASSERT_EQ(HostWrite(handle, "new", 3, &done), kHostOk);
  EXPECT_EQ(Read(C("work/Keep.DAT")), "old contents");  // untouched until committed
  HostFileInfo info = InfoOf(handle);
  info.writeDate = PackDate(1997, 7, 23);
  info.writeTime = PackTime(10, 20, 30);
  info.attributes = kAttrArchive;
  // The stamps and attributes are set on the staged file before the commit and must come along
  // with it to the final name.
  ASSERT_EQ(HostSetFileInfo(handle, info), kHostOk);
  ASSERT_EQ(HostCommitStaged(handle), kHostOk);

  EXPECT_EQ(tree_.ListFiles(), std::vector<std::string>{"c/work/Keep.DAT"});
  EXPECT_EQ(Read(C("work/Keep.DAT")), "new");
  // The new file takes the mode of the one it replaces, 0640, instead of one made from the umask.
  EXPECT_EQ(ModeOf(C("work/Keep.DAT")), 0640u);
  HostPathStatus status;
  ASSERT_EQ(HostQueryPathStatus("keep.dat", &status), kHostOk);
  EXPECT_EQ(status.writeDate, info.writeDate);
  EXPECT_EQ(status.writeTime, info.writeTime);
}

TEST_F(HostTest, ACommittedFileCanBeReadOnly) {
  mode_t old = umask(022);
  Write(C("work/was.exe"), "old");
  // 0750 differs from the 0755 a new .exe would get under this umask, so the result shows which
  // mode was carried over.
  chmod(C("work/was.exe").c_str(), 0750);
  HostHandle handle = kNoHandle;
  ASSERT_EQ(HostCreateStaged("was.exe", &handle), kHostOk);
  HostFileInfo info = InfoOf(handle);
  info.attributes = kAttrReadOnly;
  ASSERT_EQ(HostSetFileInfo(handle, info), kHostOk);
  ASSERT_EQ(HostCommitStaged(handle), kHostOk);
  // The old file's 0750 less the write bits.
  EXPECT_EQ(ModeOf(C("work/was.exe")), 0550u);

  ASSERT_EQ(HostCreateStaged("New.Exe", &handle), kHostOk);  // a new program file
  ASSERT_EQ(HostCommitStaged(handle), kHostOk);
  // With nothing to replace, the mode follows the extension and the umask as for a plain open.
  EXPECT_EQ(ModeOf(C("work/New.Exe")), 0755u);
  umask(old);
}

TEST_F(HostTest, DiscardingLeavesTheOldFile) {
  // Much longer than the seven bytes staged, so an old file overwritten or cut short would show.
  std::string old(100000, 'o');
  Write(C("work/orig"), old);
  HostHandle handle = kNoHandle;
  ASSERT_EQ(HostCreateStaged("ORIG", &handle), kHostOk);
  uint32_t done = 0;
  ASSERT_EQ(HostWrite(handle, "partial", 7, &done), kHostOk);
  EXPECT_EQ(tree_.ListFiles().size(), 2u);  // the staged file lies beside it
  HostDiscardStaged(handle);
  EXPECT_EQ(tree_.ListFiles(), std::vector<std::string>{"c/work/orig"});
  EXPECT_EQ(Read(C("work/orig")), old);
}

TEST_F(HostTest, StagedFilesAreRemovedOnAbnormalEnd) {
  HostHandle first = kNoHandle;
  HostHandle second = kNoHandle;
  ASSERT_EQ(HostCreateStaged("one", &first), kHostOk);
  // The second file is staged on the other drive, so the clean-up has to cover more than one
  // directory.
  ASSERT_EQ(HostCreateStaged("D:\\two", &second), kHostOk);
  EXPECT_EQ(tree_.ListFiles().size(), 2u);
  HostRemoveStagedFiles();
  EXPECT_TRUE(tree_.ListFiles().empty());
  // The files are already gone, but the handles are still the caller's to give up.
  HostDiscardStaged(first);
  HostDiscardStaged(second);
}

TEST_F(HostTest, StagingChecksTheDestinationAsAnOpenWould) {
  tree_.MakeDir("c/work/dir");
  HostHandle handle = kNoHandle;
  EXPECT_EQ(HostCreateStaged("dir", &handle), kHostAccessDenied);
  EXPECT_EQ(HostCreateStaged("nodir\\file", &handle), kHostPathNotFound);
  EXPECT_EQ(HostCreateStaged("Q:\\file", &handle), kHostInvalidDrive);
  // After failures of three kinds the handle is still kNoHandle, and no staged file was left
  // behind.
  EXPECT_EQ(handle, kNoHandle);
  EXPECT_TRUE(tree_.ListFiles().empty());
}

TEST_F(HostTest, AFailedCommitLeavesTheOldFile) {
  Write(C("work/target"), "old");
  FaultHost faults;
  // The first commit made through this host is to fail with a full disk.
  faults.FailCommitStaged(1, kHostDiskFull);
  // Declared after faults so that it is destroyed first: the fault host is taken out of use while
  // it still exists.
  ScopedHost use(&faults);
  HostHandle handle = kNoHandle;
  ASSERT_EQ(HostCreateStaged("target", &handle), kHostOk);
  uint32_t done = 0;
  ASSERT_EQ(HostWrite(handle, "new", 3, &done), kHostOk);
  EXPECT_EQ(HostCommitStaged(handle), kHostDiskFull);
  // The failed commit removes the staged file too, so the caller has nothing left to discard.
  EXPECT_EQ(tree_.ListFiles(), std::vector<std::string>{"c/work/target"});
  EXPECT_EQ(Read(C("work/target")), "old");
}

// --- replacements committed in rounds ---

std::vector<std::pair<std::string, uint32_t>> lateFailures;
// Called by the layer for each replacement that fails after HostCommitStagedLater has already
// reported success. The path is copied into the list, which lives on between tests, so a test that
// checks it clears it first.
void NoteLateFailure(const char* tavixPath, uint32_t code) {
  lateFailures.emplace_back(tavixPath, code);
}

// A copy replacing name with content, committed later; the round is left open.
void CommitCopyLater(const char* name, const std::string& content) {
  // The handle is given up to HostCommitStagedLater. From then on a failure can reach the caller
  // only through NoteLateFailure or the result of HostCompleteCommits.
  HostHandle handle = kNoHandle;
  ASSERT_EQ(HostCreateCopy(name, &handle), kHostOk);
  uint32_t done = 0;
  ASSERT_EQ(HostWrite(handle, content.data(), static_cast<uint32_t>(content.size()), &done),
            kHostOk);
  ASSERT_EQ(HostCommitStagedLater(handle, NoteLateFailure), kHostOk);
}

TEST_F(HostTest, ALateCommitTakesEffectWhenItsPathIsUsedOrTheRoundCompletes) {
  lateFailures.clear();
  Write(C("work/A.TXT"), "old a");
  Write(C("work/b.txt"), "old b");
  // An unusual mode, so that the check after the round shows it was carried over.
  chmod(C("work/b.txt").c_str(), 0600);
  CommitCopyLater("a.txt", "new a");
  CommitCopyLater("B.TXT", "new b");
  // Read looks at the real file without naming it to the layer, so looking does not complete the
  // round.
  EXPECT_EQ(Read(C("work/A.TXT")), "old a");
  EXPECT_EQ(tree_.ListFiles().size(), 4u);  // each staged file waits beside its old one

  // Naming a replaced path completes the round before the path is used.
  HostPathStatus status;
  // The name is matched in any case: A.txt is recognised as the waiting A.TXT. The size, five
  // bytes like the old one, is no proof here; the contents below are.
  ASSERT_EQ(HostQueryPathStatus("A.txt", &status), kHostOk);
  EXPECT_EQ(status.size, 5u);
  EXPECT_EQ(tree_.ListFiles(), (std::vector<std::string>{"c/work/A.TXT", "c/work/b.txt"}));
  EXPECT_EQ(Read(C("work/A.TXT")), "new a");
  // Naming one waiting path completes the whole round, so b.txt is replaced too although nobody
  // asked for it.
  EXPECT_EQ(Read(C("work/b.txt")), "new b");
  EXPECT_EQ(ModeOf(C("work/b.txt")), 0600u);

  // A copy that replaces nothing is in place at once.
  CommitCopyLater("fresh.txt", "fresh");
  EXPECT_EQ(Read(C("work/fresh.txt")), "fresh");
  // Nothing is left waiting, and completing an empty round is a success.
  EXPECT_EQ(HostCompleteCommits(), kHostOk);
  EXPECT_TRUE(lateFailures.empty());
}

TEST_F(HostTest, AFullRoundCompletesByItself) {
  // Two more than a round holds: f0 to f127 fill the first round of 128, and f128 and f129 wait in
  // the next.
  constexpr int kFiles = 130;
  for (int i = 0; i < kFiles; ++i) Write(C("work/f" + std::to_string(i)), "old");
  for (int i = 0; i < kFiles; ++i) CommitCopyLater(("f" + std::to_string(i)).c_str(), "new");
  // No path of the round was named again after its commit, so only its being full can have
  // completed it.
  EXPECT_EQ(Read(C("work/f0")), "new");
  EXPECT_EQ(Read(C("work/f127")), "new");
  EXPECT_EQ(Read(C("work/f128")), "old");  // the next round has begun
  EXPECT_EQ(HostCompleteCommits(), kHostOk);
  EXPECT_EQ(Read(C("work/f129")), "new");
  // One file for each name: no staged file of either round is left.
  EXPECT_EQ(tree_.ListFiles().size(), static_cast<size_t>(kFiles));
}

TEST_F(HostTest, ALateCommitThatCanNoLongerReplaceLeavesTheOldFile) {
  lateFailures.clear();
  Write(C("work/locked"), "old");
  Write(C("work/other"), "old");
  CommitCopyLater("locked", "new");
  CommitCopyLater("other", "new");
  // Made read-only behind the host's back, between the commit and the round.
  chmod(C("work/locked").c_str(), 0444);
  // The code of the failed replacement comes back from the call as well as through the callback.
  EXPECT_EQ(HostCompleteCommits(), kHostAccessDenied);
  // The callback gets the path as the caller gave it, not the host path.
  EXPECT_EQ(lateFailures,
            (std::vector<std::pair<std::string, uint32_t>>{{"locked", kHostAccessDenied}}));
  EXPECT_EQ(Read(C("work/locked")), "old");
  // One failure does not hold up the rest of the round.
  EXPECT_EQ(Read(C("work/other")), "new");
  EXPECT_EQ(tree_.ListFiles(), (std::vector<std::string>{"c/work/locked", "c/work/other"}));
  chmod(C("work/locked").c_str(), 0644);
}

TEST_F(HostTest, AnAbnormalEndLeavesEveryOldFileOfTheRound) {
  Write(C("work/one"), "old");
  CommitCopyLater("one", "new");
  // Here the clean-up takes the staged file of a commit already accepted. Until the round
  // completes, the old file is the one that counts.
  HostRemoveStagedFiles();
  EXPECT_EQ(tree_.ListFiles(), std::vector<std::string>{"c/work/one"});
  EXPECT_EQ(Read(C("work/one")), "old");
  // The round then finds its staged file gone and says so.
  lateFailures.clear();
  // The waiting entry outlives its file, so completing the round has to report it rather than pass
  // over it.
  EXPECT_EQ(HostCompleteCommits(), kHostFileNotFound);
  EXPECT_EQ(lateFailures.size(), 1u);
}

// --- look-ups, directories, deletion ---

TEST_F(HostTest, FindsOnlyPlainFiles) {
  Write(C("work/plain"), "p");
  Write(C("work/hidden"), "h");
  Write(C("work/system"), "s");
  // The probe writes to this file, so it must come before the real value is stored in the next
  // line.
  bool keeps = FileSystemKeepsAttributes(C("work/hidden"));
  setxattr(C("work/hidden").c_str(), "user.DOSATTRIB", "0x2", 3, 0);
  // 0x24 is the system bit 0x04 together with the archive bit 0x20. The system bit must exclude
  // the file even when other bits are set beside it.
  setxattr(C("work/system").c_str(), "user.DOSATTRIB", "0x24", 4, 0);
  tree_.MakeDir("c/work/dir");
  static const struct {
    const char* path;
    uint32_t want;
  } kCases[] = {
      {"PLAIN", kHostOk},
      {"hidden", keeps ? kHostNoMoreFiles : kHostOk},
      {"system", keeps ? kHostNoMoreFiles : kHostOk},
      {"dir", kHostNoMoreFiles},
      {"C:\\", kHostNoMoreFiles},
      {"D:\\", kHostNoMoreFiles},
      {"missing", kHostNoMoreFiles},
      {"nodir\\missing", kHostNoMoreFiles},
  };
  // Everything that is not a plain file gives the one code kHostNoMoreFiles, a missing directory
  // included; the caller cannot tell the reasons apart.
  for (const auto& c : kCases) EXPECT_EQ(HostFindFirstPlainFile(c.path), c.want) << c.path;
}

TEST_F(HostTest, CreatesAndDeletes) {
  mode_t old = umask(027);
  ASSERT_EQ(HostCreateDir("New Dir"), kHostOk);
  // 0777 less the umask 027.
  EXPECT_EQ(ModeOf(C("work/New Dir")), 0750u);
  // On the disk this would be a second directory, so the refusal must come from the layer's own
  // matching of names.
  EXPECT_NE(HostCreateDir("new dir"), kHostOk);  // exists, in another case
  EXPECT_EQ(HostCreateDir("none\\deeper"), kHostPathNotFound);
  umask(old);

  Write(C("work/New Dir/File"), "f");
  // HostDelete takes files only, and a directory is refused with the code for denied access.
  EXPECT_EQ(HostDelete("new dir"), kHostAccessDenied);
  ASSERT_EQ(HostDelete("NEW DIR\\file"), kHostOk);
  EXPECT_FALSE(tree_.Exists("c/work/New Dir/File"));
  EXPECT_EQ(HostDelete("NEW DIR\\file"), kHostFileNotFound);
  EXPECT_EQ(HostDelete("none\\file"), kHostPathNotFound);
}

TEST_F(HostTest, PreparedUnlinkSparesReadOnlyFiles) {
  Write(C("work/gone"), "g");
  Write(C("work/kept"), "k");
  chmod(C("work/kept").c_str(), 0444);
  // Takes a host path, not one with a drive letter, and returns 0 for success as unlink does.
  EXPECT_EQ(HostUnlinkPrepared(C("work/gone").c_str()), 0);
  // For root the kernel would remove this file whatever its mode, so the refusal has to come from
  // a check of the write bits.
  EXPECT_NE(HostUnlinkPrepared(C("work/kept").c_str()), 0);
  EXPECT_EQ(tree_.ListFiles(), std::vector<std::string>{"c/work/kept"});
}

// --- the program's own name and the search ---

TEST_F(HostTest, GivesTheCommandNameInTavixForm) {
  static const struct {
    std::string argv0;
    bool given;
    std::string want;
  } kCases[] = {
      {root_ + "/c/x/pkg.exe", false, "C:\\x\\pkg.exe"},
      {root_ + "/d/./y/../pkg.exe", false, "D:\\pkg.exe"},
      {"sub/pkg.exe", false, "sub\\pkg.exe"},
      {"./pkg.exe", false, ".\\pkg.exe"},
      {"PKG.EXE", true, "PKG.EXE"},  // the loader's word is searched as typed
  };
  for (const auto& c : kCases) {
    // The flag says that the word is the command as the user typed it. Without it an absolute path
    // is turned into its drive form with dots resolved: <root>/d/./y/../pkg.exe gives D:\pkg.exe.
    // A relative one only has its slashes turned.
    Init(c.argv0, c.given);
    char buffer[256];
    ASSERT_EQ(HostGetCommandName(buffer, sizeof buffer), kHostOk) << c.argv0;
    EXPECT_EQ(std::string(buffer), c.want) << c.argv0;
  }
  // Larger than any name allowed, so the length checks below meet the layer's own limit and not
  // the end of the buffer.
  char buffer[300];
  Init(root_ + "/elsewhere/pkg.exe");
  EXPECT_EQ(HostGetCommandName(buffer, sizeof buffer), kHostPathNotFound);
  Init("pkg");  // found through PATH: the running file, which lies outside the drives
  EXPECT_EQ(HostGetCommandName(buffer, sizeof buffer), kHostPathNotFound);
  // 256 characters are one too many and 255 are accepted, so the two calls mark the limit from
  // both sides.
  Init(std::string(256, 'n'), true);
  EXPECT_EQ(HostGetCommandName(buffer, sizeof buffer), kHostFilenameTooLong);
  Init(std::string(255, 'n'), true);
  EXPECT_EQ(HostGetCommandName(buffer, sizeof buffer), kHostOk);
  // A name that is valid but does not fit gives another code than one that is too long in itself,
  // and the buffer is left empty.
  EXPECT_EQ(HostGetCommandName(buffer, 100), kHostBufferOverflow);
  EXPECT_STREQ(buffer, "");

  // Maps the whole file system as C, so the running test program now lies inside a drive and can
  // be named.
  ScopedEnv drives("TAVIX_DRIVES", "C=/");
  Init("pkg");
  ASSERT_EQ(HostGetCommandName(buffer, sizeof buffer), kHostOk);
  std::string self = RealPath("/proc/self/exe");
  std::string want = "C:" + self;
  // The host path begins with a slash, so "C:" before it and backslashes throughout give a full
  // path.
  for (char& ch : want) ch = ch == '/' ? '\\' : ch;
  EXPECT_EQ(std::string(buffer), want);
}

TEST_F(HostTest, SearchesTheCurrentDirectoryAndThePath) {
  Write(D("bin/PROG.EXE"), "d");
  Write(D("bin2/other.exe"), "o");
  // A directory with a program's name, placed in a searched directory, must be passed over.
  tree_.MakeDir("d/bin/sub.exe");
  // The list holds host directories separated by colons. Its first three entries are missing,
  // outside the drives or relative; the search must go past them to reach the last two.
  std::string path = "/nonexistent:" + root_ + "/outside:relative:" + D("bin2") + ":" + D("bin");
  char buffer[256];
  // The true lets the search begin in the current directory, which holds no prog.exe yet, so the
  // one on the list is found, with the spelling on disk.
  ASSERT_EQ(HostSearchPath("prog.exe", path.c_str(), true, buffer, sizeof buffer), kHostOk);
  EXPECT_STREQ(buffer, "D:\\bin\\PROG.EXE");
  ASSERT_EQ(HostSearchPath("OTHER.EXE", path.c_str(), true, buffer, sizeof buffer), kHostOk);
  EXPECT_STREQ(buffer, "D:\\bin2\\other.exe");
  EXPECT_EQ(HostSearchPath("sub.exe", path.c_str(), true, buffer, sizeof buffer),
            kHostFileNotFound);  // a directory is not a program

  // Now both places hold the name. With true the current directory wins, and with false the search
  // goes straight to the list.
  Write(C("work/prog.exe"), "c");
  ASSERT_EQ(HostSearchPath("prog.exe", path.c_str(), true, buffer, sizeof buffer), kHostOk);
  EXPECT_STREQ(buffer, "C:\\work\\prog.exe");
  ASSERT_EQ(HostSearchPath("prog.exe", path.c_str(), false, buffer, sizeof buffer), kHostOk);
  EXPECT_STREQ(buffer, "D:\\bin\\PROG.EXE");
  EXPECT_EQ(HostSearchPath("none.exe", path.c_str(), true, buffer, sizeof buffer),
            kHostFileNotFound);
  // Found, but C:\work\prog.exe does not fit in 8 bytes.
  EXPECT_EQ(HostSearchPath("prog.exe", path.c_str(), true, buffer, 8), kHostBufferOverflow);
}

// --- drives' figures ---

TEST_F(HostTest, ReportsFreeSpaceOfTheDriveRoot) {
  HostFreeSpace space;
  ASSERT_EQ(HostQueryFreeSpace(4, &space), kHostOk);
  struct statvfs fs;
  // Asked of the same directory through the system, as the figures to compare with.
  ASSERT_EQ(statvfs(D("").c_str(), &fs), 0);
  EXPECT_EQ(space.bytesPerSector, 512u);
  // A unit is one block of the file system: with blocks of 4096 bytes it has 8 sectors of 512.
  EXPECT_EQ(space.sectorsPerUnit, fs.f_frsize / 512);
  // A count of blocks beyond 32 bits is held at the highest value instead of wrapping.
  EXPECT_EQ(space.totalUnits, std::min<uint64_t>(fs.f_blocks, UINT32_MAX));
  EXPECT_GT(space.freeUnits, 0u);
  // The free count is not compared with an exact figure, since other programs may use the disk
  // between the two calls.
  EXPECT_LE(space.freeUnits, space.totalUnits);
  EXPECT_EQ(HostQueryFreeSpace(5, &space), kHostInvalidDrive);
  EXPECT_EQ(HostQueryFreeSpace(99, &space), kHostInvalidDrive);
}

TEST_F(HostTest, BootDriveComesFromTheEnvironment) {
  static const struct {
    const char* value;
    uint32_t code;
    uint32_t drive;
  } kCases[] = {
      {nullptr, kHostOk, 3},       {"", kHostOk, 3},
      {"d", kHostOk, 4},           {"E:", kHostOk, 5},
      {"1", kHostInvalidDrive, 0}, {"CD", kHostInvalidDrive, 0},
  };
  // One letter in either case, with or without a colon, is accepted; unset and empty both mean C,
  // which is 3. E gives 5 although it is not mapped, so only the form of the value is checked.
  for (const auto& c : kCases) {
    // Made anew in each round, so the variable is restored before the next value is set.
    ScopedEnv boot("TAVIX_BOOTDRIVE", c.value);
    uint32_t drive = 0;
    EXPECT_EQ(HostQueryBootDrive(&drive), c.code) << (c.value ? c.value : "unset");
    if (c.code == kHostOk) {
      EXPECT_EQ(drive, c.drive);
    }
  }
}

TEST_F(HostTest, MakesTemporaryFilesInsideADrive) {
  tree_.MakeDir("d/temp");
  // TMP points outside both drives, so a name in it could not be written with a drive letter. The
  // layer has to go on to TEMP.
  ScopedEnv tmp("TMP", (root_ + "/outside").c_str());
  ScopedEnv temp("TEMP", D("temp").c_str());
  char buffer[256];
  ASSERT_EQ(HostMakeTempFile(buffer, sizeof buffer), kHostOk);
  std::string name = buffer;
  // rfind with position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(name.rfind("D:\\temp\\", 0), 0u) << name;
  std::string hostPath;
  ASSERT_EQ(HostTranslatePath(buffer, &hostPath), kHostOk);
  // The file itself has been made, not just its name.
  EXPECT_EQ(tree_.ListFiles(), std::vector<std::string>{hostPath.substr(root_.size() + 1)});

  // A second override of TEMP in one scope. The objects are destroyed in reverse order, so this
  // one puts back the first override, and that one then puts back the original.
  ScopedEnv noTemp("TEMP", nullptr);  // only /tmp is left, outside every drive
  EXPECT_EQ(HostMakeTempFile(buffer, sizeof buffer), kHostPathNotFound);
}

// --- codes ---

TEST(HostCodeTest, MapsErrnoValues) {
  static const struct {
    int err;
    uint32_t code;
  } kCases[] = {
      {0, kHostOk},
      {ENOENT, kHostFileNotFound},
      {ENOTDIR, kHostPathNotFound},
      {EACCES, kHostAccessDenied},
      {EPERM, kHostAccessDenied},
      {EROFS, kHostAccessDenied},
      {EISDIR, kHostAccessDenied},
      {EMFILE, kHostTooManyOpenFiles},
      {EBADF, kHostInvalidHandle},
      {ENOMEM, kHostNotEnoughMemory},
      {EAGAIN, kHostSharingViolation},
      {ETXTBSY, kHostSharingViolation},
      {EEXIST, kHostFileExists},
      {EMLINK, kHostCannotMake},
      {EINVAL, kHostInvalidParameter},
      {ENOSPC, kHostDiskFull},
      {EDQUOT, kHostDiskFull},
      {EFBIG, kHostDiskFull},
      {EIO, kHostGeneralFailure},
      {ENOTEMPTY, kHostDirectoryNotEmpty},
      {ENAMETOOLONG, kHostFilenameTooLong},
  };
  // Several errors share a code: the read-only file system, the missing permission and the
  // directory opened as a file all become kHostAccessDenied.
  for (const auto& c : kCases) {
    EXPECT_EQ(HostCodeFromErrno(c.err), c.code) << strerror(c.err);
    // 9999 is no known code, so its text is the one for unknown codes; each code in the table must
    // have a text of its own.
    EXPECT_STRNE(HostCodeText(c.code), HostCodeText(9999)) << c.code;
  }
  EXPECT_STREQ(HostCodeText(kHostSharingViolation), "The file is in use by another process.");
}

// --- replacing the host ---

TEST_F(HostTest, AFaultHostFailsTheChosenWrite) {
  FaultHost faults;
  // The second write is to fail with a full disk after 3 of its bytes have been written.
  faults.FailWrite(2, kHostDiskFull, 3);
  {
    // The inner scope ends the replacement, so that the check after it can see the former host
    // back in place.
    ScopedHost use(&faults);
    HostHandle handle = OpenOrFail("f", HostOpenAction::kCreateOrReplace, HostAccess::kReadWrite);
    uint32_t done = 0;
    EXPECT_EQ(HostWrite(handle, "abcdef", 6, &done), kHostOk);
    EXPECT_EQ(HostWrite(handle, "ghijkl", 6, &done), kHostDiskFull);
    // A failing write still reports how much was written before the error.
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(HostWrite(handle, "mn", 2, &done), kHostOk);
    HostClose(handle);
    EXPECT_EQ(&CurrentHost(), &faults);
  }
  EXPECT_NE(&CurrentHost(), &faults);
  // The first write whole, three bytes of the failed one, then the last: the position moved on by
  // what was really written.
  EXPECT_EQ(Read(C("work/f")), "abcdefghimn");
}

// --- console ---

// Swaps a pipe in for one of the standard descriptors for the scope.
class PipeOnDescriptor {
 public:
  // Descriptor 0 gets the end to read from, and any other gets the end to write to; the test keeps
  // both ends to feed or drain the pipe.
  explicit PipeOnDescriptor(int fd) : fd_(fd) {
    EXPECT_EQ(pipe(ends_), 0);
    // A duplicate keeps the original stream open while dup2 puts the pipe in its place.
    saved_ = dup(fd);
    dup2(fd == 0 ? ends_[0] : ends_[1], fd);
  }
  ~PipeOnDescriptor() {
    // The original is put back before anything is closed, so the descriptor is not left without an
    // open file in between.
    dup2(saved_, fd_);
    close(saved_);
    close(ends_[0]);
    close(ends_[1]);
  }
  void Feed(const std::string& text) {
    // Nothing reads while this writes, so the text must fit into the pipe's buffer or the call
    // would block.
    EXPECT_EQ(write(ends_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void CloseWriteEnd() {
    // With no writer left, a reader gets end of input after the remaining bytes instead of waiting
    // for more.
    close(ends_[1]);
    // Keeps the destructor from closing a descriptor that may by then have the same number.
    ends_[1] = -1;
  }
  std::string Drain() {
    // Only the test's own writes are in the pipe; read what is there.
    int flags = fcntl(ends_[0], F_GETFL);
    // The write end is still open, so a blocking read would wait forever once the pipe is empty;
    // in this mode it fails and ends the loop.
    fcntl(ends_[0], F_SETFL, flags | O_NONBLOCK);
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(ends_[0], chunk, sizeof chunk)) > 0)
      text.append(chunk, static_cast<size_t>(n));
    // The flag belongs to the open pipe end and not to one call, so the old flags are put back.
    fcntl(ends_[0], F_SETFL, flags);
    return text;
  }

 private:
  int fd_;
  int ends_[2] = {-1, -1};
  int saved_ = -1;
};

TEST_F(HostTest, ConsoleOutputIntoAPipeFollowsTheLocale) {
  static const struct {
    const char* lcAll;
    const char* want;
  } kCases[] = {
      {"C.UTF-8", "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80 list 7\xE2\x94\x94\n"},
      {"C", "\xC4\xC4\xC4 list 7\xC0\n"},
      {"POSIX", "\xC4\xC4\xC4 list 7\xC0\n"},
  };
  // In a UTF-8 locale the byte C4 becomes the three bytes E2 94 80, and in C or POSIX the bytes
  // pass unchanged. A pipe is treated by the locale just as a terminal is.
  for (const auto& c : kCases) {
    ScopedEnv lang("LC_ALL", c.lcAll);
    std::string text;
    {
      // The inner scope gives standard output back before the check, so a failure message does not
      // go into the pipe.
      PipeOnDescriptor out(1);
      HostPrint("\xC4\xC4\xC4 %s %d\xC0\n", "list", 7);
      text = out.Drain();
    }
    EXPECT_EQ(text, c.want) << c.lcAll;
  }
}

TEST_F(HostTest, ConsoleShowsControlCharactersButLayoutAsQuestionMarks) {
  std::string out;
  std::string err;
  {
    // Both streams are replaced, since the error output must be filtered in the same way.
    PipeOnDescriptor outPipe(1);
    PipeOnDescriptor errPipe(2);
    // The argument is split after \x07 because a hexadecimal escape would take the following b as
    // another digit.
    HostPrint("name %s\tend\n",
              "a\x1b]0;t\x07"
              "b\rc\bd\x7f");
    HostPrintError("%s\n", "\x1b[2J");
    out = outPipe.Drain();
    err = errPipe.Drain();
  }
  // Escape, bell, carriage return, backspace and 7F each become a question mark, so a name cannot
  // move the cursor or start an escape sequence. The tab and line feed of the format stay.
  EXPECT_EQ(out, "name a?]0;t?b?c?d?\tend\n");
  EXPECT_EQ(err, "?[2J\n");
}

TEST_F(HostTest, LongMessagesAreNotCut) {
  // Long enough to overrun a message buffer of a few thousand bytes, yet short enough to fit into
  // the pipe before Drain reads it.
  std::string long_text(5000, 'x');
  std::string out_text;
  std::string err_text;
  {
    PipeOnDescriptor out(1);
    PipeOnDescriptor err(2);
    HostPrint("<%s>", long_text.c_str());
    HostPrintError("[%s]", long_text.c_str());
    out_text = out.Drain();
    err_text = err.Drain();
  }
  EXPECT_EQ(out_text, "<" + long_text + ">");
  EXPECT_EQ(err_text, "[" + long_text + "]");
}

TEST_F(HostTest, ReadsLinesAndKeysFromAPipe) {
  PipeOnDescriptor in(0);
  // One feed covers both kinds of line end, a line too long for its buffer, a key in the middle of
  // a line and a last line without an end.
  in.Feed("first\r\nsecond line that is long\nxy\r\nlast");
  in.CloseWriteEnd();
  char line[100];
  ASSERT_TRUE(HostReadLine(line, sizeof line));
  EXPECT_STREQ(line, "first");
  char shortLine[8];
  // Eight bytes hold seven characters and the terminator.
  ASSERT_TRUE(HostReadLine(shortLine, sizeof shortLine));  // the rest is discarded
  EXPECT_STREQ(shortLine, "second ");
  EXPECT_EQ(HostReadKey(), 'x');  // nothing beyond the line was consumed
  // The key took the x, so the line read next is what remains of it, with both the carriage return
  // and the line feed removed.
  ASSERT_TRUE(HostReadLine(line, sizeof line));
  EXPECT_STREQ(line, "y");
  ASSERT_TRUE(HostReadLine(line, sizeof line));  // a last line without line feed
  EXPECT_STREQ(line, "last");
  // At the end of input the two calls answer differently: the line call returns false and the key
  // call returns a code of its own.
  EXPECT_FALSE(HostReadLine(line, sizeof line));
  EXPECT_EQ(HostReadKey(), kHostEndOfInput);
}

// A pseudo-terminal whose secondary side stands in for a standard descriptor.
class TerminalOnDescriptor {
 public:
  // The test plays the user at the primary side, while the code under test sees a real terminal on
  // fd.
  explicit TerminalOnDescriptor(int fd) : fd_(fd) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    primary_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(primary_, 0);
    EXPECT_EQ(grantpt(primary_), 0);
    EXPECT_EQ(unlockpt(primary_), 0);
    // The secondary side can be opened only after grantpt and unlockpt have prepared it.
    secondary_ = open(ptsname(primary_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(secondary_, 0);
    saved_ = dup(fd);
    dup2(secondary_, fd);
  }
  ~TerminalOnDescriptor() {
    // As with the pipe, the original descriptor is put back before the terminal's two sides are
    // closed.
    dup2(saved_, fd_);
    close(saved_);
    close(secondary_);
    close(primary_);
  }
  int primary() const { return primary_; }
  int secondary() const { return secondary_; }
  // Returns what the terminal has shown so far, echoed input included, without waiting for more.
  std::string Drain() {
    int flags = fcntl(primary_, F_GETFL);
    fcntl(primary_, F_SETFL, flags | O_NONBLOCK);
    std::string text;
    char chunk[256];
    ssize_t n;
    while ((n = read(primary_, chunk, sizeof chunk)) > 0)
      text.append(chunk, static_cast<size_t>(n));
    fcntl(primary_, F_SETFL, flags);
    return text;
  }

 private:
  int fd_;
  int primary_ = -1;
  int secondary_ = -1;
  int saved_ = -1;
};

TEST(HostConsoleTest, ConvertsCodePage437ToUtf8) {
  std::string out;
  // The length is passed apart from the text: five bytes above 7F, then a space, A and 7F make 8.
  // The conversion leaves 7F alone; it is HostPrint that turns it into a question mark.
  AppendCp437AsUtf8("\x80\xC4\xB3\xE1\xFF A\x7F", 8, &out);
  EXPECT_EQ(out, "\xC3\x87\xE2\x94\x80\xE2\x94\x82\xC3\x9F\xC2\xA0 A\x7F");
}

TEST(HostConsoleTest, ShowsCodePage437AsUnicodeOnAUtf8Terminal) {
  static const struct {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    bool converted;
  } kCases[] = {
      {"C.UTF-8", nullptr, nullptr, true},
      {"en_US.UTF-8", nullptr, nullptr, true},  // judged by its name where not installed
      {nullptr, "de_DE.utf8", "C", true},
      {nullptr, nullptr, "en_GB.UTF-8", true},
      {"C", nullptr, "en_US.UTF-8", false},  // LC_ALL decides first
      {nullptr, "POSIX", "en_US.UTF-8", false},
      {nullptr, nullptr, nullptr, false},
  };
  for (const auto& c : kCases) {
    // All three variables are set or unset in each round, so nothing from the caller's environment
    // can decide the result. LC_ALL goes before LC_CTYPE, and that before LANG.
    ScopedEnv lcAll("LC_ALL", c.lcAll);
    ScopedEnv lcCtype("LC_CTYPE", c.lcCtype);
    ScopedEnv lang("LANG", c.lang);
    std::string shown;
    {
      TerminalOnDescriptor out(1);
      // The high bytes stand in the format and the plain text in the argument; the result has to
      // be converted as a whole.
      HostPrint("%s\xC4\xC4", "ab");
      shown = out.Drain();
    }
    EXPECT_EQ(shown, c.converted ? "ab\xE2\x94\x80\xE2\x94\x80" : "ab\xC4\xC4")
        << (c.lcAll ? c.lcAll : "-") << (c.lcCtype ? c.lcCtype : "-") << (c.lang ? c.lang : "-");
  }
}

TEST(HostConsoleTest, ReadsOneKeyFromATerminalWithoutEcho) {
  TerminalOnDescriptor in(0);
  struct termios before;
  ASSERT_EQ(tcgetattr(in.secondary(), &before), 0);
  // The terminal must echo at the start, or the wait in the thread below and the last check would
  // prove nothing.
  ASSERT_NE(before.c_lflag & ECHO, 0u);
  std::atomic<bool> typed{false};
  // The key is typed from a second thread because HostReadKey blocks the first. Waiting for the
  // echo to go off makes sure that the key arrives after the terminal was switched.
  std::thread typist([&] {
    // Type only once the terminal no longer echoes.
    struct termios now;
    while (tcgetattr(in.secondary(), &now) == 0 && (now.c_lflag & ECHO) != 0) sched_yield();
    // No line feed follows, so the key can be read only if the terminal no longer collects whole
    // lines.
    EXPECT_EQ(write(in.primary(), "r", 1), 1);
    typed = true;
  });
  int key = HostReadKey();
  // The thread must be finished before typed is judged and before the terminal goes out of scope.
  typist.join();
  EXPECT_TRUE(typed);
  EXPECT_EQ(key, 'r');
  struct termios after;
  ASSERT_EQ(tcgetattr(in.secondary(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);  // restored
  EXPECT_EQ(in.Drain(), "");                 // nothing echoed
}

// Signals are tried in child processes, whose dispositions start untouched.
HostSignalHandler firstHandler = [](int) {};
// Written by a handler and read by the code it interrupts, which volatile sig_atomic_t allows.
volatile sig_atomic_t caughtSignal = 0;
volatile sig_atomic_t othersBlocked = 0;
// Receives the host's number for the signal, not the one Linux uses.
void NoteSignal(int hostSignal) {
  caughtSignal = hostSignal;
  sigset_t blocked;
  // With a null set this only reads the mask in force while the handler runs.
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  // The other handled signals must be held back meanwhile, so that one handler is not interrupted
  // by another.
  othersBlocked = sigismember(&blocked, SIGINT) && sigismember(&blocked, SIGQUIT) &&
                  sigismember(&blocked, SIGABRT);
}

TEST(HostSignalTest, MapsTheHostNumbers) {
  EXPECT_EQ(HostLinuxSignal(kHostSigTerm), SIGTERM);
  EXPECT_EQ(HostLinuxSignal(kHostSigAbort), SIGABRT);
  EXPECT_EQ(HostLinuxSignal(kHostSigInterrupt), SIGINT);
  EXPECT_EQ(HostLinuxSignal(kHostSigBreak), SIGQUIT);
  // 7 is not one of the host's signal numbers: the mapping answers 0, and installing a handler for
  // it is refused.
  EXPECT_EQ(HostLinuxSignal(7), 0);
  HostSignalHandler previous = nullptr;
  EXPECT_EQ(HostSetSignalHandler(7, NoteSignal, &previous), kHostInvalidParameter);
}

TEST(HostSignalDeathTest, RunsTheHandlerThenTheDefault) {
  // The statement runs in a child process, and each failing step leaves with a number of its own,
  // which shows up in the test's message. previous starts as NoteSignal, so the null check proves
  // that the call wrote to it. After the default is back, the second raise must end the child;
  // _exit(7) is reached only if it did not.
  EXPECT_EXIT(
      {
        HostSignalHandler previous = NoteSignal;
        if (HostSetSignalHandler(kHostSigTerm, firstHandler, &previous) != kHostOk) _exit(1);
        if (previous != nullptr) _exit(2);
        if (HostSetSignalHandler(kHostSigTerm, NoteSignal, &previous) != kHostOk) _exit(3);
        if (previous != firstHandler) _exit(4);
        raise(SIGTERM);
        if (caughtSignal != kHostSigTerm) _exit(5);
        if (!othersBlocked) _exit(6);
        HostSetSignalDefault(kHostSigTerm);
        raise(SIGTERM);
        _exit(7);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

TEST(HostSignalDeathTest, ASignalIgnoredAtStartStaysIgnored) {
  // The handler is accepted and previous comes back null, yet raising the signal must not run it.
  // Setting the default afterwards must not bring the deadly action back either, so the child gets
  // to _exit(0).
  EXPECT_EXIT(
      {
        signal(SIGQUIT, SIG_IGN);
        HostSignalHandler previous = firstHandler;
        if (HostSetSignalHandler(kHostSigBreak, NoteSignal, &previous) != kHostOk) _exit(1);
        if (previous != nullptr) _exit(2);
        raise(SIGQUIT);
        if (caughtSignal != 0) _exit(3);
        HostSetSignalDefault(kHostSigBreak);
        raise(SIGQUIT);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A write to a pipe no one reads runs the termination handler too.
TEST(HostSignalDeathTest, ABrokenPipeEndsTheRunAsATerminationDoes) {
  // SIGPIPE is first set to its default, because a child may inherit it ignored. With the read end
  // closed the write raises the signal; the handler installed for termination runs and returns,
  // and the write then fails, so the last line can check what was caught.
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_DFL);
        HostSignalHandler previous = nullptr;
        if (HostSetSignalHandler(kHostSigTerm, NoteSignal, &previous) != kHostOk) _exit(1);
        int ends[2];
        if (pipe(ends) != 0) _exit(2);
        close(ends[0]);
        if (write(ends[1], "x", 1) >= 0) _exit(3);
        _exit(caughtSignal == kHostSigTerm ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

// A hang-up runs the termination handler, and without one ends the process
// as a hang-up; ignored from the start (nohup) it stays ignored.
TEST(HostSignalDeathTest, AHangUpEndsTheRunAsATerminationDoes) {
  // The handler is installed for kHostSigTerm only, yet the hang-up must reach it, and under the
  // number of a termination.
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_DFL);
        HostSignalHandler previous = nullptr;
        if (HostSetSignalHandler(kHostSigTerm, NoteSignal, &previous) != kHostOk) _exit(1);
        raise(SIGHUP);
        _exit(caughtSignal == kHostSigTerm ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  // With the default chosen for termination the hang-up must end the process as SIGHUP, so that
  // the parent sees the true cause.
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_DFL);
        HostSetSignalDefault(kHostSigTerm);
        raise(SIGHUP);
        _exit(3);
      },
      ::testing::KilledBySignal(SIGHUP), "");
  // The ignored state is set before the handler is installed, as nohup would leave it; the raise
  // must then neither end the process nor run the handler.
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        HostSignalHandler previous = nullptr;
        if (HostSetSignalHandler(kHostSigTerm, NoteSignal, &previous) != kHostOk) _exit(1);
        raise(SIGHUP);
        if (caughtSignal != 0) _exit(2);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(HostExitDeathTest, TheShellSeesTheLowEightBits) {
  // 300 is 256 + 44, -1 has all low bits set and gives 255, and 3333 is 13 * 256 + 5.
  EXPECT_EXIT(HostExit(300), ::testing::ExitedWithCode(44), "");
  EXPECT_EXIT(HostExit(-1), ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(HostExit(3333), ::testing::ExitedWithCode(5), "");
  EXPECT_EXIT(HostExitNow(2), ::testing::ExitedWithCode(2), "");
}

TEST_F(HostTest, AFaultHostFailsReadsCommitsAndSpaceQueries) {
  Write(C("work/in"), "0123456789");
  FaultHost faults;
  // The second read is to fail after delivering 2 bytes.
  faults.FailRead(2, kHostReadFault, 2);
  faults.FailQueryFreeSpace(1, kHostGeneralFailure);
  // Printed text is kept by the fault host from here on, with output and error apart.
  faults.CaptureConsole();
  ScopedHost use(&faults);
  HostHandle handle = OpenOrFail("in", HostOpenAction::kOpenExisting, HostAccess::kReadOnly);
  char buffer[8];
  uint32_t done = 0;
  EXPECT_EQ(HostRead(handle, buffer, 3, &done), kHostOk);
  EXPECT_EQ(HostRead(handle, buffer, 3, &done), kHostReadFault);
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(HostRead(handle, buffer, 3, &done), kHostOk);
  // The first read took 012 and the failed one 34, so the next goes on at 5: the position counts
  // the bytes delivered before the fault.
  EXPECT_EQ(std::string(buffer, done), "567");
  HostClose(handle);

  HostFreeSpace space;
  // Drive 3 is mapped, so this failure is the injected one. It was set for the first query only.
  EXPECT_EQ(HostQueryFreeSpace(3, &space), kHostGeneralFailure);
  // From here on the query gives these figures instead of those of the real disk; the second is
  // the number of free units.
  faults.SetFreeSpace({100, 7, 8, 512});
  ASSERT_EQ(HostQueryFreeSpace(3, &space), kHostOk);
  EXPECT_EQ(space.freeUnits, 7u);
  HostPrint("%d lines\n", 2);
  HostPrintError("oops\n");
  EXPECT_EQ(faults.consoleText(), "2 lines\n");
  EXPECT_EQ(faults.errorText(), "oops\n");
}

}  // namespace
