// The real host: the operations of host/host.h carried out on Linux.  One
// object holds the layer's state (the drive map, the open-file table, the
// replacements waiting for their round, the stage set's own records); its
// operations are defined in the files of host/, one concern each.  What a
// signal handler must reach stays process-wide in those files instead.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/drive_map.h"
#include "host/host.h"

class PosixHost : public Host {
 public:
  PosixHost();

  // --- process, drives, directories (host/paths.cc) ---
  uint32_t GetCommandName(char* buffer, size_t size) override;
  uint32_t SearchPath(const char* name, const char* dirList, bool currentFirst, char* buffer,
                      size_t size) override;
  uint32_t QueryCurrentDisk(uint32_t* drive) override;
  uint32_t QueryCurrentDir(uint32_t drive, char* buffer, size_t size) override;
  uint32_t SetDefaultDisk(uint32_t drive) override;
  uint32_t SetCurrentDir(const char* path) override;
  uint32_t QueryBootDrive(uint32_t* drive) override;
  // --- files by handle (host/file_handles.cc) ---
  uint32_t Open(const char* path, HostOpenAction action, HostAccess access,
                HostHandle* handle) override;
  uint32_t Read(HostHandle handle, void* buffer, uint32_t count, uint32_t* done) override;
  uint32_t Write(HostHandle handle, const void* buffer, uint32_t count, uint32_t* done) override;
  uint32_t Seek(HostHandle handle, int64_t distance, HostSeekFrom from,
                uint64_t* position) override;
  uint32_t Close(HostHandle handle) override;
  uint32_t QueryFileInfo(HostHandle handle, HostFileInfo* info) override;
  uint32_t SetFileInfo(HostHandle handle, const HostFileInfo& info) override;
  uint32_t AppendDurable(const char* path, const void* buffer, uint32_t count) override;
  // --- staged files and commits (host/staged_files.cc) ---
  uint32_t CreateStaged(const char* path, HostHandle* handle) override;
  uint32_t CreateCopy(const char* path, HostHandle* handle) override;
  uint32_t CommitStaged(HostHandle handle) override;
  uint32_t CommitStagedLater(HostHandle handle, HostLateCommitReport report) override;
  void DiscardStaged(HostHandle handle) override;
  // --- files and directories by path (host/directories.cc) ---
  uint32_t FindFirstPlainFile(const char* path) override;
  uint32_t CreateDir(const char* path) override;
  uint32_t Delete(const char* path) override;
  uint32_t QueryPathStatus(const char* path, HostPathStatus* status) override;
  uint32_t QueryFreeSpace(uint32_t drive, HostFreeSpace* space) override;
  uint32_t ListDirectory(const std::string& hostDirectory,
                         std::vector<HostDirectoryEntry>* entries) override;
  // --- the run's own files (host/run_files.cc) ---
  uint32_t MakeTempFile(char* buffer, size_t size) override;
  // --- console (host/console.cc) ---
  void WriteConsole(const char* text, size_t length) override;
  void WriteError(const char* text, size_t length) override;
  int ReadKey() override;
  bool ReadLine(char* buffer, size_t size) override;
  // --- processes (host/processes.cc) ---
  int RunCommand(const char* commandLine, CommandSearch search) override;

  // The parts of HostInit that concern this object (host/paths.cc).
  void InitDrives(const char* commandName, bool commandNameIsTavix);

  // Path translation (host/paths.cc): the drive a Tavix path names, its
  // relative part as named on disk and its host path; *absent (may be null)
  // tells when a kept listing showed that the last component does not
  // exist.  A round of later commits that replaces the path completes first.
  uint32_t Locate(const char* tavixPath, uint32_t* drive, std::string* relative,
                  std::string* hostPath, bool* absent = nullptr);
  uint32_t TranslatePath(const char* tavixPath, std::string* hostPath, bool* absent = nullptr);
  bool PathToTavix(const std::string& hostPath, std::string* tavixPath) const;
  const DriveMap& drives() const { return drives_; }

  // --- the open-file table (host/file_handles.cc) ---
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
  OpenFile* FileOf(HostHandle handle);
  OpenFile* RegisterFile(int fd, bool readOnly);
  void ForgetFile(HostHandle handle);

  // --- staged files (host/staged_files.cc) ---
  // A hidden name beside the destination: ".name.XXXXXX".
  std::string StagedNameFor(const std::string& hostPath);
  // Decides, as a create-or-replace open would, whether the file a Tavix
  // path names may be created or replaced; its host path, and whether it
  // exists.
  uint32_t LocateReplaceable(const char* path, std::string* hostPath, bool* exists);
  // A new staged file's handle: locked against other writers, made here, and
  // bound to the destination it will replace.
  OpenFile* RegisterStaged(int fd, int slot, const std::string& hostPath, const char* tavixPath);
  // Closes a staged handle and removes its file.
  void DropStaged(HostHandle handle);
  // A replacement waiting for its round's sync.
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
  // Completes the round of later commits: kHostOk or its first failure.
  uint32_t CompleteLateCommits();

  // --- the stage set (host/stage_set.cc) ---
  uint32_t BeginStageSet(const char* journalPath, const char* notice);
  uint32_t StageFile(const char* path, HostHandle* handle);
  uint32_t KeepStaged(HostHandle handle);
  uint32_t CommitStageSet();
  void DiscardStageSet();
  void AbandonStageSet();
  // The open set's record of a directory about to be made; false when no
  // set is open.
  bool RecordDirectoryForStageSet(const std::string& hostPath);

  // --- the run's own files (host/run_files.cc) ---
  void RestrictNewFiles(bool restrict);

  // HostSetExitHook's function, which HostExit calls first.
  void (*exitHook)(int32_t code) = nullptr;

 private:
  // Gives each existing component of relative its name on disk (paths.cc).
  void MatchCaseOnDisk(const std::string& root, std::string* relative, bool* absent);
  // A path about to be used names a file a late commit will replace: the
  // round completes first, so nothing sees the old file once it is replaced.
  void CompleteCommitsBefore(const std::string& hostPath);
  uint32_t BeginStaged(const char* path, bool copy, HostHandle* handle);
  uint32_t FinishStaged(HostHandle handle, HostLateCommitReport report);
  uint32_t QueueLateCommit(HostHandle handle, OpenFile* file, HostLateCommitReport report);
  void NoteStageFileSystem(int fd, const std::string& directory);
  uint32_t SyncStage();
  void CloseStageSet();

  DriveMap drives_;
  std::string commandName_;
  bool commandNameIsTavix_ = false;

  std::vector<OpenFile> openFiles_;

  // Replacements waiting for their round's sync.
  std::vector<LateCommit> lateCommits_;

  // The open stage set's notice and one open directory per file system it
  // staged on, for its sync.
  std::string stageSetNotice_;
  std::vector<std::pair<dev_t, int>> stageFileSystems_;

  // Tells staged names apart where the system gives no random bytes.
  unsigned stagedNameCounter_ = 0;

  // HostRestrictNewFiles: the umask it replaced, while set.
  bool newFilesRestricted_ = false;
  mode_t savedUmask_ = 0;
};

// The one real host.
PosixHost& ThePosixHost();
