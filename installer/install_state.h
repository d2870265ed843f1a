// The installer's working record and its abnormal-termination path.
#pragma once

#include <cstdint>

struct InstallState {
  char serviceName[572];
  char installPath[261];
  char backupPath[261];
  char startDirectory[261];
  char listFilePath[261];
  char productName[256];
  char productVersion[20];
  char minimumVersion[20];
  char productLevel[20];
  int32_t entryCount;
  uint32_t entryCapacity;
  uint8_t flags;  // kCompressedFlag, kTraceEnabled
};

constexpr uint8_t kCompressedFlag = 0x01;
constexpr uint8_t kTraceEnabled = 0x02;

struct ServiceFileEntry;

extern InstallState installState;
// Drive part of installPath, letter upper case ("C:").
extern char installDrive[3];
// The program name in the installer's messages (its argument zero); the
// installer flow sets it.
extern const char* installerProgramName;

// Installs handler for the abort, break, interrupt and termination signals,
// remembering the handlers installed before it.
void RegisterAbortHandler(void (*handler)(int));
// Translates the paths the handler deletes (the service list once composed,
// the tools in the current directory and, once known, in the start directory)
// into host form ahead of time, so the handler itself only unlinks.  Call
// after every change of listFilePath, startDirectory or the current
// directory; RegisterAbortHandler calls it too.
void PrepareAbortCleanup();
// The run's temporary file while it exists (the backup list, the level
// listing), so that the handler removes it too; nullptr once it is gone.
void NoteTemporaryFile(const char* tavixPath);
// Ends a running command, removes the service list, the tools, the
// temporary file and any staged file, prints "Abnormal
// termination." and ends the process with status 128 plus the signal's Linux
// number (the status of the first entry when entered again).  Never returns.
[[noreturn]] void AbnormalTermination(int hostSignal);
// Prints the resubmit line, releases the file list when given and ends
// through the abnormal-termination path with exit code 3.
[[noreturn]] void InstallerErrorExit(ServiceFileEntry* fileList);
