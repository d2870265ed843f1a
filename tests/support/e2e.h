// Helpers for tests that run the built programs in scratch trees mapped as
// drives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"

// A scratch directory, removed with everything in it at the end of the test.
class ScratchTree {
 public:
  ScratchTree();
  ~ScratchTree();
  ScratchTree(const ScratchTree&) = delete;
  ScratchTree& operator=(const ScratchTree&) = delete;

  const std::string& root() const { return root_; }
  // Host path of a file or directory below the root.
  std::string Path(const std::string& relative) const;
  void MakeDir(const std::string& relative) const;
  void WriteFile(const std::string& relative, const std::string& content) const;
  void WriteFile(const std::string& relative, const std::vector<uint8_t>& content) const;
  std::string ReadFile(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  // Every file below the root (relative paths, sorted), for "nothing else was
  // written" checks; the fix-pack runs' logs (svcrun.log) aside, which the
  // tests of the run record read by name.
  std::vector<std::string> ListFiles() const;

 private:
  std::string root_;
};

struct RunResult {
  int status = -1;  // exit status as a shell sees it, or 128 + signal
  std::string out;
  std::string err;
  bool hung = false;  // killed at RunOptions::timeLimitSeconds
  int signal = 0;     // the signal that ended the program; 0 when it exited
};

struct RunOptions {
  std::string cwd;               // host directory to run in
  std::string input;             // standard input (a pipe)
  bool closedInput = false;      // standard input from /dev/null
  std::vector<std::string> env;  // extra KEY=VALUE entries
  std::string argv0;             // argv[0]; the program path when empty
  bool noInput = false;          // standard input closed (descriptor 0 not open)
  // RLIMIT_FSIZE in bytes for the program (0: none), with SIGXFSZ ignored so
  // that writes past it fail with EFBIG instead of ending the program.
  uint64_t fileSizeLimit = 0;
  // RunProgram: a program still running after this many seconds is killed
  // (SIGKILL) and its result marked hung (0: no limit).
  int timeLimitSeconds = 0;
};

// In a forked child whose descriptors are in place: runs program with args
// as options say (argv[0], the environment added, default actions for the
// signals a run is sent, no core files, standard input closed when asked,
// the file size limit, the directory).  Exits 125 or 126 when the limit or
// the directory cannot be had, 127 when the program cannot be run.
[[noreturn]] void ExecProgram(const std::string& program, const std::vector<std::string>& args,
                              const RunOptions& options);

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options);

// A program started in the background, for tests that signal it while it
// runs.  Its output is collected into files until Wait.
class RunningProgram {
 public:
  RunningProgram(const std::string& program, const std::vector<std::string>& args,
                 const RunOptions& options);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  int pid() const { return pid_; }
  void Signal(int signal) const;
  // Output so far.
  std::string OutputSoFar() const;
  RunResult Wait();

 private:
  int pid_ = -1;
  int inputFd_ = -1;
  std::string outPath_;
  std::string errPath_;
  bool waited_ = false;
};

// Path of a built program or image (SFX_TOOLS_DIR).
std::string ToolPath(const std::string& name);

// The three tools a fix pack carries, as stored members holding the built
// zol, zol2exe and unzol.
std::vector<TestMember> BuiltToolMembers();

// Compares actual with tests/e2e/golden/<name>; SFX_REGEN=1 rewrites the file.
void ExpectGolden(const std::string& name, const std::string& actual);

std::vector<uint8_t> ReadBytes(const std::string& hostPath);
void WriteBytes(const std::string& hostPath, const std::vector<uint8_t>& bytes);
