// Capturing what the code under test prints on standard output.
#pragma once

#include <string>

// While it lives, standard output goes to a temporary file (so any amount of
// output fits and nothing blocks); Text() returns what was written so far.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  std::string Text() const;

 private:
  int savedStdout_ = -1;
  int file_ = -1;
};

// While it lives, standard input reads the given bytes and then ends.
class ConsoleInput {
 public:
  explicit ConsoleInput(const std::string& bytes);
  ~ConsoleInput();
  ConsoleInput(const ConsoleInput&) = delete;
  ConsoleInput& operator=(const ConsoleInput&) = delete;

 private:
  int savedStdin_ = -1;
};
