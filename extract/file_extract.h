// Taking one member from the archive to a closed file on disk.
#pragma once

#include <cstdint>

struct DiskFreeInfo {
  uint32_t freeUnits;
  uint32_t totalUnits;
  uint32_t bytesPerSector;
  uint32_t sectorsPerUnit;
};

// Extracts the current member to destPath (a full path beginning with a drive
// letter and a colon).  0 when the member was written, verified and closed;
// 1 otherwise.  On every return the archive handle stands at the next record.
int ExtractMember(const char* destPath);

// Creates every missing directory level of path ("X:\a\b\", or the
// drive-relative "X:a\b\") below the drive.  Returns 0 and reports nothing.
int CreateDirectoryChain(const char* path);

// Free space of a drive (1 = A); 0 on success, 1 when the query failed.
int getdfree(int drive, DiskFreeInfo* info);
