// Hostile packages: member names and stored paths that try to leave the
// destination in every way the host's paths allow, and values from the
// service list, the environment and the console that would change a command
// line if a shell ever saw them.  A name that would leave is refused with a
// message and the next member is still extracted; no file outside the
// destination is created, changed or removed; listing writes nothing at all;
// a canary command never runs and the archiver receives exactly the words
// expected.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/e2e.h"
#include "tests/support/tree_snapshot.h"

namespace {

struct HostileMember {
  std::string name;
  std::string path;  // stored path
  bool nameRefused;  // refused in every run
  bool pathRefused;  // refused when the stored path is used (-d)
  // Creation fails (with its message) where the name or the used stored path
  // leads: a name longer than the host holds, a path of forward slashes
  // (stored paths are made of backslashes; the directories are not made).
  bool creationFails = false;
};
std::string LongPath() {
  std::string path;
  while (path.size() + 2 <= 256) path += "P\\";
  return path;
}

std::vector<HostileMember> HostileMembers() {
  return {
      // Names.
      {"..", "", true, true},
      {".", "", true, true},
      {std::string(1, '\0'), "", true, true},
      {"..\\X", "", true, true},
      {"../X", "", true, true},
      {"\\X", "", true, true},
      {"/X", "", true, true},
      {"A\\..\\..\\X", "", true, true},
      {"C:X", "", true, true},
      {"C:\\X", "", true, true},
      {"D:\\X", "", true, true},
      {"D:X", "", true, true},
      {"\\\\server\\share\\X", "", true, true},
      {"//server/share/X", "", true, true},
      {"\\\\?\\C:\\X", "", true, true},
      {"X\x01Y", "", true, true},
      {"X\x1b[2JY", "", true, true},
      {"X\nY", "", true, true},
      // Names that stay inside, whatever they mean elsewhere.
      {"CON", "", false, false},
      {"NUL", "", false, false},
      {"...", "", false, false},
      {" ", "", false, false},
      {std::string(255, 'N'), "", false, false},
      {std::string(256, 'N'), "", false, false, true},
      // Stored paths.
      {"X", "..\\", false, true},
      {"X", "..\\..\\", false, true},
      {"X", "A\\..\\..\\", false, true},
      {"X", "A/../../", false, true},
      {"X", "/../", false, true},
      {"X", "..", false, true},
      {"X", "\\..\\", false, true},
      {"X", ".\\..\\", false, true},
      {"X", "C:\\", false, true},
      {"X", "C:", false, true},
      {"X", "D:\\T\\", false, true},
      {"X", "\\\\?\\C:\\", false, true},
      {"X", "A\nB\\", false, true},
      {"X", "A\x1b[2J\\", false, true},
      // Stored paths that stay inside: a leading backslash is re-rooted
      // below the destination, as is a server form.
      {"X", "\\", false, false},
      {"X", "\\ABS\\", false, false},
      {"X", "\\\\server\\share\\", false, false},
      {"X", "//server/share/", false, false, true},
      {"X", "...\\", false, false},
      {"X", "CON\\", false, false},
      {"X", LongPath(), false, false},
  };
}

std::string Printable(const std::string& text) {
  std::string out;
  for (char c : text) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  return out;
}

// Drives C and D on the tree, the destination c/DEST, and sentinel files
// wherever a member that escaped could land.
class HostileScene {
 public:
  HostileScene() {
    for (const char* file : {"X", "c/X", "c/CON", "c/NUL", "c/ABS/X", "c/server/share/X", "c/A/X",
                             "c/P/X", "d/X", "d/T/X", "c/FIX/X"}) {
      tree_.WriteFile(file, std::string("sentinel ") + file + "\n");
    }
    tree_.MakeDir("c/DEST");
  }

  const ScratchTree& tree() const { return tree_; }

  void WritePackage(const std::string& image, const std::vector<TestMember>& members,
                    const std::string& where = "c/PACK.exe") {
    tree_.WriteFile(where, BuildPackage(ToolPath(image), BuildArchive(members)));
    chmod(tree_.Path(where).c_str(), 0755);
  }

  RunResult Run(const std::vector<std::string>& args, const std::string& input = "",
                const std::string& cwd = "c/DEST",
                const std::string& program = "c/PACK.exe") const {
    RunOptions options;
    options.cwd = tree_.Path(cwd);
    options.argv0 = tree_.Path(program);
    options.input = input;
    options.closedInput = input.empty();
    options.env = {"TAVIX_DRIVES=C=" + tree_.Path("c") + ";D=" + tree_.Path("d"), "TZ=UTC",
                   "TMP=" + tree_.Path("c/TMP")};
    options.timeLimitSeconds = 60;
    return RunProgram(tree_.Path(program), args, options);
  }

  // Files in the destination whose content is content.
  int CountHolding(const std::string& content, const std::string& below = "c/DEST/") const {
    int count = 0;
    for (const auto& [file, text] : Snapshot(tree_, below)) count += text == content;
    return count;
  }

 private:
  ScratchTree tree_;
};

TEST(HostileNameTest, RefusedOrKeptInsideWithAndWithoutPaths) {
  int tried = 0;
  int index = 0;
  for (const HostileMember& m : HostileMembers()) {
    ++index;
    const std::string content = "hostile member " + std::to_string(index) + "\n";
    const std::string next = "NEXT" + std::to_string(index) + ".TXT";
    const std::vector<TestMember> members = {{m.name, content, m.path, 'A'},
                                             {next, "next " + std::to_string(index) + "\n"}};
    for (bool paths : {false, true}) {
      for (bool existing : {false, true}) {
        SCOPED_TRACE("member '" + Printable(m.name) + "' path '" + Printable(m.path) + "'" +
                     (paths ? " -d" : "") + (existing ? " over existing files" : ""));
        HostileScene scene;
        scene.WritePackage("unzol.image", members);
        if (existing) {
          scene.tree().WriteFile("c/DEST/X", "old x\n");
          scene.tree().WriteFile("c/DEST/" + next, "old next\n");
        }
        const auto before = Snapshot(scene.tree());
        for (const char* listing : {"-l", "-L"}) {
          RunResult listed = scene.Run({listing});
          EXPECT_EQ(0, listed.status) << listed.out;
          EXPECT_EQ(before, Snapshot(scene.tree())) << "listing wrote";
          // The name is shown, and no byte of it can drive the terminal.
          EXPECT_NE(std::string::npos,
                    listed.out.find(Printable(m.path) + Printable(m.name.c_str())))
              << listed.out;
          for (char c : listed.out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20);
        }
        std::vector<std::string> args = {"-r"};
        if (paths) args.push_back("-d");
        RunResult r = scene.Run(args);
        EXPECT_FALSE(r.hung);
        const bool fails = m.creationFails && (paths || m.path.empty());
        const bool refused = m.nameRefused || (paths && m.pathRefused) || fails;
        const char* line = m.nameRefused ? " * * * Unsafe file name in archive: '"
                           : fails       ? " * * * Unable to create file: 'C:\\DEST\\"
                                         : " * * * Unsafe stored path in archive: '";
        if (refused) {
          EXPECT_EQ(4, r.status) << r.out;
          EXPECT_NE(std::string::npos, r.out.find(line)) << r.out;
          EXPECT_EQ(0, scene.CountHolding(content, "")) << r.out;
        } else {
          EXPECT_EQ(0, r.status) << r.out;
          EXPECT_EQ(1, scene.CountHolding(content)) << r.out;
        }
        // The next member was processed, and nothing outside the
        // destination changed.
        EXPECT_EQ("next " + std::to_string(index) + "\n", scene.tree().ReadFile("c/DEST/" + next));
        EXPECT_EQ(Without(before, "c/DEST/"), Without(Snapshot(scene.tree()), "c/DEST/"));
        if (existing && refused) {
          EXPECT_EQ("old x\n", scene.tree().ReadFile("c/DEST/X"));
        }
        ++tried;
      }
    }
  }
  RecordProperty("hostile_names", tried);
}

// The same members in one fix pack: the run uses stored paths (as -d does)
// below the install directory.  Members with a stored path get names of their
// own.  The refused members fail the run, so nothing at all is applied.
TEST(HostileNameTest, FixPackKeepsEveryMemberInsideTheInstallDirectory) {
  HostileScene scene;
  scene.tree().MakeDir("c/FIX");
  scene.tree().MakeDir("c/TMP");
  std::vector<TestMember> members = {{"svcinst.lis",
                                      "productName:P productVersion:1\ninstallAbsolute:C:\\DEST\n"
                                      "preinstallBackup:no\n"}};
  std::vector<HostileMember> hostile = HostileMembers();
  size_t unsafe = 0;
  for (size_t i = 0; i < hostile.size(); ++i) {
    if (!hostile[i].path.empty()) hostile[i].name += std::to_string(i);
    members.push_back(
        {hostile[i].name, "hostile member " + std::to_string(i) + "\n", hostile[i].path, 'A'});
    unsafe += hostile[i].nameRefused || hostile[i].pathRefused;
  }
  members.push_back({"LAST.TXT", "last\n"});
  scene.WritePackage("sfx.image", members, "c/FIX/PACK.exe");
  const auto before = Snapshot(scene.tree());
  RunResult r = scene.Run({}, "\n", "c/FIX", "c/FIX/PACK.exe");
  EXPECT_EQ(4, r.status) << r.out;
  size_t lines = 0;
  for (size_t at = 0; (at = r.out.find(" * * * Unsafe ", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(unsafe, lines) << r.out;
  // A refused member is a failed one: the pack is not applied, and nothing
  // any member named was written anywhere.
  EXPECT_NE(std::string::npos, r.out.find("The fix pack was not applied: nothing was changed.\n"))
      << r.out;
  EXPECT_EQ(before, Snapshot(scene.tree()));
}

// --- Command lines ---

// An archiver stand-in that records each word it was given, one a line, and
// makes its output (the last word, a path on the drive $CROOT maps).
std::string RecordingTool(const std::string& name) {
  return "#!/bin/sh\n{ echo '" + name +
         "'; for word in \"$@\"; do printf '[%s]\\n' \"$word\"; "
         "done; } >> \"$SFX_RECORD\"\n"
         "for last; do :; done\n"
         "printf made > \"$(printf '%s' \"$last\" | sed -e \"s|^C:|$CROOT|\" -e 's|\\\\|/|g')\"\n";
}

// Text that a shell would turn into a command that creates CANARY.
const std::string kPayload = "$(touch CANARY);touch CANARY&touch CANARY|`touch CANARY`<x>y'q'";

class InjectionTest : public ::testing::Test {
 protected:
  InjectionTest() {
    tree_.MakeDir("c/FIX");
    tree_.MakeDir("c/TMP");
    tree_.WriteFile("c/PROD/APP.EXE", "app 1\n");
    record_ = tree_.Path("record");
  }

  void Build(const std::string& list, const std::vector<TestMember>& more = {}) {
    std::vector<TestMember> members = {{"svcinst.lis", list},
                                       {"zol.exe", RecordingTool("zol"), "", 'A'},
                                       {"zol2exe.exe", RecordingTool("zol2exe"), "", 'A'},
                                       {"APP.EXE", "app 2\n"}};
    members.insert(members.end(), more.begin(), more.end());
    tree_.WriteFile("c/FIX/PACK.exe", BuildPackage(ToolPath("sfx.image"), BuildArchive(members)));
    chmod(tree_.Path("c/FIX/PACK.exe").c_str(), 0755);
  }

  RunResult Apply(const std::string& input, const std::vector<std::string>& env = {}) {
    RunOptions options;
    options.cwd = tree_.Path("c/FIX");
    options.argv0 = tree_.Path("c/FIX/PACK.exe");
    options.input = input;
    options.env = {"TAVIX_DRIVES=C=" + tree_.Path("c"),
                   "CROOT=" + tree_.Path("c"),
                   "TZ=UTC",
                   "SFX_RECORD=" + record_,
                   "PAYLOAD=" + kPayload,
                   "PATH=" + std::string(SFX_TOOLS_DIR) + ":/usr/bin:/bin"};
    bool tmpGiven = false;
    for (const std::string& entry : env) tmpGiven = tmpGiven || entry.rfind("TMP=", 0) == 0;
    if (!tmpGiven) options.env.push_back("TMP=" + tree_.Path("c/TMP"));
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.timeLimitSeconds = 60;
    return RunProgram(tree_.Path("c/FIX/PACK.exe"), {}, options);
  }

  void ExpectNoCanary() const {
    for (const std::string& file : tree_.ListFiles()) {
      EXPECT_NE("CANARY", file.substr(file.rfind('/') + 1)) << file;
    }
  }

  // The words both archiver commands receive: the list in the run's work
  // directory and outputs of the run's own naming in C:\FIX; the backup's
  // name reaches no command line, only its rename.
  bool BackupWordsOwnOnly() const {
    static const std::regex kWords(
        R"(zol\n\[-Q\]\n\[-p\]\n\[-P\]\n\[-@\]\n\[C:\\TMP\\sfx\w{6}\\backup\.lst\]\n)"
        R"(\[C:\\FIX\\\.sfx\w{6}\.zol\]\nzol2exe\n\[-q\]\n\[C:\\FIX\\\.sfx\w{6}\.zol\]\n)"
        R"(\[C:\\FIX\\\.sfx\w{6}\.exe\]\n)");
    return std::regex_match(tree_.ReadFile("record"), kWords);
  }

  ScratchTree tree_;
  std::string record_;
};

TEST_F(InjectionTest, ServiceListAndEnvironmentValuesReachTheArchiverAsWords) {
  Build(
      "productName:P productVersion:1 installAbsolute:C:\\PROD\n"
      "preinstallBackup:yes defaultBackup:\"B " +
      kPayload +
      " %PAYLOAD%\"\n"
      "buildName:APP.EXE\n");
  RunResult r = Apply("\n\n");
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_TRUE(BackupWordsOwnOnly()) << tree_.ReadFile("record");
  EXPECT_EQ("made", tree_.ReadFile("c/FIX/B " + kPayload + " " + kPayload + ".exe"));
  ExpectNoCanary();
  EXPECT_EQ("app 2\n", tree_.ReadFile("c/PROD/APP.EXE"));
}

// A typed path is no service-list value: its percent signs stay as typed.
TEST_F(InjectionTest, TypedBackupPathReachesTheArchiverAsWords) {
  Build(
      "productName:P productVersion:1 installAbsolute:C:\\PROD\n"
      "preinstallBackup:query defaultBackup:BACKUP\nbuildName:APP.EXE\n");
  RunResult r = Apply("y\nC:\\FIX\\T " + kPayload + "%PAYLOAD%\n\n");
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_TRUE(BackupWordsOwnOnly()) << tree_.ReadFile("record");
  EXPECT_EQ("made", tree_.ReadFile("c/FIX/T " + kPayload + "%PAYLOAD%.exe"));
  ExpectNoCanary();
}

// A name no command word could carry is a name like any other: it is given
// to the finished backup only.
TEST_F(InjectionTest, ABackupNameWithAQuoteIsOnlyAName) {
  Build(
      "productName:P productVersion:1 installAbsolute:C:\\PROD\n"
      "preinstallBackup:query defaultBackup:BACKUP\nbuildName:APP.EXE\n");
  RunResult r = Apply("y\nC:\\FIX\\Q\" & touch CANARY & \"\n\n");
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_TRUE(BackupWordsOwnOnly()) << tree_.ReadFile("record");
  EXPECT_EQ("made", tree_.ReadFile("c/FIX/Q\" & touch CANARY & \".exe"));
  ExpectNoCanary();
}

TEST_F(InjectionTest, InstallDirectoryAndTemporaryDirectoryWithShellText) {
  const std::string installDir = "P " + kPayload;
  tree_.WriteFile("c/" + installDir + "/APP.EXE", "app 1\n");
  tree_.WriteFile("c/" + installDir + "/PROD.LVL", "P\nVersion 1\n");
  const std::string tmpDir = "c/T " + kPayload;
  tree_.MakeDir(tmpDir);
  Build(
      "productName:P productVersion:1\ninstallGALDRON:\npreinstallBackup:no\n"
      "buildName:APP.EXE\n",
      {{"postext.cmd", "echo ran > RAN\n"}});
  RunResult r = Apply("\n", {"TMP=" + tree_.Path(tmpDir), "GALDRONPATH=C:\\"});
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("The installation path is C:\\" + installDir + "\n"))
      << r.out;
  EXPECT_EQ("app 2\n", tree_.ReadFile("c/" + installDir + "/APP.EXE"));
  EXPECT_EQ("ran\n", tree_.ReadFile("c/" + installDir + "/RAN"));
  ExpectNoCanary();
  // The level listing went to its temporary file and was removed.
  for (const std::string& file : tree_.ListFiles()) {
    EXPECT_NE(0u, file.rfind(tmpDir + "/", 0)) << file;
  }
}

}  // namespace
