// A scratch tree with two mapped drives in which installer routines run in a
// forked child, with answers on standard input and stand-ins for the
// archiver tools and the level-listing command.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/exit_status.h"
#include "tests/support/e2e.h"

// The child's exit status when the routine returned.
constexpr int kReturnedStatus = 42;

// The confirmation before the pack is applied, and the end of a run that the
// installer gave up on, with its exit status.
inline constexpr char kApply[] =
    "\nPlease make sure that no executable or service associated with\nthis product is still "
    "running, otherwise some files might not be updated.\n\nPress 'Enter' to apply the fix pack\n";
inline constexpr char kErrorEnd[] =
    "\nPlease fix any errors and resubmit.\nAbnormal termination.\n\n";
constexpr int kErrorExitStatus = ShellByte(ExitStatus::kInstallerGaveUp);

// The whole installer side of a fix-pack run, in the child: the installer,
// then a stage set in the install directory holding new content ("new\n")
// for each of these Tavix paths, then the backup, confirmation and commit;
// the first end either returns.
struct InstallerOptions;
RunEnd RunInstallerThenApply(const std::vector<std::string>& stagedFiles);
RunEnd RunInstallerThenApply(const std::vector<std::string>& stagedFiles,
                             const InstallerOptions& options);

struct SceneRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// The tree's root holds C/ and D/, the drives C: and D:; C/TMP receives
// temporary files.  The stand-ins' records, the listing and the stand-in
// level-listing command lie in a second scratch tree, outside the drives.
class InstallerScene {
 public:
  // startDirectory: host path below C/, e.g. "FIX" (the start directory C:\FIX).
  explicit InstallerScene(const std::string& startDirectory = "FIX");

  ScratchTree& tree() { return tree_; }
  // Host path below the root ("C/FIX/svcinst.lis").
  std::string Path(const std::string& relative) const { return tree_.Path(relative); }
  // Host path of the start directory, relative to the root ("C/FIX").
  const std::string& start() const { return start_; }

  void WriteServiceList(const std::string& text);
  // Recording stand-ins for zol.exe and zol2exe.exe (which makes the
  // self-extracting archive when makeExe) and an empty unzol.exe, all noted
  // as extracted by this run.
  void AddTools(bool makeExe = true);
  // Notes only these tools as extracted by this run.
  void NoteOnly(const std::vector<std::string>& tools) { tools_ = tools; }
  // The text the stand-in level-listing command prints.
  void SetListing(const std::string& text);
  // Replaces the stand-in level-listing command by this script.
  void SetGaldronScript(const std::string& script);
  void SetEnv(const std::string& name, const std::string& value);
  // Uses the built galdron instead of the stand-in, searching these
  // semicolon-separated Tavix paths.
  void UseBuiltGaldron(const std::string& galdronPath);

  // Runs body (default: RunServiceInstaller with argv0 "sfx") in a child whose
  // current directory is the start directory.  When body returns the run's
  // end, the child ends with it as the run's top level does (EndRun);
  // otherwise it prints "[returned <current directory>]\n" and ends with
  // kReturnedStatus.
  SceneRun Run(const std::string& input, const std::function<RunEnd()>& body = {});
  SceneRun RunWithoutInput(const std::function<RunEnd()>& body = {});

  // What the stand-in tools recorded: for each run the tool's name, then
  // each argument in brackets on its own line.
  std::string Recorded() const;
  // The backup list as the stand-in zol found it.
  std::string ListCopy() const;
  // Every file on the two drives.
  std::vector<std::string> Files() const { return tree_.ListFiles(); }

 private:
  SceneRun RunChild(const std::string* input, const std::function<RunEnd()>& body);

  ScratchTree tree_;
  ScratchTree io_;
  std::string start_;
  std::vector<std::pair<std::string, std::string>> env_;
  std::vector<std::string> tools_;
};
