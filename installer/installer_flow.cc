/*
 * Takes a fix pack run from its settings to a locked, current install directory, and later
 * confirms and commits the staged files. Steps report through RunEnd: std::nullopt lets the caller
 * go on, while a status ends the run and is passed straight up. They share the global
 * installState, so order matters: the install path gets its drive letter before the drive is
 * entered, and outside a preview the lock is held before an interrupted run's journal is acted on.
 * ApplyStagedFixPack is the second half and uses that same journal to tell how a failed commit
 * ended.
 */
#include "installer/installer_flow.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/exit_status.h"
#include "host/host.h"
#include "installer/backup.h"
#include "installer/install_state.h"
#include "installer/path_utils.h"
#include "installer/service_list.h"

namespace {

// The local path buffers share the size of installPath, which lets QualifyInstallPath copy a whole
// buffer back into it.
constexpr size_t kPathSize = sizeof installState.installPath;

// Clearing bit 0x20 folds lower case onto upper case, so 'c' (0x63) tests as 'C' (0x43). An empty
// path fails on its first character, and path[1] is then not read.
bool HasDriveLetter(const char* path) {
  const char letter = static_cast<char>(path[0] & ~0x20);
  return letter >= 'A' && letter <= 'Z' && path[1] == ':';
}

// The current directory in full form; the installer gives up when it cannot
// be read.
RunEnd QueryCurrentDirectory(char* path) {
  if (ReadCurrentDirectory(path, kPathSize)) return std::nullopt;
  HostPrint("ERROR - HostQueryCurrentDir\n");
  return InstallerGiveUp(installState.fileList);
}

// Forms "<directory>\<name>" into path and normalises it.
void FormPath(char* path, const char* directory, const char* name) {
  // The separator is added even when directory already ends in one: "C:\" and "svcbak" give
  // "C:\\svcbak", which the next step collapses to "C:\svcbak".
  FormatText(path, kPathSize, "%s%s%s", directory, "\\", name);
  NormalizeSeparators(path);
  NormalizePath(path, kPathSize);
}

RunEnd AllocateFileList() {
  // The entries start zeroed. The count must agree with entryCapacity, which RunServiceInstaller
  // sets from the same constant just before.
  installState.fileList =
      static_cast<ServiceFileEntry*>(std::calloc(kInitialEntryCapacity, sizeof(ServiceFileEntry)));
  if (installState.fileList != nullptr) return std::nullopt;
  HostPrint(
      "Out of memory attempting to allocate space for service file list.\nUnable to satisfy "
      "memory request for %ld items with total size of %ld bytes.\n",
      static_cast<long>(kInitialEntryCapacity),
      static_cast<long>(kInitialEntryCapacity * sizeof(ServiceFileEntry)));
  // There is no list to hand over yet, hence nullptr where the later steps pass fileList.
  return InstallerGiveUp(nullptr);
}

// An install path without a drive letter is taken against the current drive
// and directory, so that the drive step and the backup see a full path.
RunEnd QualifyInstallPath() {
  // With "C:\A" current, "\X" becomes "C:\X" and "X" becomes "C:\A\X". A path that already has a
  // drive letter is left alone, and the current directory is not even read.
  char* installPath = installState.installPath;
  if (HasDriveLetter(installPath)) return std::nullopt;
  char current[kPathSize];
  if (RunEnd end = QueryCurrentDirectory(current)) return end;
  char path[kPathSize];
  if (installPath[0] == '\\') {
    // "%.2s" takes just the drive letter and colon from current, since installPath brings its own
    // leading backslash.
    FormatText(path, sizeof path, "%.2s%s", current, installPath);
  } else {
    FormatText(path, sizeof path, "%s\\%s", current, installPath);
  }
  // The result is built in a buffer of its own because installPath is also an input of the
  // formatting. Normalising afterwards removes the doubled backslash that appears when the current
  // directory is a root.
  std::memcpy(installPath, path, kPathSize);
  NormalizePath(installPath, kPathSize);
  return std::nullopt;
}

// Needs the drive letter that QualifyInstallPath guarantees, as it takes installPath[0] without
// checking it. installDrive is filled in even when the drive is already current, so later code can
// rely on it.
RunEnd EnterInstallDrive(const char* programName) {
  uint32_t drive = 0;
  if (HostQueryCurrentDisk(&drive) != kHostOk) {
    HostPrint("ERROR - HostQueryCurrentDisk\n");
    return InstallerGiveUp(installState.fileList);
  }
  // Drive numbers count from 1: drive 3 gives 'A' + 3 - 1, which is 'C'.
  const char current = static_cast<char>('A' + drive - 1);
  char* installDrive = installState.installDrive;
  installDrive[0] = static_cast<char>(installState.installPath[0] & ~0x20);
  installDrive[1] = ':';
  installDrive[2] = '\0';
  if (installState.flags & kTraceEnabled) {
    HostPrint("%s: current drive is %c, installed drive is %c\n", programName, current,
              installDrive[0]);
  }
  if (current == installDrive[0]) return std::nullopt;
  // The reverse of the letter computed above: 'D' - 'A' + 1 gives 4.
  const uint32_t code =
      installState.ChangeCurrentDisk(static_cast<uint32_t>(installDrive[0] - 'A' + 1));
  if (code == kHostOk) return std::nullopt;
  HostPrint("%s: Unable to change to the install drive %s ", programName, installDrive);
  HostPrintError("%s\n", HostCodeText(code));
  HostPrint("\n\n");
  // Unlike the failed query above, this ends the run with a status of its own and does not go
  // through InstallerGiveUp.
  return ExitStatus::kInstallDriveUnavailable;
}

// Before anything is made, the install path must be a directory.
RunEnd CheckInstallDirectory(ServiceFileEntry* fileList) {
  const char* installPath = installState.installPath;
  // NormalizePath strips a root's backslash, so "C:\" normally arrives here as "C:". Such a path
  // is accepted without asking the host for its status.
  const bool bareDrive = HasDriveLetter(installPath) && installPath[2] == '\0';
  HostPathStatus status;
  if (bareDrive || (HostQueryPathStatus(installPath, &status) == kHostOk && status.isDirectory)) {
    return std::nullopt;
  }
  HostPrint("The install path, %s, is not a valid directory.\n", installPath);
  return InstallerGiveUp(fileList);
}

// Gives the full path of a file directly in the install directory. Normalising also covers an
// installPath of "C:\", the form EnterInstallDirectory leaves for a root, where the added
// separator would be doubled.
void FormInstallPath(char* path, const char* name) {
  FormatText(path, kPathSize, "%s\\%s", installState.installPath, name);
  NormalizePath(path, kPathSize);
}

// One run at a time per install directory, from here to the end.
RunEnd TakeInstallLock(ServiceFileEntry* fileList) {
  char lock[kPathSize];
  FormInstallPath(lock, kLockName);
  const uint32_t code = HostTakeLock(lock);
  if (code == kHostOk) return std::nullopt;
  // A sharing violation means that another run holds the lock, so the message asks the user to
  // wait; other codes are reported with the lock's path.
  if (code == kHostSharingViolation) {
    HostPrint(
        "Another fix pack run is applying changes to %s.\nRun this one again when it has "
        "ended.\n",
        installState.installPath);
  } else {
    HostPrint("Unable to lock the install directory (%s)\n%s\n", lock, HostCodeText(code));
  }
  return InstallerGiveUp(fileList);
}

// The earlier run's record, before this run's own: its journal names only its
// files' staged names, so the record holds this run's service and product and
// the moment of the completion.
void WriteCompletedRunRecord() {
  // Works on a copy, so clearing the pack name and moving the start time leave this run's own
  // record as BeginRunRecord set it up.
  RunRecord earlier = installState.runRecord.record;
  earlier.packName.clear();
  earlier.startSeconds = RunRecordClock();
  FinishRunRecord(&earlier, installState.installPath, RunOutcome::kInterruptedCompletedLater,
                  nullptr, 0, false);
}

// Before the commit, while the destinations still show which files are new.
void NoteStagedFile(const char* tavixPath, void*) {
  HostPathStatus status;
  // A destination that can be queried already exists and will be replaced; when the query fails,
  // the file is noted as added.
  if (HostQueryPathStatus(tavixPath, &status) == kHostOk) {
    NoteReplacedFile(&installState.runRecord.record, tavixPath);
  } else {
    NoteAddedFile(&installState.runRecord.record, tavixPath);
  }
}

}  // namespace

RunEnd CompleteInterruptedRun(ServiceFileEntry* fileList) {
  char journal[kPathSize];
  FormInstallPath(journal, kJournalName);
  // A preview holds no lock and must change nothing, so it only looks for the journal and goes on
  // even when one is there.
  if (installState.preview) {
    HostPathStatus status;
    if (HostQueryPathStatus(journal, &status) == kHostOk) {
      HostPrint("An interrupted fix pack run left %s: a run completes or removes it first.\n",
                journal);
    }
    return std::nullopt;
  }
  HostRecovery outcome = HostRecovery::kNone;
  // Outside a preview the caller must hold the install lock, or this could act on the journal of a
  // run still in progress. BeginRunRecord must have run too, because WriteCompletedRunRecord
  // copies the record.
  const uint32_t code = HostRecoverStageSet(journal, &outcome);
  if (code != kHostOk) {
    HostPrint("Unable to complete the interrupted fix pack run recorded in %s\n%s\n", journal,
              HostCodeText(code));
    NoteRunOutcome(RunOutcome::kNotApplied,
                   "Unable to complete the interrupted fix pack run recorded in the journal.");
    // Going on would stage new files over an unresolved earlier run, so a failed recovery ends
    // this one.
    return InstallerGiveUp(fileList);
  }
  // The two outcomes differ for the product: a completed commit changed its files and gets a
  // record, while an undone run only loses its staged files and gets a message. With kNone nothing
  // is said.
  if (outcome == HostRecovery::kCompleted) {
    WriteCompletedRunRecord();
    HostPrint("\nThe interrupted commit of an earlier fix pack run in %s was completed.\n",
              installState.installPath);
  } else if (outcome == HostRecovery::kUndone) {
    HostPrint("\nThe files staged by an unfinished fix pack run in %s were removed.\n",
              installState.installPath);
  }
  return std::nullopt;
}

RunEnd EnterInstallDirectory(InstallState* state, ServiceFileEntry* fileList) {
  char* installPath = state->installPath;
  // Puts back the backslash that normalising took from a root, so that "C:" becomes "C:\". The
  // change is made in state->installPath itself and stays for later steps.
  if (HasDriveLetter(installPath) && installPath[2] == '\0') std::strcat(installPath, "\\");
  const uint32_t code = state->ChangeCurrentDirectory(installPath);
  if (code == kHostOk) return std::nullopt;
  HostPrint("Unable to change to the directory %s.\n%s\n", installPath, HostCodeText(code));
  NoteRunOutcome(RunOutcome::kNotApplied, "Unable to change to the install directory.");
  return InstallerGiveUp(fileList);
}

void DescribeFixPack() {
  if (installState.backupQuery || installState.backupWanted) DescribeBackup();
  // The flags are read again instead of using an else, so the line is also printed if
  // DescribeBackup leaves both of them false.
  if (!installState.backupQuery && !installState.backupWanted)
    HostPrint("No backup would be made.\n");
}

RunEnd ApplyStagedFixPack() {
  // backupWanted is tested after AskBackup returns, so the answer given there decides whether
  // MakeBackup runs. A failed backup stops the run before any file is committed.
  if (!AskBackup() || (installState.backupWanted && !MakeBackup(installState.fileList))) {
    return InstallerGiveUp(installState.fileList);
  }
  HostPrint(
      "\nPlease make sure that no executable or service associated with\nthis product is still "
      "running, otherwise some files might not be updated.\n\nPress 'Enter' to apply the fix "
      "pack\n");
  char line[1024];
  // The end of input is not taken as consent: without a line read, nothing is committed.
  if (!HostReadLine(line, sizeof line)) {
    NoteRunOutcome(RunOutcome::kNotApplied, "The input ended at the confirmation.");
    return InstallerGiveUp(installState.fileList);
  }
  // Only the first character counts. "no" and "N" stop the run, while an empty line, the plain
  // 'Enter' asked for above, applies the pack.
  if (line[0] == 'n' || line[0] == 'N') {
    NoteRunOutcome(RunOutcome::kNotApplied, "The confirmation was answered no.");
    // Refusing drops the staged files here and returns the status directly, without
    // InstallerGiveUp.
    HostDiscardStageSet();
    HostPrint("\n%s", kNotAppliedMessage);
    return ExitStatus::kInstallerGaveUp;
  }
  char journal[kPathSize];
  FormInstallPath(journal, kJournalName);
  // This must come before the commit: afterwards a new file would exist at its destination and be
  // noted as replaced.
  HostForEachStaged(NoteStagedFile, nullptr);
  const uint32_t code = HostCommitStageSet();
  if (code == kHostOk) return std::nullopt;
  HostPathStatus status;
  // The journal decides what a failed commit means. If it is gone, the product is as it was, and
  // the files noted above must be forgotten so that the record does not list them as changed.
  if (HostQueryPathStatus(journal, &status) != kHostOk) {
    HostPrint("Unable to put the fix pack in place\n%s\n\n%s", HostCodeText(code),
              kNotAppliedMessage);
    ForgetNotedFiles(&installState.runRecord.record);
    NoteRunOutcome(RunOutcome::kNotApplied, "Unable to put the fix pack in place.");
  } else {
    // With the journal still there, some files may be in place. This run writes no record, because
    // the run that completes the commit writes one in WriteCompletedRunRecord.
    ForgoRunRecord();
    HostPrint(
        "The fix pack was not put in place completely\n%s\nThe next run of a fix pack "
        "for %s completes it.\n",
        HostCodeText(code), installState.installPath);
  }
  return ExitStatus::kInstallerGaveUp;
}

RunEnd RunServiceInstaller(int argc, char** argv) { return RunServiceInstaller(argc, argv, {}); }

// Only argv[0] is used, as the name in messages; the settings come from options. The abort handler
// is registered first, so it covers the steps that follow.
RunEnd RunServiceInstaller(int, char** argv, const InstallerOptions& options) {
  RegisterAbortHandler(AbnormalTermination);
  const char* programName = argv[0];
  installState.programName = programName;
  installState.Clear();
  char startDirectory[kPathSize];
  if (RunEnd end = QueryCurrentDirectory(startDirectory)) return end;
  installState.SetStartDirectory(startDirectory);
  FormatText(installState.workDirectory, kPathSize, "%s",
             options.workDirectory != nullptr ? options.workDirectory : startDirectory);
  // The flags are added after Clear, which resets the state for this run.
  if (options.compressed) installState.flags |= kCompressedFlag;
  if (options.debug) installState.flags |= kTraceEnabled;
  char listFilePath[kPathSize];
  FormPath(listFilePath, installState.workDirectory, options.svcfile);
  installState.SetListFilePath(listFilePath);
  FormatText(installState.installPath, kPathSize, "%s",
             options.installpath != nullptr ? options.installpath : startDirectory);
  NormalizePath(installState.installPath, kPathSize);
  // The backup path starts from the start directory, even when options name another work
  // directory.
  FormPath(installState.backupPath, startDirectory, "svcbak");
  installState.backupQuery = false;
  installState.backupWanted = true;
  installState.entryCount = -1;
  installState.entryCapacity = kInitialEntryCapacity;
  if (RunEnd end = AllocateFileList()) return end;
  if (installState.flags & kTraceEnabled) {
    HostPrint(
        "%s:\n\tservice file list - %s\n\tinitial installation path - %s\n\tbackup path - "
        "%s\n\nAbout to read service file list.\n",
        programName, installState.listFilePath(), installState.installPath,
        installState.backupPath);
  }
  // Passes the address of the list pointer, so the steps below take installState.fileList afresh
  // instead of keeping an earlier copy.
  if (RunEnd end = ReadServiceList(&installState, &installState.fileList)) return end;
  // The list is deleted only once it was read successfully; after a failed read the return above
  // leaves it on disk.
  HostDelete(installState.listFilePath());
  if (!installState.installPathFound) return InstallerGiveUp(installState.fileList);
  // From here the order is fixed: the drive step needs the letter set here, and the directory is
  // checked before a lock file is placed in it.
  if (RunEnd end = QualifyInstallPath()) return end;
  HostPrint("\nThe installation path is %s\n", installState.installPath);
  if (RunEnd end = EnterInstallDrive(programName)) return end;
  if (RunEnd end = CheckInstallDirectory(installState.fileList)) return end;
  installState.preview = options.preview;
  if (!installState.preview) {
    if (RunEnd end = TakeInstallLock(installState.fileList)) return end;
  }
  // Comes before CompleteInterruptedRun, which may note an outcome in this record or copy it for
  // the earlier run.
  BeginRunRecord(installState.preview);
  if (RunEnd end = CompleteInterruptedRun(installState.fileList)) return end;
  return EnterInstallDirectory(&installState, installState.fileList);
}
