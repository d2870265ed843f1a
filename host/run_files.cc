// The run's own files: temporary files and directories, unique names,
// renames that never replace, lock files, the paths removed at the end, and
// the umask of restricted new files.
#include "host/run_files.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "host/dir_cache.h"
#include "host/file_handles.h"
#include "host/paths.h"
#include "host/posix_host.h"

namespace {

// Paths removed when the process ends, in the reverse order of their slots.
// Process-wide: a signal's clean-up removes them.
constexpr int kMaxEndRemovals = 16;
struct EndRemoval {
  volatile sig_atomic_t used;
  char path[PATH_MAX];
};
EndRemoval endRemovals[kMaxEndRemovals];
// Set for a path that stays once the stage set's commit record is durable.
volatile sig_atomic_t keptOnCommit[kMaxEndRemovals];

// The first of TMP, TEMP and /tmp that lies inside a mapped drive (its real
// path); false when none does.
bool FindTempDirectory(std::string* directory) {
  const char* candidates[] = {getenv("TMP"), getenv("TEMP"), "/tmp"};
  for (const char* candidate : candidates) {
    if (candidate == nullptr || candidate[0] != '/') continue;
    char* real = realpath(candidate, nullptr);
    if (real == nullptr) continue;
    *directory = real;
    free(real);
    std::string tavixDir;
    if (HostPathToTavix(*directory, &tavixDir)) return true;
  }
  return false;
}

// The Tavix path of a file just made at hostPath into buffer; the file is
// removed again when that fails.
uint32_t ReportMade(const std::string& hostPath, bool directory, char* buffer, size_t size) {
  std::string tavixPath;
  uint32_t code =
      HostPathToTavix(hostPath, &tavixPath) ? CopyOut(tavixPath, buffer, size) : kHostPathNotFound;
  if (code != kHostOk) {
    if (directory) {
      rmdir(hostPath.c_str());
    } else {
      unlink(hostPath.c_str());
    }
  } else {
    NoteDirectoryChange(ParentOf(hostPath), "", NameOf(hostPath));
  }
  return code;
}

}  // namespace

bool RemoveAtEnd(const std::string& hostPath, bool unlessCommitted) {
  if (hostPath.size() >= PATH_MAX) return false;
  for (int i = 0; i < kMaxEndRemovals; ++i) {
    if (endRemovals[i].used && hostPath == endRemovals[i].path) {
      keptOnCommit[i] = unlessCommitted;
      return true;
    }
  }
  for (int i = 0; i < kMaxEndRemovals; ++i) {
    EndRemoval& slot = endRemovals[i];
    if (slot.used) continue;
    memcpy(slot.path, hostPath.c_str(), hostPath.size() + 1);
    keptOnCommit[i] = unlessCommitted;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.used = 1;
    return true;
  }
  return false;
}

void KeepCommittedEndRemovals() {
  for (int i = 0; i < kMaxEndRemovals; ++i) {
    if (keptOnCommit[i]) endRemovals[i].used = 0;
  }
}

void RemoveEndRemovals() {
  for (int i = kMaxEndRemovals - 1; i >= 0; --i) {
    EndRemoval& slot = endRemovals[i];
    if (!slot.used) continue;
    struct stat st;
    if (lstat(slot.path, &st) == 0) {
      if (S_ISDIR(st.st_mode)) {
        rmdir(slot.path);
      } else if (!IsReadOnlyMode(st.st_mode)) {
        unlink(slot.path);
      }
    }
    slot.used = 0;
  }
}

uint32_t PosixHost::MakeTempFile(char* buffer, size_t size) {
  if (size > 0) buffer[0] = '\0';
  std::string directory;
  if (!FindTempDirectory(&directory)) return kHostPathNotFound;
  std::string pattern = JoinHostPath(directory, "tvXXXXXX");
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return CodeForPath(errno, pattern);
  CloseDescriptor(fd);
  return ReportMade(pattern, false, buffer, size);
}

uint32_t HostMakeTempDir(char* buffer, size_t size) {
  if (size > 0) buffer[0] = '\0';
  std::string directory;
  if (!FindTempDirectory(&directory)) return kHostPathNotFound;
  std::string pattern = JoinHostPath(directory, "sfxXXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) return CodeForPath(errno, pattern);
  RememberDirectory(pattern);
  return ReportMade(pattern, true, buffer, size);
}

uint32_t HostMakeUniqueFile(const char* directory, const char* suffix, char* buffer, size_t size) {
  if (size > 0) buffer[0] = '\0';
  std::string hostDir;
  uint32_t code = HostTranslatePath(directory, &hostDir);
  if (code != kHostOk) return code;
  std::string pattern = JoinHostPath(hostDir, ".sfxXXXXXX") + suffix;
  int fd = mkostemps(pattern.data(), static_cast<int>(strlen(suffix)), O_CLOEXEC);
  if (fd < 0) return CodeForPath(errno, pattern);
  // The mode any new file of that name gets: a file that replaces it keeps it.
  if (fchmod(fd, NewFileMode(pattern) & ~CurrentUmask()) != 0) {
    uint32_t failed = HostCodeFromErrno(errno);
    CloseDescriptor(fd);
    unlink(pattern.c_str());
    return failed;
  }
  CloseDescriptor(fd);
  return ReportMade(pattern, false, buffer, size);
}

uint32_t HostRenameNoReplace(const char* from, const char* to) {
  std::string hostFrom, hostTo;
  uint32_t code = HostTranslatePath(from, &hostFrom);
  if (code == kHostOk) code = HostTranslatePath(to, &hostTo);
  if (code != kHostOk) return code;
  if (renameat2(AT_FDCWD, hostFrom.c_str(), AT_FDCWD, hostTo.c_str(), RENAME_NOREPLACE) != 0) {
    // A file system without the flag: a new link never replaces either.
    if (errno != EINVAL && errno != ENOSYS) return CodeForPath(errno, hostTo);
    if (link(hostFrom.c_str(), hostTo.c_str()) != 0) return CodeForPath(errno, hostTo);
    unlink(hostFrom.c_str());
  }
  NoteDirectoryChange(ParentOf(hostFrom), NameOf(hostFrom), "");
  NoteDirectoryChange(ParentOf(hostTo), "", NameOf(hostTo));
  return kHostOk;
}

bool HostRemoveAtEnd(const char* tavixPath) {
  std::string hostPath;
  return HostTranslatePath(tavixPath, &hostPath) == kHostOk && RemoveAtEnd(hostPath);
}

bool HostRemoveAtEndUnlessCommitted(const char* tavixPath) {
  std::string hostPath;
  return HostTranslatePath(tavixPath, &hostPath) == kHostOk && RemoveAtEnd(hostPath, true);
}

void HostKeepAtEnd(const char* tavixPath) {
  std::string hostPath;
  if (HostTranslatePath(tavixPath, &hostPath) != kHostOk) return;
  for (EndRemoval& slot : endRemovals) {
    if (slot.used && hostPath == slot.path) slot.used = 0;
  }
}

void PosixHost::RestrictNewFiles(bool restrict) {
  if (restrict && !newFilesRestricted_) savedUmask_ = umask(077);
  if (!restrict && newFilesRestricted_) umask(savedUmask_);
  newFilesRestricted_ = restrict;
}

void HostRestrictNewFiles(bool restrict) { ThePosixHost().RestrictNewFiles(restrict); }

uint32_t HostTakeLock(const char* path) {
  std::string hostPath;
  uint32_t code = HostTranslatePath(path, &hostPath);
  if (code != kHostOk) return code;
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd =
        OpenRetrying(hostPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
      fd = OpenRetrying(hostPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0);
      if (fd < 0 && errno == ENOENT) continue;  // removed meanwhile by its holder
    }
    if (fd < 0) return CodeForPath(errno, hostPath);
    struct stat held, named;
    if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      CloseDescriptor(fd);
      return kHostAccessDenied;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      CloseDescriptor(fd);
      return err == EWOULDBLOCK ? kHostSharingViolation : HostCodeFromErrno(err);
    }
    // Its holder may have removed the file before it was locked here.
    if (stat(hostPath.c_str(), &named) == 0 && named.st_ino == held.st_ino &&
        named.st_dev == held.st_dev) {
      // Held open, and so locked, until the process ends, which removes it.
      RemoveAtEnd(hostPath);
      return kHostOk;
    }
    CloseDescriptor(fd);
  }
  return kHostSharingViolation;
}
