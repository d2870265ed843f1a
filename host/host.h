// The Tavix host operations, carried out on Linux.
//
// This is the only seam to the operating system: no other code calls POSIX.
// Behind the free functions stands one process-wide Host object; a test may
// replace it (SetHost) with one that fails chosen calls.
//
// Conventions for every operation that returns uint32_t: the result is a host
// return code (kHostOk on success, else one of HostCode, mapped from errno by
// HostCodeFromErrno).  Paths are Tavix paths ("C:\DIR\FILE", "sub\file",
// "\root\rel", "D:rel"); both '\' and '/' separate.  Text results are written
// zero-terminated into the caller's buffer; when they do not fit the call fails
// with kHostBufferOverflow and the buffer holds the empty string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum HostCode : uint32_t {
  kHostOk = 0,
  kHostInvalidFunction = 1,
  kHostFileNotFound = 2,
  kHostPathNotFound = 3,
  kHostTooManyOpenFiles = 4,
  kHostAccessDenied = 5,
  kHostInvalidHandle = 6,
  kHostNotEnoughMemory = 8,
  kHostInvalidDrive = 15,
  kHostNoMoreFiles = 18,
  kHostWriteFault = 29,
  kHostReadFault = 30,
  kHostGeneralFailure = 31,
  kHostSharingViolation = 32,
  kHostFileExists = 80,
  kHostCannotMake = 82,
  kHostInvalidParameter = 87,
  kHostBufferOverflow = 111,
  kHostDiskFull = 112,
  kHostDirectoryNotEmpty = 145,
  kHostFilenameTooLong = 206,
};

// Maps an errno value to a host code (ENOENT gives 2; the caller that knows
// the parent directory is missing reports 3).  ENOSPC, EDQUOT and EFBIG give
// kHostDiskFull; nothing else does.
uint32_t HostCodeFromErrno(int err);

// The system's text for a host code, for messages that print it.
const char* HostCodeText(uint32_t code);

using HostHandle = int;
constexpr HostHandle kNoHandle = -1;

enum class HostOpenAction {
  kOpenExisting,     // fail with 2 (or 3) when the file does not exist
  kCreateOrReplace,  // create when new, truncate when it exists
  kCreateNew,        // create; fail with 80 when the name exists (a link too)
};

enum class HostAccess { kReadOnly, kReadWrite };

enum class HostSeekFrom { kBegin, kCurrent };

// Host file attribute bits.
enum : uint32_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

// Packed dates: day bits 0-4, month 5-8, years since 1980 9-15.
// Packed times: seconds/2 bits 0-4, minutes 5-10, hours 11-15.  Local time.
struct HostFileInfo {
  uint16_t creationDate = 0;
  uint16_t creationTime = 0;
  uint16_t accessDate = 0;
  uint16_t accessTime = 0;
  uint16_t writeDate = 0;
  uint16_t writeTime = 0;
  uint32_t fileSize = 0;       // clamped to 32 bits
  uint32_t allocatedSize = 0;  // clamped to 32 bits
  uint32_t attributes = 0;
};

struct HostFreeSpace {
  uint32_t totalUnits = 0;
  uint32_t freeUnits = 0;
  uint32_t sectorsPerUnit = 0;
  uint32_t bytesPerSector = 0;
};

struct HostPathStatus {
  bool isDirectory = false;
  uint64_t size = 0;
  uint32_t attributes = 0;
  uint16_t writeDate = 0;
  uint16_t writeTime = 0;
  // Tells one version of a file from another more finely than the packed
  // stamps: the file's identity and its modification time in nanoseconds.
  uint64_t fileId = 0;
  int64_t modifiedNs = 0;
  // Neither its group nor others may read it.
  bool ownerOnly = false;
};

// The platform's signal numbers.
enum HostSignal : int {
  kHostSigTerm = 4,       // SIGTERM
  kHostSigAbort = 5,      // SIGABRT
  kHostSigInterrupt = 6,  // SIGINT
  kHostSigBreak = 10,     // SIGQUIT
};
using HostSignalHandler = void (*)(int hostSignal);
// Told of a replacement whose later commit failed (HostCommitStagedLater):
// the Tavix path it was begun with and the code.
using HostLateCommitReport = void (*)(const char* tavixPath, uint32_t code);

// Where the command interpreter looks for a program named without a path.
enum class CommandSearch {
  kCurrentThenPath,  // the current directory, then each entry of PATH
  kPathOnly,         // only PATH's absolute entries: nothing in the current directory runs
};

// HostReadKey's result at end of input.
constexpr int kHostEndOfInput = -1;

// One entry of a directory listing (Host::ListDirectory): its name, and what
// the listing itself tells of its type.
struct HostDirectoryEntry {
  enum class Kind { kDirectory, kRegularFile, kOther, kUnknown };
  std::string name;
  Kind kind = Kind::kUnknown;
};

// The operations, as an interface a test can replace.  The real one
// (RealHost, host/posix_host.h) carries them out on Linux; HostWrapper
// (host/host_wrapper.h) forwards them, for a test host that changes only
// some; the free functions below forward to the current host.
class Host {
 public:
  virtual ~Host() = default;

  // --- process, drives, directories ---
  virtual uint32_t GetCommandName(char* buffer, size_t size) = 0;
  virtual uint32_t SearchPath(const char* name, const char* dirList, bool currentFirst,
                              char* buffer, size_t size) = 0;
  virtual uint32_t QueryCurrentDisk(uint32_t* drive) = 0;
  virtual uint32_t QueryCurrentDir(uint32_t drive, char* buffer, size_t size) = 0;
  virtual uint32_t SetDefaultDisk(uint32_t drive) = 0;
  virtual uint32_t SetCurrentDir(const char* path) = 0;
  virtual uint32_t QueryBootDrive(uint32_t* drive) = 0;

  // --- files ---
  virtual uint32_t Open(const char* path, HostOpenAction action, HostAccess access,
                        HostHandle* handle) = 0;
  virtual uint32_t Read(HostHandle handle, void* buffer, uint32_t count, uint32_t* done) = 0;
  virtual uint32_t Write(HostHandle handle, const void* buffer, uint32_t count, uint32_t* done) = 0;
  virtual uint32_t Seek(HostHandle handle, int64_t distance, HostSeekFrom from,
                        uint64_t* position) = 0;
  virtual uint32_t Close(HostHandle handle) = 0;
  virtual uint32_t QueryFileInfo(HostHandle handle, HostFileInfo* info) = 0;
  virtual uint32_t SetFileInfo(HostHandle handle, const HostFileInfo& info) = 0;
  virtual uint32_t CreateStaged(const char* path, HostHandle* handle) = 0;
  virtual uint32_t CreateCopy(const char* path, HostHandle* handle) {
    return CreateStaged(path, handle);
  }
  virtual uint32_t CommitStaged(HostHandle handle) = 0;
  virtual uint32_t CommitStagedLater(HostHandle handle, HostLateCommitReport report) = 0;
  virtual void DiscardStaged(HostHandle handle) = 0;
  virtual uint32_t FindFirstPlainFile(const char* path) = 0;
  virtual uint32_t CreateDir(const char* path) = 0;
  virtual uint32_t Delete(const char* path) = 0;
  virtual uint32_t QueryPathStatus(const char* path, HostPathStatus* status) = 0;
  virtual uint32_t QueryFreeSpace(uint32_t drive, HostFreeSpace* space) = 0;
  virtual uint32_t MakeTempFile(char* buffer, size_t size) = 0;
  virtual uint32_t AppendDurable(const char* path, const void* buffer, uint32_t count) = 0;
  // The entries of the directory at hostDirectory, a host path (the layer's
  // own lookups, the command interpreter's program search and the level-file
  // walk work in host paths), "." and ".." left out, in the order the system
  // gives them.  The code of the failure when it cannot be read.
  virtual uint32_t ListDirectory(const std::string& hostDirectory,
                                 std::vector<HostDirectoryEntry>* entries) = 0;

  // --- console ---
  virtual void WriteConsole(const char* text, size_t length) = 0;
  virtual void WriteError(const char* text, size_t length) = 0;
  virtual int ReadKey() = 0;
  virtual bool ReadLine(char* buffer, size_t size) = 0;

  // --- commands ---
  virtual int RunCommand(const char* commandLine, CommandSearch search) = 0;
};

// Sets up the process-wide host state from the program's arguments and the
// environment (TAVIX_DRIVES, the real current directory).  commandNameGiven:
// argv[0] is a Tavix command name to be searched as typed (the loader), never
// replaced by the running file's path.  A standard stream that is not open
// becomes /dev/null.  Call once, first thing in main.
void HostInit(int argc, char** argv, bool commandNameGiven = false);

// Replaces the current host; returns the previous one.  nullptr restores the
// real host.
Host* SetHost(Host* host);
Host& CurrentHost();
// The real host, which SetHost(nullptr) restores.
Host& RealHost();

// --- The operations (contracts) ---

// The first word of the command line in Tavix form (slashes become
// backslashes, an absolute host path becomes a drive path).  When argv[0] has
// no directory part the running file's real path is given instead.  Fails
// (kHostFilenameTooLong) for a name of more than 255 characters and
// (kHostPathNotFound) when the file lies outside every mapped drive.
inline uint32_t HostGetCommandName(char* buffer, size_t size) {
  return CurrentHost().GetCommandName(buffer, size);
}
// Looks for name in the current directory (when currentFirst) and then in each
// entry of dirList (host form, ':'-separated, as PATH); the first regular file
// found is returned as a full Tavix path.  Entries outside every drive are
// passed over.  kHostFileNotFound when nothing is found.
inline uint32_t HostSearchPath(const char* name, const char* dirList, bool currentFirst,
                               char* buffer, size_t size) {
  return CurrentHost().SearchPath(name, dirList, currentFirst, buffer, size);
}
// The current drive, 1 = A.  Fails (kHostPathNotFound) when the real current
// directory lies outside every mapped drive.
inline uint32_t HostQueryCurrentDisk(uint32_t* drive) {
  return CurrentHost().QueryCurrentDisk(drive);
}
// The current directory of drive (0 = the current drive): no drive, no
// leading backslash, empty at the root.  kHostBufferOverflow when it does not
// fit; kHostInvalidDrive for an unmapped drive.
inline uint32_t HostQueryCurrentDir(uint32_t drive, char* buffer, size_t size) {
  return CurrentHost().QueryCurrentDir(drive, buffer, size);
}
// Makes drive (1 = A) current and changes the real current directory to that
// drive's own current directory.  kHostInvalidDrive for an unmapped drive.
inline uint32_t HostSetDefaultDisk(uint32_t drive) { return CurrentHost().SetDefaultDisk(drive); }
// Sets the current directory of the drive the path names (the current drive
// when it names none); when that is the current drive the real current
// directory follows.  kHostPathNotFound when the path is not a directory.
inline uint32_t HostSetCurrentDir(const char* path) { return CurrentHost().SetCurrentDir(path); }
// The boot drive from TAVIX_BOOTDRIVE (a letter), default C; 1 = A.
inline uint32_t HostQueryBootDrive(uint32_t* drive) { return CurrentHost().QueryBootDrive(drive); }

// Opens a file; every handle is close-on-exec and denies write to others:
// kOpenExisting with kReadOnly is the probe and the archive open,
// kCreateOrReplace with kReadWrite creates or truncates, kCreateNew with
// kReadWrite only creates (never through a link).  A read-only file
// refuses kReadWrite and truncation with kHostAccessDenied, even for root.  A
// file held open by another handle in a conflicting way gives
// kHostSharingViolation.  A directory gives kHostAccessDenied.
inline uint32_t HostOpen(const char* path, HostOpenAction action, HostAccess access,
                         HostHandle* handle) {
  return CurrentHost().Open(path, action, access, handle);
}
// Reads up to count bytes; loops over partial transfers and EINTR, so *done
// below count means end of file (kHostOk) or a real failure (its code).
inline uint32_t HostRead(HostHandle handle, void* buffer, uint32_t count, uint32_t* done) {
  return CurrentHost().Read(handle, buffer, count, done);
}
// Writes count bytes; *done is what was stored.  A lack of space (ENOSPC,
// EDQUOT, EFBIG) gives kHostDiskFull with *done below count.
inline uint32_t HostWrite(HostHandle handle, const void* buffer, uint32_t count, uint32_t* done) {
  return CurrentHost().Write(handle, buffer, count, done);
}
// 64-bit distances; *position (may be null) receives the new position.
inline uint32_t HostSeek(HostHandle handle, int64_t distance, HostSeekFrom from,
                         uint64_t* position) {
  return CurrentHost().Seek(handle, distance, from, position);
}
inline uint32_t HostClose(HostHandle handle) { return CurrentHost().Close(handle); }
// Stamps in packed local time (seconds halved, years clamped to 1980-2107),
// sizes clamped to 32 bits, attributes from user.DOSATTRIB (read-only also
// from the write bits, directory from the file type).
inline uint32_t HostQueryFileInfo(HostHandle handle, HostFileInfo* info) {
  return CurrentHost().QueryFileInfo(handle, info);
}
// Sets the stamps and the attributes.  A zero date and time pair leaves that
// stamp unchanged, and so does a pair that names no real moment (month 13,
// 30 February, hour 24); the attributes are set all the same.  Read-only
// clears the write bits.
inline uint32_t HostSetFileInfo(HostHandle handle, const HostFileInfo& info) {
  return CurrentHost().SetFileInfo(handle, info);
}
// Begins a file that will take path's place only when committed: decides
// whether path may be created or replaced with the codes HostOpen
// kCreateOrReplace would give (read-only 5, sharing 32, no directory 3, ...),
// then opens a new temporary file in the same directory, read and write.
// Until it is committed or discarded, the abnormal-termination path removes it
// (HostRemoveStagedFiles).
inline uint32_t HostCreateStaged(const char* path, HostHandle* handle) {
  return CurrentHost().CreateStaged(path, handle);
}
// Begins a copy of data kept elsewhere (an archive member) that is to take
// path's place: as HostCreateStaged, with the same codes, and ended the same
// way (HostCommitStaged, HostDiscardStaged).  Where path names no file the
// copy is made under its own name, since it replaces nothing: its commit does
// not force it to disk (a crash may lose it, never another file), and a
// discard or an abnormal end removes it.  A copy that replaces a file is
// staged beside it and made durable before it takes the old file's place.
inline uint32_t HostCreateCopy(const char* path, HostHandle* handle) {
  return CurrentHost().CreateCopy(path, handle);
}
// Makes the staged file durable (a copy that replaces nothing excepted, see
// HostCreateCopy) and renames it over path (an existing file's on-disk
// name, mode and, as root, owner are kept), then closes the handle.  The
// directory entry is forced to disk when the process ends (HostExit); a crash
// before that may show the old file again, complete.
// On failure the staged file is removed and the old file is untouched.
inline uint32_t HostCommitStaged(HostHandle handle) { return CurrentHost().CommitStaged(handle); }
// As HostCommitStaged, except that a copy (HostCreateCopy) that replaces a
// file takes its place later, in a round with up to 127 others: their data
// are forced to disk with one sync of the file system, and only then is each
// renamed over its old file.  Forcing each file on its own costs a journal
// commit per file.  Whether the old file may be replaced is decided now, with
// the codes HostCommitStaged gives; a failure of the later part (the sync,
// or the old file turned read-only or into a directory meanwhile) removes the
// staged file, leaves the old one as it was and is told to report.  The
// round completes when it is full, at HostCompleteCommits, before a command
// runs (HostRunCommand), when any operation names one of the replaced paths,
// and at HostExit.  An abnormal end before that removes the staged files and
// so leaves every old file of the round in place.
inline uint32_t HostCommitStagedLater(HostHandle handle, HostLateCommitReport report) {
  return CurrentHost().CommitStagedLater(handle, report);
}
// Completes the round of later commits now; kHostOk, or the code of its
// first failure (each failure told to its report first).
uint32_t HostCompleteCommits();
// Closes the handle and removes the staged file; path is untouched.
inline void HostDiscardStaged(HostHandle handle) { CurrentHost().DiscardStaged(handle); }

// kHostOk when path names a regular file with neither hidden nor system bit;
// kHostNoMoreFiles otherwise (also a directory and a drive root).
inline uint32_t HostFindFirstPlainFile(const char* path) {
  return CurrentHost().FindFirstPlainFile(path);
}
inline uint32_t HostCreateDir(const char* path) { return CurrentHost().CreateDir(path); }
// Deletes a file; kHostAccessDenied for a read-only file, even for root.
inline uint32_t HostDelete(const char* path) { return CurrentHost().Delete(path); }
// File status by path; kHostFileNotFound / kHostPathNotFound when missing.
inline uint32_t HostQueryPathStatus(const char* path, HostPathStatus* status) {
  return CurrentHost().QueryPathStatus(path, status);
}
// statvfs of the drive's root (1 = A): bytes per sector 512, sectors per unit
// = fragment size / 512, units clamped to 32 bits.  kHostInvalidDrive when
// unmapped.
inline uint32_t HostQueryFreeSpace(uint32_t drive, HostFreeSpace* space) {
  return CurrentHost().QueryFreeSpace(drive, space);
}
// Makes a new empty file with mkstemp in TMP, TEMP or /tmp (the first that
// lies inside a mapped drive) and returns its Tavix path.
inline uint32_t HostMakeTempFile(char* buffer, size_t size) {
  return CurrentHost().MakeTempFile(buffer, size);
}
// Appends count bytes to the file at path with a single write(2), creating
// the file (mode 0666 less umask) when it is missing, then forces the file to
// disk, and its directory too when the file is new.  The file is opened
// O_APPEND|O_CREAT|O_NOFOLLOW, so records of concurrent appenders never mix.
// kHostAccessDenied for a symbolic link at path (nothing is written through
// it), for anything but a regular file and for a read-only file, even for
// root.  A write that stores less than count is taken back (the file is cut
// to its length before it) and fails with kHostDiskFull or the write's code;
// a failed sync gives its code, the bytes written staying in the file.
inline uint32_t HostAppendDurable(const char* path, const void* buffer, uint32_t count) {
  return CurrentHost().AppendDurable(path, buffer, count);
}

// Console output: standard output, unbuffered, one write per call.  Bytes
// 0x80-0xFF are code page 437; on a UTF-8 terminal they are shown as Unicode.
void HostPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Standard error, one write per call.
void HostPrintError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One key: on a terminal without echo (raw mode, restored afterwards);
// otherwise one byte of standard input.  kHostEndOfInput at end of input.
inline int HostReadKey() { return CurrentHost().ReadKey(); }
// One line of standard input without its line end (a carriage return before
// the line feed is dropped; the rest of an over-long line is discarded).
// false at end of input when nothing was read.
inline bool HostReadLine(char* buffer, size_t size) { return CurrentHost().ReadLine(buffer, size); }

// Runs a command line through the project's own command interpreter (no
// shell) and waits for it.  Returns the program's exit status, or -1 when it
// could not be found or started.  search: where a program named without a
// path is looked for.
inline int HostRunCommand(const char* commandLine,
                          CommandSearch search = CommandSearch::kCurrentThenPath) {
  return CurrentHost().RunCommand(commandLine, search);
}

// Lists a directory through the current host (Host::ListDirectory).
inline uint32_t HostListDirectory(const std::string& hostDirectory,
                                  std::vector<HostDirectoryEntry>* entries) {
  return CurrentHost().ListDirectory(hostDirectory, entries);
}

// Reads an environment variable; nullptr when unset.
const char* HostGetEnv(const char* name);

// A handle whose writes are accepted and dropped (the null device), for
// decoding that must write nothing; closed with HostClose.
uint32_t HostOpenDiscard(HostHandle* handle);

// For messages: "The current directory DIR lies outside every drive of
// TAVIX_DRIVES (MAP)" when the real current directory lies outside every
// mapped drive, else the empty string.
std::string HostOutsideDrivesMessage();

// Uninitialised memory for size bytes (at least one), to be given back with
// std::free; nullptr when there is none.  A large block lies on huge pages
// where the system has them: one page fault per 2 MiB instead of per 4 KiB.
void* HostAllocateLarge(size_t size);

// Starts writing to disk what has been written through handle, without
// waiting for it, so that forcing the file to disk later (a commit) has less
// left to wait for.  Only advice: nothing happens where the system cannot,
// and a failure of that writing is reported by the forcing, as before.
void HostStartWriteback(HostHandle handle);

// Ends the process with code (the shell sees its low 8 bits).  The round of
// later commits is completed, then a staged file not yet committed is
// removed, so a run that ends in the middle of a member leaves no trace of
// it, and the directories of committed files are forced to disk.
[[noreturn]] void HostExit(int32_t code);
// Called first by HostExit with its code (nullptr: none), so that a run can
// note how it ended; never from a signal's clean-up.
void HostSetExitHook(void (*hook)(int32_t code));

// --- Files a fix-pack run makes for itself ---

// A new directory, mode 0700, made with mkdtemp in TMP, TEMP or /tmp (the
// first that lies inside a mapped drive); its Tavix path in buffer.
// kHostPathNotFound when none of them does.
uint32_t HostMakeTempDir(char* buffer, size_t size);
// A new empty file in directory whose name begins with a dot and ends with
// suffix, made with mkstemps and given the mode a new file of that name gets
// (a file that replaces it keeps that mode); its Tavix path in buffer.
uint32_t HostMakeUniqueFile(const char* directory, const char* suffix, char* buffer, size_t size);
// Renames from to to unless to exists (kHostFileExists then); never replaces.
uint32_t HostRenameNoReplace(const char* from, const char* to);
// Takes the lock file path (created new, owner only, or an existing regular
// file opened without following a link) with flock, held until the process
// ends, when the file is removed.  kHostSharingViolation when another process
// holds it.
uint32_t HostTakeLock(const char* path);
// Removes path when the process ends (HostExit, or a signal's clean-up):
// files are unlinked unless read-only, directories removed when empty, in
// the reverse order of these calls.  At most 16 paths; false when full.
bool HostRemoveAtEnd(const char* tavixPath);
// As HostRemoveAtEnd, but the path stays once the stage set's commit record
// is durable (HostCommitStageSet), whatever ends the process after that.
bool HostRemoveAtEndUnlessCommitted(const char* tavixPath);
// Forgets path given to HostRemoveAtEnd (it took another name, or is kept).
void HostKeepAtEnd(const char* tavixPath);
// While set, new files are made readable and writable by their owner only
// (umask 077), also by the commands run meanwhile.
void HostRestrictNewFiles(bool restrict);
// Free space and identity of the file system that holds path's directory.
uint32_t HostQueryPathFreeSpace(const char* path, uint64_t* freeBytes, uint64_t* fileSystem);

// --- The stage set: every file of a fix-pack run put in place together ---
//
// The journal, beside the product, records each staged file's name (and each
// directory made for the set) before it is created, so that a run that dies
// leaves nothing the next run cannot find.  The commit forces every file
// system of the stage to disk once (syncfs), appends the commit record and
// forces the journal, renames every staged file over its destination in the
// order staged, forces the file systems again and removes the journal.  A
// journal found at the start of a run (HostRecoverStageSet) is completed
// when it holds the commit record, and otherwise undone.

// Begins the set with its journal at journalPath (created new, owner only).
// notice is printed when the process ends (HostExit) with the set neither
// committed nor discarded, after the staged files are removed.
uint32_t HostBeginStageSet(const char* journalPath, const char* notice);
// Whether a set has begun and is neither committed nor discarded.
bool HostStageSetOpen();
// Whether this process has made a set's commit record durable (signal
// context too).
bool HostStageSetCommitted();
// Begins a staged file for path in the set: decides whether path may be
// created or replaced as HostCreateStaged does, records the staged name, then
// creates it new beside path.  End it with HostKeepStaged or
// HostDiscardStaged.
uint32_t HostStageFile(const char* path, HostHandle* handle);
// Closes a staged handle; the file stays in the set, with the owner and mode
// of the file it will replace.
uint32_t HostKeepStaged(HostHandle handle);
// Calls visit with the Tavix path of each destination in the set, in the
// order staged (read from the journal, not kept in memory).
void HostForEachStaged(void (*visit)(const char* tavixPath, void* context), void* context);
// The commit, with the four signals held until it is over.  kHostOk, or the
// code of the first failure: before the commit record is on disk the set is
// discarded (the product as before); after it, the journal stays for
// HostRecoverStageSet to complete.
uint32_t HostCommitStageSet();
// Removes every staged file, every directory made for the set that is empty,
// and the journal.
void HostDiscardStageSet();
// HostExit's part: discards an open set and prints its notice.
void HostAbandonStageSet();

enum class HostRecovery { kNone, kCompleted, kUndone };
// Completes or undoes the set whose journal lies at journalPath, and removes
// the journal.  kHostAccessDenied, changing nothing, for a journal that is
// not a regular file of this user (or root) closed to others' writes.
uint32_t HostRecoverStageSet(const char* journalPath, HostRecovery* outcome);

// --- Path translation (used by the operations; exposed for tests and for
// preparing paths the abnormal-termination handler deletes) ---

// Translates a Tavix path to a host path: drive-relative, root-relative and
// relative forms, ".." never above a drive root, existing components matched
// exactly first and then without regard to case.  kHostInvalidDrive for an
// unmapped drive letter.
uint32_t HostTranslatePath(const char* tavixPath, std::string* hostPath);
// The Tavix form of an absolute host path; false when it lies outside every
// mapped drive.
bool HostPathToTavix(const std::string& hostPath, std::string* tavixPath);
// Whether writing at a Tavix path stays inside the mapped drives: every
// symbolic link that already stands on the path (the last component
// included, a link to nothing too) is followed as creating a file there would
// follow it, and the place reached must lie inside a mapped drive.  true for a
// path that cannot be translated (writing there fails on its own) and for
// one whose place cannot be looked at, unless its real path is too long to
// have (links still lead there).
bool HostPathStaysOnDrives(const char* tavixPath);

// --- Signals ---

// Installs handler for one of the four host signals; *previous receives the
// handler installed before it (nullptr for default handling).  A signal that
// was ignored when the program started stays ignored.  While a handler runs
// the four signals are blocked.
uint32_t HostSetSignalHandler(int hostSignal, HostSignalHandler handler,
                              HostSignalHandler* previous);
// Default handling, which HostInit sets up for the four signals: the signal
// ends the process as its default action does, after the platform layer has
// ended a running command, removed the staged files and restored the
// terminal.
void HostSetSignalDefault(int hostSignal);
// The Linux number of a host signal (SIGTERM for 4, ...).
int HostLinuxSignal(int hostSignal);

// Async-signal-safe pieces for the abnormal-termination handler.
void HostWriteConsoleRaw(const char* text, size_t length);  // one write(2)
void HostRestoreConsole();                                  // leaves raw mode
void HostRemoveStagedFiles();  // unlinks staged files, an open set's and HostRemoveAtEnd's paths
int HostUnlinkPrepared(const char* hostPath);  // unlink unless read-only
[[noreturn]] void HostExitNow(int32_t code);   // _exit
// Ends the command HostRunCommand is running, with everything it started (its
// process group gets SIGTERM), and takes the terminal back from it.
void HostEndRunningCommand();
