// The archiver, the archive-to-program converter and the plain extractor
// together: what zol stores, unzol and the made programs restore.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/archive_format.h"
#include "tests/support/codec_inputs.h"
#include "tests/support/e2e.h"

namespace {

class ArchiverTest : public ::testing::Test {
 protected:
  ArchiverTest() {
    tree_.WriteFile("c/PROD/BIN/App.exe", std::string(20000, 'a') + "end of app");
    tree_.WriteFile("c/PROD/notes.txt", "notes\n");
    tree_.WriteFile("c/PROD/empty.dat", "");
    SetStamp("c/PROD/notes.txt", 1000000000);  // 2001-09-09 01:46:40 UTC
    const char kReadOnly[] = "0x21";
    setxattr(tree_.Path("c/PROD/BIN/App.exe").c_str(), "user.DOSATTRIB", kReadOnly,
             sizeof kReadOnly - 1, 0);
    chmod(tree_.Path("c/PROD/BIN/App.exe").c_str(), 0555);
  }

  void SetStamp(const std::string& relative, time_t when) {
    utimbuf times{when, when};
    utime(tree_.Path(relative).c_str(), &times);
  }

  RunResult Run(const std::string& program, const std::vector<std::string>& args,
                const std::string& cwd = "c") {
    RunOptions options;
    options.cwd = tree_.Path(cwd);
    options.closedInput = true;
    options.env = {"TAVIX_DRIVES=C=" + tree_.Path("c"), "TZ=UTC"};
    return RunProgram(program, args, options);
  }

  std::string Attributes(const std::string& relative) {
    char value[32] = {};
    ssize_t got = getxattr(tree_.Path(relative).c_str(), "user.DOSATTRIB", value, sizeof value - 1);
    return got > 0 ? std::string(value, static_cast<size_t>(got)) : "";
  }

  time_t Stamp(const std::string& relative) {
    struct stat st;
    return stat(tree_.Path(relative).c_str(), &st) == 0 ? st.st_mtime : 0;
  }

  ScratchTree tree_;
};

TEST_F(ArchiverTest, FullPathsRestoreFromTheRoot) {
  tree_.WriteFile(
      "c/backup.lst",
      "C:\\PROD\\BIN\\App.exe\r\nC:\\prod\\NOTES.TXT\r\n\r\n  C:\\PROD\\empty.dat  \r\n");
  RunResult made = Run(ToolPath("zol"), {"-Q", "-q", "-p", "-P", "-@", "backup.lst", "bak.zol"});
  ASSERT_EQ(0, made.status) << made.out << made.err;
  EXPECT_EQ("", made.out);

  RunResult listed = Run(ToolPath("unzol"), {"-l", "bak.zol"});
  EXPECT_EQ(0, listed.status);
  EXPECT_NE(std::string::npos, listed.out.find(" R-- PROD\\BIN\\App.exe\n")) << listed.out;
  // Names are stored with their case on disk.
  EXPECT_NE(std::string::npos, listed.out.find(" --- PROD\\notes.txt\n")) << listed.out;
  EXPECT_NE(std::string::npos, listed.out.find("Cmpr")) << listed.out;

  ASSERT_EQ(0, chmod(tree_.Path("c/PROD/BIN/App.exe").c_str(), 0755));
  ASSERT_EQ(0, removexattr(tree_.Path("c/PROD/BIN/App.exe").c_str(), "user.DOSATTRIB"));
  tree_.WriteFile("c/PROD/BIN/App.exe", "changed by a fix pack");
  tree_.WriteFile("c/PROD/notes.txt", "changed\n");
  RunResult restored = Run(ToolPath("unzol"), {"-cdrq", "C:\\bak.zol"});
  EXPECT_EQ(0, restored.status) << restored.out;
  EXPECT_EQ(std::string(20000, 'a') + "end of app", tree_.ReadFile("c/PROD/BIN/App.exe"));
  EXPECT_EQ("notes\n", tree_.ReadFile("c/PROD/notes.txt"));
  EXPECT_EQ("0x21", Attributes("c/PROD/BIN/App.exe"));
  EXPECT_EQ(1000000000, Stamp("c/PROD/notes.txt"));
}

// A backup list of many small files, handed to the workers in batches: the
// members come in the order of the list, a missing name in the middle is
// reported once and left out, a directory named there adds its files in its
// place, and one worker makes the same archive as several.
TEST_F(ArchiverTest, ManySmallFilesKeepTheOrderOfTheList) {
  std::string list;
  std::vector<std::string> names;
  for (int i = 299; i >= 0; --i) {
    // Sizes from a few bytes (many files to a batch) to 7 KB, text and noise.
    char name[32];
    std::snprintf(name, sizeof name, "MANY\\D%d\\F%03d.TXT", i % 7, i);
    std::vector<uint8_t> bytes = i % 3 == 0 ? RandomBytes((i * 97) % 7000, i)
                                            : SampleText(i < 100 ? i + 1 : (i * 61) % 7000, i);
    std::string relative = "c/" + std::string(name);
    for (char& c : relative) c = c == '\\' ? '/' : c;
    tree_.WriteFile(relative, std::string(bytes.begin(), bytes.end()));
    names.push_back(name);
    list += "C:\\" + std::string(name) + "\r\n";
    if (i == 150) list += "C:\\MANY\\NOPE.TXT\r\nC:\\MORE\r\n";
  }
  tree_.WriteFile("c/MORE/a.txt", "a");
  tree_.WriteFile("c/MORE/B.TXT", "b");
  tree_.WriteFile("c/many.lst", list);
  RunResult made = Run(ToolPath("zol"), {"-q", "-p", "-P", "-@", "many.lst", "many.zol"});
  EXPECT_EQ(1, made.status);
  EXPECT_EQ("zol: cannot add C:\\MANY\\NOPE.TXT (rc=2: The file cannot be found.)\n", made.err);
  RunResult one = Run("/usr/bin/strace",
                      {"-f", "-qq", "-o", "/dev/null", "-e", "inject=clone3:error=EAGAIN:when=2+",
                       ToolPath("zol"), "-q", "-p", "-P", "-@", "many.lst", "one.zol"});
  EXPECT_EQ(1, one.status) << one.err;
  EXPECT_TRUE(tree_.ReadFile("c/one.zol") == tree_.ReadFile("c/many.zol"));

  std::vector<std::string> expected = names;
  expected.insert(expected.begin() + 150, {"MORE\\B.TXT", "MORE\\a.txt"});
  RunResult listed = Run(ToolPath("unzol"), {"-l", "many.zol"});
  size_t at = 0;
  for (const std::string& name : expected) {
    size_t found = listed.out.find(" " + name + "\n", at);
    ASSERT_NE(std::string::npos, found) << name << " in order in\n" << listed.out;
    at = found + name.size();
  }
  const std::string before = tree_.ReadFile("c/MANY/D3/F150.TXT");
  tree_.WriteFile("c/MANY/D3/F150.TXT", "changed");
  tree_.WriteFile("c/MORE/a.txt", "changed");
  RunResult restored = Run(ToolPath("unzol"), {"-cdrq", "C:\\many.zol"});
  EXPECT_EQ(0, restored.status) << restored.out;
  EXPECT_TRUE(tree_.ReadFile("c/MANY/D3/F150.TXT") == before);
  EXPECT_EQ("a", tree_.ReadFile("c/MORE/a.txt"));
}

// A list that cannot be read to its end (strace fails its first or its
// second read with EIO) would make an archive of part of it: a backup
// short of files.  zol stops as for a list it cannot open: no archive.
TEST_F(ArchiverTest, ListThatCannotBeReadToItsEndMakesNoArchive) {
  // Blanks around a name are ignored: the second name starts past the
  // first read of 64 KiB.
  tree_.WriteFile("c/backup.lst",
                  "C:\\PROD\\notes.txt\n" + std::string(70000, ' ') + "C:\\PROD\\empty.dat\n");
  for (const char* failedRead : {"1", "2"}) {
    RunOptions options;
    options.cwd = tree_.Path("c");
    options.closedInput = true;
    options.env = {"TAVIX_DRIVES=C=" + tree_.Path("c"), "TZ=UTC"};
    options.argv0 = "strace";
    options.timeLimitSeconds = 60;
    RunResult r =
        RunProgram("/usr/bin/strace",
                   {"-qq", "-o", "/dev/null", "-P", tree_.Path("c/backup.lst"), "-e", "trace=read",
                    "-e", std::string("inject=read:error=EIO:when=") + failedRead, ToolPath("zol"),
                    "-q", "-P", "-@", "backup.lst", "bak.zol"},
                   options);
    EXPECT_EQ(1, r.status) << failedRead << r.out << r.err;
    EXPECT_NE(std::string::npos, r.err.find("zol: cannot read list file backup.lst (rc="))
        << failedRead << r.err;
    EXPECT_FALSE(tree_.Exists("c/bak.zol")) << failedRead;
  }
}

TEST_F(ArchiverTest, MadeProgramRestoresItself) {
  tree_.WriteFile("c/backup.lst", "C:\\PROD\\notes.txt\n");
  ASSERT_EQ(0,
            Run(ToolPath("zol"), {"-Q", "-q", "-p", "-P", "-@", "backup.lst", "bak.zol"}).status);
  RunResult converted = Run(ToolPath("zol2exe"), {"-q", "bak.zol", "RESTORE.exe"});
  ASSERT_EQ(0, converted.status) << converted.err;
  EXPECT_EQ("", converted.out);
  struct stat st;
  ASSERT_EQ(0, stat(tree_.Path("c/RESTORE.exe").c_str(), &st));
  EXPECT_NE(0u, st.st_mode & S_IXUSR);
  EXPECT_EQ(149580 + tree_.ReadFile("c/bak.zol").size(), static_cast<size_t>(st.st_size));

  tree_.WriteFile("c/PROD/notes.txt", "changed\n");
  tree_.MakeDir("c/PROD/sub");
  RunResult restored = Run(tree_.Path("c/RESTORE.exe"), {"-Qdr"}, "c");
  EXPECT_EQ(0, restored.status) << restored.out;
  EXPECT_EQ("notes\n", tree_.ReadFile("c/PROD/notes.txt"));
  EXPECT_NE(std::string::npos, restored.out.find("Extracting: C:\\PROD\\notes.txt"))
      << restored.out;
}

TEST_F(ArchiverTest, StoreOnlyNeverCompresses) {
  // App.exe compresses well; with -0 it is stored all the same.
  RunResult made = Run(ToolPath("zol"), {"-q", "-0", "-p", "st.zol", "PROD\\BIN\\App.exe"});
  ASSERT_EQ(0, made.status) << made.err;
  RunResult listed = Run(ToolPath("unzol"), {"-l", "st.zol"});
  EXPECT_NE(std::string::npos, listed.out.find("Asis")) << listed.out;
  EXPECT_EQ(std::string::npos, listed.out.find("Cmpr")) << listed.out;
  struct stat st;
  ASSERT_EQ(0, stat(tree_.Path("c/st.zol").c_str(), &st));
  EXPECT_GT(static_cast<size_t>(st.st_size), size_t{20010});

  ASSERT_EQ(0, chmod(tree_.Path("c/PROD/BIN/App.exe").c_str(), 0755));
  tree_.WriteFile("c/PROD/BIN/App.exe", "changed");
  RunResult restored = Run(ToolPath("unzol"), {"-dr", "st.zol"});
  EXPECT_EQ(0, restored.status) << restored.out;
  EXPECT_EQ(std::string(20000, 'a') + "end of app", tree_.ReadFile("c/PROD/BIN/App.exe"));
}

TEST_F(ArchiverTest, RelativePathsAndRefusals) {
  RunResult made = Run(
      ToolPath("zol"),
      {"-Q", "-p", "rel.zol", "BIN\\App.exe", "notes.txt", "missing.txt", "..\\PROD\\notes.txt"},
      "c/PROD");
  EXPECT_EQ(1, made.status);
  EXPECT_NE(std::string::npos, made.err.find("missing.txt")) << made.err;
  EXPECT_NE(std::string::npos, made.err.find("..\\PROD\\notes.txt")) << made.err;
  RunResult listed = Run(ToolPath("unzol"), {"-l", "C:\\PROD\\rel.zol"});
  EXPECT_NE(std::string::npos, listed.out.find(" BIN\\App.exe\n")) << listed.out;
  EXPECT_NE(std::string::npos, listed.out.find(" notes.txt\n")) << listed.out;
  EXPECT_EQ(std::string::npos, listed.out.find("PROD\\notes")) << listed.out;

  RunResult usage = Run(ToolPath("zol"), {"-x", "out.zol"});
  EXPECT_EQ(2, usage.status);
  EXPECT_NE(std::string::npos, usage.err.find("Usage: zol")) << usage.err;
  RunResult notArchive = Run(ToolPath("zol2exe"), {"PROD\\notes.txt", "x.exe"});
  EXPECT_EQ(3, notArchive.status);
  EXPECT_FALSE(tree_.Exists("c/x.exe"));
}

// Large files are encoded while they are read: one that compresses, one
// that does not (stored after the attempt), and one stored only.
TEST_F(ArchiverTest, LargeFilesRoundTrip) {
  std::vector<uint8_t> text = SampleText(6 << 20, 21);
  std::vector<uint8_t> noise = RandomBytes(5 << 20, 22);
  tree_.WriteFile("c/BIG/text.dat", std::string(text.begin(), text.end()));
  tree_.WriteFile("c/BIG/noise.dat", std::string(noise.begin(), noise.end()));
  RunResult made = Run(ToolPath("zol"), {"-q", "-p", "big.zol", "BIG\\text.dat", "BIG\\noise.dat"});
  ASSERT_EQ(0, made.status) << made.err;
  RunResult stored = Run(ToolPath("zol"), {"-q", "-0", "-p", "st.zol", "BIG\\text.dat"});
  ASSERT_EQ(0, stored.status) << stored.err;
  RunResult listed = Run(ToolPath("unzol"), {"-l", "big.zol"});
  EXPECT_NE(std::string::npos, listed.out.find("Cmpr")) << listed.out;
  EXPECT_NE(std::string::npos, listed.out.find("Asis")) << listed.out;

  for (const char* archive : {"big.zol", "st.zol"}) {
    SCOPED_TRACE(archive);
    tree_.WriteFile("c/BIG/text.dat", "changed");
    tree_.WriteFile("c/BIG/noise.dat", "changed");
    RunResult restored = Run(ToolPath("unzol"), {"-dr", archive});
    EXPECT_EQ(0, restored.status) << restored.out;
    EXPECT_TRUE(tree_.ReadFile("c/BIG/text.dat") == std::string(text.begin(), text.end()));
  }
  EXPECT_TRUE(tree_.ReadFile("c/BIG/noise.dat") == "changed");
  Run(ToolPath("unzol"), {"-dr", "big.zol"});
  EXPECT_TRUE(tree_.ReadFile("c/BIG/noise.dat") == std::string(noise.begin(), noise.end()));

  // An archive of several megabytes, copied into its program a piece at a
  // time: the image's room, then the archive byte for byte.
  RunResult converted = Run(ToolPath("zol2exe"), {"-q", "st.zol", "ST.exe"});
  ASSERT_EQ(0, converted.status) << converted.err;
  const std::string archive = tree_.ReadFile("c/st.zol");
  const std::string program = tree_.ReadFile("c/ST.exe");
  ASSERT_GT(archive.size(), 3u << 20);
  ASSERT_EQ(kElfArchiveStart + archive.size(), program.size());
  EXPECT_TRUE(program.compare(kElfArchiveStart, std::string::npos, archive) == 0);
  tree_.WriteFile("c/BIG/text.dat", "changed");
  RunResult restored = Run(tree_.Path("c/ST.exe"), {"-dr"});
  EXPECT_EQ(0, restored.status) << restored.out;
  EXPECT_TRUE(tree_.ReadFile("c/BIG/text.dat") == std::string(text.begin(), text.end()));
}

// The program may take the archive's own name: the archive is read whole
// before the program replaces it, as with separate names.
TEST_F(ArchiverTest, ArchiveTurnedIntoAProgramUnderItsOwnName) {
  std::vector<uint8_t> noise = RandomBytes((1 << 20) + 5000, 23);
  tree_.WriteFile("c/BIG/noise.dat", noise);
  ASSERT_EQ(0, Run(ToolPath("zol"), {"-q", "-0", "-p", "st.zol", "BIG\\noise.dat"}).status);
  const std::string archive = tree_.ReadFile("c/st.zol");
  ASSERT_GT(archive.size(), 1u << 20);
  const std::vector<std::string> files = tree_.ListFiles();
  RunResult converted = Run(ToolPath("zol2exe"), {"-q", "st.zol", "st.zol"});
  ASSERT_EQ(0, converted.status) << converted.err;
  const std::string program = tree_.ReadFile("c/st.zol");
  ASSERT_EQ(kElfArchiveStart + archive.size(), program.size());
  EXPECT_TRUE(program.compare(kElfArchiveStart, std::string::npos, archive) == 0);
  EXPECT_EQ(files, tree_.ListFiles());
}

// A link standing at an output's name is replaced by the new file; what it
// leads to (here outside every drive) is never written.
TEST_F(ArchiverTest, OutputsReplaceALinkAtTheirNameAndNeverWriteThroughIt) {
  tree_.WriteFile("outside/victim", "victim\n");
  const std::string victim = tree_.Path("outside/victim");
  ASSERT_EQ(0, symlink(victim.c_str(), tree_.Path("c/out.zol").c_str()));
  ASSERT_EQ(0, symlink(victim.c_str(), tree_.Path("c/OUT.exe").c_str()));
  RunResult made = Run(ToolPath("zol"), {"-q", "-p", "out.zol", "PROD\\notes.txt"});
  EXPECT_EQ(0, made.status) << made.err;
  RunResult converted = Run(ToolPath("zol2exe"), {"-q", "out.zol", "OUT.exe"});
  EXPECT_EQ(0, converted.status) << converted.err;
  EXPECT_EQ("victim\n", tree_.ReadFile("outside/victim"));
  for (const char* output : {"c/out.zol", "c/OUT.exe"}) {
    struct stat st;
    ASSERT_EQ(0, lstat(tree_.Path(output).c_str(), &st)) << output;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << output;
  }
  RunResult listed = Run(tree_.Path("c/OUT.exe"), {"-l"});
  EXPECT_NE(std::string::npos, listed.out.find("PROD\\notes.txt")) << listed.out;
}

// Threads refused by the system (a process limit, here strace failing
// clone3): zol makes the same archive on the threads it has, and with none it
// says so and leaves no archive, instead of aborting.
TEST_F(ArchiverTest, WorkerThreadsTheSystemRefuses) {
  ASSERT_EQ(0, Run(ToolPath("zol"), {"-q", "ALL.zol", "PROD"}).status);
  const std::string made = tree_.ReadFile("c/ALL.zol");
  struct Case {
    const char* injection;
    int status;
    bool archiveMade;
  };
  const Case cases[] = {{"inject=clone3:error=EAGAIN:when=2+", 0, true},
                        {"inject=clone3:error=EAGAIN", 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.injection);
    unlink(tree_.Path("c/FEW.zol").c_str());
    RunResult r = Run("/usr/bin/strace", {"-f", "-qq", "-o", "/dev/null", "-e", c.injection,
                                          ToolPath("zol"), "-q", "FEW.zol", "PROD"});
    EXPECT_EQ(c.status, r.status) << r.err;
    ASSERT_EQ(c.archiveMade, tree_.Exists("c/FEW.zol"));
    if (c.archiveMade) {
      EXPECT_EQ(made, tree_.ReadFile("c/FEW.zol"));
    } else {
      EXPECT_EQ(
          "zol: cannot start a thread to make the members with\n"
          "zol: cannot write FEW.zol\n",
          r.err);
    }
  }
}

}  // namespace
