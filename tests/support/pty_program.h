// A built program run on a pseudo-terminal, for tests of what it does with a
// real terminal: prompts answered by typing, signals sent while it waits or
// works, and the terminal's settings afterwards.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

#include "tests/support/e2e.h"

class PtyProgram {
 public:
  // Starts program as the session leader of a new terminal (its foreground
  // process group), in options.cwd with options.env added.
  PtyProgram(const std::string& program, const std::vector<std::string>& args,
             const RunOptions& options);
  ~PtyProgram();
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  pid_t pid() const { return pid_; }
  // Reads output until text has appeared (true) or the program's side of the
  // terminal closed or a minute passed (false).
  bool WaitFor(const std::string& text);
  // Reads the output that is there now.
  void Drain() { ReadSome(0); }
  // Types text at the terminal.
  void Type(const std::string& text);
  // Sends signal to the program alone (not its process group).
  void Signal(int signal) const;
  // Output so far, line ends as the program wrote them ("\r\n" made "\n").
  std::string Output() const;
  // The terminal's settings now.
  termios Settings() const;
  // Waits for the program to end (a minute at most, then SIGKILL), then reads
  // what is left of its output.
  RunResult Wait();

 private:
  // Reads what is available within timeoutMs; false when the terminal closed.
  bool ReadSome(int timeoutMs);

  pid_t pid_ = -1;
  int master_ = -1;
  std::string output_;
  bool waited_ = false;
  RunResult result_;
};

// Whether two terminal settings agree in every mode flag and in the control
// characters a program changes for raw input.
bool SameTerminalModes(const termios& a, const termios& b);

// True once pid has ended (gone, or a zombie nobody reaps); waits up to ten
// seconds for that.
bool ProcessEnds(pid_t pid);
