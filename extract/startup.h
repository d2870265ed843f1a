// The extractor's main routine: start-up, the command line and both modes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/exit_status.h"
#include "host/host.h"

// Fills path with the program file's path, or empty text when it cannot be found.
void ResolveOwnPath(char* path, size_t size);
void ShowUsage();
void ShowBanner();

// The service-package run that brackets extraction in a fix pack; the plain
// extractor has none (and links none of the installer).
// Each step returns the status the run ends with, or nothing when it goes on.
struct ServiceRun {
  std::optional<ExitStatus> (*runServicePackage)(int argc, char** argv, HostHandle archive,
                                                 uint32_t archiveStart);
  // After the extraction walk, before its summary: nothing when the run's
  // files are in place.
  std::optional<ExitStatus> (*commitRun)(int walkResult);
  void (*postExtract)();
};

// Runs the extractor; serviceRun is nullptr for the plain extractor.  Never
// returns.
[[noreturn]] void ExtractorMain(int argc, char** argv, const ServiceRun* serviceRun);
