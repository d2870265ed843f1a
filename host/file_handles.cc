// File handles: opening, buffered reads of read-only handles, writes,
// seeks, stamps and attributes, and the sharing locks, over a table of the
// open handles kept by PosixHost.
#include "host/file_handles.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "host/dir_cache.h"
#include "host/packed_time.h"
#include "host/paths.h"
#include "host/posix_host.h"

namespace {

const char kAttributeName[] = "user.DOSATTRIB";
constexpr uint32_t kReadBufferSize = 64 * 1024;
// A Read that still needs at least this many bytes once the buffer is used up goes straight into
// the caller's memory; a smaller one refills the buffer.
constexpr uint32_t kBufferedReadLimit = 16 * 1024;

// POSIX lets fcntl report a conflicting lock with either of these two values.
bool IsLockConflict(int err) { return err == EAGAIN || err == EACCES; }

uint32_t AttributesOf(const char* text, ssize_t length, mode_t mode) {
  return AttributesFromText(text, length, IsReadOnlyMode(mode), S_ISDIR(mode));
}

// Cuts off the count bytes a failed append stored, unless another writer
// appended after them.
void TakeBackAppend(int fd, uint32_t count) {
  // After an O_APPEND write the descriptor stands just behind its own bytes. If 20 bytes were
  // stored after a length of 100, end is 120: a file size of 120 means nobody appended since and
  // the file is cut to 100, while a larger size leaves it alone.
  off_t end = lseek(fd, 0, SEEK_CUR);
  struct stat st;
  if (end >= static_cast<off_t>(count) && fstat(fd, &st) == 0 && st.st_size == end) {
    if (ftruncate(fd, end - static_cast<off_t>(count)) == 0) fsync(fd);
  }
}

uint32_t AppendToDescriptor(int fd, const void* buffer, uint32_t count) {
  ssize_t n;
  do {
    // Retried only when the call was interrupted before storing anything. A short write is not
    // continued with a second one, since another appender's record could land between the two
    // halves.
    n = write(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(count)) return fsync(fd) == 0 ? kHostOk : HostCodeFromErrno(errno);
  // A short write sets no errno, so it is reported as a full disk.
  uint32_t code = n < 0 ? HostCodeFromErrno(errno) : kHostDiskFull;
  if (n > 0) TakeBackAppend(fd, static_cast<uint32_t>(n));
  return code;
}

}  // namespace

void CloseDescriptor(int fd) { close(fd); }

void SyncDirectory(const std::string& directory) {
  int fd = OpenRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  fsync(fd);
  CloseDescriptor(fd);
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Reads until count bytes, end of file or a failure.
uint32_t ReadFully(int fd, char* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  while (*done < count) {
    ssize_t n = read(fd, buffer + *done, count - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // *done keeps the bytes that arrived before the failure, so a caller can still use or count
      // them.
      return HostCodeFromErrno(errno);
    }
    if (n == 0) break;
    *done += static_cast<uint32_t>(n);
  }
  return kHostOk;
}

uint32_t WriteFully(int fd, const char* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  while (*done < count) {
    ssize_t n = write(fd, buffer + *done, count - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return HostCodeFromErrno(errno);
    }
    // Without this return a write that stores nothing and reports no error would repeat for ever.
    if (n == 0) return kHostWriteFault;
    *done += static_cast<uint32_t>(n);
  }
  return kHostOk;
}

// Takes the handle's lock: shared for reading, exclusive for writing.  File
// systems without locks are used without the emulation.
uint32_t LockForSharing(int fd, bool write) {
  struct flock lock = {};
  // l_start and l_len stay 0, which covers the whole file however far it grows, and l_pid must be
  // 0 for this kind of lock. The lock belongs to the open file description, so two handles of one
  // process conflict as well. fd must be open for writing to take the exclusive lock and for
  // reading to take the shared one; other errors than a conflict count as success.
  lock.l_type = write ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return kHostOk;
  return IsLockConflict(errno) ? kHostSharingViolation : kHostOk;
}

// Whether another handle holds hostPath open (a lock that a writer would meet).
uint32_t CheckNotHeldOpen(const std::string& hostPath) {
  // A file that cannot be opened is reported as not held, leaving the caller's own operation to
  // meet the error. O_NONBLOCK keeps a FIFO from stalling the test.
  int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return kHostOk;
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // F_OFD_GETLK only asks and takes no lock, so a read-only descriptor will do. The kernel sets
  // l_type to F_UNLCK when the write lock could be had, and otherwise describes the lock in the
  // way.
  bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  CloseDescriptor(fd);
  return held ? kHostSharingViolation : kHostOk;
}

bool IsReadOnlyMode(mode_t mode) { return (mode & S_IWUSR) == 0; }

mode_t CurrentUmask() {
  // The mask can be read this way only by setting it, so it is put back at once.
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

uint32_t AttributesOfHandle(int fd, mode_t mode) {
  char text[32];
  // A missing attribute, or a text of more than 31 bytes, gives -1 here, and that length is passed
  // on with the text left unset.
  ssize_t length = fgetxattr(fd, kAttributeName, text, sizeof text - 1);
  return AttributesOf(text, length, mode);
}

uint32_t AttributesOfPath(const std::string& hostPath, mode_t mode) {
  char text[32];
  ssize_t length = getxattr(hostPath.c_str(), kAttributeName, text, sizeof text - 1);
  return AttributesOf(text, length, mode);
}

uint32_t Clamp32(uint64_t value) {
  return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

// --- the open-file table ---

PosixHost::OpenFile* PosixHost::FileOf(HostHandle handle) {
  // The handle is the descriptor number and also the index into the table. Null means that no
  // entry was registered for it, which Read, Write, Seek and Close treat as a plain descriptor.
  if (handle < 0 || static_cast<size_t>(handle) >= openFiles_.size()) return nullptr;
  OpenFile* file = &openFiles_[static_cast<size_t>(handle)];
  return file->inUse ? file : nullptr;
}

// Resets the slot for a newly opened descriptor. The reset drops any old buffer pointer without
// freeing it, so ForgetFile must have run for the number's previous use. The pointer returned is
// for immediate use, since a later call resizes the table and may move its entries.
PosixHost::OpenFile* PosixHost::RegisterFile(int fd, bool readOnly) {
  if (static_cast<size_t>(fd) >= openFiles_.size()) openFiles_.resize(static_cast<size_t>(fd) + 1);
  OpenFile* file = &openFiles_[static_cast<size_t>(fd)];
  *file = OpenFile();
  file->inUse = true;
  file->readOnly = readOnly;
  return file;
}

void PosixHost::ForgetFile(HostHandle handle) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return;
  free(file->buffer);
  *file = OpenFile();
}

// --- the operations ---

uint32_t PosixHost::Open(const char* path, HostOpenAction action, HostAccess access,
                         HostHandle* handle) {
  *handle = kNoHandle;
  bool create = action == HostOpenAction::kCreateOrReplace;
  bool write = access == HostAccess::kReadWrite;
  if ((create || action == HostOpenAction::kCreateNew) && !write) return kHostInvalidParameter;
  std::string hostPath;
  uint32_t code = TranslatePath(path, &hostPath);
  if (code != kHostOk) return code;
  if (action == HostOpenAction::kCreateNew) {
    // O_EXCL lets the kernel test for the name and create it in one step, so no check beforehand
    // is needed and two processes cannot both succeed.
    int fd = OpenRetrying(hostPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          NewFileMode(hostPath));
    if (fd < 0) return CodeForPath(errno, hostPath);
    NoteDirectoryChange(ParentOf(hostPath), "", NameOf(hostPath));
    LockForSharing(fd, true);
    RegisterFile(fd, false)->bare = true;
    *handle = fd;
    return kHostOk;
  }

  // O_NONBLOCK keeps a FIFO from stalling the open; it is cleared below.
  int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // An existing file is opened without O_CREAT so that only a file made
  // here counts as new (and escapes the read-only check).
  int fd = OpenRetrying(hostPath.c_str(), flags, 0);
  bool created = false;
  // Entered when the plain open found nothing. If another process creates the file in between,
  // O_EXCL fails with EEXIST and the plain open is tried again, so that file gets the checks for
  // an existing one. A link to nothing gives ENOENT and EEXIST by turns; the limit of 8 ends that,
  // and the last ENOENT becomes the result.
  for (int attempt = 0; attempt < 8 && fd < 0 && errno == ENOENT && create; ++attempt) {
    fd = OpenRetrying(hostPath.c_str(), flags | O_CREAT | O_EXCL, NewFileMode(hostPath));
    created = fd >= 0;
    if (fd >= 0 || errno != EEXIST) break;
    fd = OpenRetrying(hostPath.c_str(), flags, 0);
  }
  if (fd < 0) return CodeForPath(errno, hostPath);
  if (created) NoteDirectoryChange(ParentOf(hostPath), "", NameOf(hostPath));

  struct stat st;
  // A failure here leaves st unset; the code it stores keeps the truncation below from looking at
  // st.
  if (fstat(fd, &st) != 0) {
    code = HostCodeFromErrno(errno);
  } else if (S_ISDIR(st.st_mode) || (write && !created && IsReadOnlyMode(st.st_mode))) {
    code = kHostAccessDenied;  // root too: the attribute is checked here, not by the kernel
  } else {
    // Of the flags F_SETFL changes the open set only O_NONBLOCK.
    fcntl(fd, F_SETFL, 0);
    code = LockForSharing(fd, write);
  }
  // Truncate only once the lock shows nobody else holds the file.
  if (code == kHostOk && create && !created && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
    code = HostCodeFromErrno(errno);
  }
  if (code != kHostOk) {
    // The descriptor has no table entry yet, so closing it is all the clean-up needed.
    CloseDescriptor(fd);
    return code;
  }
  RegisterFile(fd, !write)->bare = created;
  *handle = fd;
  return kHostOk;
}

uint32_t PosixHost::Read(HostHandle handle, void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  char* out = static_cast<char*>(buffer);
  OpenFile* file = FileOf(handle);
  // Only handles registered as read-only are buffered. For a writable one the descriptor's
  // position has to be the true position, because Write stores at it directly.
  if (file == nullptr || !file->readOnly) return ReadFully(handle, out, count, done);

  uint32_t available = file->bufferLength - file->bufferOffset;
  uint32_t take = count < available ? count : available;
  if (take > 0) memcpy(out, file->buffer + file->bufferOffset, take);
  file->bufferOffset += take;
  *done = take;
  if (take == count) return kHostOk;

  // The buffer is used up: start the next one at the descriptor's position.
  file->bufferStart += file->bufferLength;
  file->bufferLength = file->bufferOffset = 0;
  uint32_t rest = count - take;
  // With 1000 bytes left in the buffer and 20000 wanted, 1000 are copied and the other 19000 are
  // read directly. bufferStart moves on by what arrived, so it still equals the descriptor's
  // position while the buffer is empty.
  if (rest >= kBufferedReadLimit) {
    uint32_t direct = 0;
    uint32_t code = ReadFully(handle, out + take, rest, &direct);
    *done += direct;
    file->bufferStart += direct;
    return code;
  }
  if (file->buffer == nullptr) file->buffer = static_cast<char*>(malloc(kReadBufferSize));
  // Without memory for a buffer the read still works, only unbuffered, and the next small read
  // tries the allocation again.
  if (file->buffer == nullptr) {
    uint32_t direct = 0;
    uint32_t code = ReadFully(handle, out + take, rest, &direct);
    *done += direct;
    file->bufferStart += direct;
    return code;
  }
  uint32_t filled = 0;
  // Asks for a full buffer even if few bytes are wanted: for 4000 bytes of a long file, 65536 are
  // read, 4000 copied and bufferOffset becomes 4000. The descriptor then stands at bufferStart +
  // bufferLength, ahead of the position the caller sees.
  uint32_t code = ReadFully(handle, file->buffer, kReadBufferSize, &filled);
  file->bufferLength = filled;
  take = rest < filled ? rest : filled;
  memcpy(out + *done, file->buffer, take);
  file->bufferOffset = take;
  *done += take;
  // A failure while reading ahead is not reported if the caller's bytes had already arrived; a
  // later read that needs more meets it itself.
  return take == rest ? kHostOk : code;
}

uint32_t PosixHost::Write(HostHandle handle, const void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  OpenFile* file = FileOf(handle);
  if (file != nullptr && file->readOnly) return kHostAccessDenied;
  return WriteFully(handle, static_cast<const char*>(buffer), count, done);
}

uint32_t PosixHost::Seek(HostHandle handle, int64_t distance, HostSeekFrom from,
                         uint64_t* position) {
  OpenFile* file = FileOf(handle);
  if (file != nullptr && file->bufferLength > 0) {
    // Within the buffer a seek only moves inside it.
    uint64_t current = file->bufferStart + file->bufferOffset;
    int64_t target =
        from == HostSeekFrom::kBegin ? distance : static_cast<int64_t>(current) + distance;
    // The end of the buffer counts as inside: the next Read finds nothing available and refills
    // from there. With bufferStart 65536 and bufferOffset 100, a move of -50 gives target 65586
    // and bufferOffset 50, without a system call.
    if (target >= static_cast<int64_t>(file->bufferStart) &&
        target <= static_cast<int64_t>(file->bufferStart + file->bufferLength)) {
      file->bufferOffset = static_cast<uint32_t>(static_cast<uint64_t>(target) - file->bufferStart);
      if (position != nullptr) *position = static_cast<uint64_t>(target);
      return kHostOk;
    }
    if (target < 0) return kHostInvalidParameter;
    // The descriptor is ahead of the caller's position by the unread bytes, so a relative seek has
    // to reach lseek as an absolute one.
    from = HostSeekFrom::kBegin;
    distance = target;
  }
  off_t result = lseek(handle, static_cast<off_t>(distance),
                       from == HostSeekFrom::kBegin ? SEEK_SET : SEEK_CUR);
  if (result < 0) return HostCodeFromErrno(errno);
  if (file != nullptr) {
    // The buffer is dropped only after lseek succeeded; after a failure both it and the position
    // are as before.
    file->bufferStart = static_cast<uint64_t>(result);
    file->bufferLength = file->bufferOffset = 0;
  }
  if (position != nullptr) *position = static_cast<uint64_t>(result);
  return kHostOk;
}

uint32_t PosixHost::Close(HostHandle handle) {
  OpenFile* file = FileOf(handle);
  if (file != nullptr && file->stagedSlot >= 0) {
    DropStaged(handle);
    return kHostOk;
  }
  // The entry goes before the descriptor does, because the kernel may give the number to the next
  // file opened and RegisterFile would then find the old buffer in the slot.
  ForgetFile(handle);
  if (close(handle) != 0 && errno != EINTR) return HostCodeFromErrno(errno);
  return kHostOk;
}

uint32_t PosixHost::QueryFileInfo(HostHandle handle, HostFileInfo* info) {
  struct statx stx;
  if (statx(handle, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
    return HostCodeFromErrno(errno);
  }
  // Some file systems keep no creation time; the mask tells whether one was delivered, and the
  // modification time stands in if not.
  time_t created = (stx.stx_mask & STATX_BTIME) != 0 ? stx.stx_btime.tv_sec : stx.stx_mtime.tv_sec;
  PackLocalTime(created, &info->creationDate, &info->creationTime);
  PackLocalTime(stx.stx_atime.tv_sec, &info->accessDate, &info->accessTime);
  PackLocalTime(stx.stx_mtime.tv_sec, &info->writeDate, &info->writeTime);
  info->fileSize = Clamp32(stx.stx_size);
  // stx_blocks counts units of 512 bytes, whatever the file system's own block size.
  info->allocatedSize = Clamp32(stx.stx_blocks * 512);
  info->attributes = AttributesOfHandle(handle, stx.stx_mode);
  return kHostOk;
}

uint32_t PosixHost::SetFileInfo(HostHandle handle, const HostFileInfo& info) {
  struct stat st;
  if (fstat(handle, &st) != 0) return HostCodeFromErrno(errno);

  // The attribute text is written while the file is writable: read-only, it
  // may be refused.
  bool readOnly = (info.attributes & kAttrReadOnly) != 0;
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = mode;
  if (readOnly) {
    wanted = mode & ~0222;
  } else if (IsReadOnlyMode(mode)) {
    // Making a file writable again gives back the write bits the umask allows: 0444 with umask 022
    // becomes 0644.
    wanted = mode | (0222 & ~CurrentUmask());
  }
  if (IsReadOnlyMode(mode)) {
    // Lifts read-only for the steps in between. From here mode holds the bits actually set on the
    // file, which the last fchmod compares with wanted.
    mode |= S_IWUSR;
    if (fchmod(handle, mode) != 0) return HostCodeFromErrno(errno);
  }
  // A file made here without attribute text reads as attributes 0 already.
  OpenFile* file = FileOf(handle);
  bool bare = file != nullptr && file->bare;
  // Attributes of 0 still have to be written on a file that is not bare, to replace text it may
  // carry from before.
  if (info.attributes != 0 || !bare) {
    char text[16];
    int length = FormatAttributeText(info.attributes, text, sizeof text);
    if (fsetxattr(handle, kAttributeName, text, static_cast<size_t>(length), 0) != 0 &&
        errno != ENOTSUP && errno != EPERM) {
      return HostCodeFromErrno(errno);
    }
    if (file != nullptr) file->bare = false;
  }
  struct timespec times[2];
  // UTIME_OMIT makes futimens leave a stamp alone, so a stamp that is not settable keeps its
  // value; tv_sec is then ignored.
  times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
  if (IsSettableStamp(info.accessDate, info.accessTime)) {
    times[0] = UnpackLocalTime(info.accessDate, info.accessTime);
  }
  if (IsSettableStamp(info.writeDate, info.writeTime)) {
    times[1] = UnpackLocalTime(info.writeDate, info.writeTime);
  }
  if (futimens(handle, times) != 0) return HostCodeFromErrno(errno);
  // Comes last so that a file turning read-only, such as 0644 to 0444, is still writable while its
  // text and stamps are set.
  if (wanted != mode && fchmod(handle, wanted) != 0) return HostCodeFromErrno(errno);
  return kHostOk;
}

// The descriptor is not entered in the table, so Write passes it straight to WriteFully and Close
// simply closes it.
uint32_t HostOpenDiscard(HostHandle* handle) {
  *handle = open("/dev/null", O_WRONLY | O_CLOEXEC);
  return *handle >= 0 ? kHostOk : HostCodeFromErrno(errno);
}

uint32_t PosixHost::AppendDurable(const char* path, const void* buffer, uint32_t count) {
  std::string hostPath;
  uint32_t code = TranslatePath(path, &hostPath);
  if (code != kHostOk) return code;
  struct stat st;
  // lstat does not follow a link, so a link at the name is refused as not being a regular file.
  bool existed = lstat(hostPath.c_str(), &st) == 0;
  if (existed && !S_ISREG(st.st_mode)) return kHostAccessDenied;
  // O_NONBLOCK: a FIFO put there meanwhile fails the open instead of stalling it.
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = OpenRetrying(hostPath.c_str(), flags, NewFileMode(hostPath));
  if (fd < 0) {
    // ELOOP: a link at the name; ENXIO: a FIFO nobody reads.
    return errno == ELOOP || errno == ENXIO ? kHostAccessDenied : CodeForPath(errno, hostPath);
  }
  // Checks the opened file itself, since the name may have changed hands after lstat. The
  // read-only test applies only to a file that existed, so a new one whose mode lacks the owner
  // write bit still gets its first record.
  if (fstat(fd, &st) != 0) {
    code = HostCodeFromErrno(errno);
  } else if (!S_ISREG(st.st_mode) || (existed && IsReadOnlyMode(st.st_mode))) {
    code = kHostAccessDenied;  // root too: the attribute is checked here, not by the kernel
  } else {
    code = AppendToDescriptor(fd, buffer, count);
  }
  CloseDescriptor(fd);
  if (!existed) {
    // Done even when the append failed, because the open may have created the file all the same.
    NoteDirectoryChange(ParentOf(hostPath), "", NameOf(hostPath));
    SyncDirectory(ParentOf(hostPath));
  }
  return code;
}
