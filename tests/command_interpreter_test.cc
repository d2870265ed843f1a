/*
 * Follows a command line from its text to a running program: first the splitting into words and
 * redirections by itself, then HostRunCommand with real child processes in the scratch drives. A
 * test in the second part writes small scripts, runs them through the host and reads back the
 * files they leave, since the return value alone does not show which program ran or what it
 * received. PATH, the current directory and the scratch drives are shared by the whole process.
 * The fixture therefore sets the directory before each test and empties the run folder after it,
 * and tests that change PATH or the default drive put them back.
 */
#include "host/command_interpreter.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_wrapper.h"
#include "tests/support/fault_host.h"
#include "tests/support/hosted_drives.h"

namespace {

// A redirection as text: "" none, "nul" the null device, "+path" appending.
std::string Describe(const Redirection& redirection) {
  // The null device is shown in lower case however the line spelt it, so 2>NuL and 2>nul give the
  // same text, while nul.txt is shown as an ordinary path.
  if (!redirection.present) return "";
  if (redirection.nullDevice) return redirection.append ? "+nul" : "nul";
  return (redirection.append ? "+" : "") + redirection.path;
}

// Quotes group characters without ending a word, so a"b c"d is the one word "ab cd", and a pair
// with nothing inside still makes an empty word. In "prog 2 > x" the blank makes 2 an argument and
// the redirection one of output; in "prog 12>x" nothing is redirected, because the word begins
// with neither an operator nor 2>.
TEST(SplitCommandLine, WordsQuotesAndRedirections) {
  static const struct {
    const char* line;
    std::vector<std::string> words;
    // The three redirections are given in the notation of Describe.
    const char* input;
    const char* output;
    const char* error;
  } kCases[] = {
      {"prog", {"prog"}, "", "", ""},
      {"  prog   a\tb  ", {"prog", "a", "b"}, "", "", ""},
      {"prog \"a b\" c", {"prog", "a b", "c"}, "", "", ""},
      {"prog a\"b c\"d", {"prog", "ab cd"}, "", "", ""},
      {"prog \"\" x \"\"", {"prog", "", "x", ""}, "", "", ""},
      {"\"C:\\my dir\\prog\" \"C:\\a b\\f.txt\"",
       {"C:\\my dir\\prog", "C:\\a b\\f.txt"},
       "",
       "",
       ""},
      {"postext.cmd 2> nul", {"postext.cmd"}, "", "", "nul"},
      {"prog 2>nul", {"prog"}, "", "", "nul"},
      {"prog 2>NuL", {"prog"}, "", "", "nul"},
      {"prog >\"NUL\"", {"prog"}, "", "nul", ""},
      {"prog >nul.txt", {"prog"}, "", "nul.txt", ""},
      {"galdron > C:\\TMP\\x1", {"galdron"}, "", "C:\\TMP\\x1", ""},
      {"prog >out.txt a", {"prog", "a"}, "", "out.txt", ""},
      {"prog >> log", {"prog"}, "", "+log", ""},
      {"prog 2>>err.txt", {"prog"}, "", "", "+err.txt"},
      {"prog < in.txt", {"prog"}, "in.txt", "", ""},
      {"<in.txt prog", {"prog"}, "in.txt", "", ""},
      {"prog <in >\"a b.txt\" 2> e", {"prog"}, "in", "a b.txt", "e"},
      {"prog >a\" \"b", {"prog"}, "", "a b", ""},
      // Operators count only at the start of a word and outside quotes.
      {"prog a>b c<d", {"prog", "a>b", "c<d"}, "", "", ""},
      {"prog \">\" \"2>x\" \"<\"", {"prog", ">", "2>x", "<"}, "", "", ""},
      {"prog 2 > x", {"prog", "2"}, "", "x", ""},
      {"prog 12>x", {"prog", "12>x"}, "", "", ""},
      // Nothing else is special.
      {"prog a;b c&d e|f $(g) `h` %X% * ~ 'i j'",
       {"prog", "a;b", "c&d", "e|f", "$(g)", "`h`", "%X%", "*", "~", "'i", "j'"},
       "",
       "",
       ""},
      {"prog C:\\a\\b \\\\x", {"prog", "C:\\a\\b", "\\\\x"}, "", "", ""},
  };
  for (const auto& c : kCases) {
    CommandWords command;
    // Stops the test at a refused line, as its words and redirections would mean nothing.
    ASSERT_TRUE(SplitCommandLine(c.line, &command)) << c.line;
    EXPECT_EQ(c.words, command.words) << c.line;
    EXPECT_EQ(c.input, Describe(command.input)) << c.line;
    EXPECT_EQ(c.output, Describe(command.output)) << c.line;
    EXPECT_EQ(c.error, Describe(command.error)) << c.line;
  }
}

// The lines fail for one of these reasons: no word at all, a quote left open, an operator without
// a file name after it, one stream redirected twice, or no program name. Quoting does not help an
// empty name, so both "prog >\"\"" and "\"\" arg" are refused.
TEST(SplitCommandLine, Refusals) {
  static const char* const kLines[] = {
      "",           "   \t ",     "prog \"abc", "\"prog",      "prog a\"b",     "prog >",
      "prog > ",    "prog 2>",    "prog <",     "prog >\"\"",  "prog > \"\"",   "prog > >x",
      "prog > 2>x", "prog >> <x", "prog >a >b", "prog >a >>b", "prog 2>a 2>>b", "prog <a <b",
      "> out",      "2>nul",      "\"\" arg",   "<in >out",
  };
  for (const char* line : kLines) {
    CommandWords command;
    EXPECT_FALSE(SplitCommandLine(line, &command)) << "'" << line << "'";
  }
}

// Real runs in the scratch drives.  The programs are small scripts that
// record what they receive.
class RunCommandTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite; the folders and the new PATH stay in place for all its tests.
  static void SetUpTestSuite() {
    const ScratchTree& tree = HostedScratch();
    tree.MakeDir("bin");
    tree.MakeDir("c/run");
    // Each test starts in C:\RUN; PATH gets the scratch bin folder first.
    std::string path = tree.Path("bin") + ":" + std::getenv("PATH");
    // The scratch folder comes first so that its programs win. The rest of PATH is kept because
    // the scripts need cat, touch and readlink.
    setenv("PATH", path.c_str(), 1);
  }

  void SetUp() override {
    // Set anew for each test, as lookups and relative redirections start from here.
    ASSERT_EQ(kHostOk, HostSetCurrentDir("C:\\run"));
    // Writes one bracketed line per argument, so that empty words and blanks can be seen. The
    // redirection is around the whole loop, so a run without arguments still leaves an empty
    // record.txt. With printf's %s, backslashes in an argument come out unchanged.
    WriteScript("c/run/rec",
                "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > " + Host("c/run/record.txt"));
    // The test lines use this name after ;, & and | and inside $( ) and backquotes. If a shell
    // ever interpreted one of them, the file would appear and TearDown would fail.
    WriteScript("c/run/canary", "touch " + Host("canary-ran"));
  }

  void TearDown() override {
    EXPECT_FALSE(tree().Exists("canary-ran")) << "a word was run as a command";
    // No child is left behind: none to reap.
    errno = 0;
    // With WNOHANG, 0 would mean a child that still runs and a positive value one that was never
    // waited for. Only -1 with ECHILD means that there is no child, and errno is cleared first so
    // that an old value cannot pass for it.
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
    EXPECT_EQ(ECHILD, errno);
    std::string run = Host("c/run");
    // The star leaves the folder itself in place for the next SetUp. The bin folder is not
    // emptied, so programs put there remain for later tests.
    std::string removal = "rm -rf " + run + "/*";
    ASSERT_EQ(0, std::system(removal.c_str()));
  }

  static const ScratchTree& tree() { return HostedScratch(); }
  static std::string Host(const std::string& relative) { return tree().Path(relative); }
  static std::string Read(const std::string& relative) { return tree().ReadFile(relative); }

  // An executable script (with its interpreter line) or, with mode 0644 and
  // no interpreter line, a plain command file.
  static void WriteScript(const std::string& relative, const std::string& body,
                          mode_t mode = 0755) {
    // The owner's execute bit decides about the interpreter line, so a file with mode 0644 holds
    // nothing but its body.
    std::string text = mode & 0100 ? "#!/bin/sh\n" + body + "\n" : body + "\n";
    tree().WriteFile(relative, text);
    // The mode is set explicitly, so it depends neither on the umask nor on the mode of a file
    // that was already there.
    ASSERT_EQ(0, chmod(Host(relative).c_str(), mode));
  }
  // A program that writes its name into C:\RUN\ran.txt.
  static void WriteNamedProgram(const std::string& relative, const std::string& name,
                                mode_t mode = 0755) {
    // Each program writes its own name to the same file, which tells the tests which of several
    // candidates was run.
    WriteScript(relative, "echo " + name + " > " + Host("c/run/ran.txt"), mode);
  }
};

// Shell characters have to arrive as plain text: "x ; canary" is three arguments, not two
// commands. No variable, wildcard or single quote is interpreted either.
TEST_F(RunCommandTest, ProgramReceivesTheWordsExactly) {
  static const struct {
    const char* line;
    const char* record;
  } kCases[] = {
      {"rec", ""},
      {"rec plain \"with blank\" \"\" end", "[plain]\n[with blank]\n[]\n[end]\n"},
      {"rec \"C:\\dir with blank\\file.txt\"", "[C:\\dir with blank\\file.txt]\n"},
      {"rec a;canary", "[a;canary]\n"},
      {"rec x ; canary", "[x]\n[;]\n[canary]\n"},
      {"rec x & canary && canary | canary || canary",
       "[x]\n[&]\n[canary]\n[&&]\n[canary]\n[|]\n[canary]\n[||]\n[canary]\n"},
      {"rec $(canary) `canary` \"$(canary)\" ${HOME} $HOME",
       "[$(canary)]\n[`canary`]\n[$(canary)]\n[${HOME}]\n[$HOME]\n"},
      {"rec %PATH% * ? ~ 'q r' \\\\n", "[%PATH%]\n[*]\n[?]\n[~]\n['q]\n[r']\n[\\\\n]\n"},
      {"rec \"a\nb\"", "[a\nb]\n"},
  };
  for (const auto& c : kCases) {
    // Without this, a run that wrote nothing could pass on the record of the line before.
    std::remove(Host("c/run/record.txt").c_str());
    EXPECT_EQ(0, HostRunCommand(c.line)) << c.line;
    EXPECT_EQ(c.record, Read("c/run/record.txt")) << c.line;
  }
}

TEST_F(RunCommandTest, ProgramPathWithBlanksIsOneWord) {
  tree().MakeDir("c/dir with blank");
  WriteNamedProgram("c/dir with blank/tool.exe", "tool");
  EXPECT_EQ(0, HostRunCommand("\"C:\\dir with blank\\tool\" arg"));
  EXPECT_EQ("tool\n", Read("c/run/ran.txt"));
  // Without quotes the line splits at the first blank, so the program looked for is C:\dir, which
  // does not exist.
  EXPECT_EQ(-1, HostRunCommand("C:\\dir with blank\\tool"));
}

TEST_F(RunCommandTest, Redirections) {
  WriteScript("c/run/both", "echo out; echo err >&2");
  WriteScript("c/run/copy", "cat");
  // Reports what the script's own standard error is connected to: $$ is the process number of the
  // shell, not of readlink. This tells the null device from an ordinary file called nul.
  WriteScript("c/run/where", "readlink /proc/$$/fd/2 > " + Host("c/run/fd2.txt"));
  tree().WriteFile("c/run/in.txt", "line one\nline two\n");

  EXPECT_EQ(0, HostRunCommand("both > out.txt 2> err.txt"));
  EXPECT_EQ("out\n", Read("c/run/out.txt"));
  EXPECT_EQ("err\n", Read("c/run/err.txt"));
  // Appending to the files of the run before gives two lines in each. The error file is named by
  // its full path this time and has to be the same file.
  EXPECT_EQ(0, HostRunCommand("both >>out.txt 2>>C:\\run\\err.txt"));
  EXPECT_EQ("out\nout\n", Read("c/run/out.txt"));
  EXPECT_EQ("err\nerr\n", Read("c/run/err.txt"));
  // A single > empties the file first: out.txt goes from two lines back to one.
  EXPECT_EQ(0, HostRunCommand("both >out.txt 2>nul"));
  EXPECT_EQ("out\n", Read("c/run/out.txt"));

  EXPECT_EQ(0, HostRunCommand("where 2> nul"));
  EXPECT_EQ("/dev/null\n", Read("c/run/fd2.txt"));
  EXPECT_EQ(0, HostRunCommand("where 2>NUL"));
  EXPECT_EQ("/dev/null\n", Read("c/run/fd2.txt"));

  EXPECT_EQ(0, HostRunCommand("copy < in.txt > \"D:\\copy of in.txt\""));
  EXPECT_EQ("line one\nline two\n", Read("d/copy of in.txt"));
  // Names are matched without regard to case, as every Tavix path.
  EXPECT_EQ(0, HostRunCommand("copy <IN.TXT >Out.Txt"));
  EXPECT_EQ("line one\nline two\n", Read("c/run/out.txt"));
  // A second file differing only in case would show that the output had not been matched to the
  // existing out.txt.
  EXPECT_FALSE(tree().Exists("c/run/Out.Txt"));
}

// Lookup, splitting and opening the redirections all come before the program starts. Lines with a
// good program but a bad redirection must therefore leave no record.txt.
TEST_F(RunCommandTest, FailuresRunNothing) {
  tree().WriteFile("c/run/readonly.txt", "keep\n");
  ASSERT_EQ(0, chmod(Host("c/run/readonly.txt").c_str(), 0444));
  tree().WriteFile("c/run/data", "not a program\n");
  // Neither executable nor named .cmd, so it does not count as a program.
  ASSERT_EQ(0, chmod(Host("c/run/data").c_str(), 0644));
  // Has a program's extension but is a directory, so both "folder" and "folder.exe" must fail.
  tree().MakeDir("c/run/folder.exe");

  static const char* const kLines[] = {
      "nosuchprogram",
      "C:\\nowhere\\rec",
      "Q:\\rec",
      "rec \"unclosed",
      "rec > ",
      "rec < missing.txt",
      "rec > C:\\missing\\out.txt",
      "rec > readonly.txt",
      "rec >> readonly.txt",
      "data",
      "folder",
      "folder.exe",
  };
  for (const char* line : kLines) {
    EXPECT_EQ(-1, HostRunCommand(line)) << line;
    EXPECT_FALSE(tree().Exists("c/run/record.txt")) << line;
  }
  // A refused > must not have emptied the file, nor a refused >> added to it.
  EXPECT_EQ("keep\n", Read("c/run/readonly.txt"));
}

TEST_F(RunCommandTest, ExitStatusAndSignals) {
  WriteScript("c/run/seven", "exit 7");
  WriteScript("c/run/term", "kill -TERM $$");
  EXPECT_EQ(7, HostRunCommand("seven"));
  // A program ended by a signal reports 128 plus the signal number, here 143, which keeps it apart
  // from an ordinary status such as 7.
  EXPECT_EQ(128 + 15, HostRunCommand("term"));

  // The caller's handlers stay with the caller; the program gets the
  // default action.
  static volatile int caught = 0;
  HostSignalHandler previous = nullptr;
  ASSERT_EQ(kHostOk, HostSetSignalHandler(
                         kHostSigTerm, [](int) { caught = caught + 1; }, &previous));
  // The script sends the signal to its own shell, so the result has to be the same as before the
  // handler was installed.
  EXPECT_EQ(128 + 15, HostRunCommand("term"));
  // Clears the handler so that it does not stay in place for later tests.
  HostSetSignalDefault(kHostSigTerm);
  EXPECT_EQ(0, caught);
}

TEST_F(RunCommandTest, CommandFilesRunWithTheShell) {
  // Neither executable nor with an interpreter line: only /bin/sh runs it.
  WriteScript("c/run/job.cmd", "printf '%s|' \"$0\" \"$@\" > " + Host("c/run/job.txt"), 0644);
  EXPECT_EQ(0, HostRunCommand("job one \"two words\""));
  // The script receives its own path on the real file system as $0, and each argument arrives
  // whole: the bar after "two words" shows that the blank did not split it.
  EXPECT_EQ(Host("c/run/job.cmd") + "|one|two words|", Read("c/run/job.txt"));
  EXPECT_EQ(0, HostRunCommand("JOB.CMD x"));
  EXPECT_EQ(Host("c/run/job.cmd") + "|x|", Read("c/run/job.txt"));
  EXPECT_EQ(0, HostRunCommand("C:\\run\\job.cmd"));
  EXPECT_EQ(Host("c/run/job.cmd") + "|", Read("c/run/job.txt"));
}

TEST_F(RunCommandTest, EnvironmentAndCurrentDirectory) {
  tree().MakeDir("d/work");
  WriteScript("c/run/env",
              "printf '%s|%s' \"$TAVIX_DRIVES\" \"$(pwd -P)\" > " + Host("c/run/env.txt"));
  ASSERT_EQ(kHostOk, HostSetCurrentDir("D:\\work"));
  // The default drive is kept to be put back at the end: SetUp sets the directory of C: but does
  // not select the drive.
  uint32_t drive = 0;
  ASSERT_EQ(kHostOk, HostQueryCurrentDisk(&drive));
  // Drive 4 is D:. Setting its directory above did not make it the current drive; only with this
  // call does the program start in D:\work, although it lies on C:.
  ASSERT_EQ(kHostOk, HostSetDefaultDisk(4));
  EXPECT_EQ(0, HostRunCommand("C:\\run\\env"));
  EXPECT_EQ(std::string(std::getenv("TAVIX_DRIVES")) + "|" + Host("d/work"), Read("c/run/env.txt"));
  ASSERT_EQ(kHostOk, HostSetDefaultDisk(drive));
}

TEST_F(RunCommandTest, ProgramLookup) {
  tree().MakeDir("c/run/sub");
  // A directory in the way: "mu" tries mu.exe before the bare name, has to pass over this one and
  // then finds the file mu.
  tree().MakeDir("c/run/mu.exe");
  static const struct {
    const char* file;  // below c/run, or below bin for "bin/..."
    const char* name;
    mode_t mode;
  } kPrograms[] = {
      {"ALPHA.EXE", "ALPHA.EXE", 0755},
      {"beta.com", "beta.com", 0755},
      {"beta.exe", "beta.exe", 0755},
      {"beta.cmd", "beta.cmd", 0644},
      {"gamma.exe", "gamma.exe", 0755},
      {"gamma", "gamma", 0755},
      {"delta", "delta", 0755},
      {"Eps.Cmd", "Eps.Cmd", 0644},
      {"zeta.exe", "zeta.exe", 0755},
      {"ZETA.EXE", "ZETA.EXE", 0755},
      {"Zeta.eXe", "Zeta.eXe", 0755},
      {"sub/iota.exe", "sub/iota.exe", 0755},
      {"kappa", "kappa", 0755},
      {"bin/kappa", "bin/kappa", 0755},
      {"bin/Lambda.Exe", "bin/Lambda.Exe", 0755},
      {"mu", "mu", 0755},
      {"nu.exe.exe", "nu.exe.exe", 0755},
  };
  // A position of 0 from rfind with start 0 is a test for the prefix, so bin/kappa goes to the
  // folder on PATH and sub/iota.exe below the run folder.
  for (const auto& p : kPrograms) {
    std::string file = p.file;
    std::string relative = file.rfind("bin/", 0) == 0 ? file : "c/run/" + file;
    WriteNamedProgram(relative, p.name, p.mode);
  }
  static const struct {
    const char* line;
    const char* ran;  // "" when nothing may be found
  } kCases[] = {
      {"alpha", "ALPHA.EXE"},
      {"Alpha.exe", "ALPHA.EXE"},
      {"beta", "beta.com"},  // .com, .exe, .cmd, then the bare name
      {"beta.cmd", "beta.cmd"},
      {"BETA.EXE", "beta.exe"},
      {"gamma", "gamma.exe"},
      {"delta", "delta"},
      {"eps", "Eps.Cmd"},
      {"zeta", "zeta.exe"},      // the exact name first
      {"ZETA", "ZETA.EXE"},      // ...
      {"Zeta.eXe", "Zeta.eXe"},  // ...
      {"zEta", "ZETA.EXE"},      // else the first in byte order
      {"sub\\iota", "sub/iota.exe"},
      {"C:\\RUN\\SUB\\IOTA", "sub/iota.exe"},
      {"C:/run/sub/iota.exe", "sub/iota.exe"},
      {"kappa", "kappa"},  // the current directory before PATH
      {"lambda", "bin/Lambda.Exe"},
      {"mu", "mu"},  // a directory is not a program
      {"nu.exe", ""},
      {"sub\\nothing", ""},
  };
  for (const auto& c : kCases) {
    // Removed before each line; otherwise the name left by the previous program could be taken for
    // this one's.
    std::remove(Host("c/run/ran.txt").c_str());
    if (*c.ran == '\0') {
      EXPECT_EQ(-1, HostRunCommand(c.line)) << c.line;
      EXPECT_FALSE(tree().Exists("c/run/ran.txt")) << c.line;
    } else {
      EXPECT_EQ(0, HostRunCommand(c.line)) << c.line;
      EXPECT_EQ(std::string(c.ran) + "\n", Read("c/run/ran.txt")) << c.line;
    }
  }
}

// PATH only: nothing in the current directory, nor below it through a
// relative entry of PATH, is run; a program named with a path still runs.
TEST_F(RunCommandTest, PathOnlyLookupPassesOverTheCurrentDirectory) {
  tree().MakeDir("c/run/rel");
  WriteNamedProgram("c/run/kappa", "kappa");
  WriteNamedProgram("bin/kappa", "bin/kappa");
  WriteNamedProgram("c/run/omicron.cmd", "omicron.cmd", 0644);
  WriteNamedProgram("c/run/rel/pi", "rel/pi");
  // Copied into a string, because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const std::string path = std::getenv("PATH");
  // The relative entry leads to C:\run\rel from the current directory, so "pi" is found there in
  // the ordinary search and must not be found with kPathOnly.
  setenv("PATH", ("rel:" + path).c_str(), 1);
  static const struct {
    const char* line;
    CommandSearch search;
    const char* ran;  // "" when nothing may be found
  } kCases[] = {
      {"kappa", CommandSearch::kCurrentThenPath, "kappa"},
      {"kappa", CommandSearch::kPathOnly, "bin/kappa"},
      {"omicron", CommandSearch::kCurrentThenPath, "omicron.cmd"},
      {"omicron", CommandSearch::kPathOnly, ""},
      {"pi", CommandSearch::kCurrentThenPath, "rel/pi"},
      {"pi", CommandSearch::kPathOnly, ""},
      {"C:\\run\\kappa", CommandSearch::kPathOnly, "kappa"},
  };
  for (const auto& c : kCases) {
    std::remove(Host("c/run/ran.txt").c_str());
    const int status = HostRunCommand(c.line, c.search);
    if (*c.ran == '\0') {
      EXPECT_EQ(-1, status) << c.line;
      EXPECT_FALSE(tree().Exists("c/run/ran.txt")) << c.line;
    } else {
      EXPECT_EQ(0, status) << c.line;
      EXPECT_EQ(std::string(c.ran) + "\n", Read("c/run/ran.txt")) << c.line;
    }
  }
  // The checks in the loop do not leave the test when they fail, so this is reached and later
  // tests get the old PATH back.
  setenv("PATH", path.c_str(), 1);
}

// Refuses every directory listing, and counts them.
class UnlistableHost : public HostWrapper {
 public:
  uint32_t ListDirectory(const std::string&, std::vector<HostDirectoryEntry>*) override {
    ++listings;
    // With an error instead of entries, the search has no names to compare without regard to case.
    return kHostAccessDenied;
  }
  int listings = 0;
};

TEST_F(RunCommandTest, TheProgramSearchListsDirectoriesThroughTheHost) {
  WriteNamedProgram("c/run/OMEGA.EXE", "OMEGA.EXE");
  UnlistableHost host;
  // Makes the refusing host the current one for the rest of the test only.
  ScopedHost use(&host);
  // The exact name needs no listing; another case does, and the host refuses it.
  EXPECT_EQ(0, HostRunCommand("OMEGA.EXE"));
  EXPECT_EQ("OMEGA.EXE\n", Read("c/run/ran.txt"));
  EXPECT_EQ(0, host.listings);
  EXPECT_EQ(-1, HostRunCommand("omega", CommandSearch::kCurrentThenPath));
  // Shows that the failure came from the refused listing: a search that read the directory by
  // itself would have found OMEGA.EXE and left the count at 0.
  EXPECT_GT(host.listings, 0);
}

}  // namespace
