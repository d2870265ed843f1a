// Staged files and commits: files that take a destination's place when
// committed, at once or in rounds of later commits made durable together.
#include "host/staged_files.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "host/dir_cache.h"
#include "host/file_handles.h"
#include "host/paths.h"
#include "host/posix_host.h"
#include "host/run_files.h"
#include "host/stage_set.h"

namespace {

// Staged files being written, and those waiting in a round of later commits.
// Process-wide: the abnormal-termination path removes them from a signal
// handler.
constexpr size_t kLateCommitRound = 128;
constexpr int kMaxStaged = 16 + static_cast<int>(kLateCommitRound);
struct StagedSlot {
  volatile sig_atomic_t used;
  char path[PATH_MAX];
};
StagedSlot stagedSlots[kMaxStaged];

int ClaimStagedSlot(const std::string& hostPath) {
  if (hostPath.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kMaxStaged; ++i) {
    if (stagedSlots[i].used) continue;
    memcpy(stagedSlots[i].path, hostPath.c_str(), hostPath.size() + 1);
    // The handler must never see the flag before the whole path.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    stagedSlots[i].used = 1;
    return i;
  }
  return -1;
}

// Removes a staged file and forgets its name.
void DropStagedName(int slot) {
  std::string stagedPath = stagedSlots[slot].path;
  if (unlink(stagedPath.c_str()) == 0) {
    NoteDirectoryChange(ParentOf(stagedPath), NameOf(stagedPath), "");
  }
  ReleaseStagedSlot(slot);
}

// Puts a staged file in its place and forgets its name.
uint32_t RenameStaged(int slot, const std::string& destination) {
  std::string stagedPath = stagedSlots[slot].path;
  if (rename(stagedPath.c_str(), destination.c_str()) != 0) return HostCodeFromErrno(errno);
  ReleaseStagedSlot(slot);
  NoteDirectoryChange(ParentOf(destination), NameOf(stagedPath), NameOf(destination));
  return kHostOk;
}

// The sync's result for each file system of the round, as an errno value.
std::vector<std::pair<dev_t, int>> SyncRoundFileSystems(
    const std::vector<PosixHost::LateCommit>& round) {
  std::vector<std::pair<dev_t, int>> results;
  for (const PosixHost::LateCommit& commit : round) {
    if (commit.syncFd < 0) continue;
    results.emplace_back(commit.device, syncfs(commit.syncFd) == 0 ? 0 : errno);
    CloseDescriptor(commit.syncFd);
  }
  return results;
}

}  // namespace

std::string PosixHost::StagedNameFor(const std::string& hostPath) {
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  size_t slash = hostPath.rfind('/');
  std::string name = hostPath.substr(slash + 1);
  if (name.size() > NAME_MAX - 8) name.resize(NAME_MAX - 8);
  unsigned char random[6];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    unsigned value = static_cast<unsigned>(getpid()) * 2654435761u + ++stagedNameCounter_;
    for (size_t i = 0; i < sizeof random; ++i) {
      random[i] = static_cast<unsigned char>(value >> (i * 5));
    }
  }
  std::string result = hostPath.substr(0, slash + 1) + "." + name + ".";
  for (unsigned char byte : random) result.push_back(kDigits[byte % (sizeof kDigits - 1)]);
  return result;
}

void ReleaseStagedSlot(int slot) {
  if (slot >= 0) stagedSlots[slot].used = 0;
}

int CreateStagedFile(const std::string& stagedPath, const std::string& hostPath, int* slot) {
  // The abnormal-termination path must know the name before the file exists,
  // or a signal in between would leave it behind.
  *slot = ClaimStagedSlot(stagedPath);
  if (*slot < 0) {
    errno = EMFILE;
    return -1;
  }
  int fd = OpenRetrying(stagedPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                        NewFileMode(hostPath));
  if (fd < 0) {
    int err = errno;
    ReleaseStagedSlot(*slot);
    errno = err;
    return fd;
  }
  NoteDirectoryChange(ParentOf(stagedPath), "", NameOf(stagedPath));
  return fd;
}

uint32_t CheckReplaceable(const std::string& hostPath, bool absent, struct stat* existing,
                          bool* exists, bool* linkAtName) {
  // One look at the name; a link's target is looked at only where one stands.
  *exists = !absent && lstat(hostPath.c_str(), existing) == 0;
  const bool link = *exists && S_ISLNK(existing->st_mode);
  if (linkAtName != nullptr) *linkAtName = link;
  if (link) *exists = stat(hostPath.c_str(), existing) == 0;
  if (!*exists) {
    if (!absent && errno != ENOENT) return CodeForPath(errno, hostPath);
    return IsDirectory(ParentOf(hostPath)) ? kHostOk : kHostPathNotFound;
  }
  if (S_ISDIR(existing->st_mode) || IsReadOnlyMode(existing->st_mode)) return kHostAccessDenied;
  return CheckNotHeldOpen(hostPath);
}

uint32_t TakeOverOldFile(HostHandle handle, const std::string& destination, bool* exists) {
  struct stat existing;
  bool link = false;
  uint32_t code = CheckReplaceable(destination, false, &existing, exists, &link);
  if (code != kHostOk || !*exists) return code;
  // A link at the name is replaced, not its target: the new file keeps its
  // own mode and owner rather than those of whatever the link leads to.
  if (link) return kHostOk;
  struct stat staged;
  if (fstat(handle, &staged) != 0) return HostCodeFromErrno(errno);
  mode_t mode = existing.st_mode & 07777;
  if (IsReadOnlyMode(staged.st_mode)) mode &= ~0222;
  if (geteuid() == 0 && fchown(handle, existing.st_uid, existing.st_gid) != 0) {
    return HostCodeFromErrno(errno);
  }
  if (fchmod(handle, mode) != 0) return HostCodeFromErrno(errno);
  return kHostOk;
}

uint32_t PosixHost::LocateReplaceable(const char* path, std::string* hostPath, bool* exists) {
  bool absent = false;
  uint32_t code = TranslatePath(path, hostPath, &absent);
  if (code != kHostOk) return code;
  struct stat existing;
  return CheckReplaceable(*hostPath, absent, &existing, exists);
}

void PosixHost::DropStaged(HostHandle handle) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr || file->stagedSlot < 0) return;
  DropStagedName(file->stagedSlot);
  ForgetFile(handle);
  CloseDescriptor(handle);
}

PosixHost::OpenFile* PosixHost::RegisterStaged(int fd, int slot, const std::string& hostPath,
                                               const char* tavixPath) {
  LockForSharing(fd, true);
  OpenFile* file = RegisterFile(fd, false);
  file->bare = true;
  file->stagedSlot = slot;
  file->destination = hostPath;
  file->tavixPath = tavixPath;
  return file;
}

uint32_t PosixHost::BeginStaged(const char* path, bool copy, HostHandle* handle) {
  *handle = kNoHandle;
  std::string hostPath;
  bool exists = false;
  uint32_t code = LocateReplaceable(path, &hostPath, &exists);
  if (code != kHostOk) return code;

  int fd = -1;
  int slot = -1;
  // A copy with nothing to replace is made in place; should a file of that
  // name appear meanwhile, it is replaced as any other.
  bool inPlace = copy && !exists;
  if (inPlace) {
    fd = CreateStagedFile(hostPath, hostPath, &slot);
    if (fd < 0 && errno != EEXIST) return CodeForPath(errno, hostPath);
    inPlace = fd >= 0;
  }
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    std::string stagedPath = StagedNameFor(hostPath);
    fd = CreateStagedFile(stagedPath, hostPath, &slot);
    if (fd < 0 && errno != EEXIST) return CodeForPath(errno, stagedPath);
  }
  if (fd < 0) return kHostCannotMake;
  OpenFile* file = RegisterStaged(fd, slot, hostPath, path);
  file->stagedCopy = copy;
  file->inPlace = inPlace;
  *handle = fd;
  return kHostOk;
}

uint32_t PosixHost::CreateStaged(const char* path, HostHandle* handle) {
  return BeginStaged(path, false, handle);
}

uint32_t PosixHost::CreateCopy(const char* path, HostHandle* handle) {
  return BeginStaged(path, true, handle);
}

void PosixHost::CompleteCommitsBefore(const std::string& hostPath) {
  for (const LateCommit& commit : lateCommits_) {
    if (commit.destination == hostPath) {
      CompleteLateCommits();
      return;
    }
  }
}

// Joins the round: the file keeps its staged name (the abnormal-termination
// path still removes it) and, unless another file of its file system does,
// its descriptor.
uint32_t PosixHost::QueueLateCommit(HostHandle handle, OpenFile* file,
                                    HostLateCommitReport report) {
  struct stat staged;
  if (fstat(handle, &staged) != 0) return HostCodeFromErrno(errno);
  LateCommit commit = {file->stagedSlot, file->destination, file->tavixPath,
                       report,           staged.st_dev,     -1};
  bool deviceHeld = false;
  for (const LateCommit& other : lateCommits_) deviceHeld |= other.device == commit.device;
  ForgetFile(handle);
  if (deviceHeld) {
    CloseDescriptor(handle);
  } else {
    commit.syncFd = handle;
  }
  lateCommits_.push_back(std::move(commit));
  if (lateCommits_.size() >= kLateCommitRound) CompleteLateCommits();
  return kHostOk;
}

uint32_t PosixHost::CompleteLateCommits() {
  std::vector<LateCommit> round;
  round.swap(lateCommits_);
  std::vector<std::pair<dev_t, int>> synced = SyncRoundFileSystems(round);
  uint32_t first = kHostOk;
  for (const LateCommit& commit : round) {
    int syncError = EIO;
    for (const auto& [device, error] : synced) {
      if (device == commit.device) syncError = error;
    }
    uint32_t code = HostCodeFromErrno(syncError);
    // The old file may have changed since the commit was decided.
    bool exists = false;
    struct stat existing;
    if (code == kHostOk) code = CheckReplaceable(commit.destination, false, &existing, &exists);
    if (code == kHostOk) code = RenameStaged(commit.stagedSlot, commit.destination);
    if (code == kHostOk) {
      NoteDirectoryToSync(ParentOf(commit.destination));
      continue;
    }
    DropStagedName(commit.stagedSlot);
    if (first == kHostOk) first = code;
    commit.report(commit.tavixPath.c_str(), code);
  }
  return first;
}

uint32_t PosixHost::FinishStaged(HostHandle handle, HostLateCommitReport report) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr || file->stagedSlot < 0) return kHostInvalidHandle;
  if (file->inPlace) {
    // Already in its place, and a copy: nothing to force to disk.
    ReleaseStagedSlot(file->stagedSlot);
    ForgetFile(handle);
    CloseDescriptor(handle);
    return kHostOk;
  }
  std::string destination = file->destination;
  bool exists = false;
  uint32_t code = TakeOverOldFile(handle, destination, &exists);
  if (code == kHostOk && exists && file->stagedCopy && report != nullptr) {
    code = QueueLateCommit(handle, file, report);
    if (code == kHostOk) return kHostOk;
  }
  // Only a complete replacement may take an old file's place.
  bool durable = exists || !file->stagedCopy;
  if (code == kHostOk && durable && fsync(handle) != 0) code = HostCodeFromErrno(errno);
  if (code == kHostOk) code = RenameStaged(file->stagedSlot, destination);
  if (code != kHostOk) {
    DropStaged(handle);
    return code;
  }
  if (durable) NoteDirectoryToSync(ParentOf(destination));
  ForgetFile(handle);
  CloseDescriptor(handle);
  return kHostOk;
}

uint32_t PosixHost::CommitStaged(HostHandle handle) { return FinishStaged(handle, nullptr); }

uint32_t PosixHost::CommitStagedLater(HostHandle handle, HostLateCommitReport report) {
  return FinishStaged(handle, report);
}

uint32_t HostCompleteCommits() { return ThePosixHost().CompleteLateCommits(); }

void PosixHost::DiscardStaged(HostHandle handle) { DropStaged(handle); }

// --- async-signal-safe pieces ---

void HostRemoveStagedFiles() {
  for (StagedSlot& slot : stagedSlots) {
    if (slot.used) unlink(slot.path);
  }
  DiscardOpenStageSetNow();
  RemoveEndRemovals();
}

int HostUnlinkPrepared(const char* hostPath) {
  struct stat st;
  if (lstat(hostPath, &st) != 0 || IsReadOnlyMode(st.st_mode)) return -1;
  return unlink(hostPath);
}
