// The installer run that prepares the application of a fix pack.
#pragma once

struct InstallState;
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

// The installer's exit status when it gives up.
constexpr int kInstallerGaveUp = 3;

// Reads the service list, finds and checks the install directory, takes its
// lock (held to the end of the process), completes or undoes a run found
// interrupted there and returns with the install directory current.  Does
// not return on failure.
void RunServiceInstaller(int argc, char** argv);
// The same run with settings of its own (tests use it for the trace).
void RunServiceInstaller(int argc, char** argv, const InstallerOptions& options);

// Makes installPath the current directory.  Does not return on failure.
void EnterInstallDirectory(InstallState* state, ServiceFileEntry* fileList);
// Completes the commit of a journal found beside the product, or removes
// the files of an unfinished run it records; says which.  Does not return
// on failure.
void CompleteInterruptedRun(ServiceFileEntry* fileList);
// Once the run's members are staged: asks about and makes the backup, asks
// for confirmation and commits the stage set.  Returns once every file is in
// place; otherwise ends the process (status 3), the product as it was unless
// a commit was cut short (then the next run completes it).
void ApplyStagedFixPack();
// -n, after the members were described: the backup the run would make.
void DescribeFixPack();
