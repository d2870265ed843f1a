// The command-line splitter on arbitrary text: it must end, and what it
// accepts must have the shape its contract promises.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/command_interpreter.h"

static void Check(bool holds) {
  if (!holds) std::abort();
}

static void CheckRedirection(const Redirection& redirection) {
  if (!redirection.present) return;
  Check(redirection.nullDevice ? redirection.path.empty() : !redirection.path.empty());
  Check(redirection.path.find('"') == std::string::npos);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  CommandWords command;
  if (!SplitCommandLine(line.c_str(), &command)) return 0;
  Check(!command.words.empty() && !command.words[0].empty());
  for (const std::string& word : command.words) {
    Check(word.find('"') == std::string::npos);
    Check(word.find('\0') == std::string::npos);
  }
  CheckRedirection(command.input);
  CheckRedirection(command.output);
  CheckRedirection(command.error);
  Check(!command.input.append);
  return 0;
}
