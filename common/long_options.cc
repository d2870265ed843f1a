/*
 * Finds and answers the long options of a command line: FindLongOption walks the words, has
 * ClassifyLongOption judge each one and stops at the first hit, which AnswerToolLongOption turns
 * into output and an exit status.
 */
#include "common/long_options.h"

#include <cstring>

#include "host/host.h"

LongOption ClassifyLongOption(const char* word) {
  if (word[0] != '-' || word[1] != '-' || word[2] == '\0') return LongOption::kNone;
  if (std::strcmp(word, "--help") == 0) return LongOption::kHelp;
  if (std::strcmp(word, "--version") == 0) return LongOption::kVersion;
  return LongOption::kUnknown;
}

LongOption FindLongOption(int argc, char** argv, int first, const char* argumentLetters,
                          const char** word) {
  *word = nullptr;
  for (int i = first; i < argc; ++i) {
    const char* text = argv[i];
    if (std::strcmp(text, "--") == 0) break;
    LongOption option = ClassifyLongOption(text);
    if (option != LongOption::kNone) {
      *word = text;
      return option;
    }
    size_t length = std::strlen(text);
    // With argumentLetters "@", the words "-@ --help" give kNone, as --help is then the argument
    // of -@. A lone "-" takes no argument, and an empty word fails the first test, so length - 1
    // cannot wrap.
    if (text[0] == '-' && length > 1 && std::strchr(argumentLetters, text[length - 1]) != nullptr) {
      ++i;
    }
  }
  return LongOption::kNone;
}

void AnswerToolLongOption(LongOption option, const char* word, const char* program,
                          const char* usage) {
  switch (option) {
    case LongOption::kNone:
      return;
    case LongOption::kHelp:
      HostPrint("%s", usage);
      HostExit(0);
    case LongOption::kVersion:
      HostPrint("%s (%s)\n", program, kToolsVersion);
      HostExit(0);
    case LongOption::kUnknown:
      if (word != nullptr) HostPrintError("%s: unknown option %s\n", program, word);
      HostPrintError("%s", usage);
      HostExit(2);
  }
}
