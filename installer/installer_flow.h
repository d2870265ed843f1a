// The installer run that prepares the application of a fix pack.
#pragma once

struct InstallState;
struct ServiceFileEntry;

// The run's file list (the service list's entries); released only by
// InstallerErrorExit.
extern ServiceFileEntry* serviceFileList;

// The installer's named run settings.  The service-package run passes none,
// so every run uses these defaults.
struct InstallerOptions {
  const char* svcfile = "svcinst.lis";  // service list, in the start directory
  const char* installpath = nullptr;    // initial install path; none: the start directory
  const char* backup = nullptr;         // not read: the backup base path starts as svcbak
  bool compressed = false;              // copied into compressedFlag
  bool debug = false;                   // copied into traceEnabled
};

// Reads the service list, finds the install directory, offers and makes the
// backup, confirms and returns with the install directory current.  Does not
// return on failure.
void RunServiceInstaller(int argc, char** argv);
// The same run with settings of its own (tests use it for the trace).
void RunServiceInstaller(int argc, char** argv, const InstallerOptions& options);

// Checks that installPath is a directory, asks for confirmation and makes it
// the current directory.  Does not return on failure.
void EnterInstallDirectory(InstallState* state, ServiceFileEntry* fileList);
