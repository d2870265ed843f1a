// The service-package run around extraction, and the post-extraction step.
#pragma once

#include "common/host.h"

// Takes the service list and the tools out of the archive into the start
// directory, runs the installer, rewinds the archive; returns with the
// install directory current and described by currentDrive and currentDir.
void RunServicePackage(int argc, char** argv, HostHandle archive, uint32_t archiveStart);
void ExtractServiceTools(int argc, char** argv, HostHandle archive, uint32_t archiveStart);
// Deletes the tools from the install directory and runs postext.cmd there.
void PostExtract();
