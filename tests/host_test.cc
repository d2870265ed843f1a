// The platform layer against a real scratch tree mapped as drives C and D.
#include "common/host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/fault_host.h"

namespace {

// Restores an environment variable at the end of the scope.
class ScopedEnv {
 public:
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
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_;
  std::string old_;
};

std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  std::string result = real != nullptr ? real : "";
  free(real);
  return result;
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

mode_t ModeOf(const std::string& hostPath) {
  struct stat st;
  return stat(hostPath.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Drives C (scratch/c, current directory C:\work) and D (scratch/d).
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedCwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    tree_.MakeDir("c/work");
    tree_.MakeDir("d");
    root_ = RealPath(tree_.root());
    drivesEnv_ = getenv("TAVIX_DRIVES") != nullptr ? getenv("TAVIX_DRIVES") : "";
    hadDrivesEnv_ = getenv("TAVIX_DRIVES") != nullptr;
    setenv("TAVIX_DRIVES", ("C=" + C("") + ";D=" + D("")).c_str(), 1);
    ASSERT_EQ(chdir(C("work").c_str()), 0);
    Init("host_test");
  }
  void TearDown() override {
    ASSERT_EQ(fchdir(savedCwd_), 0);
    close(savedCwd_);
    if (hadDrivesEnv_) {
      setenv("TAVIX_DRIVES", drivesEnv_.c_str(), 1);
    } else {
      unsetenv("TAVIX_DRIVES");
    }
  }

  void Init(const std::string& argv0, bool commandNameGiven = false) {
    std::string word = argv0;
    char* argv[] = {word.data(), nullptr};
    HostInit(1, argv, commandNameGiven);
  }
  std::string C(const std::string& relative) const { return Below("c", relative); }
  std::string D(const std::string& relative) const { return Below("d", relative); }
  std::string Below(const std::string& drive, const std::string& relative) const {
    return relative.empty() ? root_ + "/" + drive : root_ + "/" + drive + "/" + relative;
  }
  // Writes a file below the scratch root, making its directories.
  void Write(const std::string& hostPath, const std::string& content) {
    tree_.WriteFile(hostPath.substr(root_.size() + 1), content);
  }
  std::string Read(const std::string& hostPath) {
    std::vector<uint8_t> bytes = ReadBytes(hostPath);
    return std::string(bytes.begin(), bytes.end());
  }
  HostHandle OpenOrFail(const char* path, HostOpenAction action, HostAccess access) {
    HostHandle handle = kNoHandle;
    EXPECT_EQ(HostOpen(path, action, access, &handle), kHostOk) << path;
    return handle;
  }
  std::string CurrentDir(uint32_t drive) {
    char buffer[256];
    EXPECT_EQ(HostQueryCurrentDir(drive, buffer, sizeof buffer), kHostOk);
    return buffer;
  }

  ScratchTree tree_;
  std::string root_;

 private:
  int savedCwd_ = -1;
  std::string drivesEnv_;
  bool hadDrivesEnv_ = false;
};

// --- drives, directories, translation ---

TEST_F(HostTest, StartsOnTheDriveOfTheRealCurrentDirectory) {
  uint32_t drive = 0;
  ASSERT_EQ(HostQueryCurrentDisk(&drive), kHostOk);
  EXPECT_EQ(drive, 3u);
  EXPECT_EQ(CurrentDir(0), "work");
  EXPECT_EQ(CurrentDir(3), "work");
  EXPECT_EQ(CurrentDir(4), "");  // other drives start at their root

  char small[4];
  EXPECT_EQ(HostQueryCurrentDir(0, small, sizeof small), kHostBufferOverflow);
  EXPECT_STREQ(small, "");
  char buffer[16];
  EXPECT_EQ(HostQueryCurrentDir(5, buffer, sizeof buffer), kHostInvalidDrive);
}

TEST_F(HostTest, OutsideEveryDriveTheCurrentQueriesFail) {
  ASSERT_EQ(chdir(root_.c_str()), 0);
  Init("host_test");
  uint32_t drive = 0;
  EXPECT_EQ(HostQueryCurrentDisk(&drive), kHostPathNotFound);
  char buffer[16];
  EXPECT_EQ(HostQueryCurrentDir(0, buffer, sizeof buffer), kHostPathNotFound);
  std::string hostPath;
  EXPECT_EQ(HostTranslatePath("relative", &hostPath), kHostPathNotFound);
  EXPECT_EQ(HostTranslatePath("D:\\x", &hostPath), kHostOk);
}

TEST_F(HostTest, ChangingDriveAndDirectoryMovesTheProcess) {
  tree_.MakeDir("d/Sub/Deeper");
  ASSERT_EQ(HostSetCurrentDir("D:\\sub"), kHostOk);  // another drive: the process stays
  EXPECT_EQ(CurrentDirectory(), C("work"));
  EXPECT_EQ(CurrentDir(4), "Sub");  // the name as on disk

  ASSERT_EQ(HostSetDefaultDisk(4), kHostOk);
  EXPECT_EQ(CurrentDirectory(), D("Sub"));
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

  Write(C("file"), "x");
  EXPECT_EQ(HostSetCurrentDir("C:\\file"), kHostPathNotFound);
  EXPECT_EQ(HostSetCurrentDir("C:\\missing"), kHostPathNotFound);
  EXPECT_EQ(HostSetCurrentDir("Q:\\"), kHostInvalidDrive);
  EXPECT_EQ(HostSetDefaultDisk(17), kHostInvalidDrive);
  EXPECT_EQ(HostSetDefaultDisk(0), kHostInvalidDrive);
  EXPECT_EQ(HostSetDefaultDisk(27), kHostInvalidDrive);
  EXPECT_EQ(CurrentDirectory(), C(""));
}

TEST_F(HostTest, TranslatesEveryFormOfPath) {
  tree_.MakeDir("d/data");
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
  for (const auto& c : kCases) {
    std::string hostPath;
    ASSERT_EQ(HostTranslatePath(c.tavixPath, &hostPath), kHostOk) << c.tavixPath;
    EXPECT_EQ(hostPath, root_ + "/" + c.want) << c.tavixPath;
  }
  std::string hostPath;
  EXPECT_EQ(HostTranslatePath("E:\\a", &hostPath), kHostInvalidDrive);

  std::string tavix;
  ASSERT_TRUE(HostPathToTavix(D("data/f.txt"), &tavix));
  EXPECT_EQ(tavix, "D:\\data\\f.txt");
  EXPECT_FALSE(HostPathToTavix(root_, &tavix));
}

TEST_F(HostTest, MatchesNamesWithoutRegardToCase) {
  Write(C("Mixed/File.TXT"), "m");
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
  for (const auto& c : kCases) {
    std::string hostPath;
    ASSERT_EQ(HostTranslatePath(c.tavixPath, &hostPath), kHostOk) << c.tavixPath;
    EXPECT_EQ(hostPath, root_ + "/" + c.want) << c.tavixPath;
  }
  HostHandle handle =
      OpenOrFail("c:\\MIXED\\FILE.txt", HostOpenAction::kOpenExisting, HostAccess::kReadOnly);
  char byte = 0;
  uint32_t done = 0;
  EXPECT_EQ(HostRead(handle, &byte, 1, &done), kHostOk);
  EXPECT_EQ(byte, 'm');
  HostClose(handle);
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
  ASSERT_EQ(HostRead(handle, buffer, sizeof buffer, &done), kHostOk);  // short at end of file
  EXPECT_EQ(done, 5u);
  EXPECT_STREQ(buffer, "world");
  ASSERT_EQ(HostSeek(handle, -5, HostSeekFrom::kCurrent, &position), kHostOk);
  EXPECT_EQ(position, 6u);
  EXPECT_EQ(HostSeek(handle, -7, HostSeekFrom::kCurrent, nullptr), kHostInvalidParameter);
  // 64-bit distances
  const int64_t kFar = int64_t{5} << 30;
  ASSERT_EQ(HostSeek(handle, kFar, HostSeekFrom::kBegin, &position), kHostOk);
  EXPECT_EQ(position, static_cast<uint64_t>(kFar));
  ASSERT_EQ(HostClose(handle), kHostOk);
  EXPECT_EQ(Read(C("work/new.bin")), "hello world");

  // Replacing truncates and keeps the mode.
  chmod(C("work/new.bin").c_str(), 0604);
  handle = OpenOrFail("NEW.BIN", HostOpenAction::kCreateOrReplace, HostAccess::kReadWrite);
  ASSERT_EQ(HostWrite(handle, "hi", 2, &done), kHostOk);
  HostClose(handle);
  EXPECT_EQ(Read(C("work/new.bin")), "hi");
  EXPECT_EQ(ModeOf(C("work/new.bin")), 0604u);
}

TEST_F(HostTest, BufferedReadsStayCoherentWithSeeks) {
  std::string content(300000, '\0');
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
  uint64_t expected = 0;
  for (const auto& step : kSteps) {
    uint64_t position = 0;
    HostSeekFrom from = step.absolute ? HostSeekFrom::kBegin : HostSeekFrom::kCurrent;
    ASSERT_EQ(HostSeek(handle, step.distance, from, &position), kHostOk);
    expected = step.absolute
                   ? static_cast<uint64_t>(step.distance)
                   : static_cast<uint64_t>(static_cast<int64_t>(expected) + step.distance);
    ASSERT_EQ(position, expected);
    std::string got(step.count, '\0');
    uint32_t done = 0;
    ASSERT_EQ(HostRead(handle, got.data(), step.count, &done), kHostOk);
    uint64_t left = content.size() - expected;
    ASSERT_EQ(done, std::min<uint64_t>(step.count, left));
    got.resize(done);
    ASSERT_EQ(got, content.substr(expected, done)) << "at " << expected;
    expected += done;
  }
  uint64_t position = 0;
  ASSERT_EQ(HostSeek(handle, 0, HostSeekFrom::kCurrent, &position), kHostOk);
  EXPECT_EQ(position, expected);
  HostClose(handle);
}

TEST_F(HostTest, OpenFailuresGiveHostCodes) {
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
  for (const auto& c : kCases) {
    HostHandle handle = 12345;
    EXPECT_EQ(HostOpen(c.path, c.action, c.access, &handle), c.want) << c.path;
    EXPECT_EQ(handle, kNoHandle) << c.path;
  }
}

TEST_F(HostTest, HandlesAreCloseOnExec) {
  HostHandle handle = OpenOrFail("f", HostOpenAction::kCreateOrReplace, HostAccess::kReadWrite);
  EXPECT_NE(fcntl(handle, F_GETFD) & FD_CLOEXEC, 0);
  HostClose(handle);
}

TEST_F(HostTest, NewFilesGetModesFromTheUmaskAndTheExtension) {
  mode_t old = umask(022);
  static const struct {
    const char* name;
    mode_t want;
  } kCases[] = {
      {"data.txt", 0644}, {"prog.exe", 0755}, {"PROG2.COM", 0755}, {"run.Cmd", 0755}, {"exe", 0644},
  };
  for (const auto& c : kCases) {
    HostHandle handle =
        OpenOrFail(c.name, HostOpenAction::kCreateOrReplace, HostAccess::kReadWrite);
    HostClose(handle);
    EXPECT_EQ(ModeOf(C("work/") + c.name), c.want) << c.name;
  }
  umask(old);
}

// --- console ---

// Swaps a pipe in for one of the standard descriptors for the scope.
class PipeOnDescriptor {
 public:
  explicit PipeOnDescriptor(int fd) : fd_(fd) {
    EXPECT_EQ(pipe(ends_), 0);
    saved_ = dup(fd);
    dup2(fd == 0 ? ends_[0] : ends_[1], fd);
  }
  ~PipeOnDescriptor() {
    dup2(saved_, fd_);
    close(saved_);
    close(ends_[0]);
    close(ends_[1]);
  }
  void Feed(const std::string& text) {
    EXPECT_EQ(write(ends_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void CloseWriteEnd() {
    close(ends_[1]);
    ends_[1] = -1;
  }
  std::string Drain() {
    // Only the test's own writes are in the pipe; read what is there.
    int flags = fcntl(ends_[0], F_GETFL);
    fcntl(ends_[0], F_SETFL, flags | O_NONBLOCK);
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(ends_[0], chunk, sizeof chunk)) > 0)
      text.append(chunk, static_cast<size_t>(n));
    fcntl(ends_[0], F_SETFL, flags);
    return text;
  }

 private:
  int fd_;
  int ends_[2] = {-1, -1};
  int saved_ = -1;
};

TEST_F(HostTest, ConsoleOutputIntoAPipeIsUnchanged) {
  ScopedEnv lang("LC_ALL", "en_US.UTF-8");
  std::string text;
  {
    PipeOnDescriptor out(1);
    HostPrint("\xC4\xC4\xC4 %s %d\xC0\n", "list", 7);
    text = out.Drain();
  }
  EXPECT_EQ(text, "\xC4\xC4\xC4 list 7\xC0\n");
}

TEST_F(HostTest, LongMessagesAreNotCut) {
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
  in.Feed("first\r\nsecond line that is long\nxy\r\nlast");
  in.CloseWriteEnd();
  char line[100];
  ASSERT_TRUE(HostReadLine(line, sizeof line));
  EXPECT_STREQ(line, "first");
  char shortLine[8];
  ASSERT_TRUE(HostReadLine(shortLine, sizeof shortLine));  // the rest is discarded
  EXPECT_STREQ(shortLine, "second ");
  EXPECT_EQ(HostReadKey(), 'x');  // nothing beyond the line was consumed
  ASSERT_TRUE(HostReadLine(line, sizeof line));
  EXPECT_STREQ(line, "y");
  ASSERT_TRUE(HostReadLine(line, sizeof line));  // a last line without line feed
  EXPECT_STREQ(line, "last");
  EXPECT_FALSE(HostReadLine(line, sizeof line));
  EXPECT_EQ(HostReadKey(), kHostEndOfInput);
}

}  // namespace
