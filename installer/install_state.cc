#include "installer/install_state.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/exit_status.h"
#include "host/host.h"

InstallState installState;

namespace {

constexpr int kHandledSignals[] = {kHostSigAbort, kHostSigBreak, kHostSigInterrupt, kHostSigTerm};
constexpr int kSignalCount = sizeof kHandledSignals / sizeof kHandledSignals[0];
constexpr int kGaveUpStatus = static_cast<int>(ExitStatus::kInstallerGaveUp);
constexpr size_t kHostPathSize = 4096;
constexpr char kAbnormalMessage[] = "Abnormal termination.\n\n";
constexpr char kAppliedAnywayMessage[] =
    "The fix pack was applied before the signal took effect; its backup is kept.\n";

// Host paths the handler unlinks; an empty entry deletes nothing.
struct CleanupPaths {
  char listFile[kHostPathSize];
  char temporaryFile[kHostPathSize];
};

// Process-wide, as the rest of this namespace: the signal handler reaches
// them.  Two sets, so a signal that arrives while one is being rewritten
// still finds a complete one.
CleanupPaths cleanupSets[2];
volatile std::sig_atomic_t activeCleanupSet = 0;

volatile std::sig_atomic_t entryCounter = 0;
volatile std::sig_atomic_t firstExitStatus = 0;
HostSignalHandler rememberedHandlers[kSignalCount];

void CopyPath(char* destination, size_t size, const char* path) {
  snprintf(destination, size, "%s", path != nullptr ? path : "");
}

void PrepareHostPath(const char* tavixPath, char* hostPath) {
  hostPath[0] = '\0';
  std::string translated;
  if (tavixPath[0] == '\0' || HostTranslatePath(tavixPath, &translated) != kHostOk ||
      translated.size() >= kHostPathSize) {
    return;
  }
  memcpy(hostPath, translated.c_str(), translated.size() + 1);
}

void UnlinkIfPrepared(const char* hostPath) {
  if (hostPath[0] != '\0') HostUnlinkPrepared(hostPath);
}

int SignalIndex(int hostSignal) {
  for (int i = 0; i < kSignalCount; ++i) {
    if (kHandledSignals[i] == hostSignal) return i;
  }
  return -1;
}

// Removes what the run made and says that it ended abnormally; from here on
// a signal ends the process at once with exitStatus.  Runs in signal
// context: only unlink and write.
void CleanUpForTheEnd(int exitStatus) {
  firstExitStatus = exitStatus;
  entryCounter = entryCounter + 1;

  std::atomic_signal_fence(std::memory_order_acquire);
  HostEndRunningCommand();
  // Only a run that began staging has a fix pack to speak of.
  const bool notApplied = HostStageSetOpen();
  const CleanupPaths& paths = cleanupSets[activeCleanupSet];
  UnlinkIfPrepared(paths.listFile);
  UnlinkIfPrepared(paths.temporaryFile);
  HostRemoveStagedFiles();
  HostRestoreConsole();
  HostWriteConsoleRaw(kAbnormalMessage, sizeof kAbnormalMessage - 1);
  if (notApplied) {
    HostWriteConsoleRaw(kNotAppliedMessage, sizeof kNotAppliedMessage - 1);
  } else if (HostStageSetCommitted() && exitStatus != kGaveUpStatus) {
    HostWriteConsoleRaw(kAppliedAnywayMessage, sizeof kAppliedAnywayMessage - 1);
  }
}

// Runs in signal context: only unlink, write and _exit.
[[noreturn]] void EndAbnormally(int hostSignal, int exitStatus) {
  if (entryCounter > 0) {
    entryCounter = entryCounter + 1;
    HostExitNow(firstExitStatus);
  }
  CleanUpForTheEnd(exitStatus);
  int index = SignalIndex(hostSignal);
  if (index >= 0 && rememberedHandlers[index]) rememberedHandlers[index](hostSignal);
  // Default handling is not restored first: a signal in that gap would end the
  // process with another status than this entry's.
  HostExitNow(exitStatus);
}

}  // namespace

namespace {

// The reason of a run that the extractor's fatal exits ended, by its status
// as a shell sees it; otherwise.
const char* ReasonOfStatus(int shellStatus, const char* otherwise) {
  switch (shellStatus) {
    case ShellByte(ExitStatus::kDamagedData):
      return "The fix pack is damaged: a member's data is damaged or cut short.";
    case ShellByte(ExitStatus::kArchiveReadFailed):
      return "The fix pack could not be read.";
    case ShellByte(ExitStatus::kWriteFailed):
      return "A staged file could not be written: no space or a write error.";
    case ShellByte(ExitStatus::kStoredCopyFailed):
      return "A stored member could not be copied.";
    default:
      return otherwise;
  }
}

}  // namespace

void StartRunRecord(const char* packName) {
  RunRecord& record = installState.runRecord.record;
  record.startSeconds = RunRecordClock();
  record.packName = packName;
}

void BeginRunRecord(bool preview) {
  RunRecordState& run = installState.runRecord;
  run.record.serviceName = installState.serviceName;
  run.record.productName = installState.productName;
  run.record.productVersion = installState.productVersion;
  run.preview = preview;
  run.begun = true;
  HostSetExitHook(EndRunRecord);
}

void NoteRunOutcome(RunOutcome outcome, const char* reason) {
  RunRecordState& run = installState.runRecord;
  run.outcome = outcome;
  run.reason = reason != nullptr ? reason : "";
  run.decided = true;
}

void EndRunRecord(int32_t status) {
  RunRecordState& run = installState.runRecord;
  if (!run.begun) return;
  run.begun = false;
  if (!run.decided) {
    const int shellStatus = static_cast<int>(static_cast<uint32_t>(status) & 0xFF);
    char reason[64];
    snprintf(reason, sizeof reason, "The run stopped on an error (status %d).", shellStatus);
    NoteRunOutcome(RunOutcome::kNotApplied, ReasonOfStatus(shellStatus, reason));
  }
  // A run that applied nothing added, replaced and kept nothing.
  if (run.outcome == RunOutcome::kNotApplied) {
    ForgetNotedFiles(&run.record);
    run.record.backup.clear();
  }
  const char* reason = run.reason.empty() ? nullptr : run.reason.c_str();
  FinishRunRecord(&run.record, installState.installPath, run.outcome, reason, status, run.preview);
}

void ForgoRunRecord() { installState.runRecord.begun = false; }

void InstallState::Clear() {
  static_cast<InstallRecord&>(*this) = InstallRecord{};
  listFilePath_[0] = '\0';
  startDirectory_[0] = '\0';
  PrepareAbortCleanup();
}

void InstallState::SetListFilePath(const char* path) {
  CopyPath(listFilePath_, sizeof listFilePath_, path);
  PrepareAbortCleanup();
}

void InstallState::SetStartDirectory(const char* path) {
  CopyPath(startDirectory_, sizeof startDirectory_, path);
  PrepareAbortCleanup();
}

void InstallState::SetTemporaryFile(const char* tavixPath) {
  CopyPath(temporaryFile_, sizeof temporaryFile_, tavixPath);
  PrepareAbortCleanup();
}

uint32_t InstallState::ChangeCurrentDirectory(const char* path) {
  const uint32_t code = HostSetCurrentDir(path);
  if (code == kHostOk) PrepareAbortCleanup();
  return code;
}

uint32_t InstallState::ChangeCurrentDisk(uint32_t drive) {
  const uint32_t code = HostSetDefaultDisk(drive);
  if (code == kHostOk) PrepareAbortCleanup();
  return code;
}

void InstallState::PrepareAbortCleanup() const {
  // The handler cleans up after the process's one state only.
  if (this != &installState) return;
  int next = 1 - activeCleanupSet;
  CleanupPaths& paths = cleanupSets[next];
  PrepareHostPath(listFilePath_, paths.listFile);
  PrepareHostPath(temporaryFile_, paths.temporaryFile);
  std::atomic_signal_fence(std::memory_order_release);
  activeCleanupSet = next;
}

void RegisterAbortHandler(void (*handler)(int)) {
  installState.PrepareAbortCleanup();
  for (int i = 0; i < kSignalCount; ++i) {
    HostSignalHandler previous = nullptr;
    if (HostSetSignalHandler(kHandledSignals[i], handler, &previous) != kHostOk) continue;
    if (!rememberedHandlers[i]) rememberedHandlers[i] = previous;
  }
}

void AbnormalTermination(int hostSignal) {
  EndAbnormally(hostSignal, 128 + HostLinuxSignal(hostSignal));
}

ExitStatus InstallerGiveUp(ServiceFileEntry* fileList) {
  HostPrint("\nPlease fix any errors and resubmit.\n");
  free(fileList);
  EndRunRecord(kGaveUpStatus);
  CleanUpForTheEnd(kGaveUpStatus);
  return ExitStatus::kInstallerGaveUp;
}
