/*
 * Walks the line once from left to right. At the start of each word an operator is tried first,
 * and otherwise a plain word is read; both routes end in ReadWord, so quotes work alike in
 * arguments and in redirection targets. Each helper moves the shared pointer past what it
 * consumed, and the first failure ends the split.
 */
#include "host/command_interpreter.h"

#include "host/ascii_case.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

const char* SkipBlanks(const char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}

// The redirection an unquoted operator at p opens, and the operator's length;
// nullptr when p does not start with one.
Redirection* MatchOperator(const char* p, CommandWords* command, size_t* length) {
  if (p[0] == '2' && p[1] == '>') {
    *length = p[2] == '>' ? 3 : 2;
    command->error.append = *length == 3;
    return &command->error;
  }
  if (p[0] == '>') {
    *length = p[1] == '>' ? 2 : 1;
    command->output.append = *length == 2;
    return &command->output;
  }
  if (p[0] == '<') {
    *length = 1;
    return &command->input;
  }
  return nullptr;
}

bool StartsWithOperator(const char* p) {
  return p[0] == '>' || p[0] == '<' || (p[0] == '2' && p[1] == '>');
}

// Reads one word from *p up to the next unquoted blank, quotes removed.
bool ReadWord(const char** p, std::string* word) {
  bool quoted = false;
  const char* s = *p;
  // Operators are not looked for inside a word: a>b stays one word, and so does file2>x.
  for (; *s != '\0' && (quoted || !IsBlank(*s)); ++s) {
    if (*s == '"') {
      quoted = !quoted;
    } else {
      word->push_back(*s);
    }
  }
  *p = s;
  return !quoted;
}

bool ReadRedirectionTarget(const char** p, Redirection* redirection) {
  *p = SkipBlanks(*p);
  // Refuses "> >x" and a trailing ">"; a quoted operator passes, because its first character is
  // the quote.
  if (**p == '\0' || StartsWithOperator(*p)) return false;
  std::string target;
  if (!ReadWord(p, &target) || target.empty()) return false;
  redirection->present = true;
  redirection->nullDevice = EqualsIgnoringCase(target, "nul");
  if (!redirection->nullDevice) redirection->path = target;
  return true;
}

}  // namespace

bool SplitCommandLine(const char* line, CommandWords* out) {
  *out = CommandWords();
  for (const char* p = SkipBlanks(line); *p != '\0'; p = SkipBlanks(p)) {
    size_t length = 0;
    Redirection* redirection = MatchOperator(p, out, &length);
    if (redirection != nullptr) {
      if (redirection->present) return false;
      p += length;
      if (!ReadRedirectionTarget(&p, redirection)) return false;
      continue;
    }
    std::string word;
    if (!ReadWord(&p, &word)) return false;
    out->words.push_back(std::move(word));
  }
  // Redirections alone name no program and fail here, as does a leading "" word; later empty words
  // stay as arguments.
  return !out->words.empty() && !out->words[0].empty();
}
