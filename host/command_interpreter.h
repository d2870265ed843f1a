// The project's own command interpreter: splits a command line into words and
// redirections, finds the program and runs it without a shell.  The grammar
// is written down in docs/command-interpreter.md.  The real host finds and
// runs the program (host/processes.cc).
#pragma once

#include <string>
#include <vector>

// One redirection of a standard stream.
struct Redirection {
  bool present = false;
  bool append = false;      // ">>" or "2>>": add to the end of the file
  bool nullDevice = false;  // the target was "nul" (any case): /dev/null
  std::string path;         // the target as a Tavix path; empty for nul
};

struct CommandWords {
  std::vector<std::string> words;  // the program word first, then its arguments
  Redirection input;               // "<"
  Redirection output;              // ">" or ">>"
  Redirection error;               // "2>" or "2>>"
};

// Splits line into words and redirections.  Blanks (space, tab) separate
// words; double quotes group and are removed; an unquoted ">", ">>", "2>",
// "2>>" or "<" at the start of a word is a redirection whose target is the
// rest of that word or, when nothing follows, the next word.  Nothing else is
// special.  Returns false, with *out unspecified, for an unclosed quote, a
// redirection without a target (or with an empty one, or one that starts with
// another operator), a stream redirected twice, and a line without a
// program word (or with an empty one).
bool SplitCommandLine(const char* line, CommandWords* out);
