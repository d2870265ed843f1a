// End of input at every prompt, with standard input from /dev/null, closed,
// and a pipe that closes in the middle of an answer: each prompt is shown
// once and reads at most once past the end (counted with strace), nothing
// loops, and when the run gives up nothing in the install directory has
// changed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/e2e.h"
#include "tests/support/tree_snapshot.h"

namespace {

enum class Input { kDevNull, kClosed, kPipe };

const char* InputName(Input input) {
  static const char* const kNames[] = {"/dev/null", "closed", "pipe"};
  return kNames[static_cast<int>(input)];
}

struct PromptCase {
  const char* name;
  const char* backup;   // the service list's backup line
  bool levelSearch;     // the install directory from two level files
  const char* answers;  // the answers to the prompts before this one
  const char* prompt;   // the prompt that meets the end of input
  // A pipe that closes in the middle of the answer: the text it carries is
  // this prompt's answer, and the run goes on to the next prompt (status 3)
  // or, after the confirmation, applies the pack (status 0).
  const char* partial;
  int partialStatus;
};

const PromptCase kPrompts[] = {
    {"backup question", "preinstallBackup:query defaultBackup:BACKUP", false, "",
     "Should a backup be made of the files being replaced [Yes|No]? ", "ye", 3},
    {"override prompt", "preinstallBackup:query defaultBackup:BACKUP", false, "y\n",
     "to override [C:\\FIX\\BACKUP] :", "C:\\FIX\\NEW", 3},
    {"continue prompt", "preinstallBackup:yes defaultBackup:BACKUP", false, "",
     "Press 'Enter' to continue", "x", 3},
    {"candidate prompt", "preinstallBackup:no", true, "", "with the product you wish to service\n",
     "1", 3},
    {"confirmation", "preinstallBackup:no", false, "", "Press 'Enter' to apply the fix pack\n", "x",
     0},
    {"confirmation after a backup", "preinstallBackup:query defaultBackup:BACKUP", false, "y\n\n",
     "Press 'Enter' to apply the fix pack\n", "x", 0},
};

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++count;
  return count;
}

// Runs program under strace, which notes every read of descriptor 0.
struct TracedRun {
  RunResult result;
  int readsAtEnd = 0;  // reads of standard input that found its end
};

TracedRun RunTraced(const ScratchTree& tree, const std::string& program,
                    const std::vector<std::string>& args, RunOptions options) {
  std::string trace = tree.Path("trace");
  std::vector<std::string> words = {"-f", "-qq", "-e", "trace=read", "-o", trace, "--", program};
  words.insert(words.end(), args.begin(), args.end());
  options.argv0 = "strace";
  options.timeLimitSeconds = 60;
  TracedRun run;
  run.result = RunProgram("/usr/bin/strace", words, options);
  std::ifstream lines(trace);
  static const std::regex kEndRead(R"(read\(0, "", \d+\)\s+= 0|read\(0, .*= -1 EBADF)");
  for (std::string line; std::getline(lines, line);)
    run.readsAtEnd += std::regex_search(line, kEndRead);
  unlink(trace.c_str());
  return run;
}

class InputEndTest : public ::testing::Test {
 protected:
  InputEndTest() {
    tree_.MakeDir("c/FIX");
    tree_.MakeDir("c/TMP");
    tree_.WriteFile("c/PROD/APP.EXE", "app 1\n");
    tree_.WriteFile("c/ONE/PROD.LVL", "P\nVersion 1\n");
    tree_.WriteFile("c/TWO/PROD.LVL", "P\nVersion 1\n");
  }

  void Build(const PromptCase& c) {
    std::string list = std::string("productName:P productVersion:1\n") +
                       (c.levelSearch ? "installGALDRON:\n" : "installAbsolute:C:\\PROD\n") +
                       c.backup + "\nbuildName:APP.EXE\n";
    // The real tools: a backup must be made whole before the pack applies.
    std::vector<uint8_t> zol = ReadBytes(ToolPath("zol"));
    std::vector<uint8_t> zol2exe = ReadBytes(ToolPath("zol2exe"));
    std::vector<TestMember> members = {
        {"svcinst.lis", list},
        {"zol.exe", std::string(zol.begin(), zol.end()), "", 'A'},
        {"zol2exe.exe", std::string(zol2exe.begin(), zol2exe.end()), "", 'A'},
        {"APP.EXE", "app 2\n"}};
    tree_.WriteFile("c/FIX/PACK.exe", BuildPackage(ToolPath("sfx.image"), BuildArchive(members)));
    chmod(tree_.Path("c/FIX/PACK.exe").c_str(), 0755);
  }

  RunOptions Options(Input input, const std::string& answers) const {
    RunOptions options;
    options.cwd = tree_.Path("c/FIX");
    options.env = {"TAVIX_DRIVES=C=" + tree_.Path("c"), "TMP=" + tree_.Path("c/TMP"), "TZ=UTC",
                   "GALDRONPATH=C:\\ONE;C:\\TWO",
                   "PATH=" + std::string(SFX_TOOLS_DIR) + ":/usr/bin:/bin"};
    options.closedInput = input == Input::kDevNull;
    options.noInput = input == Input::kClosed;
    options.input = answers;
    return options;
  }

  ScratchTree tree_;
};

TEST_F(InputEndTest, EveryPromptOfAFixPackRun) {
  int prompts = 0;
  for (const PromptCase& c : kPrompts) {
    for (Input input : {Input::kDevNull, Input::kClosed, Input::kPipe}) {
      // Without a pipe only the first prompt can be reached.
      if (input != Input::kPipe && c.answers[0] != '\0') continue;
      for (bool midAnswer : {false, true}) {
        if (midAnswer && input != Input::kPipe) continue;
        SCOPED_TRACE(std::string(c.name) + ", " + InputName(input) +
                     (midAnswer ? ", mid-answer" : ""));
        Build(c);
        const auto before = Snapshot(tree_, "c/PROD/");
        std::string answers = std::string(c.answers) + (midAnswer ? c.partial : "");
        TracedRun run = RunTraced(tree_, tree_.Path("c/FIX/PACK.exe"), {}, Options(input, answers));
        const RunResult& r = run.result;
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(1u, Count(r.out, c.prompt)) << r.out;
        // One read past the end for each prompt that met it: this one, and
        // after a partial answer the next one, if there is one.
        int promptsAtEnd = midAnswer && c.partialStatus == 3 ? 2 : 1;
        EXPECT_EQ(promptsAtEnd, run.readsAtEnd) << r.out;
        EXPECT_FALSE(tree_.Exists("c/FIX/BACKUP.lst"));
        EXPECT_FALSE(tree_.Exists("c/FIX/NEW.lst"));
        EXPECT_FALSE(tree_.Exists("c/FIX/zol.exe"));
        EXPECT_TRUE(Snapshot(tree_, "c/TMP/").empty());
        if (midAnswer && c.partialStatus == 0) {
          EXPECT_EQ(0, r.status) << r.out;
          EXPECT_EQ("app 2\n", tree_.ReadFile("c/PROD/APP.EXE"));
          tree_.WriteFile("c/PROD/APP.EXE", "app 1\n");
          unlink(tree_.Path("c/PROD/svcinst.lis").c_str());
        } else {
          EXPECT_EQ(3, r.status) << r.out;
          EXPECT_NE(std::string::npos, r.out.find("\nPlease fix any errors and resubmit.\n"))
              << r.out;
          EXPECT_EQ(before, Snapshot(tree_, "c/PROD/"));
        }
        ++prompts;
      }
    }
  }
  RecordProperty("prompts_at_end_of_input", prompts);
}

// The replace question of the plain extractor answers S at the end of input:
// one read past the end for each question, every old file kept.
TEST_F(InputEndTest, ReplaceQuestionAnswersSkip) {
  std::vector<TestMember> members = {{"A.TXT", "new a\n"}, {"B.TXT", "new b\n"}};
  tree_.WriteFile("c/PACK.exe", BuildPackage(ToolPath("unzol.image"), BuildArchive(members)));
  chmod(tree_.Path("c/PACK.exe").c_str(), 0755);
  tree_.WriteFile("c/OUT/A.TXT", "old a\n");
  tree_.WriteFile("c/OUT/B.TXT", "old b\n");
  for (Input input : {Input::kDevNull, Input::kClosed, Input::kPipe}) {
    for (const char* answers : {"", "x"}) {
      if (input != Input::kPipe && answers[0] != '\0') continue;
      SCOPED_TRACE(std::string(InputName(input)) + " after '" + answers + "'");
      RunOptions options = Options(input, answers);
      options.cwd = tree_.Path("c/OUT");
      TracedRun run = RunTraced(tree_, tree_.Path("c/PACK.exe"), {}, options);
      const RunResult& r = run.result;
      EXPECT_FALSE(r.hung);
      EXPECT_EQ(0, r.status) << r.out;
      EXPECT_EQ(2u, Count(r.out, "type R to replace, S to skip\n")) << r.out;
      // A wrong key is answered once, then the end of input skips.
      EXPECT_EQ(answers[0] ? 1u : 0u, Count(r.out, "Please respond with an R or S")) << r.out;
      EXPECT_EQ(2, run.readsAtEnd) << r.out;
      EXPECT_EQ("old a\n", tree_.ReadFile("c/OUT/A.TXT"));
      EXPECT_EQ("old b\n", tree_.ReadFile("c/OUT/B.TXT"));
    }
  }
}

}  // namespace
