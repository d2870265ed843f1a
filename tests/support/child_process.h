// Runs a piece of test code in a forked child, for routines that end the
// process (exit paths, signal handlers).
#pragma once

#include <functional>
#include <string>

struct ChildResult {
  int status = -1;  // exit status as a shell sees it, or 128 + signal
  int signal = 0;   // the signal that ended the child; 0 when it exited
  std::string out;  // everything the child wrote to standard output
};

// body runs in the child with standard output captured; when it returns the
// child ends with status 0.  No test assertions belong in body: the parent
// checks the result.
ChildResult RunInChild(const std::function<void()>& body);
