// Start-up and command line of the built extractors, run in a scratch drive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/e2e.h"

namespace {

class StartupTest : public ::testing::Test {
 protected:
  StartupTest() {
    tree_.MakeDir("c");
    std::vector<TestMember> members = {
        {"readme.txt", "Read me first.\r\n", "", 'A'},
        {"tool.exe", std::string(3000, 'x') + "tool", "bin\\"},
    };
    archive_ = BuildArchive(members);
  }

  void WritePackage(const std::string& name, const std::vector<uint8_t>& archive,
                    const std::string& image = "sfx.image") {
    tree_.WriteFile("c/" + name, BuildPackage(ToolPath(image), archive));
    chmod(tree_.Path("c/" + name).c_str(), 0755);
  }

  RunResult Run(const std::string& program, const std::vector<std::string>& args,
                const std::string& input = "") {
    RunOptions options;
    options.cwd = tree_.Path("c");
    options.input = input;
    options.closedInput = input.empty();
    options.env = {"TAVIX_DRIVES=C=" + tree_.Path("c")};
    options.argv0 = "./" + program;
    return RunProgram(tree_.Path("c/" + program), args, options);
  }

  ScratchTree tree_;
  std::vector<uint8_t> archive_;
};

std::string Usage(const std::string& baseName) {
  std::vector<uint8_t> bytes = ReadBytes(std::string(SFX_SOURCE_DIR) + "/tests/e2e/golden/usage");
  std::string text(bytes.begin(), bytes.end());
  size_t at = text.find("%s");
  return at == std::string::npos ? text : text.replace(at, 2, baseName);
}

TEST_F(StartupTest, HelpWordsOnlyInFirstPosition) {
  WritePackage("pack.exe", archive_);
  static const struct {
    std::vector<std::string> args;
    int status;
    bool invalid;
  } kCases[] = {
      {{"-?"}, 0, false},  {{"?"}, 0, false},       {{"-h"}, 0, false},      {{"-HELP"}, 0, false},
      {{"-hx"}, 0, false}, {{"-l", "-?"}, 2, true}, {{"-l", "-h"}, 2, true}, {{"-e"}, 2, true},
      {{"-E"}, 2, true},   {{"-z", "-v"}, 2, true}, {{"-l:"}, 2, true},      {{"-@"}, 2, true},
  };
  for (const auto& c : kCases) {
    RunResult r = Run("pack.exe", c.args);
    std::string want = (c.invalid ? "Invalid option\n" : "") + Usage("pack");
    EXPECT_EQ(want, r.out) << c.args[0];
    EXPECT_EQ(c.status, r.status) << c.args[0];
  }
}

TEST_F(StartupTest, VersionBox) {
  WritePackage("pack.exe", archive_);
  for (auto args : {std::vector<std::string>{"-v"}, {"-x", "-v"}, {"-V"}, {"-lqv"}}) {
    RunResult r = Run("pack.exe", args);
    EXPECT_EQ(0, r.status);
    ExpectGolden("banner", r.out);
  }
}

TEST_F(StartupTest, ModeLettersAndOptionEnds) {
  WritePackage("pack.exe", archive_);
  RunResult shortList = Run("pack.exe", {"-l"});
  EXPECT_EQ(0, shortList.status);
  ExpectGolden("list_short", shortList.out);
  // The last mode letter wins; -Q changes nothing.
  EXPECT_EQ(shortList.out, Run("pack.exe", {"-L", "-Q", "-l"}).out);
  RunResult longList = Run("pack.exe", {"-l", "-L"});
  ExpectGolden("list_long", longList.out);
  EXPECT_EQ(longList.out, Run("pack.exe", {"-lL"}).out);
  // "--" and "-" end the options and are not file names.
  EXPECT_EQ(shortList.out, Run("pack.exe", {"-l", "--"}).out);
  EXPECT_EQ(shortList.out, Run("pack.exe", {"-l", "-"}).out);
  // After "--" a word with a dash is a file name: a selection matching nothing.
  std::string selected = Run("pack.exe", {"-l", "--", "-x"}).out;
  EXPECT_EQ(0u, selected.find("Self Extracting File (.\\pack.exe) Selected Table of Contents\n"))
      << selected;
  EXPECT_EQ(std::string::npos, selected.find("readme.txt")) << selected;
  // -@ takes the next word even when it begins with a dash; list mode does
  // not read the list file.
  EXPECT_EQ(shortList.out, Run("pack.exe", {"-l", "-@", "-x"}).out);
  EXPECT_EQ(shortList.out, Run("pack.exe", {"-l@nolist.txt"}).out);
}

TEST_F(StartupTest, ScannerStopsAtFirstFileName) {
  WritePackage("pack.exe", archive_, "unzol.image");
  // -l after a file name is a second file name, so the mode stays extract.
  RunResult r = Run("pack.exe", {"-x", "readme.txt", "-l"});
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_EQ("Read me first.\r\n", tree_.ReadFile("c/readme.txt"));
  EXPECT_EQ(std::string::npos, r.out.find("Table of Contents"));
}

// The bare extractor takes its archive from the first word after the
// options; the scan of the options goes on past that word, unless a "--" or
// a "-" ended it, and the first option that ends the run acts only once the
// archive is open.
TEST_F(StartupTest, OptionsAroundANamedArchive) {
  tree_.WriteFile("c/bare.zol", archive_);
  auto unzol = [this](const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = tree_.Path("c");
    options.closedInput = true;
    options.env = {"TAVIX_DRIVES=C=" + tree_.Path("c")};
    return RunProgram(ToolPath("unzol"), args, options);
  };
  const RunResult listed = unzol({"-l", "bare.zol"});
  ASSERT_EQ(0, listed.status) << listed.out;
  const std::string unmatched = "-l: no member matches\n\nArchive processing completed\n";
  static const struct {
    std::vector<std::string> args;
    int status;
    bool listing;        // the output is the listing's
    const char* begins;  // otherwise the output's first line
  } kCases[] = {
      {{"bare.zol", "-l"}, 0, true, ""},
      {{"bare.zol", "-Q", "-l"}, 0, true, ""},
      {{"--", "bare.zol", "-l"}, 1, false, "-l: no member matches\n"},
      {{"-", "bare.zol", "-l"}, 1, false, "-l: no member matches\n"},
      {{"bare.zol", "--", "-l"}, 1, false, "-l: no member matches\n"},
      {{"bare.zol", "-v"}, 0, false, "\n\n+----"},
      {{"-v", "bare.zol", "-z"}, 0, false, "\n\n+----"},
      {{"-z", "bare.zol", "-v"}, 2, false, "Invalid option\n"},
      {{"-v", "missing.zol"}, 1, false, "Error 1 in archive header record, extract cancelled\n"},
      {{"bare.zol", "-?"}, 0, false, "\nUsage:\n"},
  };
  for (const auto& c : kCases) {
    std::string words;
    for (const std::string& word : c.args) words += word + " ";
    SCOPED_TRACE(words);
    unlink(tree_.Path("c/readme.txt").c_str());
    RunResult r = unzol(c.args);
    EXPECT_EQ(c.status, r.status) << r.out;
    if (c.listing) {
      EXPECT_EQ(listed.out, r.out);
    } else {
      EXPECT_EQ(0u, r.out.find(c.begins)) << r.out;
    }
  }
  // After "--" the words are file names: nothing matches "-l", nothing is written.
  EXPECT_EQ(unmatched, unzol({"bare.zol", "--", "-l"}).out);
  EXPECT_FALSE(tree_.Exists("c/readme.txt"));
}

TEST_F(StartupTest, DamagedArchives) {
  std::vector<uint8_t> badSignature = archive_;
  badSignature[5] = '1';  // "HaL3.21"
  std::vector<uint8_t> lowerCase = archive_;
  lowerCase[0] = 'h';
  lowerCase[1] = 'A';
  lowerCase[2] = 'l';
  std::vector<uint8_t> noEnd(archive_.begin(), archive_.end() - 2);
  std::vector<uint8_t> badKind = archive_;
  badKind[9] = 'Z';  // kind of the first record
  std::vector<uint8_t> badName = archive_;
  badName[10] = 0;  // nameLength 0
  badName[11] = 0;
  std::vector<uint8_t> cutHeader(archive_.begin(), archive_.begin() + 20);
  std::vector<uint8_t> cutSignature(archive_.begin(), archive_.begin() + 5);

  const std::string zol010 =
      "ZOL010E -> .\\pack.exe, is not an archive, or is out of sync. ZOL cancelled\n";
  const std::string zol011 =
      "ZOL011E -> Invalid header in archive -> .\\pack.exe\n"
      "           You may need a newer version of ZOL\n";
  const std::string signature = "Error 1 in archive header record, extract cancelled\n";
  static const struct {
    const std::vector<uint8_t>* archive;
    const char* image;
    std::vector<std::string> args;
    std::string wantPrefix;
    std::string wantSuffix;
    int status;
  } kCases[] = {
      {&badSignature, "sfx.image", {"-l"}, signature, "", 1},
      {&badSignature, "sfx.image", {"-?"}, signature, "", 1},
      {&badSignature, "sfx.image", {"-v"}, signature, "", 1},
      {&cutSignature, "sfx.image", {"-l"}, signature, "", 1},
      // The plain extractor without an archive still answers a help request.
      {&badSignature, "unzol.image", {"-?"}, "\nUsage:\n", "", 0},
      {&badSignature, "unzol.image", {"-v"}, signature, "", 1},
      {&lowerCase, "sfx.image", {"-?"}, "\nUsage:\n", "", 0},
      {&noEnd, "sfx.image", {"-L"}, "      File Name: readme.txt\n", zol010, 1},
      {&badKind, "sfx.image", {"-L"}, zol011, "", 1},
      {&badName, "sfx.image", {"-L"}, zol011, "", 1},
      {&cutHeader, "sfx.image", {"-L"}, zol010, "", 1},
      {&badKind,
       "unzol.image",
       {"-x", "*.*"},
       zol011 + "Error 3 in archive header record, extract cancelled\n",
       "",
       1},
      {&badKind, "unzol.image", {}, zol011 + "\nextract cancelled\n", "", 255},
  };
  for (const auto& c : kCases) {
    WritePackage("pack.exe", *c.archive, c.image);
    RunResult r = Run("pack.exe", c.args);
    EXPECT_EQ(c.wantPrefix, r.out.substr(0, c.wantPrefix.size())) << r.out;
    if (!c.wantSuffix.empty()) {
      ASSERT_GE(r.out.size(), c.wantSuffix.size());
      EXPECT_EQ(c.wantSuffix, r.out.substr(r.out.size() - c.wantSuffix.size())) << r.out;
    }
    EXPECT_EQ(c.status, r.status) << r.out;
  }
}

TEST_F(StartupTest, ProgramFileProblems) {
  // A program file shorter than the classic header.
  // It is no program the kernel can start, so it goes through the loader.
  tree_.WriteFile("c/tiny.exe", std::string("MZ\1"));
  RunOptions options;
  options.cwd = tree_.Path("c");
  options.closedInput = true;
  options.env = {"TAVIX_DRIVES=C=" + tree_.Path("c")};
  RunResult r = RunProgram(ToolPath("tavix"), {"tiny.exe", "-l"}, options);
  EXPECT_EQ(
      "* * * Error reading file: C:\\tiny.exe\nC:\\tiny.exe is not a package or an archive (only "
      "3 bytes)\n",
      r.out);
  EXPECT_EQ(1, r.status);
  r = RunProgram(ToolPath("tavix"), {"missing.exe"}, options);
  EXPECT_EQ("Error opening file: \nself extract cancelled\n", r.out);
  EXPECT_EQ(1, r.status);
  // A name with a dot in a directory part and none on the file is opened as is.
  r = RunProgram(ToolPath("tavix"), {".\\missing", "-l"}, options);
  EXPECT_EQ("Error opening file: .\\missing\nself extract cancelled\n", r.out);
  // A current directory outside every drive.
  WritePackage("pack.exe", archive_);
  options.cwd = tree_.root();
  options.argv0 = tree_.Path("c/pack.exe");
  r = RunProgram(tree_.Path("c/pack.exe"), {"-l"}, options);
  // The message names the cause: the directory and the drive map.
  EXPECT_EQ("ERROR - HostQueryCurrentDir\nThe current directory " + tree_.root() +
                " lies outside every drive of TAVIX_DRIVES (C=" + tree_.Path("c") + ")\n",
            r.out);
  EXPECT_EQ(2, r.status);
}

TEST_F(StartupTest, EveryRecordOfALargePackageIsWalked) {
  std::vector<TestMember> members;
  for (int i = 0; i < 1000; ++i) {
    members.push_back({"m" + std::to_string(i) + ".dat", std::string(i % 50, 'a' + i % 26)});
  }
  WritePackage("big.exe", BuildArchive(members));
  RunResult r = Run("big.exe", {"-L"});
  EXPECT_EQ(0, r.status);
  size_t blocks = 0;
  for (size_t at = 0; (at = r.out.find("      File Name: m", at)) != std::string::npos; ++at) {
    ++blocks;
  }
  EXPECT_EQ(1000u, blocks);
  EXPECT_NE(std::string::npos, r.out.find("      File Name: m999.dat\n"));
}

}  // namespace
