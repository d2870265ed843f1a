// The service-package run around extraction, and the post-extraction step.
#pragma once

#include <optional>

#include "common/exit_status.h"
#include "host/host.h"

// Takes the service list and the tools out of the archive into a private
// work directory of the run, runs the installer, rewinds the archive;
// returns with the install directory current and described by currentDrive
// and currentDir, and a stage set begun there: the extraction stages every
// member beside its destination.
// Returns the status the run ends with when it cannot go on (no work
// directory, no journal, a tool's extraction that ends the run, the
// installer's end), after saying why; nothing otherwise.
std::optional<ExitStatus> RunServicePackage(int argc, char** argv, HostHandle archive,
                                            uint32_t archiveStart);
std::optional<ExitStatus> ExtractServiceTools(int argc, char** argv, HostHandle archive,
                                              uint32_t archiveStart);
// After the extraction walk (walkResult 0: it reached the end record): when
// a member failed, the walk stopped or nothing was staged, discards the
// stage, says so and returns the status the run ends with; otherwise backs
// up, confirms and commits (ApplyStagedFixPack), returning nothing once
// every file is in place and its status otherwise.
std::optional<ExitStatus> CommitServicePackage(int walkResult);
// Runs postext.cmd in the install directory when this run brought it.
void PostExtract();
