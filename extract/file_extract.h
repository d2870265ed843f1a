// Taking one member from the archive to a closed file on disk.
#pragma once

#include <cstdint>

#include "extract/member_data.h"

struct DiskFreeInfo {
  uint32_t freeUnits;
  uint32_t totalUnits;
  uint32_t bytesPerSector;
  uint32_t sectorsPerUnit;
};

// Extracts the current member to destPath (a full path beginning with a drive
// letter and a colon).  kDone when the member was written, verified and
// closed; kNotDone when it was skipped or failed (failures are counted in
// failedCount), the archive handle then standing at the next record;
// kEndsRun when its data's failure or a drive that cannot tell its free
// space (status 9) ends the run.
MemberOutcome ExtractMember(const char* destPath);

// Creates every missing directory level of path ("X:\a\b\", or the
// drive-relative "X:a\b\") below the drive.  Returns 0 and reports nothing.
int CreateDirectoryChain(const char* path);

// Free space of a drive (1 = A); 0 on success, 1 when the query failed.
int QueryDriveFreeSpace(int drive, DiskFreeInfo* info);
