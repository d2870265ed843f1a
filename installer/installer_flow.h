// The installer run that prepares the application of a fix pack.
#pragma once

#include "common/exit_status.h"

class InstallState;
struct ServiceFileEntry;

// The installer's named run settings.  The service-package run passes none,
// so every run uses these defaults.
struct InstallerOptions {
  const char* svcfile = "svcinst.lis";  // service list, in the work directory
  const char* workDirectory = nullptr;  // the service list and tools; none: the start directory
  bool preview = false;                 // -n: no lock, an interrupted run only reported
  const char* installpath = nullptr;    // initial install path; none: the start directory
  const char* backup = nullptr;         // not read: the backup base path starts as svcbak
  bool compressed = false;              // copied into compressedFlag
  bool debug = false;                   // copied into traceEnabled
};

// Reads the service list, finds and checks the install directory, takes its
// lock (held to the end of the process), completes or undoes a run found
// interrupted there and returns nothing with the install directory current.
// When it cannot go on, returns the status the run ends with, after saying
// why (kInstallerGaveUp: its end prepared by InstallerGiveUp).
RunEnd RunServiceInstaller(int argc, char** argv);
// The same run with settings of its own (tests use it for the trace).
RunEnd RunServiceInstaller(int argc, char** argv, const InstallerOptions& options);

// Makes installPath the current directory; on failure returns
// kInstallerGaveUp, its end prepared.
RunEnd EnterInstallDirectory(InstallState* state, ServiceFileEntry* fileList);
// Completes the commit of a journal found beside the product, or removes
// the files of an unfinished run it records; says which.  On failure returns
// kInstallerGaveUp, its end prepared.
RunEnd CompleteInterruptedRun(ServiceFileEntry* fileList);
// Once the run's members are staged: asks about and makes the backup, asks
// for confirmation and commits the stage set.  Returns nothing once every
// file is in place; otherwise kInstallerGaveUp, the product as it was unless
// a commit was cut short (then the next run completes it).
RunEnd ApplyStagedFixPack();
// -n, after the members were described: the backup the run would make.
void DescribeFixPack();
