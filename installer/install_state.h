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

// Installs handler for the abort, break, interrupt and termination signals,
// remembering the handlers installed before it.
void RegisterAbortHandler(void (*handler)(int));
// Removes the service list and the tools, prints "Abnormal termination." and
// ends the process.  Never returns.
[[noreturn]] void AbnormalTermination(int hostSignal);
// Prints the resubmit line, releases the file list when given and ends
// through AbnormalTermination.
[[noreturn]] void InstallerErrorExit(ServiceFileEntry* fileList);
