// The installer's working record and its abnormal-termination path.
#pragma once

#include <cstdint>
#include <string>

#include "installer/run_record.h"

struct InstallState {
  char serviceName[572];
  char installPath[261];
  char backupPath[261];
  char startDirectory[261];
  char listFilePath[261];
  // The run's private work directory: the service list and the tools.
  char workDirectory[261];
  char productName[256];
  char productVersion[20];
  char minimumVersion[20];
  char productLevel[20];
  int32_t entryCount;
  uint32_t entryCapacity;
  uint8_t flags;  // kCompressedFlag, kTraceEnabled
};

// Beside the product: one fix-pack run at a time holds the lock; the journal
// records a run's staged files and its commit.
constexpr char kLockName[] = ".svcinst.lck";
constexpr char kJournalName[] = ".svcinst.jnl";
// The last line of every run that ends before its commit.
constexpr char kNotAppliedMessage[] = "The fix pack was not applied: nothing was changed.\n";

constexpr uint8_t kCompressedFlag = 0x01;
constexpr uint8_t kTraceEnabled = 0x02;

struct ServiceFileEntry;

extern InstallState installState;
// Drive part of installPath, letter upper case ("C:").
extern char installDrive[3];
// The program name in the installer's messages (its argument zero); the
// installer flow sets it.
extern const char* installerProgramName;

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
extern RunRecordState runRecordState;

// Notes the pack's name and the run's start.
void StartRunRecord(const char* packName);
// From here on an end writes the record (HostExit's hook, InstallerErrorExit):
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
// remembering the handlers installed before it.
void RegisterAbortHandler(void (*handler)(int));
// Translates the paths the handler deletes (the service list once composed,
// the temporary file) into host form ahead of time, so the handler itself
// only unlinks; the work directory and what the run made in it go through
// HostRemoveAtEnd.  Call after every change of listFilePath or the current
// directory; RegisterAbortHandler calls it too.
void PrepareAbortCleanup();
// The run's temporary file while it exists (the backup list, the level
// listing), so that the handler removes it too; nullptr once it is gone.
void NoteTemporaryFile(const char* tavixPath);
// Ends a running command, removes the service list, the temporary file, the
// stage set and every path given to HostRemoveAtEnd, prints "Abnormal
// termination." (and, before the commit, that the fix pack was not applied)
// and ends the process with status 128 plus the signal's Linux number (the
// status of the first entry when entered again).  Never returns.
[[noreturn]] void AbnormalTermination(int hostSignal);
// Prints the resubmit line, releases the file list when given and ends
// through the abnormal-termination path with exit code 3.
[[noreturn]] void InstallerErrorExit(ServiceFileEntry* fileList);
