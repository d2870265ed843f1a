// The extractor's main routine: start-up, the command line and both modes.
#pragma once

#include <cstddef>

constexpr int kNoMoreOptions = -1;

// Fills path with the program file's path, or empty text when it cannot be found.
void ResolveOwnPath(char* path, size_t size);
// The next option letter, '?' for a letter that is not accepted or a missing
// argument, or kNoMoreOptions.  *argument receives an option's argument.
int NextOption(int argc, char** argv, const char* letters, const char** argument);
// Index of the first word after the options.
int OptionIndex();
void ShowUsage();
void ShowBanner();
[[noreturn]] void Abend(const char* message);

// Runs the extractor; never returns.
[[noreturn]] void ExtractorMain(int argc, char** argv);
