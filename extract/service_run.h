// The service-package run around extraction, and the post-extraction step.
#pragma once

#include "common/host.h"

// Takes the service list and the tools out of the archive into a private
// work directory of the run, runs the installer, rewinds the archive;
// returns with the install directory current and described by currentDrive
// and currentDir, and a stage set begun there: the extraction stages every
// member beside its destination.
void RunServicePackage(int argc, char** argv, HostHandle archive, uint32_t archiveStart);
void ExtractServiceTools(int argc, char** argv, HostHandle archive, uint32_t archiveStart);
// After the extraction walk (walkResult 0: it reached the end record): when
// a member failed, the walk stopped or nothing was staged, discards the
// stage and ends the run saying so; otherwise backs up, confirms and
// commits (ApplyStagedFixPack), returning once every file is in place.
void CommitServicePackage(int walkResult);
// Runs postext.cmd in the install directory when this run brought it.
void PostExtract();
