// Descriptors as the platform layer's handles use them: opening and moving
// data without losing a partial transfer, the sharing locks that emulate
// "deny write" among this system's own handles, and the attributes of a file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// close, not retried: on Linux the descriptor is gone even after EINTR.
void CloseDescriptor(int fd);
// open, retried after EINTR; -1 with errno set on failure.
int OpenRetrying(const char* path, int flags, mode_t mode);
// Reads until count bytes, end of file or a failure (its code).
uint32_t ReadFully(int fd, char* buffer, uint32_t count, uint32_t* done);
// Forces a directory's entries to disk (fsync); nothing when it cannot be
// opened.
void SyncDirectory(const std::string& directory);
// Writes count bytes unless a failure (its code) stops it first.
uint32_t WriteFully(int fd, const char* buffer, uint32_t count, uint32_t* done);

// Takes the handle's open-file-description lock: shared for reading,
// exclusive for writing.  kHostSharingViolation when another handle holds
// the file in a conflicting way; file systems without locks are used
// without the emulation.
uint32_t LockForSharing(int fd, bool write);
// kHostSharingViolation when another handle holds hostPath open (a lock
// that a writer would meet).
uint32_t CheckNotHeldOpen(const std::string& hostPath);

// Read-only is the owner write bit.
bool IsReadOnlyMode(mode_t mode);
mode_t CurrentUmask();
// The attributes of an open file or of a path: the stored text
// (user.DOSATTRIB), read-only and directory from the mode.
uint32_t AttributesOfHandle(int fd, mode_t mode);
uint32_t AttributesOfPath(const std::string& hostPath, mode_t mode);
// value, or UINT32_MAX when it is larger.
uint32_t Clamp32(uint64_t value);
