// The stage set: every file of a fix-pack run staged under a journal and put
// in place together.
#include "host/stage_set.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "host/ascii_case.h"
#include "host/dir_cache.h"
#include "host/file_handles.h"
#include "host/paths.h"
#include "host/posix_host.h"
#include "host/run_files.h"
#include "host/signals.h"
#include "host/staged_files.h"

namespace {

// Journal records: a type letter, then its texts, each ended by a zero byte
// (no path holds one): 'S' staged path, destination; 'D' a directory made;
// 'C' the commit.
constexpr char kStagedRecord = 'S';
constexpr char kDirectoryRecord = 'D';
constexpr char kCommitRecord = 'C';

// What the abnormal-termination path needs of the open set.  Process-wide:
// a signal handler reads it.
struct OpenSetJournal {
  volatile sig_atomic_t open = 0;
  volatile sig_atomic_t committed = 0;
  int journalFd = -1;
};
OpenSetJournal stageSet;
// The open set's journal, by name: process-wide as well, and apart, so that
// it lies with the zeroed data.
char openJournalPath[PATH_MAX];

int TextsOf(char type) {
  if (type == kStagedRecord) return 2;
  if (type == kDirectoryRecord) return 1;
  return 0;
}

// Calls visit(type, first text, second text) for every whole record of the
// journal at fd, from its start; a record cut short at the end is no record.
// Only pread and memory: the signal clean-up walks it too.
template <typename Visit>
void WalkJournal(int fd, Visit visit) {
  // Process-wide: the signal clean-up walks the journal with it too.
  static char buffer[3 * PATH_MAX + 16];
  off_t offset = 0;
  size_t have = 0;
  for (;;) {
    ssize_t got = pread(fd, buffer + have, sizeof buffer - have, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got > 0) {
      offset += got;
      have += static_cast<size_t>(got);
    }
    size_t at = 0;
    for (;;) {
      if (at >= have) break;
      char type = buffer[at];
      const char* texts[2] = {"", ""};
      size_t end = at + 1;
      bool whole = true;
      for (int i = 0; i < TextsOf(type); ++i) {
        const char* start = buffer + end;
        const void* zero = memchr(start, '\0', have - end);
        if (zero == nullptr) {
          whole = false;
          break;
        }
        texts[i] = start;
        end = static_cast<size_t>(static_cast<const char*>(zero) - buffer) + 1;
      }
      if (!whole) break;
      visit(type, texts[0], texts[1]);
      at = end;
    }
    memmove(buffer, buffer + at, have - at);
    have -= at;
    if (got <= 0 || (at == 0 && have == sizeof buffer)) return;
  }
}

bool IsStagedName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr && slash[1] == '.';
}

// Removes the staged files and then, deepest first, the empty directories a
// journal records.  Signal context too.
void UndoJournal(int fd) {
  WalkJournal(fd, [](char type, const char* staged, const char*) {
    if (type == kStagedRecord && IsStagedName(staged)) unlink(staged);
  });
  // Each pass removes the directories whose contents the one before removed.
  for (int pass = 0; pass < 64; ++pass) {
    int removed = 0;
    WalkJournal(fd, [&removed](char type, const char* directory, const char*) {
      if (type == kDirectoryRecord && rmdir(directory) == 0) ++removed;
    });
    if (removed == 0) break;
  }
}

uint32_t AppendRecord(char type, const std::string& first = "", const std::string& second = "") {
  std::string record(1, type);
  if (TextsOf(type) > 0) record.append(first.c_str(), first.size() + 1);
  if (TextsOf(type) > 1) record.append(second.c_str(), second.size() + 1);
  uint32_t done = 0;
  return WriteFully(stageSet.journalFd, record.data(), static_cast<uint32_t>(record.size()), &done);
}

// A commit's renames wait mostly on the disk (an old file's blocks are
// freed as its name is taken), and the journal leaves their order free: a
// long list is renamed by a few threads at once, in batches, so that memory
// stays small however many files the set holds.  Each destination belongs
// to one thread, by a hash of its last component (without regard to case):
// two paths to one file (through a link, or a case-blind file system) end
// in that name, so where a file is named twice the later move still wins.
// Threads inherit the held termination signals.
constexpr size_t kRenameBatch = 512;
constexpr size_t kRenamesPerThread = 64;
constexpr size_t kMaxRenameThreads = 8;

struct RenameBatch {
  std::string paths;            // each move's staged path and destination, each ended by a zero
  std::vector<size_t> moves;    // where each move begins in paths
  std::vector<uint8_t> owners;  // the thread of each move
  std::vector<int> errors;      // errno of each move, 0 once done
};

struct RenameWork {
  RenameBatch* batch;
  uint8_t thread;
};

void* RenameOwnMoves(void* context) {
  const RenameWork& work = *static_cast<RenameWork*>(context);
  RenameBatch& batch = *work.batch;
  for (size_t i = 0; i < batch.moves.size(); ++i) {
    if (batch.owners[i] != work.thread) continue;
    const char* staged = batch.paths.data() + batch.moves[i];
    batch.errors[i] = rename(staged, staged + strlen(staged) + 1) == 0 ? 0 : errno;
  }
  return nullptr;
}

// Gives each move to one of threads by its destination's last component.
void AssignOwners(RenameBatch* batch, size_t threads) {
  batch->owners.clear();
  for (size_t start : batch->moves) {
    const char* destination = batch->paths.data() + start;
    destination += strlen(destination) + 1;
    const char* name = strrchr(destination, '/');
    uint32_t hash = 2166136261u;
    for (name = name != nullptr ? name + 1 : destination; *name != '\0'; ++name) {
      hash = (hash ^ static_cast<unsigned char>(AsciiLower(*name))) * 16777619u;
    }
    batch->owners.push_back(static_cast<uint8_t>(hash % threads));
  }
}

// The first failure in journal order; a staged file already gone (put in
// place before) is none.  Empties the batch.
uint32_t RenameAll(RenameBatch* batch) {
  const size_t threads =
      std::clamp(batch->moves.size() / kRenamesPerThread, size_t{1}, kMaxRenameThreads);
  AssignOwners(batch, threads);
  batch->errors.assign(batch->moves.size(), 0);
  RenameWork work[kMaxRenameThreads];
  pthread_t helpers[kMaxRenameThreads];
  bool started[kMaxRenameThreads] = {};
  for (size_t t = 0; t < threads; ++t) {
    work[t] = {batch, static_cast<uint8_t>(t)};
    // This thread does the moves of a helper it could not start.
    if (t > 0) started[t] = pthread_create(&helpers[t], nullptr, RenameOwnMoves, &work[t]) == 0;
  }
  for (size_t t = 0; t < threads; ++t) {
    if (!started[t]) RenameOwnMoves(&work[t]);
  }
  for (size_t t = 1; t < threads; ++t) {
    if (started[t]) pthread_join(helpers[t], nullptr);
  }
  uint32_t first = kHostOk;
  for (int error : batch->errors) {
    if (error != 0 && error != ENOENT) {
      first = HostCodeFromErrno(error);
      break;
    }
  }
  batch->paths.clear();
  batch->moves.clear();
  return first;
}

// Renames every staged file of a committed journal that is still there; the
// code of the first failure.  A journal this run did not write (checked)
// names only staged files and destinations inside the drives.  The layer's
// kept listings are forgotten afterwards rather than brought up to date one
// rename at a time.
uint32_t RenameJournalled(int fd, bool checked) {
  RenameBatch batch;
  uint32_t first = kHostOk;
  auto renameBatch = [&batch, &first] {
    const uint32_t code = RenameAll(&batch);
    if (first == kHostOk) first = code;
  };
  WalkJournal(fd, [&](char type, const char* staged, const char* destination) {
    if (type != kStagedRecord || !IsStagedName(staged)) return;
    std::string tavix;
    if (checked && (!HostPathToTavix(staged, &tavix) || !HostPathToTavix(destination, &tavix))) {
      return;
    }
    batch.moves.push_back(batch.paths.size());
    batch.paths.append(staged, strlen(staged) + 1);
    batch.paths.append(destination, strlen(destination) + 1);
    if (batch.moves.size() == kRenameBatch) renameBatch();
  });
  renameBatch();
  ForgetDirectories();
  return first;
}

}  // namespace

void DiscardOpenStageSetNow() {
  if (!stageSet.open) return;
  stageSet.open = 0;
  UndoJournal(stageSet.journalFd);
  unlink(openJournalPath);
}

void PosixHost::NoteStageFileSystem(int fd, const std::string& directory) {
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  for (const auto& known : stageFileSystems_) {
    if (known.first == st.st_dev) return;
  }
  int dirFd = OpenRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dirFd >= 0) stageFileSystems_.emplace_back(st.st_dev, dirFd);
}

// Forces every file system of the stage, and the journal's, to disk: once
// each, whatever the number of files.
uint32_t PosixHost::SyncStage() {
  uint32_t code = syncfs(stageSet.journalFd) == 0 ? kHostOk : HostCodeFromErrno(errno);
  for (const auto& [device, fd] : stageFileSystems_) {
    if (code == kHostOk && syncfs(fd) != 0) code = HostCodeFromErrno(errno);
  }
  return code;
}

void PosixHost::CloseStageSet() {
  for (const auto& known : stageFileSystems_) CloseDescriptor(known.second);
  stageFileSystems_.clear();
  if (stageSet.journalFd >= 0) CloseDescriptor(stageSet.journalFd);
  stageSet.journalFd = -1;
}

bool PosixHost::RecordDirectoryForStageSet(const std::string& hostPath) {
  return stageSet.open && AppendRecord(kDirectoryRecord, hostPath) == kHostOk;
}

uint32_t PosixHost::BeginStageSet(const char* journalPath, const char* notice) {
  if (stageSet.open) return kHostInvalidFunction;
  std::string hostPath;
  uint32_t code = TranslatePath(journalPath, &hostPath);
  if (code != kHostOk) return code;
  if (hostPath.size() >= PATH_MAX) return kHostFilenameTooLong;
  int fd = OpenRetrying(hostPath.c_str(),
                        O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return CodeForPath(errno, hostPath);
  NoteDirectoryChange(ParentOf(hostPath), "", NameOf(hostPath));
  memcpy(openJournalPath, hostPath.c_str(), hostPath.size() + 1);
  stageSet.journalFd = fd;
  stageSetNotice_ = notice;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  stageSet.open = 1;
  return kHostOk;
}

bool HostStageSetOpen() { return stageSet.open; }

bool HostStageSetCommitted() { return stageSet.committed; }

uint32_t PosixHost::StageFile(const char* path, HostHandle* handle) {
  *handle = kNoHandle;
  if (!stageSet.open) return kHostInvalidFunction;
  std::string hostPath;
  bool exists = false;
  uint32_t code = LocateReplaceable(path, &hostPath, &exists);
  if (code != kHostOk) return code;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string stagedPath = StagedNameFor(hostPath);
    off_t before = lseek(stageSet.journalFd, 0, SEEK_END);
    // Named in the journal before it exists, so no crash can leave it unnamed.
    code = AppendRecord(kStagedRecord, stagedPath, hostPath);
    if (code != kHostOk) return code;
    int slot = -1;
    int fd = CreateStagedFile(stagedPath, hostPath, &slot);
    if (fd < 0) {
      int err = errno;
      // That name is someone else's: the journal must not name it.
      if (ftruncate(stageSet.journalFd, before) != 0) return HostCodeFromErrno(errno);
      if (err == EEXIST) continue;
      return CodeForPath(err, stagedPath);
    }
    RegisterStaged(fd, slot, hostPath, path)->inStageSet = true;
    *handle = fd;
    return kHostOk;
  }
  return kHostCannotMake;
}

uint32_t PosixHost::KeepStaged(HostHandle handle) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr || !file->inStageSet) return kHostInvalidHandle;
  bool exists = false;
  uint32_t code = TakeOverOldFile(handle, file->destination, &exists);
  if (code != kHostOk) {
    DropStaged(handle);
    return code;
  }
  NoteStageFileSystem(handle, ParentOf(file->destination));
  ReleaseStagedSlot(file->stagedSlot);
  ForgetFile(handle);
  CloseDescriptor(handle);
  return kHostOk;
}

void HostForEachStaged(void (*visit)(const char* tavixPath, void* context), void* context) {
  if (stageSet.journalFd < 0) return;
  WalkJournal(stageSet.journalFd, [visit, context](char type, const char*, const char* dest) {
    std::string tavix;
    if (type == kStagedRecord && HostPathToTavix(dest, &tavix)) visit(tavix.c_str(), context);
  });
}

uint32_t PosixHost::CommitStageSet() {
  if (!stageSet.open) return kHostInvalidFunction;
  HoldTerminationSignals(true);
  uint32_t code = SyncStage();
  if (code == kHostOk) code = AppendRecord(kCommitRecord);
  if (code == kHostOk && fdatasync(stageSet.journalFd) != 0) code = HostCodeFromErrno(errno);
  if (code != kHostOk) {
    DiscardOpenStageSetNow();
    CloseStageSet();
    HoldTerminationSignals(false);
    return code;
  }
  // From here on the commit is the journal's: nothing undoes it.
  stageSet.committed = 1;
  stageSet.open = 0;
  KeepCommittedEndRemovals();
  code = RenameJournalled(stageSet.journalFd, false);
  if (code == kHostOk) code = SyncStage();
  if (code == kHostOk) {
    std::string journal = openJournalPath;
    unlink(journal.c_str());
    NoteDirectoryChange(ParentOf(journal), NameOf(journal), "");
    SyncDirectory(ParentOf(journal));
  }
  CloseStageSet();
  HoldTerminationSignals(false);
  return code;
}

void PosixHost::DiscardStageSet() {
  if (!stageSet.open) return;
  DiscardOpenStageSetNow();
  CloseStageSet();
  // The layer's kept listings no longer match.
  ForgetDirectories();
}

void PosixHost::AbandonStageSet() {
  if (!stageSet.open) return;
  DiscardStageSet();
  HostPrint("%s", stageSetNotice_.c_str());
}

uint32_t HostRecoverStageSet(const char* journalPath, HostRecovery* outcome) {
  *outcome = HostRecovery::kNone;
  std::string hostPath;
  uint32_t code = ThePosixHost().TranslatePath(journalPath, &hostPath);
  if (code != kHostOk) return code;
  int fd = OpenRetrying(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) return errno == ENOENT ? kHostOk : CodeForPath(errno, hostPath);
  struct stat st;
  bool trusted = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                 (st.st_uid == geteuid() || st.st_uid == 0) && (st.st_mode & 022) == 0;
  if (!trusted) {
    CloseDescriptor(fd);
    return kHostAccessDenied;
  }
  bool committed = false;
  WalkJournal(fd, [&committed](char type, const char*, const char*) {
    committed = committed || type == kCommitRecord;
  });
  if (committed) {
    code = RenameJournalled(fd, true);
    sync();
  } else {
    UndoJournal(fd);
  }
  CloseDescriptor(fd);
  if (code != kHostOk) return code;
  unlink(hostPath.c_str());
  SyncDirectory(ParentOf(hostPath));
  ForgetDirectories();
  *outcome = committed ? HostRecovery::kCompleted : HostRecovery::kUndone;
  return kHostOk;
}

uint32_t HostBeginStageSet(const char* journalPath, const char* notice) {
  return ThePosixHost().BeginStageSet(journalPath, notice);
}

uint32_t HostStageFile(const char* path, HostHandle* handle) {
  return ThePosixHost().StageFile(path, handle);
}

uint32_t HostKeepStaged(HostHandle handle) { return ThePosixHost().KeepStaged(handle); }

uint32_t HostCommitStageSet() { return ThePosixHost().CommitStageSet(); }

void HostDiscardStageSet() { ThePosixHost().DiscardStageSet(); }

void HostAbandonStageSet() { ThePosixHost().AbandonStageSet(); }
