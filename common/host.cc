// The host operations on Linux: drives, paths, files and processes.  The
// console, signals and exit live in host_console.cc.
#include "common/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <vector>

#include "common/ascii_case.h"
#include "common/dir_cache.h"
#include "common/drive_map.h"

namespace {

DriveMap drives;
std::string commandName;
bool commandNameIsTavix = false;

PosixHost posixHost;
Host* currentHost = &posixHost;

const char kAttributeName[] = "user.DOSATTRIB";
constexpr uint32_t kMaxCommandName = 255;

// --- staged files: a fixed table the signal handler can walk ---

// Staged files being written, and those waiting in a round of later commits.
constexpr size_t kLateCommitRound = 128;
constexpr int kMaxStaged = 16 + static_cast<int>(kLateCommitRound);
struct StagedSlot {
  volatile sig_atomic_t used;
  char path[PATH_MAX];
};
StagedSlot stagedSlots[kMaxStaged];

// --- open handles ---

constexpr uint32_t kReadBufferSize = 64 * 1024;
constexpr uint32_t kBufferedReadLimit = 16 * 1024;

struct OpenFile {
  bool inUse = false;
  bool readOnly = false;
  int stagedSlot = -1;
  std::string destination;  // staged: the host path the file will replace
  bool stagedCopy = false;  // staged: forced to disk only when it replaces a file
  bool inPlace = false;     // staged: a copy created under its own name
  std::string tavixPath;    // staged: as the caller named the destination
  bool bare = false;        // made here and given no attribute text yet
  bool inStageSet = false;  // staged: a file of the stage set
  // Read buffer of a read-only handle.  The descriptor's position is always
  // bufferStart + bufferLength; the caller's position is bufferStart + bufferOffset.
  char* buffer = nullptr;
  uint64_t bufferStart = 0;
  uint32_t bufferLength = 0;
  uint32_t bufferOffset = 0;
};
std::vector<OpenFile> openFiles;

// --- replacements waiting for their round's sync ---

struct LateCommit {
  int stagedSlot;
  std::string destination;
  std::string tavixPath;
  HostLateCommitReport report;
  dev_t device;
  // The first staged file of its file system in the round, held open: a
  // sync through it reports every write-back error since it was made.
  int syncFd;
};
std::vector<LateCommit> lateCommits;

uint32_t CompleteLateCommits();

// The open stage set's record of a directory about to be made; false when
// no set is open.  Defined with the stage set below.
bool RecordDirectoryForStageSet(const std::string& hostPath);

// A path about to be used names a file a late commit will replace: the
// round completes first, so nothing sees the old file once it is replaced.
void CompleteCommitsBefore(const std::string& hostPath) {
  for (const LateCommit& commit : lateCommits) {
    if (commit.destination == hostPath) {
      CompleteLateCommits();
      return;
    }
  }
}

OpenFile* FileOf(HostHandle handle) {
  if (handle < 0 || static_cast<size_t>(handle) >= openFiles.size()) return nullptr;
  OpenFile* file = &openFiles[static_cast<size_t>(handle)];
  return file->inUse ? file : nullptr;
}

OpenFile* RegisterFile(int fd, bool readOnly) {
  if (static_cast<size_t>(fd) >= openFiles.size()) openFiles.resize(static_cast<size_t>(fd) + 1);
  OpenFile* file = &openFiles[static_cast<size_t>(fd)];
  *file = OpenFile();
  file->inUse = true;
  file->readOnly = readOnly;
  return file;
}

void ForgetFile(HostHandle handle) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return;
  free(file->buffer);
  *file = OpenFile();
}

void CloseDescriptor(int fd) {
  // close is not retried: on Linux the descriptor is gone even after EINTR.
  close(fd);
}

// --- errors ---

bool IsDirectory(const std::string& hostPath) {
  if (IsKnownDirectory(hostPath)) return true;
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  RememberDirectory(hostPath);
  return true;
}

std::string NameOf(const std::string& hostPath) { return hostPath.substr(hostPath.rfind('/') + 1); }

std::string ParentOf(const std::string& hostPath) {
  size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return hostPath.substr(0, slash);
}

// A missing name is "file not found" when its directory exists, else "path not found".
uint32_t CodeForPath(int err, const std::string& hostPath) {
  if (err == ENOENT) return IsDirectory(ParentOf(hostPath)) ? kHostFileNotFound : kHostPathNotFound;
  return HostCodeFromErrno(err);
}

// --- names ---

// Replaces name by the entry of directory that equals it without regard to
// case, the first in byte order when several do.  false when none does.  The
// directory is read again only when it changed since it was last read.
bool FindNameIgnoringCase(const std::string& directory, std::string* name) {
  struct stat st;
  if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return FindEntryIgnoringCase(directory, st, name);
}

bool EntryExists(const std::string& hostPath) {
  struct stat st;
  return lstat(hostPath.c_str(), &st) == 0;
}

// Gives each existing component of relative its name on disk: the exact name
// when it exists, else the first match ignoring case.  Components from the
// first one that does not exist on keep the case they were given.  *absent
// (may be null) tells when a kept listing showed that the last one does not
// exist.
void MatchCaseOnDisk(const std::string& root, std::string* relative, bool* absent = nullptr) {
  if (absent != nullptr) *absent = false;
  if (relative->empty()) return;
  std::string full = JoinHostPath(root, *relative);
  if (IsKnownDirectory(full)) return;
  // Most often every component but the last is there as named on disk; the
  // last is then looked up in its directory's kept listing, or on disk.
  size_t slash = relative->rfind('/');
  std::string parent =
      slash == std::string::npos ? root : JoinHostPath(root, relative->substr(0, slash));
  bool parentThere = slash == std::string::npos || IsKnownDirectory(parent);
  std::string name = relative->substr(slash + 1);
  bool present = false;
  if (parentThere && MatchInKeptListing(parent, &name, &present)) {
    relative->replace(slash + 1, std::string::npos, name);
    if (absent != nullptr) *absent = !present;
    return;
  }
  if (EntryExists(full)) return;
  if (parentThere || EntryExists(parent)) {
    if (FindNameIgnoringCase(parent, &name)) relative->replace(slash + 1, std::string::npos, name);
    return;
  }
  std::string matched;
  std::string directory = root;
  bool onDisk = true;
  size_t start = 0;
  while (start < relative->size()) {
    size_t end = relative->find('/', start);
    if (end == std::string::npos) end = relative->size();
    std::string name = relative->substr(start, end - start);
    if (onDisk && !EntryExists(JoinHostPath(directory, name))) {
      onDisk = FindNameIgnoringCase(directory, &name);
    }
    if (!matched.empty()) matched.push_back('/');
    matched += name;
    directory = JoinHostPath(directory, name);
    start = end + 1;
  }
  *relative = matched;
}

// Resolves a Tavix path to its drive, its relative part as named on disk and
// its host path; *absent as MatchCaseOnDisk gives it.
uint32_t Locate(const char* tavixPath, uint32_t* drive, std::string* relative,
                std::string* hostPath, bool* absent = nullptr) {
  uint32_t code = ResolveTavixPath(drives, tavixPath, drive, relative);
  if (code != kHostOk) return code;
  const std::string& root = drives.roots[*drive - 1];
  MatchCaseOnDisk(root, relative, absent);
  *hostPath = JoinHostPath(root, *relative);
  CompleteCommitsBefore(*hostPath);
  return kHostOk;
}

// The host path of a Tavix path, and whether it is known not to exist.
uint32_t TranslateKnowingAbsence(const char* tavixPath, std::string* hostPath, bool* absent) {
  uint32_t drive = 0;
  std::string relative;
  return Locate(tavixPath, &drive, &relative, hostPath, absent);
}

uint32_t CopyOut(const std::string& text, char* buffer, size_t size) {
  if (text.size() >= size) {
    if (size > 0) buffer[0] = '\0';
    return kHostBufferOverflow;
  }
  memcpy(buffer, text.c_str(), text.size() + 1);
  return kHostOk;
}

bool IsRegularFile(const std::string& hostPath) {
  struct stat st;
  return stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// --- attributes and stamps ---

bool IsReadOnlyMode(mode_t mode) { return (mode & S_IWUSR) == 0; }

mode_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Mode for a new file: on Tavix the extension is what makes a program.
mode_t NewFileMode(const std::string& hostPath) {
  bool program = EndsWithIgnoringCase(hostPath, ".exe") || EndsWithIgnoringCase(hostPath, ".com") ||
                 EndsWithIgnoringCase(hostPath, ".cmd");
  return program ? 0777 : 0666;
}

uint32_t ParseAttributeText(const char* text, ssize_t length) {
  if (length < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return 0;
  uint32_t value = 0;
  for (ssize_t i = 2; i < length && text[i] != '\0'; ++i) {
    char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      break;
    }
    value = (value << 4) | digit;
  }
  return value;
}

// The stored value with read-only and directory taken from the file itself.
uint32_t AttributesOf(const char* text, ssize_t length, mode_t mode) {
  uint32_t attributes = length > 0 ? ParseAttributeText(text, length) : 0;
  attributes &= ~(kAttrReadOnly | kAttrDirectory);
  if (IsReadOnlyMode(mode)) attributes |= kAttrReadOnly;
  if (S_ISDIR(mode)) attributes |= kAttrDirectory;
  return attributes;
}

uint32_t AttributesOfHandle(int fd, mode_t mode) {
  char text[32];
  ssize_t length = fgetxattr(fd, kAttributeName, text, sizeof text - 1);
  return AttributesOf(text, length, mode);
}

uint32_t AttributesOfPath(const std::string& hostPath, mode_t mode) {
  char text[32];
  ssize_t length = getxattr(hostPath.c_str(), kAttributeName, text, sizeof text - 1);
  return AttributesOf(text, length, mode);
}

void PackTime(time_t seconds, uint16_t* date, uint16_t* time) {
  struct tm local;
  if (localtime_r(&seconds, &local) == nullptr || local.tm_year < 80) {
    *date = (1 << 5) | 1;  // 1980-01-01 00:00:00
    *time = 0;
    return;
  }
  if (local.tm_year > 207) {
    *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);  // 2107-12-31 23:59:58
    *time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  *date = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                local.tm_mday);
  *time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A packed pair that names a real moment.
bool IsValidStamp(uint16_t date, uint16_t time) {
  static const int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int year = 1980 + (date >> 9);
  int month = (date >> 5) & 0x0F;
  int day = date & 0x1F;
  if (month < 1 || month > 12 || day < 1) return false;
  int days = kDaysInMonth[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  if (day > days) return false;
  return (time >> 11) <= 23 && ((time >> 5) & 0x3F) <= 59 && (time & 0x1F) <= 29;
}

bool IsZeroStamp(uint16_t date, uint16_t time) { return date == 0 && time == 0; }

// A zero stamp, and one that names no real moment (month 13, 30 February),
// leave the file's stamp as it is; the attributes are set all the same.
bool IsSettableStamp(uint16_t date, uint16_t time) {
  return !IsZeroStamp(date, time) && IsValidStamp(date, time);
}

struct timespec UnpackTime(uint16_t date, uint16_t time) {
  struct tm local = {};
  local.tm_year = 80 + (date >> 9);
  local.tm_mon = ((date >> 5) & 0x0F) - 1;
  local.tm_mday = date & 0x1F;
  local.tm_hour = time >> 11;
  local.tm_min = (time >> 5) & 0x3F;
  local.tm_sec = (time & 0x1F) * 2;
  local.tm_isdst = -1;
  struct timespec result = {};
  result.tv_sec = mktime(&local);
  return result;
}

uint32_t Clamp32(uint64_t value) {
  return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

// --- sharing: deny-write among our own handles, by open-file-description locks ---

bool IsLockConflict(int err) { return err == EAGAIN || err == EACCES; }

// Takes the handle's lock: shared for reading, exclusive for writing.  File
// systems without locks are used without the emulation.
uint32_t LockForSharing(int fd, bool write) {
  struct flock lock = {};
  lock.l_type = write ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return kHostOk;
  return IsLockConflict(errno) ? kHostSharingViolation : kHostOk;
}

// Whether another handle holds hostPath open (a lock that a writer would meet).
uint32_t CheckNotHeldOpen(const std::string& hostPath) {
  int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return kHostOk;
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  CloseDescriptor(fd);
  return held ? kHostSharingViolation : kHostOk;
}

// --- descriptors ---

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
    if (n == 0) return kHostWriteFault;
    *done += static_cast<uint32_t>(n);
  }
  return kHostOk;
}

// Decides whether hostPath may be created or replaced, as a create-or-replace
// open would: not a directory, not read-only, not held open, its directory
// present.  absent: the path is known not to exist.
uint32_t CheckReplaceable(const std::string& hostPath, bool absent, struct stat* existing,
                          bool* exists) {
  *exists = !absent && stat(hostPath.c_str(), existing) == 0;
  if (!*exists) {
    if (!absent && errno != ENOENT) return CodeForPath(errno, hostPath);
    return IsDirectory(ParentOf(hostPath)) ? kHostOk : kHostPathNotFound;
  }
  if (S_ISDIR(existing->st_mode) || IsReadOnlyMode(existing->st_mode)) return kHostAccessDenied;
  return CheckNotHeldOpen(hostPath);
}

// Translates a Tavix path about to be staged and decides, as
// CheckReplaceable does, whether its file may be created or replaced.
uint32_t LocateReplaceable(const char* path, std::string* hostPath, bool* exists) {
  bool absent = false;
  uint32_t code = TranslateKnowingAbsence(path, hostPath, &absent);
  if (code != kHostOk) return code;
  struct stat existing;
  return CheckReplaceable(*hostPath, absent, &existing, exists);
}

// A hidden name beside the destination: ".name.XXXXXX".
std::string StagedNameFor(const std::string& hostPath) {
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  size_t slash = hostPath.rfind('/');
  std::string name = hostPath.substr(slash + 1);
  if (name.size() > NAME_MAX - 8) name.resize(NAME_MAX - 8);
  static unsigned counter;
  unsigned char random[6];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    unsigned value = static_cast<unsigned>(getpid()) * 2654435761u + ++counter;
    for (size_t i = 0; i < sizeof random; ++i) {
      random[i] = static_cast<unsigned char>(value >> (i * 5));
    }
  }
  std::string result = hostPath.substr(0, slash + 1) + "." + name + ".";
  for (unsigned char byte : random) result.push_back(kDigits[byte % (sizeof kDigits - 1)]);
  return result;
}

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

void ReleaseStagedSlot(int slot) {
  if (slot >= 0) stagedSlots[slot].used = 0;
}

// Removes a staged file and forgets its name.
void DropStagedName(int slot) {
  std::string stagedPath = stagedSlots[slot].path;
  if (unlink(stagedPath.c_str()) == 0) {
    NoteDirectoryChange(ParentOf(stagedPath), NameOf(stagedPath), "");
  }
  ReleaseStagedSlot(slot);
}

// Closes a staged handle and removes its file.
void DropStaged(HostHandle handle) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr || file->stagedSlot < 0) return;
  DropStagedName(file->stagedSlot);
  ForgetFile(handle);
  CloseDescriptor(handle);
}

void InitDrives() {
  std::string rejected;
  ParseDriveMap(getenv("TAVIX_DRIVES"), &drives, &rejected);
  if (!rejected.empty()) {
    HostPrintError("TAVIX_DRIVES: ignored (not LETTER=/path): %s\n", rejected.c_str());
  }
  for (std::string& root : drives.roots) {
    if (root.empty()) continue;
    char* real = realpath(root.c_str(), nullptr);
    if (real != nullptr) root = real;
    free(real);
  }
  char* cwd = getcwd(nullptr, 0);
  uint32_t drive = 0;
  std::string relative;
  if (cwd != nullptr && FindDriveOfHostPath(drives, NormalizeHostPath(cwd), &drive, &relative)) {
    drives.currentDrive = drive;
    drives.currentDirs[drive - 1] = relative;
  }
  free(cwd);
}

// A standard stream the program was started without would otherwise be the
// next file it opens: a prompt would then read the archive, and messages
// would be written into a file.  Each missing one becomes /dev/null.
void OpenMissingStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) close(null);
  }
}

}  // namespace

// --- process-wide set-up ---

void HostInit(int argc, char** argv, bool commandNameGiven) {
  OpenMissingStandardStreams();
  ForgetDirectories();
  InitDrives();
  // Until the program installs handlers of its own, a signal still removes
  // staged files and restores the terminal before it ends the process.
  for (int signal : {kHostSigTerm, kHostSigAbort, kHostSigInterrupt, kHostSigBreak}) {
    HostSetSignalDefault(signal);
  }
  commandName = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  commandNameIsTavix = commandNameGiven;
}

Host* SetHost(Host* host) {
  Host* previous = currentHost;
  currentHost = host != nullptr ? host : &posixHost;
  return previous;
}

Host& CurrentHost() { return *currentHost; }

const char* HostGetEnv(const char* name) { return getenv(name); }

uint32_t HostOpenDiscard(HostHandle* handle) {
  *handle = open("/dev/null", O_WRONLY | O_CLOEXEC);
  return *handle >= 0 ? kHostOk : HostCodeFromErrno(errno);
}

std::string HostOutsideDrivesMessage() {
  if (drives.currentDrive != 0) return "";
  char* cwd = getcwd(nullptr, 0);
  std::string text = "The current directory " + std::string(cwd != nullptr ? cwd : "(unreadable)");
  free(cwd);
  const char* map = getenv("TAVIX_DRIVES");
  return text + " lies outside every drive of TAVIX_DRIVES (" +
         (map != nullptr && map[0] != '\0' ? map : "unset: C=/") + ")";
}

void* HostAllocateLarge(size_t size) {
  constexpr size_t kHugePage = 2 << 20;
  if (size < kHugePage) return malloc(size + 1);
  size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* bytes = nullptr;
  if (posix_memalign(&bytes, kHugePage, rounded) != 0) return nullptr;
  madvise(bytes, rounded, MADV_HUGEPAGE);  // only advice: without it, small pages
  return bytes;
}

// --- codes ---

uint32_t HostCodeFromErrno(int err) {
  switch (err) {
    case 0:
      return kHostOk;
    case ENOENT:
      return kHostFileNotFound;
    case ENOTDIR:
    case ELOOP:
      return kHostPathNotFound;
    case EMFILE:
    case ENFILE:
      return kHostTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kHostAccessDenied;
    case EBADF:
      return kHostInvalidHandle;
    case ENOMEM:
      return kHostNotEnoughMemory;
    case ENODEV:
    case ENXIO:
      return kHostInvalidDrive;
    case EAGAIN:
    case ETXTBSY:
    case EBUSY:
      return kHostSharingViolation;
    case EEXIST:
      return kHostFileExists;
    case EMLINK:
      return kHostCannotMake;
    case EINVAL:
    case ESPIPE:
      return kHostInvalidParameter;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kHostDiskFull;
    case ENOTEMPTY:
      return kHostDirectoryNotEmpty;
    case ENAMETOOLONG:
      return kHostFilenameTooLong;
    case ENOSYS:
    case EOPNOTSUPP:
      return kHostInvalidFunction;
    default:
      return kHostGeneralFailure;
  }
}

const char* HostCodeText(uint32_t code) {
  switch (code) {
    case kHostOk:
      return "The operation completed successfully.";
    case kHostInvalidFunction:
      return "The function is not supported.";
    case kHostFileNotFound:
      return "The file cannot be found.";
    case kHostPathNotFound:
      return "The path cannot be found.";
    case kHostTooManyOpenFiles:
      return "Too many files are open.";
    case kHostAccessDenied:
      return "Access is denied.";
    case kHostInvalidHandle:
      return "The file handle is not valid.";
    case kHostNotEnoughMemory:
      return "There is not enough memory.";
    case kHostInvalidDrive:
      return "The drive specified is not valid.";
    case kHostNoMoreFiles:
      return "There are no more files.";
    case kHostWriteFault:
      return "The device cannot be written to.";
    case kHostReadFault:
      return "The device cannot be read from.";
    case kHostGeneralFailure:
      return "The device failed.";
    case kHostSharingViolation:
      return "The file is in use by another process.";
    case kHostFileExists:
      return "The file already exists.";
    case kHostCannotMake:
      return "The directory entry cannot be created.";
    case kHostInvalidParameter:
      return "A parameter is not valid.";
    case kHostBufferOverflow:
      return "The name does not fit the buffer.";
    case kHostDiskFull:
      return "There is not enough space on the disk.";
    case kHostDirectoryNotEmpty:
      return "The directory is not empty.";
    case kHostFilenameTooLong:
      return "The file name is too long.";
    default:
      return "Unknown error.";
  }
}

// --- path translation ---

uint32_t HostTranslatePath(const char* tavixPath, std::string* hostPath) {
  uint32_t drive = 0;
  std::string relative;
  return Locate(tavixPath, &drive, &relative, hostPath);
}

bool HostPathToTavix(const std::string& hostPath, std::string* tavixPath) {
  return TavixPathOfHostPath(drives, hostPath, tavixPath);
}

namespace {

// The longest leading part of an absolute, normalised host path that exists
// (lstat: a link counts as it stands), and the components after it, each
// with its leading '/'.
void SplitAtExisting(const std::string& hostPath, std::string* existing, std::string* rest) {
  size_t kept = 1;  // "/" always exists
  for (size_t at = hostPath.find('/', 1);; at = hostPath.find('/', at + 1)) {
    const size_t end = at == std::string::npos ? hostPath.size() : at;
    struct stat status;
    if (end <= 1 || lstat(hostPath.substr(0, end).c_str(), &status) != 0) break;
    kept = end;
    if (at == std::string::npos) break;
  }
  *existing = hostPath.substr(0, kept);
  *rest = kept == 1 && hostPath.size() > 1 ? hostPath : hostPath.substr(kept);
}

// The real path of an existing place; false when it cannot be had.
bool RealPathOf(const std::string& hostPath, std::string* real) {
  char* resolved = realpath(hostPath.c_str(), nullptr);
  if (resolved == nullptr) return false;
  *real = resolved;
  free(resolved);
  return true;
}

}  // namespace

bool HostPathStaysOnDrives(const char* tavixPath) {
  std::string hostPath;
  if (HostTranslatePath(tavixPath, &hostPath) != kHostOk) return true;
  hostPath = NormalizeHostPath(hostPath);
  // Each round follows one link to nothing; a chain longer than the kernel's
  // limit could not be created through either.
  for (int round = 0; round < 40; ++round) {
    std::string existing;
    std::string rest;
    SplitAtExisting(hostPath, &existing, &rest);
    struct stat status;
    if (lstat(existing.c_str(), &status) == 0 && S_ISLNK(status.st_mode) &&
        stat(existing.c_str(), &status) != 0) {
      char target[PATH_MAX];
      const ssize_t length = readlink(existing.c_str(), target, sizeof target - 1);
      std::string base;
      if (length < 0 || !RealPathOf(ParentOf(existing), &base)) return true;
      target[length] = '\0';
      hostPath = NormalizeHostPath((target[0] == '/' ? target : base + "/" + target) + rest);
      continue;
    }
    std::string reached;
    if (!RealPathOf(existing, &reached)) return true;
    std::string tavix;
    return HostPathToTavix(reached + rest, &tavix);
  }
  return false;
}

// --- process, drives, directories ---

uint32_t PosixHost::GetCommandName(char* buffer, size_t size) {
  if (size > 0) buffer[0] = '\0';
  std::string name = commandName;
  if (!commandNameIsTavix && name.find('/') == std::string::npos) {
    // Found through PATH, not in the current directory: name the running file.
    char* real = realpath("/proc/self/exe", nullptr);
    if (real == nullptr) return HostCodeFromErrno(errno);
    name = real;
    free(real);
  }
  std::string tavix;
  if (name.size() > 0 && name[0] == '/') {
    if (!HostPathToTavix(name, &tavix)) return kHostPathNotFound;
  } else {
    for (char c : name) tavix.push_back(c == '/' ? '\\' : c);
  }
  if (tavix.size() > kMaxCommandName) return kHostFilenameTooLong;
  return CopyOut(tavix, buffer, size);
}

uint32_t PosixHost::SearchPath(const char* name, const char* dirList, bool currentFirst,
                               char* buffer, size_t size) {
  if (size > 0) buffer[0] = '\0';
  std::string foundPath;
  auto found = [&foundPath](const std::string& candidate) {
    uint32_t drive = 0;
    std::string relative;
    std::string hostPath;
    if (Locate(candidate.c_str(), &drive, &relative, &hostPath) != kHostOk) return false;
    if (!IsRegularFile(hostPath)) return false;
    foundPath = TavixPathOf(drive, relative);
    return true;
  };
  if (currentFirst && found(name)) return CopyOut(foundPath, buffer, size);
  // Relative entries (and the empty one) would name the current directory
  // implicitly; only the explicit request searches it.
  for (const char* entry = dirList != nullptr ? dirList : ""; *entry != '\0';) {
    const char* end = strchr(entry, ':');
    if (end == nullptr) end = entry + strlen(entry);
    std::string tavixDir;
    if (HostPathToTavix(std::string(entry, static_cast<size_t>(end - entry)), &tavixDir)) {
      if (tavixDir.back() != '\\') tavixDir.push_back('\\');
      if (found(tavixDir + name)) return CopyOut(foundPath, buffer, size);
    }
    entry = *end == '\0' ? end : end + 1;
  }
  return kHostFileNotFound;
}

uint32_t PosixHost::QueryCurrentDisk(uint32_t* drive) {
  if (drives.currentDrive == 0) return kHostPathNotFound;
  *drive = drives.currentDrive;
  return kHostOk;
}

uint32_t PosixHost::QueryCurrentDir(uint32_t drive, char* buffer, size_t size) {
  if (size > 0) buffer[0] = '\0';
  if (drive == 0) drive = drives.currentDrive;
  if (drive == 0) return kHostPathNotFound;
  if (drive > kDriveCount || drives.roots[drive - 1].empty()) return kHostInvalidDrive;
  std::string text = drives.currentDirs[drive - 1];
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return CopyOut(text, buffer, size);
}

uint32_t PosixHost::SetDefaultDisk(uint32_t drive) {
  if (drive < 1 || drive > kDriveCount || drives.roots[drive - 1].empty()) {
    return kHostInvalidDrive;
  }
  std::string hostPath = JoinHostPath(drives.roots[drive - 1], drives.currentDirs[drive - 1]);
  if (chdir(hostPath.c_str()) != 0) return CodeForPath(errno, hostPath);
  drives.currentDrive = drive;
  return kHostOk;
}

uint32_t PosixHost::SetCurrentDir(const char* path) {
  uint32_t drive = 0;
  std::string relative;
  std::string hostPath;
  uint32_t code = Locate(path, &drive, &relative, &hostPath);
  if (code != kHostOk) return code;
  if (!IsDirectory(hostPath)) return kHostPathNotFound;
  if (drive == drives.currentDrive && chdir(hostPath.c_str()) != 0) {
    return CodeForPath(errno, hostPath);
  }
  drives.currentDirs[drive - 1] = relative;
  return kHostOk;
}

uint32_t PosixHost::QueryBootDrive(uint32_t* drive) {
  const char* letter = getenv("TAVIX_BOOTDRIVE");
  if (letter == nullptr || *letter == '\0') letter = "C";
  char c = letter[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z' || (letter[1] != '\0' && letter[1] != ':')) return kHostInvalidDrive;
  *drive = static_cast<uint32_t>(c - 'A') + 1;
  return kHostOk;
}

// --- files ---

uint32_t PosixHost::Open(const char* path, HostOpenAction action, HostAccess access,
                         HostHandle* handle) {
  *handle = kNoHandle;
  bool create = action == HostOpenAction::kCreateOrReplace;
  bool write = access == HostAccess::kReadWrite;
  if ((create || action == HostOpenAction::kCreateNew) && !write) return kHostInvalidParameter;
  std::string hostPath;
  uint32_t code = HostTranslatePath(path, &hostPath);
  if (code != kHostOk) return code;
  if (action == HostOpenAction::kCreateNew) {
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
  for (int attempt = 0; attempt < 8 && fd < 0 && errno == ENOENT && create; ++attempt) {
    fd = OpenRetrying(hostPath.c_str(), flags | O_CREAT | O_EXCL, NewFileMode(hostPath));
    created = fd >= 0;
    if (fd >= 0 || errno != EEXIST) break;
    fd = OpenRetrying(hostPath.c_str(), flags, 0);
  }
  if (fd < 0) return CodeForPath(errno, hostPath);
  if (created) NoteDirectoryChange(ParentOf(hostPath), "", NameOf(hostPath));

  struct stat st;
  if (fstat(fd, &st) != 0) {
    code = HostCodeFromErrno(errno);
  } else if (S_ISDIR(st.st_mode) || (write && !created && IsReadOnlyMode(st.st_mode))) {
    code = kHostAccessDenied;  // root too: the attribute is checked here, not by the kernel
  } else {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    code = LockForSharing(fd, write);
  }
  // Truncate only once the lock shows nobody else holds the file.
  if (code == kHostOk && create && !created && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
    code = HostCodeFromErrno(errno);
  }
  if (code != kHostOk) {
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
  if (rest >= kBufferedReadLimit) {
    uint32_t direct = 0;
    uint32_t code = ReadFully(handle, out + take, rest, &direct);
    *done += direct;
    file->bufferStart += direct;
    return code;
  }
  if (file->buffer == nullptr) file->buffer = static_cast<char*>(malloc(kReadBufferSize));
  if (file->buffer == nullptr) {
    uint32_t direct = 0;
    uint32_t code = ReadFully(handle, out + take, rest, &direct);
    *done += direct;
    file->bufferStart += direct;
    return code;
  }
  uint32_t filled = 0;
  uint32_t code = ReadFully(handle, file->buffer, kReadBufferSize, &filled);
  file->bufferLength = filled;
  take = rest < filled ? rest : filled;
  memcpy(out + *done, file->buffer, take);
  file->bufferOffset = take;
  *done += take;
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
    if (target >= static_cast<int64_t>(file->bufferStart) &&
        target <= static_cast<int64_t>(file->bufferStart + file->bufferLength)) {
      file->bufferOffset = static_cast<uint32_t>(static_cast<uint64_t>(target) - file->bufferStart);
      if (position != nullptr) *position = static_cast<uint64_t>(target);
      return kHostOk;
    }
    if (target < 0) return kHostInvalidParameter;
    from = HostSeekFrom::kBegin;
    distance = target;
  }
  off_t result = lseek(handle, static_cast<off_t>(distance),
                       from == HostSeekFrom::kBegin ? SEEK_SET : SEEK_CUR);
  if (result < 0) return HostCodeFromErrno(errno);
  if (file != nullptr) {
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
  ForgetFile(handle);
  if (close(handle) != 0 && errno != EINTR) return HostCodeFromErrno(errno);
  return kHostOk;
}

uint32_t PosixHost::QueryFileInfo(HostHandle handle, HostFileInfo* info) {
  struct statx stx;
  if (statx(handle, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
    return HostCodeFromErrno(errno);
  }
  time_t created = (stx.stx_mask & STATX_BTIME) != 0 ? stx.stx_btime.tv_sec : stx.stx_mtime.tv_sec;
  PackTime(created, &info->creationDate, &info->creationTime);
  PackTime(stx.stx_atime.tv_sec, &info->accessDate, &info->accessTime);
  PackTime(stx.stx_mtime.tv_sec, &info->writeDate, &info->writeTime);
  info->fileSize = Clamp32(stx.stx_size);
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
    wanted = mode | (0222 & ~CurrentUmask());
  }
  if (IsReadOnlyMode(mode)) {
    mode |= S_IWUSR;
    if (fchmod(handle, mode) != 0) return HostCodeFromErrno(errno);
  }
  // A file made here without attribute text reads as attributes 0 already.
  OpenFile* file = FileOf(handle);
  bool bare = file != nullptr && file->bare;
  if (info.attributes != 0 || !bare) {
    char text[16];
    int length = snprintf(text, sizeof text, "0x%x", info.attributes);
    if (fsetxattr(handle, kAttributeName, text, static_cast<size_t>(length), 0) != 0 &&
        errno != ENOTSUP && errno != EPERM) {
      return HostCodeFromErrno(errno);
    }
    if (file != nullptr) file->bare = false;
  }
  struct timespec times[2];
  times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
  if (IsSettableStamp(info.accessDate, info.accessTime)) {
    times[0] = UnpackTime(info.accessDate, info.accessTime);
  }
  if (IsSettableStamp(info.writeDate, info.writeTime)) {
    times[1] = UnpackTime(info.writeDate, info.writeTime);
  }
  if (futimens(handle, times) != 0) return HostCodeFromErrno(errno);
  if (wanted != mode && fchmod(handle, wanted) != 0) return HostCodeFromErrno(errno);
  return kHostOk;
}

namespace {

// Creates stagedPath, a new file that becomes hostPath; *slot holds its name
// for the abnormal-termination path.  -1 with errno set on failure.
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

// A new staged file's handle: locked against other writers, made here, and
// bound to the destination it will replace.
OpenFile* RegisterStaged(int fd, int slot, const std::string& hostPath, const char* tavixPath) {
  LockForSharing(fd, true);
  OpenFile* file = RegisterFile(fd, false);
  file->bare = true;
  file->stagedSlot = slot;
  file->destination = hostPath;
  file->tavixPath = tavixPath;
  return file;
}

uint32_t BeginStaged(const char* path, bool copy, HostHandle* handle) {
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

}  // namespace

uint32_t PosixHost::CreateStaged(const char* path, HostHandle* handle) {
  return BeginStaged(path, false, handle);
}

uint32_t PosixHost::CreateCopy(const char* path, HostHandle* handle) {
  return BeginStaged(path, true, handle);
}

namespace {

// Gives the staged file the old file's owner and mode (a read-only attribute
// set on the staged file still holds), once the old file may be replaced.
uint32_t TakeOverOldFile(HostHandle handle, const std::string& destination, bool* exists) {
  struct stat existing;
  uint32_t code = CheckReplaceable(destination, false, &existing, exists);
  if (code != kHostOk || !*exists) return code;
  // A link at the name is replaced, not its target: the new file keeps its
  // own mode and owner rather than those of whatever the link leads to.
  struct stat atName;
  if (lstat(destination.c_str(), &atName) == 0 && S_ISLNK(atName.st_mode)) return kHostOk;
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

// Puts a staged file in its place and forgets its name.
uint32_t RenameStaged(int slot, const std::string& destination) {
  std::string stagedPath = stagedSlots[slot].path;
  if (rename(stagedPath.c_str(), destination.c_str()) != 0) return HostCodeFromErrno(errno);
  ReleaseStagedSlot(slot);
  NoteDirectoryChange(ParentOf(destination), NameOf(stagedPath), NameOf(destination));
  return kHostOk;
}

// Joins the round: the file keeps its staged name (the abnormal-termination
// path still removes it) and, unless another file of its file system does,
// its descriptor.
uint32_t QueueLateCommit(HostHandle handle, OpenFile* file, HostLateCommitReport report) {
  struct stat staged;
  if (fstat(handle, &staged) != 0) return HostCodeFromErrno(errno);
  LateCommit commit = {file->stagedSlot, file->destination, file->tavixPath,
                       report,           staged.st_dev,     -1};
  bool deviceHeld = false;
  for (const LateCommit& other : lateCommits) deviceHeld |= other.device == commit.device;
  ForgetFile(handle);
  if (deviceHeld) {
    CloseDescriptor(handle);
  } else {
    commit.syncFd = handle;
  }
  lateCommits.push_back(std::move(commit));
  if (lateCommits.size() >= kLateCommitRound) CompleteLateCommits();
  return kHostOk;
}

// The sync's result for each file system of the round, as an errno value.
std::vector<std::pair<dev_t, int>> SyncRoundFileSystems(const std::vector<LateCommit>& round) {
  std::vector<std::pair<dev_t, int>> results;
  for (const LateCommit& commit : round) {
    if (commit.syncFd < 0) continue;
    results.emplace_back(commit.device, syncfs(commit.syncFd) == 0 ? 0 : errno);
    CloseDescriptor(commit.syncFd);
  }
  return results;
}

uint32_t CompleteLateCommits() {
  std::vector<LateCommit> round;
  round.swap(lateCommits);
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

uint32_t FinishStaged(HostHandle handle, HostLateCommitReport report) {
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

}  // namespace

uint32_t PosixHost::CommitStaged(HostHandle handle) { return FinishStaged(handle, nullptr); }

uint32_t PosixHost::CommitStagedLater(HostHandle handle, HostLateCommitReport report) {
  return FinishStaged(handle, report);
}

uint32_t HostCompleteCommits() { return CompleteLateCommits(); }

void PosixHost::DiscardStaged(HostHandle handle) { DropStaged(handle); }

uint32_t PosixHost::FindFirstPlainFile(const char* path) {
  std::string hostPath;
  uint32_t code = HostTranslatePath(path, &hostPath);
  if (code != kHostOk) return code;
  if (IsKnownDirectory(hostPath)) return kHostNoMoreFiles;
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) return kHostNoMoreFiles;
  if (S_ISDIR(st.st_mode)) RememberDirectory(hostPath);
  if (!S_ISREG(st.st_mode)) return kHostNoMoreFiles;
  uint32_t attributes = AttributesOfPath(hostPath, st.st_mode);
  return (attributes & (kAttrHidden | kAttrSystem)) != 0 ? kHostNoMoreFiles : kHostOk;
}

uint32_t PosixHost::CreateDir(const char* path) {
  std::string hostPath;
  uint32_t code = HostTranslatePath(path, &hostPath);
  if (code != kHostOk) return code;
  // What mkdir would say of a directory already there.
  if (IsKnownDirectory(hostPath)) return kHostFileExists;
  // Only a directory made here is recorded, for a discarded set to remove.
  if (IsDirectory(hostPath)) return kHostFileExists;
  RecordDirectoryForStageSet(hostPath);
  if (mkdir(hostPath.c_str(), 0777) != 0) return CodeForPath(errno, hostPath);
  NoteDirectoryChange(ParentOf(hostPath), "", NameOf(hostPath));
  RememberDirectory(hostPath);
  return kHostOk;
}

uint32_t PosixHost::Delete(const char* path) {
  std::string hostPath;
  uint32_t code = HostTranslatePath(path, &hostPath);
  if (code != kHostOk) return code;
  struct stat st;
  if (lstat(hostPath.c_str(), &st) != 0) return CodeForPath(errno, hostPath);
  if (S_ISDIR(st.st_mode) || IsReadOnlyMode(st.st_mode)) return kHostAccessDenied;
  if (unlink(hostPath.c_str()) != 0) return CodeForPath(errno, hostPath);
  NoteDirectoryChange(ParentOf(hostPath), NameOf(hostPath), "");
  return kHostOk;
}

uint32_t PosixHost::QueryPathStatus(const char* path, HostPathStatus* status) {
  std::string hostPath;
  bool absent = false;
  uint32_t code = TranslateKnowingAbsence(path, &hostPath, &absent);
  if (code != kHostOk) return code;
  if (absent) return CodeForPath(ENOENT, hostPath);
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) return CodeForPath(errno, hostPath);
  status->isDirectory = S_ISDIR(st.st_mode);
  if (status->isDirectory) RememberDirectory(hostPath);
  status->size = static_cast<uint64_t>(st.st_size);
  status->attributes = AttributesOfPath(hostPath, st.st_mode);
  PackTime(st.st_mtime, &status->writeDate, &status->writeTime);
  status->fileId = static_cast<uint64_t>(st.st_ino);
  status->modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  status->ownerOnly = (st.st_mode & (S_IRGRP | S_IROTH)) == 0;
  return kHostOk;
}

uint32_t PosixHost::QueryFreeSpace(uint32_t drive, HostFreeSpace* space) {
  if (drive == 0) drive = drives.currentDrive;
  if (drive < 1 || drive > kDriveCount || drives.roots[drive - 1].empty()) {
    return kHostInvalidDrive;
  }
  struct statvfs fs;
  if (statvfs(drives.roots[drive - 1].c_str(), &fs) != 0) return HostCodeFromErrno(errno);
  uint64_t fragment = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  uint64_t totalUnits = fs.f_blocks;
  uint64_t freeUnits = fs.f_bavail;
  if (fragment < 512) {
    // Units smaller than a sector: count in sectors instead.
    totalUnits = totalUnits * fragment / 512;
    freeUnits = freeUnits * fragment / 512;
    fragment = 512;
  }
  space->bytesPerSector = 512;
  space->sectorsPerUnit = static_cast<uint32_t>(fragment / 512);
  space->totalUnits = Clamp32(totalUnits);
  space->freeUnits = Clamp32(freeUnits);
  return kHostOk;
}

namespace {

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

namespace {

// Paths removed when the process ends, in the reverse order of their slots.
constexpr int kMaxEndRemovals = 16;
StagedSlot endRemovals[kMaxEndRemovals];
// Set for a path that stays once the stage set's commit record is durable.
volatile sig_atomic_t keptOnCommit[kMaxEndRemovals];

bool RemoveAtEnd(const std::string& hostPath, bool unlessCommitted = false) {
  if (hostPath.size() >= PATH_MAX) return false;
  for (int i = 0; i < kMaxEndRemovals; ++i) {
    if (endRemovals[i].used && hostPath == endRemovals[i].path) {
      keptOnCommit[i] = unlessCommitted;
      return true;
    }
  }
  for (int i = 0; i < kMaxEndRemovals; ++i) {
    StagedSlot& slot = endRemovals[i];
    if (slot.used) continue;
    memcpy(slot.path, hostPath.c_str(), hostPath.size() + 1);
    keptOnCommit[i] = unlessCommitted;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.used = 1;
    return true;
  }
  return false;
}

// Called with the signals held, as the commit record becomes durable.
void KeepCommittedEndRemovals() {
  for (int i = 0; i < kMaxEndRemovals; ++i) {
    if (keptOnCommit[i]) endRemovals[i].used = 0;
  }
}

// Signal context too: only lstat, unlink and rmdir.
void RemoveEndRemovals() {
  for (int i = kMaxEndRemovals - 1; i >= 0; --i) {
    StagedSlot& slot = endRemovals[i];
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

}  // namespace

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
  for (StagedSlot& slot : endRemovals) {
    if (slot.used && hostPath == slot.path) slot.used = 0;
  }
}

void HostRestrictNewFiles(bool restrict) {
  static mode_t saved;
  static bool restricted;
  if (restrict && !restricted) saved = umask(077);
  if (!restrict && restricted) umask(saved);
  restricted = restrict;
}

uint32_t HostQueryPathFreeSpace(const char* path, uint64_t* freeBytes, uint64_t* fileSystem) {
  std::string hostPath;
  uint32_t code = HostTranslatePath(path, &hostPath);
  if (code != kHostOk) return code;
  std::string directory = ParentOf(hostPath);
  struct statvfs fs;
  struct stat st;
  if (statvfs(directory.c_str(), &fs) != 0 || stat(directory.c_str(), &st) != 0) {
    return CodeForPath(errno, directory);
  }
  uint64_t fragment = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  *freeBytes = static_cast<uint64_t>(fs.f_bavail) * fragment;
  *fileSystem = static_cast<uint64_t>(st.st_dev);
  return kHostOk;
}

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

// --- the stage set ---

namespace {

// Journal records: a type letter, then its texts, each ended by a zero byte
// (no path holds one): 'S' staged path, destination; 'D' a directory made;
// 'C' the commit.
constexpr char kStagedRecord = 'S';
constexpr char kDirectoryRecord = 'D';
constexpr char kCommitRecord = 'C';

struct StageSet {
  volatile sig_atomic_t open = 0;
  volatile sig_atomic_t committed = 0;
  int journalFd = -1;
  char journalPath[PATH_MAX] = {};
  std::string notice;
  // One open directory per file system staged on, for its sync.
  std::vector<std::pair<dev_t, int>> fileSystems;
};
StageSet stageSet;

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

// Signal context too.
void DiscardOpenStageSet() {
  if (!stageSet.open) return;
  stageSet.open = 0;
  UndoJournal(stageSet.journalFd);
  unlink(stageSet.journalPath);
}

uint32_t AppendRecord(char type, const std::string& first = "", const std::string& second = "") {
  std::string record(1, type);
  if (TextsOf(type) > 0) record.append(first.c_str(), first.size() + 1);
  if (TextsOf(type) > 1) record.append(second.c_str(), second.size() + 1);
  uint32_t done = 0;
  return WriteFully(stageSet.journalFd, record.data(), static_cast<uint32_t>(record.size()), &done);
}

void NoteFileSystem(int fd, const std::string& directory) {
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  for (const auto& known : stageSet.fileSystems) {
    if (known.first == st.st_dev) return;
  }
  int dirFd = OpenRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dirFd >= 0) stageSet.fileSystems.emplace_back(st.st_dev, dirFd);
}

// Forces every file system of the stage, and the journal's, to disk: once
// each, whatever the number of files.
uint32_t SyncStage() {
  uint32_t code = syncfs(stageSet.journalFd) == 0 ? kHostOk : HostCodeFromErrno(errno);
  for (const auto& [device, fd] : stageSet.fileSystems) {
    if (code == kHostOk && syncfs(fd) != 0) code = HostCodeFromErrno(errno);
  }
  return code;
}

void CloseStageSet() {
  for (const auto& known : stageSet.fileSystems) CloseDescriptor(known.second);
  stageSet.fileSystems.clear();
  if (stageSet.journalFd >= 0) CloseDescriptor(stageSet.journalFd);
  stageSet.journalFd = -1;
}

void SetSignalsHeld(bool held) {
  sigset_t set;
  sigemptyset(&set);
  for (int linuxSignal : {SIGINT, SIGTERM, SIGQUIT, SIGABRT, SIGHUP, SIGPIPE}) {
    sigaddset(&set, linuxSignal);
  }
  sigprocmask(held ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void ForceDirectory(const std::string& directory) {
  int fd = OpenRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  fsync(fd);
  CloseDescriptor(fd);
}

// Renames every staged file of a committed journal that is still there; the
// code of the first failure.  A journal this run did not write (checked)
// names only staged files and destinations inside the drives.  The layer's
// kept listings are forgotten afterwards rather than brought up to date one
// rename at a time.
uint32_t RenameJournalled(int fd, bool checked) {
  uint32_t first = kHostOk;
  WalkJournal(fd, [&first, checked](char type, const char* staged, const char* destination) {
    if (type != kStagedRecord || !IsStagedName(staged)) return;
    std::string tavix;
    if (checked && (!HostPathToTavix(staged, &tavix) || !HostPathToTavix(destination, &tavix))) {
      return;
    }
    if (rename(staged, destination) != 0 && errno != ENOENT && first == kHostOk) {
      first = HostCodeFromErrno(errno);
    }
  });
  ForgetDirectories();
  return first;
}

bool RecordDirectoryForStageSet(const std::string& hostPath) {
  return stageSet.open && AppendRecord(kDirectoryRecord, hostPath) == kHostOk;
}

}  // namespace

uint32_t HostBeginStageSet(const char* journalPath, const char* notice) {
  if (stageSet.open) return kHostInvalidFunction;
  std::string hostPath;
  uint32_t code = HostTranslatePath(journalPath, &hostPath);
  if (code != kHostOk) return code;
  if (hostPath.size() >= PATH_MAX) return kHostFilenameTooLong;
  int fd = OpenRetrying(hostPath.c_str(),
                        O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return CodeForPath(errno, hostPath);
  NoteDirectoryChange(ParentOf(hostPath), "", NameOf(hostPath));
  memcpy(stageSet.journalPath, hostPath.c_str(), hostPath.size() + 1);
  stageSet.journalFd = fd;
  stageSet.notice = notice;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  stageSet.open = 1;
  return kHostOk;
}

bool HostStageSetOpen() { return stageSet.open; }

bool HostStageSetCommitted() { return stageSet.committed; }

uint32_t HostStageFile(const char* path, HostHandle* handle) {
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

uint32_t HostKeepStaged(HostHandle handle) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr || !file->inStageSet) return kHostInvalidHandle;
  bool exists = false;
  uint32_t code = TakeOverOldFile(handle, file->destination, &exists);
  if (code != kHostOk) {
    DropStaged(handle);
    return code;
  }
  NoteFileSystem(handle, ParentOf(file->destination));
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

uint32_t HostCommitStageSet() {
  if (!stageSet.open) return kHostInvalidFunction;
  SetSignalsHeld(true);
  uint32_t code = SyncStage();
  if (code == kHostOk) code = AppendRecord(kCommitRecord);
  if (code == kHostOk && fdatasync(stageSet.journalFd) != 0) code = HostCodeFromErrno(errno);
  if (code != kHostOk) {
    DiscardOpenStageSet();
    CloseStageSet();
    SetSignalsHeld(false);
    return code;
  }
  // From here on the commit is the journal's: nothing undoes it.
  stageSet.committed = 1;
  stageSet.open = 0;
  KeepCommittedEndRemovals();
  code = RenameJournalled(stageSet.journalFd, false);
  if (code == kHostOk) code = SyncStage();
  if (code == kHostOk) {
    std::string journal = stageSet.journalPath;
    unlink(journal.c_str());
    NoteDirectoryChange(ParentOf(journal), NameOf(journal), "");
    ForceDirectory(ParentOf(journal));
  }
  CloseStageSet();
  SetSignalsHeld(false);
  return code;
}

void HostDiscardStageSet() {
  if (!stageSet.open) return;
  DiscardOpenStageSet();
  CloseStageSet();
  // The layer's kept listings no longer match.
  ForgetDirectories();
}

void HostAbandonStageSet() {
  if (!stageSet.open) return;
  HostDiscardStageSet();
  HostPrint("%s", stageSet.notice.c_str());
}

uint32_t HostRecoverStageSet(const char* journalPath, HostRecovery* outcome) {
  *outcome = HostRecovery::kNone;
  std::string hostPath;
  uint32_t code = HostTranslatePath(journalPath, &hostPath);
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
  ForceDirectory(ParentOf(hostPath));
  ForgetDirectories();
  *outcome = committed ? HostRecovery::kCompleted : HostRecovery::kUndone;
  return kHostOk;
}

namespace {

// Cuts off the count bytes a failed append stored, unless another writer
// appended after them.
void TakeBackAppend(int fd, uint32_t count) {
  off_t end = lseek(fd, 0, SEEK_CUR);
  struct stat st;
  if (end >= static_cast<off_t>(count) && fstat(fd, &st) == 0 && st.st_size == end) {
    if (ftruncate(fd, end - static_cast<off_t>(count)) == 0) fsync(fd);
  }
}

uint32_t AppendToDescriptor(int fd, const void* buffer, uint32_t count) {
  ssize_t n;
  do {
    n = write(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(count)) return fsync(fd) == 0 ? kHostOk : HostCodeFromErrno(errno);
  uint32_t code = n < 0 ? HostCodeFromErrno(errno) : kHostDiskFull;
  if (n > 0) TakeBackAppend(fd, static_cast<uint32_t>(n));
  return code;
}

void SyncDirectory(const std::string& directory) {
  int fd = OpenRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  fsync(fd);
  CloseDescriptor(fd);
}

}  // namespace

uint32_t PosixHost::AppendDurable(const char* path, const void* buffer, uint32_t count) {
  std::string hostPath;
  uint32_t code = HostTranslatePath(path, &hostPath);
  if (code != kHostOk) return code;
  struct stat st;
  bool existed = lstat(hostPath.c_str(), &st) == 0;
  if (existed && !S_ISREG(st.st_mode)) return kHostAccessDenied;
  // O_NONBLOCK: a FIFO put there meanwhile fails the open instead of stalling it.
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = OpenRetrying(hostPath.c_str(), flags, NewFileMode(hostPath));
  if (fd < 0) {
    // ELOOP: a link at the name; ENXIO: a FIFO nobody reads.
    return errno == ELOOP || errno == ENXIO ? kHostAccessDenied : CodeForPath(errno, hostPath);
  }
  if (fstat(fd, &st) != 0) {
    code = HostCodeFromErrno(errno);
  } else if (!S_ISREG(st.st_mode) || (existed && IsReadOnlyMode(st.st_mode))) {
    code = kHostAccessDenied;  // root too: the attribute is checked here, not by the kernel
  } else {
    code = AppendToDescriptor(fd, buffer, count);
  }
  CloseDescriptor(fd);
  if (!existed) {
    NoteDirectoryChange(ParentOf(hostPath), "", NameOf(hostPath));
    SyncDirectory(ParentOf(hostPath));
  }
  return code;
}

// --- async-signal-safe pieces ---

void HostRemoveStagedFiles() {
  for (StagedSlot& slot : stagedSlots) {
    if (slot.used) unlink(slot.path);
  }
  DiscardOpenStageSet();
  RemoveEndRemovals();
}

int HostUnlinkPrepared(const char* hostPath) {
  struct stat st;
  if (lstat(hostPath, &st) != 0 || IsReadOnlyMode(st.st_mode)) return -1;
  return unlink(hostPath);
}
