// Signals delivered to a fix-pack run at each of its stages, on pipes and on a
// terminal: every time the run ends through its abnormal-termination path
// (the message once, status 128 plus the signal), the tools and every staged
// or temporary file are gone, the replaced files are whole (old or new), no
// process it started survives, and the terminal is as it was.  The plain
// extractor, which has no such path, still leaves no staged file and no
// terminal in raw mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/child_process.h"
#include "tests/support/codec_inputs.h"
#include "tests/support/e2e.h"
#include "tests/support/pty_program.h"
#include "tests/support/tree_snapshot.h"

namespace {

constexpr char kAbnormal[] = "Abnormal termination.\n\n";
constexpr char kNotApplied[] = "The fix pack was not applied: nothing was changed.\n";

// Where the run is when the signal comes, in the order a run meets them.
enum class Stage {
  kScan,             // extracting the tools
  kLevelSearch,      // the level-listing command runs
  kCandidatePrompt,  // two installations found: "Please select the number ..."
  kDecodeLoop,       // a large compressed member is staged to replace a file
  kDecodeNewFile,    // a large compressed member is staged as a new file
  kBackupQuestion,   // "Should a backup be made ..."
  kOverridePrompt,   // "... to override [...] :"
  kContinuePrompt,   // a backup without the question: "Press 'Enter' to continue"
  kArchiver,         // the backup's first command runs
  kConverter,        // the backup's second command runs
  kConfirmation,     // "Press 'Enter' to apply the fix pack"
  kPostStep,         // postext.cmd runs
};

const char* StageName(Stage stage) {
  static const char* const kNames[] = {"scan",
                                       "level search",
                                       "candidate",
                                       "decode loop",
                                       "decode new file",
                                       "backup question",
                                       "override prompt",
                                       "continue prompt",
                                       "archiver",
                                       "converter",
                                       "confirmation",
                                       "post step"};
  return kNames[static_cast<int>(stage)];
}

constexpr Stage kAllStages[] = {
    Stage::kScan,          Stage::kLevelSearch,    Stage::kCandidatePrompt, Stage::kDecodeLoop,
    Stage::kDecodeNewFile, Stage::kBackupQuestion, Stage::kOverridePrompt,  Stage::kContinuePrompt,
    Stage::kArchiver,      Stage::kConverter,      Stage::kConfirmation,    Stage::kPostStep};

bool UsesLevelSearch(Stage stage) {
  return stage == Stage::kLevelSearch || stage == Stage::kCandidatePrompt;
}

// A stand-in that notes its process in $SFX_MARKS and, when its hold file
// exists there, starts a second process and waits for it: something to be
// left running.  With a real tool, it then runs that with its arguments.
std::string HoldingTool(const std::string& name, const std::string& realTool = "") {
  return "#!/bin/sh\n"
         "echo $$ > \"$SFX_MARKS/" +
         name +
         ".pid\"\n"
         "if [ -e \"$SFX_MARKS/hold." +
         name +
         "\" ]; then\n"
         "  sleep 300 &\n"
         "  echo $! > \"$SFX_MARKS/" +
         name +
         ".child\"\n"
         "  wait\n"
         "fi\n" +
         (realTool.empty() ? "" : "exec '" + ToolPath(realTool) + "' \"$@\"\n");
}

// Large enough to keep the decoder busy well after its staged file appears.
const std::string& BigContent() {
  static const std::string big = [] {
    std::vector<uint8_t> bytes = RandomBytes(24 << 20, 7, 4);
    return std::string(bytes.begin(), bytes.end());
  }();
  return big;
}

// One fix-pack run in a tree of its own.
class Scene {
 public:
  explicit Scene(Stage stage) : stage_(stage) {
    marks_ = tree_.Path("marks");
    tree_.MakeDir("marks");
    tree_.MakeDir("bin");
    tree_.MakeDir("c/FIX");
    tree_.MakeDir("c/TMP");
    tree_.WriteFile("c/PROD/BIN/APP.EXE", "app 1\n");
    tree_.WriteFile("c/PROD/BIG.BIN", "old big file\n");
    tree_.WriteFile("c/FIX/PACK.exe", Package(stage));
    chmod(tree_.Path("c/FIX/PACK.exe").c_str(), 0755);
    if (UsesLevelSearch(stage)) {
      tree_.WriteFile("c/ONE/PROD.LVL", "Sample\nVersion 0601\n");
      tree_.WriteFile("c/TWO/PROD.LVL", "Sample\nVersion 0601\n");
    }
    if (stage == Stage::kLevelSearch) {
      // Found through PATH: the listing command never runs from the start directory.
      tree_.WriteFile("bin/galdron.cmd", HoldingTool("galdron"));
      Hold("galdron");
    }
    if (stage == Stage::kArchiver) Hold("zol");
    if (stage == Stage::kConverter) Hold("zol2exe");
    if (stage == Stage::kPostStep) Hold("post");
  }

  const std::string& program() const { return program_; }

  RunOptions Options() const {
    RunOptions options;
    options.cwd = tree_.Path("c/FIX");
    options.argv0 = program_;
    options.env = {"TAVIX_DRIVES=C=" + tree_.Path("c"),
                   "TMP=" + tree_.Path("c/TMP"),
                   "TZ=UTC",
                   "GALDRONPATH=C:\\ONE;C:\\TWO",
                   "SFX_MARKS=" + marks_,
                   "PATH=" + tree_.Path("bin") + ":" + SFX_TOOLS_DIR + ":/usr/bin:/bin"};
    return options;
  }

  // The answers that bring the run to the stage (and no further).
  std::string AnswersBefore() const {
    switch (stage_) {
      case Stage::kOverridePrompt:
        return "y\n";
      case Stage::kCandidatePrompt:
      case Stage::kScan:
      case Stage::kLevelSearch:
      case Stage::kBackupQuestion:
      case Stage::kContinuePrompt:
        return "";
      case Stage::kConfirmation:
      case Stage::kArchiver:
      case Stage::kConverter:
        return "y\n\n";
      case Stage::kDecodeLoop:
      case Stage::kDecodeNewFile:
        return "";
      case Stage::kPostStep:
        return "y\n\n\n";
    }
    return "";
  }

  // The prompt the run waits at, or nullptr when the stage is not a prompt.
  const char* Prompt() const {
    switch (stage_) {
      case Stage::kBackupQuestion:
        return "Should a backup be made of the files being replaced [Yes|No]? ";
      case Stage::kOverridePrompt:
        return "to override [C:\\FIX\\BACKUP] :";
      case Stage::kContinuePrompt:
        return "Press 'Enter' to continue";
      case Stage::kCandidatePrompt:
        return "with the product you wish to service\n";
      case Stage::kConfirmation:
        return "Press 'Enter' to apply the fix pack\n";
      default:
        return nullptr;
    }
  }

  // Whether the run has reached the stage, judged from output (prompts) or
  // from the tree.
  bool Reached(const std::string& output) const {
    if (const char* prompt = Prompt()) return output.find(prompt) != std::string::npos;
    switch (stage_) {
      case Stage::kLevelSearch:
        return tree_.Exists("marks/galdron.child");
      case Stage::kArchiver:
        return tree_.Exists("marks/zol.child");
      case Stage::kConverter:
        return tree_.Exists("marks/zol2exe.child");
      case Stage::kPostStep:
        return tree_.Exists("marks/post.child");
      case Stage::kDecodeLoop:
        return HasStaged("c/PROD/.BIG.BIN.");
      case Stage::kDecodeNewFile:
        // A new file is staged beside its name too.
        return HasStaged("c/PROD/.NEW.BIN.");
      default:
        return false;
    }
  }

  // Everything that must hold after an abnormal end at the stage.
  void ExpectCleanEnd(const RunResult& r, int status) const {
    EXPECT_EQ(status, r.status) << r.out;
    size_t first = r.out.find(kAbnormal);
    EXPECT_NE(std::string::npos, first) << r.out;
    EXPECT_EQ(first, r.out.rfind(kAbnormal)) << r.out;
    // The stage was not passed before the signal took effect.
    if (stage_ < Stage::kDecodeLoop) {
      EXPECT_EQ(std::string::npos, r.out.find("Extracting:")) << r.out;
    }
    if (stage_ == Stage::kDecodeLoop || stage_ == Stage::kDecodeNewFile) {
      EXPECT_EQ(std::string::npos, r.out.find("Extracting: C:\\PROD\\postext.cmd")) << r.out;
    }
    // From the staging on, up to the commit, the output says so.
    const bool staging = stage_ >= Stage::kDecodeLoop && stage_ < Stage::kPostStep;
    EXPECT_EQ(staging, r.out.find(kNotApplied) != std::string::npos) << r.out;
    // A new file cut short is not left behind.
    EXPECT_FALSE(tree_.Exists("c/PROD/NEW.BIN"));
    for (const char* tool : {"zol.exe", "zol2exe.exe", "unzol.exe"}) {
      EXPECT_FALSE(tree_.Exists(std::string("c/FIX/") + tool)) << tool;
      EXPECT_FALSE(tree_.Exists(std::string("c/PROD/") + tool)) << tool;
    }
    // The list and the tools were in the run's work directory, gone with it;
    // so are the backup's unfinished files and the staged ones.
    EXPECT_FALSE(tree_.Exists("c/FIX/svcinst.lis"));
    EXPECT_EQ(std::vector<std::string>(), StagedFiles());
    EXPECT_EQ(std::vector<std::string>(), FilesBelow(tree_, "c/TMP/"));
    // Before the commit every file is old; after it every file is new.
    EXPECT_EQ(stage_ == Stage::kPostStep ? "app 2\n" : "app 1\n",
              tree_.ReadFile("c/PROD/BIN/APP.EXE"));
    EXPECT_EQ("old big file\n", tree_.ReadFile("c/PROD/BIG.BIN"));
    for (const char* mark : {"galdron", "zol", "zol2exe", "post"}) {
      for (const char* kind : {".pid", ".child"}) {
        std::string pid = tree_.ReadFile(std::string("marks/") + mark + kind);
        if (!pid.empty()) {
          EXPECT_TRUE(ProcessEnds(std::stoi(pid))) << mark << kind << " survives";
        }
      }
    }
  }

 private:
  void Hold(const std::string& tool) const { tree_.WriteFile("marks/hold." + tool, ""); }

  bool HasStaged(const std::string& prefix) const {
    for (const std::string& file : StagedFiles()) {
      if (file.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  }

  // Staged and other files of the run's own (".NAME...") anywhere on the
  // drive.
  std::vector<std::string> StagedFiles() const {
    std::vector<std::string> staged;
    for (const std::string& file : FilesBelow(tree_, "c/")) {
      size_t slash = file.rfind('/');
      if (file[slash + 1] == '.') staged.push_back(file);
    }
    return staged;
  }

  // The package for the stage (built once): the service list it needs, the
  // stand-in tools, a replaced file, for the decode loop a large compressed
  // member, and a post step.
  static const std::vector<uint8_t>& Package(Stage stage) {
    static std::map<Stage, std::vector<uint8_t>> built;
    std::vector<uint8_t>& package = built[stage];
    if (!package.empty()) return package;
    std::string list = "productName:Sample productVersion:0601\n";
    list += UsesLevelSearch(stage) ? "installGALDRON:\n" : "installAbsolute:C:\\PROD\n";
    list += stage == Stage::kContinuePrompt ? "preinstallBackup:yes defaultBackup:BACKUP\n"
                                            : "preinstallBackup:query defaultBackup:BACKUP\n";
    list += "buildName:APP.EXE relativePath:BIN\nbuildName:BIG.BIN\n";
    std::vector<TestMember> members = {{"svcinst.lis", list, "", 'A'}};
    // During the scan the failing copy's message is the write the run blocks in.
    if (stage == Stage::kScan) members.push_back({"zol.exe", "spoiled", "", 'A'});
    members.push_back({"zol.exe", HoldingTool("zol", "zol"), "", 'A'});
    members.push_back({"zol2exe.exe", HoldingTool("zol2exe", "zol2exe"), "", 'A'});
    members.push_back({"unzol.exe", "unzol stand-in", "", 'A'});
    members.push_back({"APP.EXE", "app 2\n", "BIN\\"});
    if (stage == Stage::kDecodeLoop) members.push_back({"BIG.BIN", BigContent(), "", 'T'});
    if (stage == Stage::kDecodeNewFile) members.push_back({"NEW.BIN", BigContent(), "", 'T'});
    members.push_back({"postext.cmd", HoldingTool("post"), "", 'A'});
    std::vector<uint8_t> archive = BuildArchive(members);
    if (stage == Stage::kScan) {
      // Spoil the first copy of the archiver: its record follows the list.
      size_t record = 8 + 2 + 22 + 12 + list.size();
      archive[record + 2 + 20] ^= 0xFF;
    }
    package = BuildPackage(ToolPath("sfx.image"), archive);
    return package;
  }

  Stage stage_;
  ScratchTree tree_;
  std::string marks_;
  std::string program_ = tree_.Path("c/FIX/PACK.exe");
};

// The scan with standard output a pipe that has room for its first line
// only: the run then blocks in the write of the failing copy's message,
// inside the scan's loop, until the pipe is read.
RunResult SignalDuringScan(const Scene& scene, const std::vector<int>& signals) {
  RunOptions options = scene.Options();
  int out[2];
  if (pipe(out) != 0) std::abort();
  int capacity = fcntl(out[1], F_SETPIPE_SZ, 4096);
  const std::string first = "Press ^C (Ctrl-C) to abort extraction.\n\n";
  std::string filler(static_cast<size_t>(capacity) - first.size(), '.');
  if (write(out[1], filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) {
    std::abort();
  }
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(null, 2);
    close(out[0]);
    ExecProgram(scene.program(), {}, options);
  }
  close(out[1]);
  // The run is in the scan once it waits in its write of the failing copy's
  // message (the only write after the first line), the service list taken.
  const std::string blocked = std::to_string(SYS_write) + " 0x1 ";
  for (int i = 0; i < 60000; ++i) {
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    std::string now;
    std::getline(syscall, now);
    if (now.compare(0, blocked.size(), blocked) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int s : signals) kill(pid, s);
  const std::string text = ReadToEnd(out[0]);
  close(out[0]);
  RunResult result;
  result.out = text.substr(filler.size());
  result.status = WaitForChild(pid).status;
  return result;
}

struct SignalCase {
  std::vector<int> signals;
  int status;
};

const SignalCase kSignalCases[] = {
    {{SIGINT}, 130},
    {{SIGTERM}, 143},
    {{SIGQUIT}, 131},
    // A hang-up (the terminal closed) ends the run as a termination does.
    {{SIGHUP}, 143},
    // Twice in quick succession: the first one's clean-up, once.
    {{SIGINT, SIGINT}, 130},
    {{SIGTERM, SIGTERM}, 143},
    {{SIGINT, SIGTERM}, 130},
};

std::string Describe(Stage stage, const SignalCase& c) {
  std::string text = StageName(stage);
  for (int s : c.signals) text += std::string(" ") + strsignal(s);
  return text;
}

// Waits (a minute at most) until the scene reports the stage reached.
template <typename Output>
bool WaitUntilReached(const Scene& scene, Output output) {
  for (int i = 0; i < 60000; ++i) {
    if (scene.Reached(output())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(SignalTest, EveryStageOnPipes) {
  int points = 0;
  for (Stage stage : kAllStages) {
    for (const SignalCase& c : kSignalCases) {
      SCOPED_TRACE(Describe(stage, c));
      Scene scene(stage);
      RunResult r;
      if (stage == Stage::kScan) {
        r = SignalDuringScan(scene, c.signals);
      } else {
        RunOptions options = scene.Options();
        options.input = scene.AnswersBefore();
        RunningProgram running(scene.program(), {}, options);
        ASSERT_TRUE(WaitUntilReached(scene, [&] { return running.OutputSoFar(); }))
            << running.OutputSoFar();
        for (int s : c.signals) running.Signal(s);
        r = running.Wait();
      }
      scene.ExpectCleanEnd(r, c.status);
      ++points;
    }
  }
  RecordProperty("signal_points", points);
}

// On a terminal: the signal sent to the program alone, or the interrupt key
// typed (which reaches whatever process group has the terminal); the
// terminal's modes are as before either way.
TEST(SignalTest, EveryStageOnATerminal) {
  static const struct {
    int signal;  // 0: type Ctrl-C
    int status;
  } kCases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGQUIT, 131}, {0, 130}};
  for (Stage stage : kAllStages) {
    if (stage == Stage::kScan) continue;  // its blocking write needs a pipe
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(StageName(stage)) + (c.signal ? " signal " : " key ") +
                   std::to_string(c.signal));
      Scene scene(stage);
      PtyProgram running(scene.program(), {}, scene.Options());
      termios before = running.Settings();
      running.Type(scene.AnswersBefore());
      ASSERT_TRUE(WaitUntilReached(scene, [&] {
        running.Drain();
        return running.Output();
      })) << running.Output();
      if (c.signal != 0) {
        running.Signal(c.signal);
      } else {
        running.Type(std::string(1, static_cast<char>(before.c_cc[VINTR])));
      }
      RunResult r = running.Wait();
      scene.ExpectCleanEnd(r, c.status);
      EXPECT_TRUE(SameTerminalModes(before, running.Settings()));
    }
  }
}

// The plain extractor: a package made from its image, replacing a file.
class PlainExtractorTest : public ::testing::Test {
 protected:
  PlainExtractorTest() {
    tree_.WriteFile("c/OUT/A.TXT", "old a\n");
    tree_.WriteFile("c/OUT/BIG.BIN", "old big\n");
  }

  void Build(const std::vector<TestMember>& members) {
    tree_.WriteFile("c/PACK.exe", BuildPackage(ToolPath("unzol.image"), BuildArchive(members)));
    chmod(tree_.Path("c/PACK.exe").c_str(), 0755);
  }

  RunOptions Options() const {
    RunOptions options;
    options.cwd = tree_.Path("c/OUT");
    options.argv0 = tree_.Path("c/PACK.exe");
    options.env = {"TAVIX_DRIVES=C=" + tree_.Path("c"), "TZ=UTC"};
    return options;
  }

  std::vector<std::string> Files() const { return tree_.ListFiles(); }

  ScratchTree tree_;
};

TEST_F(PlainExtractorTest, SignalAtTheReplaceQuestionRestoresTheTerminal) {
  Build({{"A.TXT", "new a\n"}});
  for (int signal : {SIGINT, SIGTERM, SIGQUIT, 0}) {
    SCOPED_TRACE(signal);
    PtyProgram running(tree_.Path("c/PACK.exe"), {}, Options());
    termios before = running.Settings();
    ASSERT_TRUE(running.WaitFor("type R to replace, S to skip\n")) << running.Output();
    // The question reads its key with echo and line editing off.
    for (int i = 0; i < 1000 && (running.Settings().c_lflag & ICANON); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(running.Settings().c_lflag & ICANON);
    if (signal != 0) {
      running.Signal(signal);
    } else {
      running.Type(std::string(1, static_cast<char>(before.c_cc[VINTR])));
    }
    RunResult r = running.Wait();
    EXPECT_EQ(128 + (signal != 0 ? signal : SIGINT), r.status) << r.out;
    EXPECT_TRUE(SameTerminalModes(before, running.Settings()));
    EXPECT_EQ("old a\n", tree_.ReadFile("c/OUT/A.TXT"));
    EXPECT_EQ((std::vector<std::string>{"c/OUT/A.TXT", "c/OUT/BIG.BIN", "c/PACK.exe"}), Files());
  }
}

// Replacing a file (a staged file beside it) and making a new one (written in
// its place): either way nothing of the member is left.
TEST_F(PlainExtractorTest, SignalInTheDecodeLoopLeavesNothingOfTheMember) {
  const std::vector<std::string> before = {"c/OUT/A.TXT", "c/OUT/BIG.BIN", "c/PACK.exe"};
  for (const char* name : {"BIG.BIN", "NEW.BIN"}) {
    Build({{name, BigContent(), "", 'T'}});
    for (int signal : {SIGINT, SIGTERM, SIGQUIT}) {
      SCOPED_TRACE(std::string(name) + " " + strsignal(signal));
      RunningProgram running(tree_.Path("c/PACK.exe"), {"-r"}, Options());
      bool writing = false;
      for (int i = 0; i < 60000 && !writing; ++i) {
        writing = Files().size() > before.size();
        if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_TRUE(writing);
      running.Signal(signal);
      RunResult r = running.Wait();
      EXPECT_EQ(128 + signal, r.status) << r.out;
      EXPECT_EQ("old big\n", tree_.ReadFile("c/OUT/BIG.BIN"));
      EXPECT_EQ(before, Files());
    }
  }
}

}  // namespace
