/*
 * Plays an installer run in a forked child. One scratch tree holds drives C and D, and a second
 * holds the standard streams, the records and the scripts that stand in for outside programs. A
 * test first prepares the scene, then calls Run or RunWithoutInput, and the environment, directory
 * and host set up for the run exist only in the child. An end given by the body goes to EndRun; a
 * plain return is reported with kReturnedStatus.
 */
#include "tests/support/installer_scene.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "host/host.h"
#include "installer/backup.h"
#include "installer/install_state.h"
#include "installer/installer_flow.h"
#include "tests/support/child_process.h"

namespace {

// Turns the Tavix paths the tools receive into host paths.
const char kHostPathFunction[] =
    "host() { printf '%s' \"$1\" | sed -e \"s|^[Cc]:|$CROOT|\" -e \"s|^[Dd]:|$DROOT|\" "
    "-e 's|\\\\|/|g'; }\n";
// Writes each argument in brackets on its own line, so spaces and empty arguments can be told
// apart: "a b" appears as [a b] and an empty one as [].
const char kRecordArguments[] =
    "{ echo \"$TOOL\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } >> \"$RECORD\"\n";

// The loop leaves the last argument in archive and the one before it in list, however many come
// first: for "-x l.txt a.zol", list ends as l.txt and archive as a.zol. The list is copied so that
// ListCopy can return it after the run.
std::string ZolStandIn() {
  return std::string("#!/bin/sh\nTOOL=zol\n") + kHostPathFunction + kRecordArguments +
         "for a; do list=$archive; archive=$a; done\n"
         "cp \"$(host \"$list\")\" \"$LISTCOPY\"\n"
         "printf 'archive' > \"$(host \"$archive\")\"\n";
}

// Without makeExe the script records its call and succeeds but writes no output file, which lets a
// test cover that case.
std::string Zol2exeStandIn(bool makeExe) {
  return std::string("#!/bin/sh\nTOOL=zol2exe\n") + kHostPathFunction + kRecordArguments +
         (makeExe ? "printf 'self-extracting' > \"$(host \"$3\")\"\n" : "");
}

void WriteExecutable(const ScratchTree& tree, const std::string& relative,
                     const std::string& text) {
  tree.WriteFile(relative, text);
  chmod(tree.Path(relative).c_str(), 0755);
}

// Meant for the forked child: _exit skips the exit handlers and stdio buffers inherited from the
// test process.
void RedirectOrDie(const std::string& path, int flags, int fd) {
  int opened = open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (opened < 0 || dup2(opened, fd) < 0) _exit(125);
  close(opened);
}

}  // namespace

RunEnd RunInstallerThenApply(const std::vector<std::string>& stagedFiles) {
  return RunInstallerThenApply(stagedFiles, {});
}

// Stages a file holding "new\n" for each path after the installer has run, then applies the set.
// If the installer already gives an end, that is returned and nothing is staged. Status 120 means
// the stage set could not be begun, 121 that a file could not be staged.
RunEnd RunInstallerThenApply(const std::vector<std::string>& stagedFiles,
                             const InstallerOptions& options) {
  char programName[] = "sfx";
  char* argv[] = {programName, nullptr};
  if (RunEnd end = RunServiceInstaller(1, argv, options)) return end;
  char journal[600];
  std::snprintf(journal, sizeof journal, "%s\\%s", installState.installPath, kJournalName);
  if (HostBeginStageSet(journal, "") != kHostOk) _exit(120);
  for (const std::string& path : stagedFiles) {
    HostHandle handle = kNoHandle;
    uint32_t done = 0;
    if (HostStageFile(path.c_str(), &handle) != kHostOk ||
        HostWrite(handle, "new\n", 4, &done) != kHostOk || HostKeepStaged(handle) != kHostOk) {
      _exit(121);
    }
  }
  return ApplyStagedFixPack();
}

// start_ begins with "C/", and RunChild relies on this when it cuts two characters to form a drive
// path: "FIX" becomes "C/FIX" here and later C:\FIX\zol.exe.
InstallerScene::InstallerScene(const std::string& startDirectory) : start_("C/" + startDirectory) {
  tree_.MakeDir("C/TMP");
  tree_.MakeDir("D");
  tree_.MakeDir(start_);
  WriteExecutable(io_, "bin/galdron.cmd", "#!/bin/sh\ncat \"$LISTING\"\n");
  SetListing("");
}

void InstallerScene::WriteServiceList(const std::string& text) {
  tree_.WriteFile(start_ + "/svcinst.lis", text);
}

// The names in tools_ matter as much as the files: RunChild registers each of them in the child as
// an extracted tool.
void InstallerScene::AddTools(bool makeExe) {
  WriteExecutable(tree_, start_ + "/zol.exe", ZolStandIn());
  WriteExecutable(tree_, start_ + "/zol2exe.exe", Zol2exeStandIn(makeExe));
  WriteExecutable(tree_, start_ + "/unzol.exe", "#!/bin/sh\nexit 0\n");
  tools_ = {"zol.exe", "zol2exe.exe", "unzol.exe"};
}

void InstallerScene::SetListing(const std::string& text) { io_.WriteFile("listing.txt", text); }

void InstallerScene::SetGaldronScript(const std::string& script) {
  WriteExecutable(io_, "bin/galdron.cmd", script);
}

// Entries are applied in order after the scene's own variables, so they can override those, and a
// later entry wins over an earlier one.
void InstallerScene::SetEnv(const std::string& name, const std::string& value) {
  env_.emplace_back(name, value);
}

void InstallerScene::UseBuiltGaldron(const std::string& galdronPath) {
  SetEnv("PATH", std::string(SFX_TOOLS_DIR) + ":/usr/bin:/bin");
  SetEnv("GALDRONPATH", galdronPath);
}

std::string InstallerScene::Recorded() const { return io_.ReadFile("record.txt"); }

std::string InstallerScene::ListCopy() const { return io_.ReadFile("listcopy.txt"); }

SceneRun InstallerScene::Run(const std::string& input, const std::function<RunEnd()>& body) {
  return RunChild(&input, body);
}

SceneRun InstallerScene::RunWithoutInput(const std::function<RunEnd()>& body) {
  return RunChild(nullptr, body);
}

SceneRun InstallerScene::RunChild(const std::string* input, const std::function<RunEnd()>& body) {
  const std::string inPath = io_.Path("stdin");
  const std::string outPath = io_.Path("stdout");
  const std::string errPath = io_.Path("stderr");
  if (input != nullptr) io_.WriteFile("stdin", *input);
  // Nothing buffered in this process may reach the child's output.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    RedirectOrDie(input != nullptr ? inPath : "/dev/null", O_RDONLY, 0);
    RedirectOrDie(outPath, O_WRONLY | O_CREAT | O_TRUNC, 1);
    RedirectOrDie(errPath, O_WRONLY | O_CREAT | O_TRUNC, 2);
    setenv("TAVIX_DRIVES", ("C=" + tree_.Path("C") + ";D=" + tree_.Path("D")).c_str(), 1);
    setenv("TAVIX_BOOTDRIVE", "C", 1);
    setenv("TMP", tree_.Path("C/TMP").c_str(), 1);
    setenv("PATH", (io_.Path("bin") + ":/usr/bin:/bin").c_str(), 1);
    setenv("CROOT", tree_.Path("C").c_str(), 1);
    setenv("DROOT", tree_.Path("D").c_str(), 1);
    setenv("RECORD", io_.Path("record.txt").c_str(), 1);
    setenv("LISTCOPY", io_.Path("listcopy.txt").c_str(), 1);
    setenv("LISTING", io_.Path("listing.txt").c_str(), 1);
    for (const auto& [name, value] : env_) setenv(name.c_str(), value.c_str(), 1);
    if (chdir(tree_.Path(start_).c_str()) != 0) _exit(126);
    char programName[] = "sfx";
    char* argv[] = {programName, nullptr};
    // The drive variables and the current directory must be in place by now, because the host
    // takes its view of both from them.
    HostInit(1, argv);
    for (const std::string& tool : tools_) {
      NoteToolExtracted(tool.c_str());
      // The run's own, as the service-package run registers them.
      HostRemoveAtEnd(("C:\\" + start_.substr(2) + "\\" + tool).c_str());
    }
    // The run's top level: the one end of the run.
    if (RunEnd end = body ? body() : RunServiceInstaller(1, argv)) EndRun(*end);
    // Reached when the body gives no end. The printed line shows where the run left the current
    // drive and directory; drive 3 prints as C.
    uint32_t drive = 0;
    char directory[300] = "?";
    HostQueryCurrentDisk(&drive);
    HostQueryCurrentDir(0, directory, sizeof directory);
    HostPrint("[returned %c:\\%s]\n", static_cast<char>('A' + drive - 1), directory);
    HostExit(kReturnedStatus);
  }
  SceneRun run;
  run.status = WaitForChild(pid).status;
  run.out = io_.ReadFile("stdout");
  run.err = io_.ReadFile("stderr");
  return run;
}
