// The installer's state, its run record and its abnormal-termination path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/exit_status.h"
#include "installer/level_listing.h"
#include "installer/run_record.h"

struct ServiceFileEntry;

// Room of an installer path, with its terminator.
constexpr size_t kStatePathSize = 261;

// The directories the level-file search offers; the list grows past its
// first ten so that every directory of one version can be offered.
struct LevelCandidates {
  char (*paths)[kStatePathSize] = nullptr;  // kept across runs, grown by realloc
  int count = 0;
  int capacity = 0;
  char version[kVersionRoom + 1] = {};  // of the candidates offered
};

// This run's record in the install directory's log.  Begun once the
// directory is locked (with -n: checked), so that a run refused by another
// run's lock, or ended before its directory is known, writes none; written
// by the run's one end (EndRunRecord), never from a signal's clean-up.
struct RunRecordState {
  RunRecord record;
  bool begun = false;    // an end writes the record
  bool preview = false;  // -n: the record is only shown
  bool decided = false;  // NoteRunOutcome named the end to come
  RunOutcome outcome = RunOutcome::kNotApplied;
  std::string reason;
};

// What the service list and the install methods fill in; cleared as the
// installer starts.
struct InstallRecord {
  char serviceName[572];
  char installPath[kStatePathSize];
  char backupPath[kStatePathSize];
  // The run's private work directory: the service list and the tools.
  char workDirectory[kStatePathSize];
  char productName[256];
  char productVersion[20];
  char minimumVersion[20];
  char productLevel[20];
  int32_t entryCount;
  uint32_t entryCapacity;
  uint8_t flags;  // kCompressedFlag, kTraceEnabled
  // Drive part of installPath, letter upper case ("C:").
  char installDrive[3];
};

// The installer's whole state.  The paths the abnormal-termination handler
// deletes (the service list, the temporary file) are translated into host
// form ahead of time, and again by every setter below that changes them or
// the current directory, so the handler itself only unlinks; the work
// directory and what the run made in it go through HostRemoveAtEnd.
class InstallState : public InstallRecord {
 public:
  // Clears the record, the list path and the start directory, as the
  // installer starts; the run record, begun before, the temporary file and
  // the level candidates' room stay.
  void Clear();

  const char* listFilePath() const { return listFilePath_; }
  const char* startDirectory() const { return startDirectory_; }
  // Each cuts its path to the room of a path.
  void SetListFilePath(const char* path);
  void SetStartDirectory(const char* path);
  // The run's temporary file while it exists (the backup list, the level
  // listing), so that the handler removes it too; nullptr once it is gone.
  void SetTemporaryFile(const char* tavixPath);
  // The host's HostSetCurrentDir and HostSetDefaultDisk; the host code.
  uint32_t ChangeCurrentDirectory(const char* path);
  uint32_t ChangeCurrentDisk(uint32_t drive);

  // The program name in the installer's messages (its argument zero).
  const char* programName = "";
  // The run's file list (the service list's entries); released only by
  // InstallerGiveUp.
  ServiceFileEntry* fileList = nullptr;
  // Set by every successful install method; never cleared during the run.
  bool installPathFound = false;
  // Set when the level-file search finds a second directory of one version.
  bool multipleMatches = false;
  // The backup policy: asked about, and wanted (by default or as answered).
  bool backupQuery = false;
  bool backupWanted = true;
  // -n: the run only tells what it would do.
  bool preview = false;
  LevelCandidates levelCandidates;
  RunRecordState runRecord;

 private:
  friend void RegisterAbortHandler(void (*handler)(int));
  // Translates the handler's paths again; only those of installState are
  // the handler's.
  void PrepareAbortCleanup() const;

  char listFilePath_[kStatePathSize] = {};
  char startDirectory_[kStatePathSize] = {};
  // A backup path with an extension.
  char temporaryFile_[kStatePathSize + 16] = {};
};

// Beside the product: one fix-pack run at a time holds the lock; the journal
// records a run's staged files and its commit.
constexpr char kLockName[] = ".svcinst.lck";
constexpr char kJournalName[] = ".svcinst.jnl";
// The last line of every run that ends before its commit.
constexpr char kNotAppliedMessage[] = "The fix pack was not applied: nothing was changed.\n";

constexpr uint8_t kCompressedFlag = 0x01;
constexpr uint8_t kTraceEnabled = 0x02;

// The one installer state of the process.
extern InstallState installState;

// Notes the pack's name and the run's start.
void StartRunRecord(const char* packName);
// From here on an end writes the record (HostExit's hook, InstallerGiveUp):
// copies the service and product from installState.
void BeginRunRecord(bool preview);
// The outcome and reason (nullptr: none) of the end that follows.
void NoteRunOutcome(RunOutcome outcome, const char* reason);
// Writes the begun record once, with the noted outcome (not applied, with a
// reason naming the status, when none was noted) and status; nothing before
// BeginRunRecord, after the first end, or after ForgoRunRecord.
void EndRunRecord(int32_t status);
// A commit cut short writes no record of its own: the run that completes its
// journal writes it (interrupted-completed-later).
void ForgoRunRecord();

// Installs handler for the abort, break, interrupt and termination signals,
// remembering the handlers installed before it; prepares the handler's paths.
void RegisterAbortHandler(void (*handler)(int));
// Ends a running command, removes the service list, the temporary file, the
// stage set and every path given to HostRemoveAtEnd, prints "Abnormal
// termination." (and, before the commit, that the fix pack was not applied)
// and ends the process with status 128 plus the signal's Linux number (the
// status of the first entry when entered again).  Never returns.
[[noreturn]] void AbnormalTermination(int hostSignal);
// The end of a run the installer gives up on, prepared where it gives up:
// prints the resubmit line, releases fileList when given (the caller uses it
// no more), writes the run record with kInstallerGaveUp and, as a signal
// would, removes what the run made and prints "Abnormal termination." (and,
// before the commit, that the fix pack was not applied).  A signal from here
// on ends the process at once with that status.  Returns kInstallerGaveUp,
// for the run's top level to end with.
ExitStatus InstallerGiveUp(ServiceFileEntry* fileList);
