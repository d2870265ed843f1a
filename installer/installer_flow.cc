#include "installer/installer_flow.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/host.h"
#include "installer/backup.h"
#include "installer/install_path.h"
#include "installer/install_state.h"
#include "installer/path_utils.h"
#include "installer/service_list.h"

ServiceFileEntry* serviceFileList = nullptr;

namespace {

constexpr size_t kPathSize = sizeof installState.installPath;

bool HasDriveLetter(const char* path) {
  const char letter = static_cast<char>(path[0] & ~0x20);
  return letter >= 'A' && letter <= 'Z' && path[1] == ':';
}

// The current directory in full form; the run ends when it cannot be read.
void QueryCurrentDirectory(char* path) {
  if (!ReadCurrentDirectory(path, kPathSize)) {
    HostPrint("ERROR - HostQueryCurrentDir\n");
    InstallerErrorExit(serviceFileList);
  }
}

// Forms "<directory>\<name>" into path and normalises it.
void FormStartPath(char* path, const char* name) {
  FormatText(path, kPathSize, "%s%s%s", installState.startDirectory, "\\", name);
  NormalizeSeparators(path);
  NormalizePath(path, kPathSize);
}

void AllocateFileList() {
  serviceFileList =
      static_cast<ServiceFileEntry*>(std::calloc(kInitialEntryCapacity, sizeof(ServiceFileEntry)));
  if (serviceFileList == nullptr) {
    HostPrint(
        "Out of memory attempting to allocate space for service file list.\nUnable to satisfy "
        "memory request for %ld items with total size of %ld bytes.\n",
        static_cast<long>(kInitialEntryCapacity),
        static_cast<long>(kInitialEntryCapacity * sizeof(ServiceFileEntry)));
    InstallerErrorExit(nullptr);
  }
}

// An install path without a drive letter is taken against the current drive
// and directory, so that the drive step and the backup see a full path.
void QualifyInstallPath() {
  char* installPath = installState.installPath;
  if (HasDriveLetter(installPath)) return;
  char current[kPathSize];
  QueryCurrentDirectory(current);
  char path[kPathSize];
  if (installPath[0] == '\\') {
    FormatText(path, sizeof path, "%.2s%s", current, installPath);
  } else {
    FormatText(path, sizeof path, "%s\\%s", current, installPath);
  }
  std::memcpy(installPath, path, kPathSize);
  NormalizePath(installPath, kPathSize);
}

void EnterInstallDrive(const char* programName) {
  uint32_t drive = 0;
  if (HostQueryCurrentDisk(&drive) != kHostOk) {
    HostPrint("ERROR - HostQueryCurrentDisk\n");
    InstallerErrorExit(serviceFileList);
  }
  const char current = static_cast<char>('A' + drive - 1);
  installDrive[0] = static_cast<char>(installState.installPath[0] & ~0x20);
  installDrive[1] = ':';
  installDrive[2] = '\0';
  if (installState.flags & kTraceEnabled) {
    HostPrint("%s: current drive is %c, installed drive is %c\n", programName, current,
              installDrive[0]);
  }
  if (current == installDrive[0]) return;
  const uint32_t code = HostSetDefaultDisk(static_cast<uint32_t>(installDrive[0] - 'A' + 1));
  if (code == kHostOk) {
    PrepareAbortCleanup();
    return;
  }
  HostPrint("%s: Unable to change to the install drive %s ", programName, installDrive);
  HostPrintError("%s\n", HostCodeText(code));
  HostPrint("\n\n");
  HostExit(-1);
}

}  // namespace

void EnterInstallDirectory(InstallState* state, ServiceFileEntry* fileList) {
  char* installPath = state->installPath;
  const bool bareDrive = HasDriveLetter(installPath) && installPath[2] == '\0';
  if (!bareDrive) {
    HostPathStatus status;
    if (HostQueryPathStatus(installPath, &status) != kHostOk || !status.isDirectory) {
      HostPrint("The install path, %s, is not a valid directory.\n", installPath);
      InstallerErrorExit(fileList);
    }
  }
  HostPrint(
      "\nPlease make sure that no executable or service associated with\nthis product is still "
      "running, otherwise some files might not be updated.\n\nPress 'Enter' to apply the fix "
      "pack\n");
  char line[1024];
  if (!HostReadLine(line, sizeof line)) InstallerErrorExit(fileList);
  if (bareDrive) std::strcat(installPath, "\\");
  const uint32_t code = HostSetCurrentDir(installPath);
  if (code != kHostOk) {
    HostPrint("Unable to change to the directory %s.\n%s\n", installPath, HostCodeText(code));
    InstallerErrorExit(fileList);
  }
  PrepareAbortCleanup();
}

void RunServiceInstaller(int argc, char** argv) { RunServiceInstaller(argc, argv, {}); }

void RunServiceInstaller(int, char** argv, const InstallerOptions& options) {
  RegisterAbortHandler(AbnormalTermination);
  const char* programName = argv[0];
  installerProgramName = programName;
  std::memset(&installState, 0, sizeof installState);
  QueryCurrentDirectory(installState.startDirectory);
  if (options.compressed) installState.flags |= kCompressedFlag;
  if (options.debug) installState.flags |= kTraceEnabled;
  FormStartPath(installState.listFilePath, options.svcfile);
  PrepareAbortCleanup();
  FormatText(installState.installPath, kPathSize, "%s",
             options.installpath != nullptr ? options.installpath : installState.startDirectory);
  NormalizePath(installState.installPath, kPathSize);
  FormStartPath(installState.backupPath, "svcbak");
  backupQuery = false;
  backupWanted = true;
  installState.entryCount = -1;
  installState.entryCapacity = kInitialEntryCapacity;
  AllocateFileList();
  if (installState.flags & kTraceEnabled) {
    HostPrint(
        "%s:\n\tservice file list - %s\n\tinitial installation path - %s\n\tbackup path - "
        "%s\n\nAbout to read service file list.\n",
        programName, installState.listFilePath, installState.installPath, installState.backupPath);
  }
  ReadServiceList(&installState, &serviceFileList);
  HostDelete(installState.listFilePath);
  if (!installPathFound) InstallerErrorExit(serviceFileList);
  QualifyInstallPath();
  HostPrint("\nThe installation path is %s\n", installState.installPath);
  EnterInstallDrive(programName);
  AskBackup();
  if (backupWanted) {
    MakeBackup(serviceFileList);
  } else {
    DeleteStartTool("unzol.exe");
  }
  DeleteStartTool("zol.exe");
  DeleteStartTool("zol2exe.exe");
  EnterInstallDirectory(&installState, serviceFileList);
}
