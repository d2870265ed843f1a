// The extractor's main routine: start-up, the command line and both modes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/host.h"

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

// The service-package run that brackets extraction in a fix pack; the plain
// extractor has none (and links none of the installer).
struct ServiceRun {
  void (*runServicePackage)(int argc, char** argv, HostHandle archive, uint32_t archiveStart);
  // After the extraction walk, before its summary: returns only when the
  // run's files are in place.
  void (*commitRun)(int walkResult);
  void (*postExtract)();
};

// Runs the extractor; serviceRun is nullptr for the plain extractor.  Never
// returns.
[[noreturn]] void ExtractorMain(int argc, char** argv, const ServiceRun* serviceRun);
