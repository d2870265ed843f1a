// What a new user meets first, end to end: help that never acts, names that
// match nothing, what -u passes over, the test mode, service-list mistakes,
// messages that name their cause, zol on directory trees and the fix-pack
// build script.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/e2e.h"
#include "tests/support/tree_snapshot.h"

namespace {

// The list names C:\PROD as the target, which the fixture's drive map turns into c/PROD of the
// scratch tree. Applying it would therefore replace the installed BIN\APP.EXE there, and the
// snapshots would show it.
constexpr char kServiceList[] =
    "productName:Sample productVersion:1\n"
    "installAbsolute:C:\\PROD\n"
    "preinstallBackup:no\n"
    "buildName:APP.EXE relativePath:BIN\n";

// The progress line, its path padded to 55 characters.
std::string Extracting(const std::string& path) {
  // The path may hold at most 55 characters, because the subtraction is unsigned and would wrap
  // for a longer one. "C:\FIX\README.TXT" has 17, so 38 blanks follow it.
  return "Extracting: " + path + std::string(55 - path.size(), ' ') + "\n";
}

std::string Golden(const std::string& name) {
  // The golden file is read as bytes, so the comparison covers its line ends and trailing blanks
  // exactly.
  std::vector<uint8_t> bytes = ReadBytes(std::string(SFX_SOURCE_DIR) + "/tests/e2e/golden/" + name);
  return std::string(bytes.begin(), bytes.end());
}

// The extractor's usage for a program of that base name; archiveNamed: the
// plain extractor that takes its archive from the command line.
std::string Usage(const std::string& baseName, bool archiveNamed = false) {
  // The golden usage holds a "%s [option] " placeholder, 12 characters long, and its first
  // occurrence is replaced. "PACK" gives "PACK [option] " and "unzol" with archiveNamed gives
  // "unzol [option] ARCHIVE ". A golden text without the placeholder makes replace throw, since
  // the position is then npos.
  std::string text = Golden("usage");
  size_t at = text.find("%s [option] ");
  return text.replace(at, 12, baseName + " [option] " + (archiveNamed ? "ARCHIVE " : ""));
}

// This text is expected twice over: alone on standard output with status 0 for --help, and on
// standard error with status 2 after the line that names an unknown option. A change to zol's help
// has to be repeated here word for word.
constexpr char kZolUsage[] =
    "Usage: zol [-q] [-Q] [-0] [-p] [-P] [-@ LIST] ARCHIVE.zol [FILE|DIR ...]\n"
    "  -q, -Q     quiet: only errors are printed\n"
    "  -0         store only: never compress\n"
    "  -p         store each file's directory as given (relative paths); the files\n"
    "             below a DIR relative to its parent\n"
    "  -P         store each file's full path without its drive\n"
    "  -@ LIST    also add the files (or directories) named in LIST, one per line\n"
    "  --         ends the options\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "A DIR adds every file below it, in byte order of the names.\n";
constexpr char kZol2exeUsage[] =
    "Usage: zol2exe [-q] [-s] IN.zol OUT.exe\n"
    "  -q, -Q     quiet: only errors are printed\n"
    "  -s, -S     make a fix pack (service-package self-extractor)\n"
    "  --         ends the options\n"
    "  --help     this text\n"
    "  --version  the version\n";
// A plain word such as "all" also brings up this text, on standard error with status 1, while an
// unknown long option gives status 2.
constexpr char kGaldronUsage[] =
    "Usage: galdron\n"
    "Lists the product level files in the directory trees named by GALDRONPATH\n"
    "(Tavix paths separated by ';'), or on every drive when it names none.\n"
    "  --help     this text\n"
    "  --version  the version\n";
// The loader prints this for its own options or when no program is named. Once a program name has
// been read, --help belongs to the package and brings up the package's usage instead.
constexpr char kTavixUsage[] =
    "Usage: tavix PROGRAM.EXE [ARGS ...]\n"
    "Runs a Tavix package with the fix-pack self-extractor; ARGS are the\n"
    "package's options and file names (PROGRAM.EXE --help lists them).\n"
    "  --         ends the loader's options (the next word is PROGRAM.EXE)\n"
    "  --help     this text\n"
    "  --version  the version\n";

// Sets up a scratch tree that plays drive C, with an installed product in c/PROD and a fix pack
// for it in c/FIX, and runs the real programs there. GoogleTest constructs a new fixture for each
// test, so a test may damage or rebuild PACK.exe without affecting the next. Most checks pair the
// exact output and exit status with a snapshot of the tree taken before the run. A test that
// rebuilds the package therefore has to do so before it takes its snapshot.
class UsabilityTest : public ::testing::Test {
 protected:
  UsabilityTest() {
    // The installed program differs from the "app 2" text in the package, so a fix pack that is
    // applied by mistake changes the snapshot.
    tree_.WriteFile("c/PROD/BIN/APP.EXE", "app 1\n");
    tree_.WriteFile("c/FIX/NOTES.TXT", "no package\n");
    tree_.MakeDir("c/FIX/SUBDIR");
    members_ = {
        {"svcinst.lis", kServiceList},
        {"README.TXT", "Read me.\n", "", 'A'},
        {"APP.EXE", Repeated("app 2, a compressible program\n", 200), "BIN\\", 'T'},
    };
    WritePackage("c/FIX/PACK.exe", "sfx.image", BuildArchive(members_));
  }

  static std::string Repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
  }

  void WritePackage(const std::string& where, const char* image,
                    const std::vector<uint8_t>& archive) {
    // The package is the self-extractor's program image joined with the archive. Writing to a name
    // already in use is how tests swap in a changed or damaged PACK.exe.
    tree_.WriteFile(where, BuildPackage(ToolPath(image), archive));
    // Run starts the package directly as a program, which needs the execute permission.
    chmod(tree_.Path(where).c_str(), 0755);
  }

  // The drive map holds drive C alone, so anything in the scratch tree outside c lies on no drive.
  // TMP points into c as well, where a leftover temporary file would show in the snapshots. The
  // tools directory leads PATH so that a program can find its helpers.
  RunOptions Options(const std::string& input = "") const {
    RunOptions options;
    options.cwd = tree_.Path("c/FIX");
    options.input = input;
    // An empty input means closed standard input. A test that wants its program to read blank
    // answers has to pass at least one newline.
    options.closedInput = input.empty();
    options.env = {"TAVIX_DRIVES=C=" + tree_.Path("c"), "TZ=UTC", "TMP=" + tree_.Path("c"),
                   "PATH=" + std::string(SFX_TOOLS_DIR) + ":/usr/bin:/bin"};
    return options;
  }

  // program: "PACK" (the fix pack), "RESTORE" (a plain package) or a tool.
  RunResult Run(const std::string& program, const std::vector<std::string>& args,
                const std::string& input = "") const {
    RunOptions options = Options(input);
    if (program == "PACK" || program == "RESTORE") {
      // The name given to the program shows up in its output: the usage takes the base name "PACK"
      // from it, and the message about a damaged archive prints it as .\PACK.exe.
      options.argv0 = "./" + program + ".exe";
      return RunProgram(tree_.Path("c/FIX/" + program + ".exe"), args, options);
    }
    return RunProgram(ToolPath(program), args, options);
  }

  ScratchTree tree_;
  // Kept after the constructor so that a test can change one member, or a copy of the list, and
  // build the package again.
  std::vector<TestMember> members_;
};

// Help and refusals that change nothing, whatever else the command line holds:
// answers are waiting on standard input, so a fix-pack run would apply.
TEST_F(UsabilityTest, HelpVersionAndUnknownLongOptionsNeverAct) {
  const std::string banner = Golden("banner");
  // The first long option that is met decides: "-x --version --help" prints the banner, and
  // "--helpme --help" is refused with status 2. The fix pack and unzol print their refusals on
  // standard output, whereas zol, zol2exe, galdron and tavix use standard error, so both streams
  // are compared.
  const struct {
    std::string program;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  } kCases[] = {
      {"PACK", {"--help"}, Usage("PACK"), "", 0},
      {"PACK", {"-cdr", "--help"}, Usage("PACK"), "", 0},
      {"PACK", {"README.TXT", "--help"}, Usage("PACK"), "", 0},
      {"PACK", {"--version"}, banner, "", 0},
      {"PACK", {"-x", "--version", "--help"}, banner, "", 0},
      {"PACK", {"--bogus"}, "Invalid option --bogus\n" + Usage("PACK"), "", 2},
      {"PACK", {"--helpme", "--help"}, "Invalid option --helpme\n" + Usage("PACK"), "", 2},
      // The word after -@ is its argument, not an option.
      {"PACK", {"-@", "--list", "--help"}, Usage("PACK"), "", 0},
      {"tavix", {"PACK.exe", "--help"}, Usage("PACK"), "", 0},
      {"tavix", {"PACK.exe", "-l", "--version"}, banner, "", 0},
      {"unzol", {"--help", "PACK.exe"}, Usage("unzol", true), "", 0},
      {"unzol", {"PACK.exe", "--help"}, Usage("unzol", true), "", 0},
      {"unzol", {"-r", "PACK.exe", "--version"}, banner, "", 0},
      {"unzol", {"--x", "PACK.exe"}, "Invalid option --x\n" + Usage("unzol", true), "", 2},
      {"unzol", {}, Usage("unzol", true), "", 2},
      {"unzol", {"-r"}, Usage("unzol", true), "", 2},
      {"unzol", {"-?"}, Usage("unzol", true), "", 0},
      {"zol", {"--help"}, kZolUsage, "", 0},
      {"zol", {"-p", "OUT.zol", "NOTES.TXT", "--help"}, kZolUsage, "", 0},
      {"zol", {"--version"}, "zol (tavix-sfx 3.4)\n", "", 0},
      {"zol",
       {"--bogus", "OUT.zol"},
       "",
       std::string("zol: unknown option --bogus\n") + kZolUsage,
       2},
      {"zol2exe", {"--help"}, kZol2exeUsage, "", 0},
      {"zol2exe", {"IN.zol", "OUT.exe", "--help"}, kZol2exeUsage, "", 0},
      {"zol2exe", {"--version"}, "zol2exe (tavix-sfx 3.4)\n", "", 0},
      {"zol2exe",
       {"-s", "--force", "IN.zol", "OUT.exe"},
       "",
       std::string("zol2exe: unknown option --force\n") + kZol2exeUsage,
       2},
      {"galdron", {"--help"}, kGaldronUsage, "", 0},
      {"galdron", {"--version"}, "galdron (tavix-sfx 3.4)\n", "", 0},
      {"galdron", {"--all"}, "", std::string("galdron: unknown option --all\n") + kGaldronUsage, 2},
      {"galdron", {"all"}, "", kGaldronUsage, 1},
      {"tavix", {"--help"}, kTavixUsage, "", 0},
      {"tavix", {"--version"}, "tavix (tavix-sfx 3.4)\n", "", 0},
      {"tavix",
       {"--run", "PACK.exe"},
       "",
       std::string("tavix: unknown option --run\n") + kTavixUsage,
       2},
      {"tavix", {}, "", kTavixUsage, 2},
      // A bare "--" ends the loader's words; with nothing after it there is no program.
      {"tavix", {"--"}, "", kTavixUsage, 2},
      {"tavix", {"--", "PACK.exe", "--help"}, Usage("PACK"), "", 0},
  };
  // One snapshot serves all the cases. If a run changes the tree, the cases after it fail too, so
  // the first failing trace names the culprit.
  const FileContents before = Snapshot(tree_);
  for (const auto& c : kCases) {
    std::string line = c.program;
    for (const std::string& arg : c.args) line += " " + arg;
    SCOPED_TRACE(line);
    // The input would accept the first question and take the defaults of the next ones.
    RunResult r = Run(c.program, c.args, "y\n\n\n\n");
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(before, Snapshot(tree_));
  }
}

TEST_F(UsabilityTest, HelpWorksEvenWhereTheArchiveIsDamaged) {
  std::vector<uint8_t> archive = BuildArchive(members_);
  archive[5] = '1';  // the signature
  // The rebuilt package has a sound program image and a broken archive, which separates what is
  // answered before the archive is read from what is answered after.
  WritePackage("c/FIX/PACK.exe", "sfx.image", archive);
  EXPECT_EQ(Usage("PACK"), Run("PACK", {"--help"}).out);
  // Unlike --help, the short option gets as far as the archive header here, so the run ends with
  // status 1 and the reason.
  RunResult r = Run("PACK", {"-?"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "Error 1 in archive header record, extract cancelled\n"
      ".\\PACK.exe is not a package or an archive (no archive signature)\n",
      r.out);
}

// A file that is no package, and names that match nothing, say so.
TEST_F(UsabilityTest, MessagesThatNameTheCause) {
  // These two files hold 0 and 3 bytes and fail while being read. NOTES.TXT from the fixture, with
  // 11 bytes, gets as far as the signature check and so draws the other message.
  tree_.WriteFile("c/FIX/EMPTY.ZOL", "");
  tree_.WriteFile("c/FIX/TINY.TXT", "hi\n");
  const std::string header = "Error 1 in archive header record, extract cancelled\n";
  // Names without a match are not reported in the order given: "NOSUCH.TXT *.DLL" lists *.DLL
  // first. With -q the closing line goes but these messages stay. Status 1 in the last three cases
  // comes from no name matching at all.
  const struct {
    std::vector<std::string> args;
    std::string out;
    int status;
  } kCases[] = {
      {{"NOTES.TXT"},
       header + "NOTES.TXT is not a package or an archive (no archive signature)\n",
       1},
      {{"-l", "MISSING.ZOL"}, header + "MISSING.ZOL: The file cannot be found.\n", 1},
      {{"SUBDIR"}, header + "SUBDIR is a directory, not a package or an archive\n", 1},
      // Shorter than a program header: the read error says why.
      {{"EMPTY.ZOL"},
       "* * * Error reading file: EMPTY.ZOL\nEMPTY.ZOL is not a package or an archive (only 0 "
       "bytes)\n",
       1},
      {{"-t", "TINY.TXT"},
       "* * * Error reading file: TINY.TXT\nTINY.TXT is not a package or an archive (only 3 "
       "bytes)\n",
       1},
      {{"-r", "PACK.exe", "NOSUCH.TXT"},
       "NOSUCH.TXT: no member matches\n\nArchive processing completed\n",
       1},
      {{"-qr", "PACK.exe", "NOSUCH.TXT", "*.DLL"},
       "*.DLL: no member matches\nNOSUCH.TXT: no member matches\n",
       1},
      {{"-t", "PACK.exe", "NOSUCH.TXT"},
       "NOSUCH.TXT: no member matches\nNumber of files tested = 0, failed = 0\n",
       1},
  };
  const FileContents before = Snapshot(tree_);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    RunResult r = Run("unzol", c.args);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(before, Snapshot(tree_));
  }
  // A listing names them too, after the totals.
  RunResult listed = Run("unzol", {"-l", "PACK.exe", "NOSUCH.TXT", "readme.*"});
  EXPECT_EQ(0, listed.status);
  const std::string tail = "NOSUCH.TXT: no member matches\n";
  // The size is asserted first because the subtraction in the next line would wrap for a shorter
  // output.
  ASSERT_GT(listed.out.size(), tail.size());
  EXPECT_EQ(tail, listed.out.substr(listed.out.size() - tail.size())) << listed.out;
  EXPECT_NE(std::string::npos, listed.out.find(" README.TXT\n")) << listed.out;
  EXPECT_EQ(1, Run("unzol", {"-L", "PACK.exe", "NOSUCH.TXT"}).status);
}

// A level search whose lister cannot run says so, rather than that the
// product is not installed.
TEST_F(UsabilityTest, LevelListerThatCannotRunIsNamed) {
  // installGALDRON takes the place of installAbsolute, so the target directory has to come from a
  // search that runs galdron instead of from the list itself.
  members_[0] = {"svcinst.lis",
                 "productName:Sample productVersion:1\ninstallGALDRON:\npreinstallBackup:no\n"
                 "buildName:APP.EXE relativePath:BIN\n"};
  WritePackage("c/FIX/PACK.exe", "sfx.image", BuildArchive(members_));
  RunOptions options = Options("\n\n");
  options.argv0 = "./PACK.exe";
  for (std::string& setting : options.env) {
    // The prefix test picks out the PATH entry alone, and the new value leaves out the tools
    // directory where galdron lies. The other settings, the drive map among them, stay as they
    // were, so the missing helper is the sole difference.
    if (setting.rfind("PATH=", 0) == 0) setting = "PATH=/usr/bin:/bin";
  }
  const FileContents before = Snapshot(tree_);
  RunResult r = RunProgram(tree_.Path("c/FIX/PACK.exe"), {}, options);
  EXPECT_EQ(3, r.status);
  // The text is searched for rather than compared whole, but it spans the line before and the
  // start of the line after. This pins the cause to its place between the search and its result.
  EXPECT_NE(std::string::npos,
            r.out.find("Searching for previously installed product.\nUnable to run galdron: it is "
                       "in no absolute directory of PATH, or cannot start.\n\nNo GALDRON entry "
                       "exists"))
      << r.out;
  EXPECT_EQ(before, Snapshot(tree_));
}

// A name that matches members an earlier name takes still counts as matching.
TEST_F(UsabilityTest, SomeNamesMatch) {
  // "*.TXT" already takes README.TXT, so the second name adds no extraction and the count stays 1,
  // yet it is not reported as unmatched. NOSUCH.TXT is reported without spoiling the status.
  RunResult r = Run("unzol", {"-r", "PACK.exe", "*.TXT", "README.TXT", "NOSUCH.TXT"});
  EXPECT_EQ(Extracting("C:\\FIX\\README.TXT") +
                "NOSUCH.TXT: no member matches\n"
                "Number of files Extracted = 1\n\nArchive processing completed\n",
            r.out);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("Read me.\n", tree_.ReadFile("c/FIX/README.TXT"));
}

TEST_F(UsabilityTest, UpdateOlderSaysWhatItPassedOver) {
  tree_.MakeDir("c/FIX/OUT");
  // The first run fills OUT with all three members, so the second finds a file in place for each
  // of them. Its success is asserted because the "Up to date" lines depend on it.
  ASSERT_EQ(0, Run("unzol", {"-cdq", "PACK.exe", "OUT\\*.*"}).status);
  RunResult again = Run("unzol", {"-cdur", "PACK.exe", "OUT\\*.*"});
  EXPECT_EQ(
      "Up to date: C:OUT\\svcinst.lis\n"
      "Up to date: C:OUT\\README.TXT\n"
      "Up to date: C:OUT\\BIN\\APP.EXE\n"
      "\nArchive processing completed\n",
      again.out);
  EXPECT_EQ(0, again.status);
  // With q added even the lines about passed-over files disappear, and the status is still 0:
  // having nothing to update is no failure.
  RunResult quiet = Run("unzol", {"-cdurq", "PACK.exe", "OUT\\*.*"});
  EXPECT_EQ("", quiet.out);
  EXPECT_EQ(0, quiet.status);
}

TEST_F(UsabilityTest, ReadOnlyTargetSaysSo) {
  tree_.WriteFile("c/FIX/README.TXT", "old\n");
  // The directory stays writable, so the system itself would allow the file to be removed or
  // renamed over. The extractor has to respect the file's own mode, and the old content checked at
  // the end proves that it did.
  chmod(tree_.Path("c/FIX/README.TXT").c_str(), 0444);
  RunResult r = Run("unzol", {"-r", "PACK.exe", "README.TXT"});
  // The progress line comes before the refusal because the target is found to be read-only after
  // the member has been announced. No count of extracted files follows, and the status is 4.
  EXPECT_EQ(
      Extracting("C:\\FIX\\README.TXT") +
          " * * * Unable to replace file: 'C:\\FIX\\README.TXT',(Tavix rc=5) skipping extract\n"
          " * * * The file is read-only.\n"
          "\nArchive processing completed\n",
      r.out);
  EXPECT_EQ(4, r.status);
  EXPECT_EQ("old\n", tree_.ReadFile("c/FIX/README.TXT"));
}

// -t decodes and checks every selected member and writes nothing; a fix pack
// runs no part of its installer.
TEST_F(UsabilityTest, TestModeOnAGoodPackage) {
  // The results line up in one column of the real output. The BIN line looks one character wider
  // here because its backslash is doubled in the source.
  const std::string all =
      "Testing: svcinst.lis                                             OK\n"
      "Testing: README.TXT                                              OK\n"
      "Testing: BIN\\APP.EXE                                             OK\n"
      "Number of files tested = 3, failed = 0\n";
  // -t wins over -l when both are given, and its upper-case form works alike. With -q a good
  // package prints nothing, so the status alone carries the result. A name without a match does
  // not change status 0 as long as another name matches.
  const struct {
    std::string program;
    std::vector<std::string> args;
    std::string out;
    int status;
  } kCases[] = {
      {"PACK", {"-t"}, all, 0},
      {"PACK", {"-T"}, all, 0},
      {"PACK", {"-l", "-t"}, all, 0},
      {"tavix", {"PACK.exe", "-t"}, all, 0},
      {"unzol", {"-t", "PACK.exe"}, all, 0},
      {"PACK", {"-tq"}, "", 0},
      {"PACK",
       {"-t", "*.EXE", "NOSUCH.TXT"},
       "Testing: BIN\\APP.EXE                                             OK\n"
       "NOSUCH.TXT: no member matches\n"
       "Number of files tested = 1, failed = 0\n",
       0},
  };
  const FileContents before = Snapshot(tree_);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.program + " " + c.args[0]);
    RunResult r = Run(c.program, c.args, "y\n\n\n\n");
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(before, Snapshot(tree_));
  }
}

TEST_F(UsabilityTest, TestModeOnADamagedPackage) {
  std::vector<uint8_t> archive = BuildArchive(members_);
  // The copy as a string is for searching. Its offsets are the same as in the archive vector,
  // which is the one that gets changed.
  std::string bytes(archive.begin(), archive.end());
  // A stored member's byte changed: its CRC fails.
  size_t readMe = bytes.find("Read me.");
  ASSERT_NE(std::string::npos, readMe);
  // Flipping this bit turns "R" into "r" (0x52 to 0x72). The length and the records around it stay
  // intact, so the checksum is what fails and the next member can still be reached.
  archive[readMe] ^= 0x20;
  // The compressed member's first code pushed past every code in use.
  size_t app = bytes.find(std::string("APP.EXE\0BIN\\\0", 13));
  ASSERT_NE(std::string::npos, app);
  // The compressed data starts right after the directory's zero byte. Three bytes hold two 12-bit
  // codes, so three times 0xFF makes both of them 4095, which no entry can have at the start of a
  // stream.
  for (size_t i = app + 13; i < app + 16; ++i) archive[i] = 0xFF;
  WritePackage("c/FIX/PACK.exe", "sfx.image", archive);
  const FileContents before = Snapshot(tree_);
  RunResult r = Run("PACK", {"-t"}, "y\n\n\n\n");
  // A damaged member does not end the test run: the member after README.TXT is still examined, and
  // the total counts both failures.
  EXPECT_EQ(
      "Testing: svcinst.lis                                             OK\n"
      "Testing: README.TXT                                              fails CRC check\n"
      "Testing: BIN\\APP.EXE                                             damaged compressed data\n"
      "Number of files tested = 3, failed = 2\n",
      r.out);
  EXPECT_EQ(4, r.status);
  EXPECT_EQ(before, Snapshot(tree_));
  // With -q only the failures.
  RunResult quiet = Run("unzol", {"-tq", "PACK.exe", "*.TXT"});
  EXPECT_EQ("Testing: README.TXT                                              fails CRC check\n",
            quiet.out);
  EXPECT_EQ(4, quiet.status);
  EXPECT_EQ(before, Snapshot(tree_));
}

// Each kind of mistake in the service list stops the run, with the line
// number and the word, before anything changes.
TEST_F(UsabilityTest, ServiceListMistakesAreNamed) {
  const struct {
    std::string list;
    std::string messages;
  } kCases[] = {
      {"instalAbsolute:C:\\PROD\n", "Service list line 1: unknown keyword \"instalAbsolute\"\n"},
      {"installAbsolute:C:\\PROD\npreinstallBackup:qeury\n",
       "Service list line 2: preinstallBackup must be yes, no or query, not \"qeury\"\n"},
      // A blank after the colon makes the value a keyword of its own.
      {"# comment\nproductVersion: 1\ninstallAbsolute:C:\\PROD\n",
       "Service list line 2: unknown keyword \"1\"\n"},
      {"installAbsolute:C:\\PROD\nbuildName:A.EXE relPath:BIN\npreinstallBackup:sometimes\n",
       "Service list line 2: unknown keyword \"relPath\"\n"
       "Service list line 3: preinstallBackup must be yes, no or query, not \"sometimes\"\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.list);
    // Working on a copy leaves members_ with the good list for the next case.
    std::vector<TestMember> members = members_;
    members[0].content = c.list;
    WritePackage("c/FIX/PACK.exe", "sfx.image", BuildArchive(members));
    // Taken after the package is rewritten, since the new PACK.exe would otherwise count as a
    // change made by the run.
    const FileContents before = Snapshot(tree_);
    RunResult r = Run("PACK", {}, "y\n\n\n\n");
    EXPECT_EQ("Press ^C (Ctrl-C) to abort extraction.\n\n" + c.messages +
                  "\nPlease fix any errors and resubmit.\nAbnormal termination.\n\n",
              r.out);
    EXPECT_EQ(3, r.status);
    EXPECT_EQ(before, Snapshot(tree_));
  }
  // Every policy in any case passes the check.
  for (const char* policy : {"YES", "No", "qUeRy"}) {
    std::vector<TestMember> members = members_;
    members[0].content = std::string("installAbsolute:C:\\PROD preinstallBackup:") + policy +
                         "\nbuildName:APP.EXE relativePath:BIN\n";
    WritePackage("c/FIX/PACK.exe", "sfx.image", BuildArchive(members));
    // The first answer is "n", as the test is about the check of the list and not about an
    // installation.
    RunResult r = Run("PACK", {}, "n\n\n\n\n");
    EXPECT_EQ(std::string::npos, r.out.find("Service list line")) << policy << r.out;
    // Without this line the check above would also pass for a run that stopped early. The
    // installation path is printed once the list has been accepted.
    EXPECT_NE(std::string::npos, r.out.find("The installation path is C:\\PROD")) << r.out;
  }
}

// zol given a directory adds every file below it, in byte order of the names;
// with -p the paths start at the directory's own name.
TEST_F(UsabilityTest, ZolArchivesTrees) {
  // The names are chosen to tell orders apart. "B" sorts before "a" by byte value, and directory
  // "a" comes before "a.txt" because names are compared within their directory. Sorting whole
  // paths would reverse these two, since "." is 0x2E and "/" is 0x2F.
  tree_.WriteFile("c/FIX/src/tree/b.txt", "b");
  tree_.WriteFile("c/FIX/src/tree/a/z.txt", "z");
  tree_.WriteFile("c/FIX/src/tree/a.txt", "a");
  tree_.WriteFile("c/FIX/src/tree/B/c.txt", "c");
  // An empty directory leaves no trace in the archive: the expected output lists five files and
  // nothing for it.
  tree_.MakeDir("c/FIX/src/tree/empty");
  // The directory is given as src/tree but stored as tree, because paths start below its parent.
  // NOTES.TXT, a file, keeps its path as given.
  RunResult made = Run("zol", {"-p", "tree.zol", "src/tree", "NOTES.TXT"});
  EXPECT_EQ(
      "  adding: tree\\B\\c.txt (stored)\n"
      "  adding: tree\\a\\z.txt (stored)\n"
      "  adding: tree\\a.txt (stored)\n"
      "  adding: tree\\b.txt (stored)\n"
      "  adding: NOTES.TXT (stored)\n"
      "zol: tree.zol: 5 files, 207 bytes\n",
      made.out);
  EXPECT_EQ("", made.err);
  EXPECT_EQ(0, made.status);
  // Restored below another directory, the tree is whole.
  tree_.MakeDir("c/OUT");
  RunResult restored = Run("unzol", {"-dq", "C:\\FIX\\tree.zol", "C:\\OUT\\*.*"});
  EXPECT_EQ(0, restored.status) << restored.out;
  EXPECT_EQ("z", tree_.ReadFile("c/OUT/tree/a/z.txt"));
  EXPECT_EQ("c", tree_.ReadFile("c/OUT/tree/B/c.txt"));
  EXPECT_EQ("no package\n", tree_.ReadFile("c/OUT/NOTES.TXT"));

  // Without -p the names alone; "." stores paths from the directory itself.
  RunResult flat = Run("zol", {"-q", "flat.zol", "src/tree/a"});
  EXPECT_EQ(0, flat.status) << flat.err;
  EXPECT_NE(std::string::npos, Run("unzol", {"-l", "flat.zol"}).out.find(" --- z.txt\n"));
  RunOptions here = Options();
  here.cwd = tree_.Path("c/FIX/src/tree");
  // The archive goes to the root of drive C, outside the tree being added. Position 0 in the check
  // below means that B\c.txt is the first line and has no "tree\" before it.
  RunResult dot = RunProgram(ToolPath("zol"), {"-p", "C:\\dot.zol", "."}, here);
  EXPECT_EQ(0, dot.status) << dot.err;
  EXPECT_EQ(0u, dot.out.find("  adding: B\\c.txt (stored)\n")) << dot.out;

  // Made again inside the tree it archives, an archive holds no copy of its
  // older self.
  RunResult inside = RunProgram(ToolPath("zol"), {"-p", "in.zol", "."}, here);
  ASSERT_EQ(0, inside.status) << inside.err;
  RunResult again = RunProgram(ToolPath("zol"), {"-p", "in.zol", "."}, here);
  ASSERT_EQ(0, again.status) << again.err;
  // The first run leaves in.zol inside the tree, and the second replaces it while adding that
  // tree. Equal output means an equal number of files and an equal size, so the old archive was
  // left out.
  EXPECT_EQ(inside.out, again.out);
  // The opening parenthesis matters: the closing line names in.zol too, followed by a colon, so
  // the bare name would be found in any case.
  EXPECT_EQ(std::string::npos, again.out.find("in.zol (")) << again.out;
}

TEST_F(UsabilityTest, ZolReportsWhatATreeLeavesOut) {
  tree_.WriteFile("c/FIX/src/f.txt", "f");
  // Opening a pipe for reading can block until a writer appears, so zol has to look at the type of
  // an entry before it reads it.
  ASSERT_EQ(0, mkfifo(tree_.Path("c/FIX/src/pipe").c_str(), 0644));
  // The link leads to a directory outside src that holds BIN/APP.EXE. Following it would bring
  // that program into the archive, which the last check rules out.
  ASSERT_EQ(0, symlink(tree_.Path("c/PROD").c_str(), tree_.Path("c/FIX/src/link").c_str()));
  RunResult made = Run("zol", {"-q", "-p", "out.zol", "src"});
  EXPECT_EQ(
      "zol: cannot add src\\link (not a regular file or readable directory)\n"
      "zol: cannot add src\\pipe (not a regular file or readable directory)\n",
      made.err);
  // The archive is still written with the files that could be added, and status 1 tells that
  // something was left out.
  EXPECT_EQ(1, made.status);
  RunResult listed = Run("unzol", {"-l", "out.zol"});
  EXPECT_NE(std::string::npos, listed.out.find(" src\\f.txt\n")) << listed.out;
  EXPECT_EQ(std::string::npos, listed.out.find("APP.EXE")) << listed.out;
}

// A file zol cannot store is reported with the reason.
TEST_F(UsabilityTest, ZolNamesWhyAFileCannotBeStored) {
  // Starting from "src", 85 steps of three characters give 258, the first length above 256, so the
  // directory alone is already too long to store. The short components stay clear of the host's
  // limit for a single name.
  std::string deep = "src";
  while (deep.size() <= 256) deep += "/dd";
  tree_.WriteFile("c/FIX/" + deep + "/f.txt", "f");
  tree_.WriteFile("c/FIX/ok.txt", "ok");
  // zol prints paths with backslashes, so the expected text needs the converted form of the path
  // built above.
  std::string shown = deep;
  for (char& c : shown) {
    if (c == '/') c = '\\';
  }
  // The second name leads to ok.txt, which exists, because the current directory is FIX itself.
  // The refusal is thus due to the ".." and not to a missing file.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } kCases[] = {
      {{"-q", "-p", "deep.zol", "src"},
       "zol: cannot add " + shown + "\\f.txt (its stored path is longer than 256 characters)\n"},
      {{"-q", "-p", "up.zol", "..\\FIX\\ok.txt"},
       "zol: cannot add ..\\FIX\\ok.txt (a path that climbs with .. cannot be stored)\n"},
  };
  for (const auto& c : kCases) {
    RunResult made = Run("zol", c.args);
    EXPECT_EQ(c.err, made.err);
    EXPECT_EQ(1, made.status);
  }
}

// Outside every drive the message names the directory and the drive map.
TEST_F(UsabilityTest, OutsideEveryDrive) {
  RunOptions options = Options();
  // The root of the scratch tree is the parent of c, and the drive map covers c alone. The program
  // gets its full path as its name, so it can still be placed on drive C.
  options.cwd = tree_.root();
  options.argv0 = tree_.Path("c/FIX/PACK.exe");
  RunResult r = RunProgram(tree_.Path("c/FIX/PACK.exe"), {"-t"}, options);
  EXPECT_EQ("ERROR - HostQueryCurrentDir\nThe current directory " + tree_.root() +
                " lies outside every drive of TAVIX_DRIVES (C=" + tree_.Path("c") + ")\n",
            r.out);
  EXPECT_EQ(2, r.status);
  // A program named relative to no drive cannot be opened either.
  options.argv0 = "c/FIX/PACK.exe";
  r = RunProgram(tree_.Path("c/FIX/PACK.exe"), {"-l"}, options);
  EXPECT_EQ("Error opening file: c\\FIX\\PACK.exe\nself extract cancelled\nThe current directory " +
                tree_.root() + " lies outside every drive of TAVIX_DRIVES (C=" + tree_.Path("c") +
                ")\n",
            r.out);
  EXPECT_EQ(1, r.status);
  // The archiver and the converter add the same cause to a name not found.
  const std::string cause = "The current directory " + tree_.root() +
                            " lies outside every drive of TAVIX_DRIVES (C=" + tree_.Path("c") +
                            ")\n";
  // The input has a drive and the archive name has none, so creating the archive is the step that
  // fails. The cause follows on a line of its own with the tool's prefix, and the exit status is
  // the same number as the rc.
  r = RunProgram(ToolPath("zol"), {"-q", "x.zol", "C:\\FIX\\NOTES.TXT"}, options);
  EXPECT_EQ("zol: cannot create x.zol (rc=3: The path cannot be found.)\nzol: " + cause, r.err);
  EXPECT_EQ(3, r.status);
  r = RunProgram(ToolPath("zol"), {"-q", "C:\\x.zol", "C:\\FIX\\NOTES.TXT"}, options);
  EXPECT_EQ("", r.err) << "names with a drive work outside every drive";
  EXPECT_EQ(0, r.status);
  // The run before made C:\x.zol, but x.zol without a drive depends on the current directory and
  // so is not found.
  r = RunProgram(ToolPath("zol2exe"), {"x.zol", "x.exe"}, options);
  EXPECT_EQ("zol2exe: cannot open x.zol (rc=3: The path cannot be found.)\nzol2exe: " + cause,
            r.err);
  EXPECT_EQ(3, r.status);
}

// The build script checks its folders, writes only its output and makes it
// executable.
TEST_F(UsabilityTest, FixPackScript) {
  tree_.WriteFile("src/svcinst.lis", kServiceList);
  tree_.WriteFile("src/BIN/APP.EXE", "app 2\n");
  // Files below the folder that share a name with the list or a tool.
  tree_.WriteFile("src/BIN/zol.exe", "the product's own zol\n");
  tree_.WriteFile("src/DOC/svcinst.lis", "a sample list\n");
  // A link to a file goes in as that file.
  tree_.WriteFile("linked.txt", "linked\n");
  ASSERT_EQ(0, symlink(tree_.Path("linked.txt").c_str(), tree_.Path("src/LINKED.TXT").c_str()));
  const std::string script = std::string(SFX_SOURCE_DIR) + "/scripts/mkfixpack.sh";
  RunOptions options = Options();
  // Temporary files go to a folder inside the scratch tree, so one left behind shows up in the
  // comparison of snapshots.
  options.env.push_back("TMPDIR=" + tree_.Path("tmp"));
  tree_.MakeDir("tmp");
  // Each case expects one message. In the first, the output's folder is missing as well, so the
  // source folder is evidently checked before it.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } kRefused[] = {
      {{tree_.Path("nosrc"), tree_.Path("out/PACK.exe")},
       tree_.Path("nosrc") + ": no such folder\n"},
      {{tree_.Path("src"), tree_.Path("missing/dir/PACK.exe")},
       tree_.Path("missing/dir") + ": no such directory for the output\n"},
      {{tree_.Path("src"), tree_.Path("c")},
       tree_.Path("c") + " is a directory; name the output file\n"},
      {{tree_.Path("src"), tree_.Path("c/PACK.exe"), tree_.Path("notools")},
       tree_.Path("notools") + ": no such tools directory\n"},
  };
  // Taken once all inputs and the tmp folder exist. It serves the refused runs and, at the end,
  // the successful one.
  const FileContents before = Snapshot(tree_);
  for (const auto& c : kRefused) {
    std::vector<std::string> args = {script};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunProgram("/bin/bash", args, options);
    EXPECT_EQ(2, r.status) << c.args[1];
    EXPECT_EQ(script + ": " + c.err, r.err);
    EXPECT_EQ(before, Snapshot(tree_));
  }
  RunResult built = RunProgram(
      "/bin/bash", {script, tree_.Path("src"), tree_.Path("c/FIX/FP1"), SFX_TOOLS_DIR}, options);
  EXPECT_EQ(0, built.status) << built.err;
  EXPECT_EQ("fix pack written: " + tree_.Path("c/FIX/FP1") + "\n", built.out);
  struct stat status;
  ASSERT_EQ(0, stat(tree_.Path("c/FIX/FP1").c_str(), &status));
  EXPECT_NE(0u, status.st_mode & S_IXUSR);
  RunResult members = RunProgram(ToolPath("unzol"), {"-t", "FP1"}, Options());
  EXPECT_EQ(0, members.status) << members.out;
  for (const char* name : {"svcinst.lis", "zol.exe", "zol2exe.exe", "unzol.exe", "BIN\\APP.EXE",
                           "BIN\\zol.exe", "DOC\\svcinst.lis", "LINKED.TXT"}) {
    // "Testing: " before the name and the blank after it make the match exact: zol.exe is not
    // satisfied by unzol.exe or BIN\zol.exe.
    EXPECT_NE(std::string::npos, members.out.find("Testing: " + std::string(name) + " "))
        << name << "\n"
        << members.out;
  }
  // Five files from the source folder and three tools make 8, so together with the names above
  // this rules out extra members.
  EXPECT_NE(std::string::npos, members.out.find("Number of files tested = 8, failed = 0\n"))
      << members.out;
  // Nothing else was written, and the scratch folder is gone.
  FileContents after = Snapshot(tree_);
  // The pack is the one expected difference, so with its entry removed the two snapshots must be
  // equal.
  after.erase("c/FIX/FP1");
  EXPECT_EQ(before, after);
}

}  // namespace
