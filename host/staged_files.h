// Staged files: new files that take a destination's place only when
// committed.  Their names are kept in a fixed table the abnormal-termination
// path walks (HostRemoveStagedFiles), so that a signal leaves none behind.
#pragma once

#include <sys/stat.h>

#include <string>

#include "host/host.h"

// Creates stagedPath, a new file that becomes hostPath (with the mode a new
// file of hostPath's name gets); *slot holds its name for the
// abnormal-termination path, from before the file exists.  -1 with errno set
// on failure.
int CreateStagedFile(const std::string& stagedPath, const std::string& hostPath, int* slot);
// Forgets a staged name without removing its file.
void ReleaseStagedSlot(int slot);
// Decides whether hostPath may be created or replaced, as a create-or-replace
// open would: not a directory, not read-only, not held open, its directory
// present.  absent: the path is known not to exist.  *existing is the file a
// link at the name leads to; linkAtName, when given, tells whether one stands
// there.
uint32_t CheckReplaceable(const std::string& hostPath, bool absent, struct stat* existing,
                          bool* exists, bool* linkAtName = nullptr);
// Gives the staged file the old file's owner and mode (a read-only attribute
// set on the staged file still holds), once the old file may be replaced.
uint32_t TakeOverOldFile(HostHandle handle, const std::string& destination, bool* exists);
