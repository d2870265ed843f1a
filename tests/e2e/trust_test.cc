// What lies outside the package decides nothing: percent signs in paths found
// on disk, level files and commands planted where others may write, escape
// sequences in names, links that lead off the drives, dates that are no real
// moment, and the locale's character set into a pipe.  Each hostile case is
// built in the test and the programs run as built.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/e2e.h"
#include "tests/support/tree_snapshot.h"

namespace {

// Packs a calendar date into the 16-bit DOS form: years since 1980 from bit 9 up, the month from
// bit 5, the day in the low five bits. PackDate(2001, 7, 18) gives 10752 + 224 + 18 = 10994.
// Nothing checks that the day exists, and the date test relies on that to pack 30 February. Years
// before 1980 do not fit the form.
uint16_t PackDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// Newline and tab are the layout that is let through; ESC, BEL, DEL and even a carriage return
// make the answer true. The comparison uses an unsigned byte because, where char is signed, a byte
// from 0x80 up would be negative and count as below 0x20.
bool HasControlBesidesLayout(const std::string& text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7F) return true;
  }
  return false;
}

// Fixture that gives a test its own scratch tree, in which c/ is drive C and anything beside c/
// lies off the drives. Build() and BuildPack() write a self-extracting program into the tree, and
// Run() and Apply() start it with a fixed set of variables that point back into the same tree.
class TrustTest : public ::testing::Test {
 protected:
  TrustTest() { Reset(); }

  // A new tree for the next case of a table.
  void Reset() {
    // The new tree is made before the old one is destroyed. A string taken from tree().Path()
    // before this call still names the old tree, so table tests build their paths after Reset().
    tree_ = std::make_unique<ScratchTree>();
    tree().MakeDir("c/TMP");
    tree().MakeDir("bin");
  }
  const ScratchTree& tree() const { return *tree_; }

  // A fix pack whose service list is list and which replaces APP.EXE.
  void BuildPack(const std::string& where, const std::string& list,
                 const std::vector<TestMember>& more = {}) {
    // The service list comes first and APP.EXE second, with the extra members behind them. The
    // link test depends on this order: its refused member follows a replacement that could already
    // have been made.
    std::vector<TestMember> members = {{"svcinst.lis", list}, {"APP.EXE", "app 2\n"}};
    members.insert(members.end(), more.begin(), more.end());
    Build("sfx.image", where, members);
  }

  void Build(const std::string& image, const std::string& where,
             const std::vector<TestMember>& members) {
    tree().WriteFile(where, BuildPackage(ToolPath(image), BuildArchive(members)));
    // The package is started directly as a program, so it needs execute permission.
    chmod(tree().Path(where).c_str(), 0755);
  }

  RunResult Run(const std::string& program, const std::vector<std::string>& args,
                const std::string& cwd, const std::string& input,
                const std::vector<std::string>& env = {}) {
    RunOptions options;
    options.cwd = tree().Path(cwd);
    options.argv0 = program;
    options.input = input;
    // Empty input means a closed standard input, not an open one with nothing in it. A test that
    // only wants to press Enter therefore passes "\n".
    options.closedInput = input.empty();
    // TAVIX_DRIVES maps C: to the tree's c/ directory, TZ makes file times comparable with UTC
    // constants, and CANARY names the file that planted commands would write, so its absence shows
    // that none of them got that far.
    options.env = {"TAVIX_DRIVES=C=" + tree().Path("c"), "TMP=" + tree().Path("c/TMP"), "TZ=UTC",
                   "PATH=" + tree().Path("bin") + ":" + SFX_TOOLS_DIR + ":/usr/bin:/bin",
                   "CANARY=" + tree().Path("CANARY")};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.timeLimitSeconds = 60;
    return RunProgram(program, args, options);
  }

  // Runs the pack at c/<dir>/PACK.exe from that directory.
  RunResult Apply(const std::string& dir, const std::string& input,
                  const std::vector<std::string>& env = {}) {
    return Run(tree().Path("c/" + dir + "/PACK.exe"), {}, "c/" + dir, input, env);
  }

  std::unique_ptr<ScratchTree> tree_;
};

// The package's own archiver tools, so that a backup can be made.
std::vector<TestMember> Tools() {
  std::vector<TestMember> tools;
  for (const char* name : {"zol", "zol2exe", "unzol"}) {
    // The tools are binaries with zero bytes in them. Building the string from a pair of iterators
    // keeps their full length, where a C string would end at the first zero.
    const std::vector<uint8_t> bytes = ReadBytes(ToolPath(name));
    tools.push_back({std::string(name) + ".exe", std::string(bytes.begin(), bytes.end()), "", 'A'});
  }
  return tools;
}

// The product name and version match what the service lists below ask for, so a level file with
// this text is passed over because of where it lies and not because of what it says.
constexpr char kSafeProduct[] = "Sample\nVersion 0601\n";

// Both percent names have a trap beside them. With X=ZZ and D=ELSE, a second expansion would turn
// FIX%X% into FIXZZ and R%D% into RELSE, and both of those directories exist. A wrong expansion
// thus shows up as a changed file in the wrong place rather than as a plain failure.
TEST_F(TrustTest, PercentSignsOfPathsOnDiskAreKept) {
  static const struct {
    const char* list;
    const char* installed;  // below c/
  } kCases[] = {
      // Found through its level file: the directory's own name.
      {"productName:Sample productVersion:0601 installGALDRON:\n", "APPS/R%D%"},
      // A service-list value is still expanded.
      {"productName:Sample productVersion:0601 installAbsolute:%PRODROOT%\n", "APPS/RELSE"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.list);
    Reset();
    tree().MakeDir("c/FIXZZ");
    tree().WriteFile("c/APPS/R%D%/APP.EXE", "app 1\n");
    tree().WriteFile("c/APPS/R%D%/PROD.LVL", kSafeProduct);
    tree().WriteFile("c/APPS/RELSE/APP.EXE", "app 1\n");
    BuildPack("c/FIX%X%/PACK.exe",
              std::string(c.list) +
                  "preinstallBackup:query defaultBackup:BK\n"
                  "buildName:APP.EXE\n",
              Tools());
    RunResult r = Apply("FIX%X%", "y\n\n\n",
                        {"X=ZZ", "D=ELSE", "PRODROOT=C:\\APPS\\RELSE", "GALDRONPATH=C:\\APPS"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    std::string installed = c.installed;
    std::string shown = "C:\\" + installed;
    // One replacement is enough because both table values hold exactly one slash: APPS/R%D%
    // becomes C:\APPS\R%D%.
    shown[shown.find('/')] = '\\';
    EXPECT_NE(std::string::npos, r.out.find("to override [C:\\FIX%X%\\BK] :")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\nThe installation path is " + shown + "\n")) << r.out;
    EXPECT_EQ("app 2\n", tree().ReadFile("c/" + installed + "/APP.EXE"));
    // The directory that was not chosen must keep its old file, which catches a pack that reports
    // one path and writes to the other.
    const std::string other = installed == "APPS/RELSE" ? "APPS/R%D%" : "APPS/RELSE";
    EXPECT_EQ("app 1\n", tree().ReadFile("c/" + other + "/APP.EXE"));
    EXPECT_EQ(std::vector<std::string>(), FilesBelow(tree(), "c/FIXZZ/"));
    // The backup of the replaced file, under the start directory's own name.
    EXPECT_TRUE(tree().Exists("c/FIX%X%/BK.exe")) << r.out;
  }
}

// The planted tree offers version 0602 against the real 0601, so it would be the tempting choice
// if its level file counted. The pack must still settle on C:\PROD, say why it passed over the
// other, and run neither the planted command nor the lookalike listing commands.
TEST_F(TrustTest, PlantedLevelFileCommandsAndListingCommandNeverDecide) {
  tree().WriteFile("c/PROD/APP.EXE", "app 1\n");
  tree().WriteFile("c/PROD/PROD.LVL", kSafeProduct);
  // A newer version in a world-writable tree, with a command beside it.
  tree().WriteFile("c/PUB/EVIL/APP.EXE", "planted app\n");
  tree().WriteFile("c/PUB/EVIL/PROD.LVL", "Sample\nVersion 0602\n");
  tree().WriteFile("c/PUB/EVIL/postext.cmd", "echo planted > \"$CANARY\"\n");
  // Only the grandparent of the level file is opened to others; EVIL itself is left as created.
  // The sticky bit limits who may delete or rename entries but still lets anyone add them, so it
  // does not make the place acceptable.
  ASSERT_EQ(0, chmod(tree().Path("c/PUB").c_str(), 01777));
  // A listing command in the start directory that would name the planted tree.
  const std::string fake = "#!/bin/sh\necho listed > \"$CANARY\"\n";
  for (const char* name : {"c/FIX/galdron.cmd", "c/FIX/galdron.exe", "c/FIX/galdron"}) {
    tree().WriteFile(name, fake);
    chmod(tree().Path(name).c_str(), 0755);
  }
  BuildPack("c/FIX/PACK.exe",
            "productName:Sample productVersion:0602 minimumVersion:0601\ninstallGALDRON:\n"
            "preinstallBackup:no\nbuildName:APP.EXE\n");
  RunResult r = Apply("FIX", "\n");
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("\nThe installation path is C:\\PROD\n")) << r.out;
  // Comparing the whole of standard error also proves that nothing else was complained about.
  EXPECT_EQ(
      "galdron: passed over C:\\PUB\\EVIL\\PROD.LVL: other users may write to it or a directory "
      "above it\n",
      r.err);
  EXPECT_EQ("app 2\n", tree().ReadFile("c/PROD/APP.EXE"));
  EXPECT_EQ("planted app\n", tree().ReadFile("c/PUB/EVIL/APP.EXE"));
  EXPECT_FALSE(tree().Exists("CANARY"));
}

// Each refused row loosens just one of the three modes, so a failure points at the level whose
// check is missing. The second row shows that stricter modes than usual are accepted.
TEST_F(TrustTest, LevelFilesCountOnlyWhereNoOtherUserMayWrite) {
  static const struct {
    const char* what;
    mode_t file;
    mode_t dir;     // c/A/B, which holds the file
    mode_t parent;  // c/A
    bool listed;
  } kCases[] = {
      {"owner's alone", 0644, 0755, 0755, true},
      {"read-only for all", 0444, 0555, 0555, true},
      {"file writable by the group", 0664, 0755, 0755, false},
      {"file writable by all", 0666, 0755, 0755, false},
      {"directory writable by all", 0644, 0777, 0755, false},
      {"sticky directory writable by all", 0644, 01777, 0755, false},
      {"parent writable by the group", 0644, 0755, 0775, false},
      {"parent sticky and writable by all", 0644, 0755, 01777, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Reset();
    tree().WriteFile("c/A/B/P.LVL", kSafeProduct);
    // The modes are set explicitly, after creation, so that the umask of whoever runs the tests
    // cannot alter a row.
    chmod(tree().Path("c/A/B/P.LVL").c_str(), c.file);
    chmod(tree().Path("c/A/B").c_str(), c.dir);
    chmod(tree().Path("c/A").c_str(), c.parent);
    RunResult r = Run(ToolPath("galdron"), {}, "c", "", {"GALDRONPATH=C:\\A"});
    // Passing over a level file is not an error: the exit status stays 0 and only the message on
    // standard error tells of it.
    EXPECT_EQ(0, r.status);
    if (c.listed) {
      EXPECT_EQ("C:\\A\\B\\P.LVL\nSample\nVersion 0601\n\n", r.out);
      EXPECT_EQ("", r.err);
    } else {
      EXPECT_EQ("", r.out);
      EXPECT_EQ(
          "galdron: passed over C:\\A\\B\\P.LVL: other users may write to it or a directory "
          "above it\n",
          r.err);
    }
    // Write permission on the directories is given back before the tree goes away. After the 0555
    // row an ordinary user could not delete the entries inside them. The file's own mode does not
    // matter for that.
    chmod(tree().Path("c/A/B").c_str(), 0755);
    chmod(tree().Path("c/A").c_str(), 0755);
  }
}

// A level file that is a link counts only when where it leads is safe too.
TEST_F(TrustTest, ALevelFileLinkCountsOnlyWhereItLeadsIsSafe) {
  tree().WriteFile("c/SAFE/REAL.LVL", kSafeProduct);
  tree().WriteFile("c/PUB/PLANTED.LVL", kSafeProduct);
  tree().WriteFile("outside/OUT.LVL", kSafeProduct);
  ASSERT_EQ(0, chmod(tree().Path("c/PUB").c_str(), 01777));
  tree().MakeDir("c/A");
  // Relative targets are resolved from the directory that holds the link, so from c/A this leads
  // to c/SAFE/REAL.LVL.
  ASSERT_EQ(0, symlink("../SAFE/REAL.LVL", tree().Path("c/A/1.LVL").c_str()));
  ASSERT_EQ(0, symlink("../PUB/PLANTED.LVL", tree().Path("c/A/2.LVL").c_str()));
  ASSERT_EQ(0, symlink(tree().Path("outside/OUT.LVL").c_str(), tree().Path("c/A/3.LVL").c_str()));
  RunResult r = Run(ToolPath("galdron"), {}, "c", "", {"GALDRONPATH=C:\\A"});
  EXPECT_EQ(0, r.status);
  // The accepted file is listed under the link's own path, not under the path it leads to.
  EXPECT_EQ("C:\\A\\1.LVL\nSample\nVersion 0601\n\n", r.out);
  EXPECT_EQ(
      "galdron: passed over C:\\A\\2.LVL: other users may write to it or a directory above it\n"
      "galdron: passed over C:\\A\\3.LVL: other users may write to it or a directory above it\n",
      r.err);
}

// Showing and using a name are kept apart: each control byte is printed as one '?', while files
// are opened and written under the real bytes. R, ESC, "[31mED" is thus shown as R?[31mED, yet the
// new APP.EXE must arrive in the directory with the ESC in its name.
TEST_F(TrustTest, EscapeSequencesInNamesAndLevelFilesAreShownAsQuestionMarks) {
  // A hex escape in C++ swallows every hex digit that follows it. Here '[' ends it, and ']' does
  // in the next string; a letter such as 'E' straight after would become part of the number.
  const std::string installed = "c/APPS/R\x1b[31mED";
  const std::string start = "c/FIX\x1b]0;owned\x07";
  tree().WriteFile(installed + "/APP.EXE", "app 1\n");
  BuildPack(start + "/PACK.exe",
            "productName:Sample productVersion:0601 installEnvKey:PRODHOME\n"
            "preinstallBackup:query defaultBackup:BK\nbuildName:APP.EXE\n",
            Tools());
  // Run() is called directly because start already begins with c/, which Apply() would put in
  // front again.
  RunResult r = Run(tree().Path(start + "/PACK.exe"), {}, start, "y\n\n\n",
                    {"PRODHOME=" + tree().Path(installed)});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("to override [C:\\FIX?]0;owned?\\BK] :")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\nThe installation path is C:\\APPS\\R?[31mED\n"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Extracting: C:\\APPS\\R?[31mED\\APP.EXE")) << r.out;
  EXPECT_FALSE(HasControlBesidesLayout(r.out)) << r.out;
  EXPECT_FALSE(HasControlBesidesLayout(r.err)) << r.err;
  EXPECT_EQ("app 2\n", tree().ReadFile(installed + "/APP.EXE"));
  EXPECT_TRUE(tree().Exists(start + "/BK.exe"));

  // A level file's text is shown with '?'; one whose path the listing could
  // not show as it is is left out.
  tree().WriteFile(installed + "/PROD.LVL", kSafeProduct);
  tree().WriteFile("c/APPS/OK/PROD.LVL", "Sample\nVersion 0601\nnote \x1b[2J\x1b[H\n");
  // Both level files lie below C:\APPS, but the exact comparison that follows allows only the one
  // in OK.
  RunResult listed = Run(ToolPath("galdron"), {}, "c", "", {"GALDRONPATH=C:\\APPS"});
  EXPECT_EQ(0, listed.status);
  EXPECT_EQ("C:\\APPS\\OK\\PROD.LVL\nSample\nVersion 0601\nnote ?[2J?[H\n\n", listed.out);
}

TEST_F(TrustTest, LinksThatLeadOffTheDrivesAreRefused) {
  tree().WriteFile("outside/victim", "victim\n");
  tree().MakeDir("c/DEST");
  tree().MakeDir("c/OTHER");
  // Four kinds of link: to a directory outside, to an existing file outside by a relative path, to
  // a file that does not exist yet, and to a directory on the same drive. Writing through the
  // third would create outside/new. The last is harmless and must keep working, so links as such
  // are not refused.
  ASSERT_EQ(0, symlink(tree().Path("outside").c_str(), tree().Path("c/DEST/LINKDIR").c_str()));
  ASSERT_EQ(0, symlink("../../outside/victim", tree().Path("c/DEST/LINKFILE").c_str()));
  ASSERT_EQ(0, symlink(tree().Path("outside/new").c_str(), tree().Path("c/DEST/DANGLE").c_str()));
  ASSERT_EQ(0, symlink("../OTHER", tree().Path("c/DEST/INSIDE").c_str()));
  const std::vector<TestMember> members = {
      {"X", "through the directory\n", "LINKDIR\\"},
      {"X", "below it\n", "LINKDIR\\SUB\\"},
      {"LINKFILE", "through the file\n"},
      {"DANGLE", "through a link to nothing\n"},
      {"Y", "inside\n", "INSIDE\\"},
      {"NEXT.TXT", "next\n"},
  };
  Build("unzol.image", "c/PACK.exe", members);
  RunResult r = Run(tree().Path("c/PACK.exe"), {"-r", "-d"}, "c/DEST", "");
  // A refused member gives status 4 but does not stop the run: Y and NEXT.TXT come after the
  // refused ones and are still extracted.
  EXPECT_EQ(4, r.status) << r.out;
  for (const char* refused : {"'X': 'C:\\DEST\\LINKDIR\\X'", "'X': 'C:\\DEST\\LINKDIR\\SUB\\X'",
                              "'LINKFILE': 'C:\\DEST\\LINKFILE'", "'DANGLE': 'C:\\DEST\\DANGLE'"}) {
    EXPECT_NE(std::string::npos,
              r.out.find(std::string(" * * * Unsafe destination for file ") + refused +
                         " leads outside every drive, skipping extract\n"))
        << refused << "\n"
        << r.out;
  }
  EXPECT_EQ(std::vector<std::string>{"outside/victim"}, FilesBelow(tree(), "outside/"));
  EXPECT_EQ("victim\n", tree().ReadFile("outside/victim"));
  // Checked on its own because an empty directory made outside would not be a file in the listing
  // above.
  EXPECT_FALSE(tree().Exists("outside/SUB"));
  EXPECT_EQ("inside\n", tree().ReadFile("c/OTHER/Y"));
  EXPECT_EQ("next\n", tree().ReadFile("c/DEST/NEXT.TXT"));

  // A fix pack whose install directory holds such a link.
  tree().WriteFile("c/PROD/APP.EXE", "app 1\n");
  ASSERT_EQ(0, symlink(tree().Path("outside").c_str(), tree().Path("c/PROD/LIB").c_str()));
  BuildPack("c/FIX/PACK.exe",
            "productName:Sample productVersion:1 installAbsolute:C:\\PROD\n"
            "preinstallBackup:no\nbuildName:APP.EXE\n",
            {{"CORE.DLL", "core 2\n", "LIB\\"}});
  RunResult fix = Apply("FIX", "\n");
  EXPECT_EQ(4, fix.status) << fix.out;
  EXPECT_NE(std::string::npos,
            fix.out.find(" * * * Unsafe destination for file 'CORE.DLL': 'C:\\PROD\\LIB\\CORE.DLL' "
                         "leads outside every drive, skipping extract\n"))
      << fix.out;
  EXPECT_EQ(std::vector<std::string>{"outside/victim"}, FilesBelow(tree(), "outside/"));
  // A refused member is a failed one: the pack is applied whole or not at all.
  EXPECT_NE(std::string::npos, fix.out.find("The fix pack was not applied")) << fix.out;
  // APP.EXE stands before CORE.DLL in the package, so its old content shows that the refusal of a
  // later member also holds back an earlier one.
  EXPECT_EQ("app 1\n", tree().ReadFile("c/PROD/APP.EXE"));
}

// A link to a directory outside the drives whose real path is longer than
// any path may be (reached through a second link): the kernel follows it
// all the same, so it is refused too.
TEST_F(TrustTest, ALinkToAPlaceWithTooLongARealPathIsRefused) {
  // Builds nine nested components of 242 characters each with their slash, 2178 in all. One half
  // stays below PATH_MAX, usually 4096, and each name below the usual limit of 255, but two halves
  // make 4356.
  auto half = [](char mark) {
    std::string path;
    for (int i = 0; i < 9; ++i) path += "/" + std::string(240, mark) + std::to_string(i);
    return path;
  };
  const std::string near = half('n'), far = half('f');
  std::filesystem::create_directories(tree().Path("deep") + near);
  ASSERT_EQ(0, symlink((tree().Path("deep") + near).c_str(), tree().Path("hop").c_str()));
  // Going through the short link "hop" keeps the path handed to the kernel within the limit,
  // although the directories made lie deeper than any single path could name.
  std::filesystem::create_directories(tree().Path("hop") + far);
  ASSERT_GT(tree().Path("deep").size() + near.size() + far.size(), size_t{PATH_MAX});
  tree().MakeDir("c/DEST");
  ASSERT_EQ(0, symlink((tree().Path("hop") + far).c_str(), tree().Path("c/DEST/DEEP").c_str()));
  Build("unzol.image", "c/PACK.exe", {{"X", "too far\n", "DEEP\\"}});
  RunResult r = Run(tree().Path("c/PACK.exe"), {"-r", "-d"}, "c/DEST", "");
  EXPECT_EQ(4, r.status) << r.out;
  EXPECT_NE(std::string::npos,
            r.out.find(" * * * Unsafe destination for file 'X': 'C:\\DEST\\DEEP\\X' leads outside "
                       "every drive, skipping extract\n"))
      << r.out;
  EXPECT_FALSE(tree().Exists("hop" + far + "/X"));
  // The far half is removed through the link: its full path is too long.
  std::filesystem::remove_all(tree().Path("hop") + far.substr(0, far.find('/', 1)));
}

// The bad dates fit their bit fields but name no moment: month 13, 30 February, hour 24. Such a
// file must still get its content and attributes and simply keep the time of extraction. The time
// 0x6000 is 12 << 11, noon.
TEST_F(TrustTest, AttributesAreRestoredWhenTheDateIsNoRealMoment) {
  const time_t started = std::time(nullptr);
  static const struct {
    const char* name;
    uint16_t date;
    uint16_t time;
    bool realMoment;
  } kCases[] = {
      {"MONTH13.TXT", static_cast<uint16_t>((21 << 9) | (13 << 5) | 1), 0x6000, false},
      {"FEB30.TXT", PackDate(2004, 2, 30), 0x6000, false},
      {"HOUR24.TXT", PackDate(2004, 3, 1), static_cast<uint16_t>(24 << 11), false},
      {"REAL.TXT", PackDate(2001, 7, 18), 0x6000, true},
  };
  std::vector<TestMember> members;
  for (const auto& c : kCases) {
    members.push_back({c.name, std::string(c.name) + "\n", "", 'A', c.date, c.time, 0x21});
  }
  Build("unzol.image", "c/PACK.exe", members);
  tree().MakeDir("c/DEST");
  RunResult r = Run(tree().Path("c/PACK.exe"), {"-r"}, "c/DEST", "");
  EXPECT_EQ(0, r.status) << r.out;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = tree().Path(std::string("c/DEST/") + c.name);
    EXPECT_EQ(std::string(c.name) + "\n", tree().ReadFile(std::string("c/DEST/") + c.name));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    // Attribute 0x21 is the DOS read-only bit 0x01 plus the archive bit 0x20. Read-only must clear
    // the write bits of owner, group and others alike.
    EXPECT_EQ(0u, st.st_mode & 0222);
    char value[16] = {};
    // getxattr returns the length and adds no terminator. The zeroed buffer, offered one byte
    // short, keeps the value a valid C string for the next check. The scratch tree must lie on a
    // file system that supports user attributes.
    EXPECT_EQ(4, getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1));
    EXPECT_STREQ("0x21", value);
    if (c.realMoment) {
      EXPECT_EQ(995457600, st.st_mtime);  // 2001-07-18 12:00:00 UTC
    } else {
      // A second of slack on both sides allows for file times taken from a coarser clock than
      // std::time.
      EXPECT_GE(st.st_mtime, started - 1);
      EXPECT_LE(st.st_mtime, std::time(nullptr) + 1);
    }
  }
}

TEST_F(TrustTest, AListingIntoAPipeFollowsTheLocalesCharacterSet) {
  Build("unzol.image", "c/PACK.exe", {{"A.TXT", "a\n"}});
  // The same rule of 70 double lines in two forms: byte 0xCD as in code page 437, and U+2550 as
  // the UTF-8 bytes E2 95 90.
  const std::string doubleLine(70, '\xCD');
  std::string doubleLineUtf8;
  for (int i = 0; i < 70; ++i) doubleLineUtf8 += "\xE2\x95\x90";
  static const struct {
    const char* lcAll;
    bool utf8;
  } kCases[] = {{"C.UTF-8", true}, {"C", false}, {"POSIX", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lcAll);
    RunResult r =
        Run(tree().Path("c/PACK.exe"), {"-l"}, "c", "", {std::string("LC_ALL=") + c.lcAll});
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.out.find((c.utf8 ? doubleLineUtf8 : doubleLine) + "\n"))
        << r.out;
    // The UTF-8 form contains no 0xCD, so finding that byte means that untranslated output slipped
    // through; under C and POSIX it has to be there.
    EXPECT_EQ(c.utf8, r.out.find('\xCD') == std::string::npos) << r.out;
  }
}

// The third case joins a Linux path that ends in a slash with a relative part: <tree>/c/PROD/ and
// BIN must give C:\PROD\BIN, with no doubled separator.
TEST_F(TrustTest, LinuxPathsInsideADriveAreThatDrivesPaths) {
  static const struct {
    const char* keywords;   // the Linux path of c/PROD follows the first
    const char* variable;   // the value of PRODHOME: the Linux path, then this
    const char* installed;  // below the root of C
  } kCases[] = {
      {"installAbsolute:", nullptr, "PROD"},
      {"installEnvKey:PRODHOME", "", "PROD"},
      {"installEnvKey:PRODHOME installRelPath:BIN", "/", "PROD\\BIN"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.keywords);
    Reset();
    // APP.EXE exists both in PROD and in PROD/BIN, so either directory could be taken for the
    // installation and the path must decide.
    tree().WriteFile("c/PROD/BIN/APP.EXE", "app 1\n");
    tree().WriteFile("c/PROD/APP.EXE", "app 1\n");
    tree().MakeDir("c/FIX");
    const std::string linuxPath = tree().Path("c/PROD");
    // A null variable means that the Linux path goes straight into the service list. Otherwise the
    // list only names PRODHOME and the path travels in the environment; an empty string there
    // means the path with nothing added.
    const std::string keywords =
        c.variable != nullptr ? c.keywords : std::string(c.keywords) + linuxPath;
    BuildPack("c/FIX/PACK.exe", "productName:Sample productVersion:1 " + keywords +
                                    "\npreinstallBackup:no\nbuildName:APP.EXE\n");
    std::vector<std::string> env;
    if (c.variable != nullptr) env.push_back("PRODHOME=" + linuxPath + c.variable);
    RunResult r = Apply("FIX", "\n", env);
    EXPECT_EQ(0, r.status) << r.out;
    const std::string installed = c.installed;
    EXPECT_NE(std::string::npos, r.out.find("\nThe installation path is C:\\" + installed + "\n"))
        << r.out;
    std::string relative = installed;
    for (char& ch : relative) ch = ch == '\\' ? '/' : ch;
    EXPECT_EQ("app 2\n", tree().ReadFile("c/" + relative + "/APP.EXE"));
  }
}

}  // namespace
