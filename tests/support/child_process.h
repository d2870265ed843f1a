// Runs a piece of test code in a forked child, for routines that end the
// process (exit paths, signal handlers), and reads what a child leaves: its
// output and how it ended.  Plain code without the test framework.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

struct ChildResult {
  int status = -1;  // exit status as a shell sees it, or 128 + signal
  int signal = 0;   // the signal that ended the child; 0 when it exited
  std::string out;  // everything the child wrote to its output
};

// body runs in the child with standard output captured; when it returns the
// child ends with status 0.  No test assertions belong in body: the parent
// checks the result.
ChildResult RunInChild(const std::function<void()>& body);

// Everything read from fd until its end (for a pipe: every writer closed).
std::string ReadToEnd(int fd);

// A wait status as a shell sees it: the exit status, or 128 + the signal.
int ShellStatus(int waitStatus);

// Waits for the child pid to end, through interruptions; its status and
// signal (out stays empty).
ChildResult WaitForChild(pid_t pid);
