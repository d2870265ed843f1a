// Processes: finding a program, running it with its redirections in a
// process group of its own, and ending it with the run.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/ascii_case.h"
#include "host/command_interpreter.h"
#include "host/dir_cache.h"
#include "host/drive_map.h"
#include "host/paths.h"
#include "host/posix_host.h"
#include "host/signals.h"

extern char** environ;

namespace {

// --- Finding the program ---

// The names tried for a program word, in order: a word that already names a
// program file is taken as it is; otherwise each extension is tried before
// the bare name, as on the host.
std::vector<std::string> CandidateNames(const std::string& word) {
  if (HasProgramExtension(word)) return {word};
  return {word + ".com", word + ".exe", word + ".cmd", word};
}

// name in dir: the exact name first, then the first in byte order of the
// names that differ from it only in case.
bool FindInDirectory(const std::string& dir, const std::string& name, std::string* hostPath) {
  std::string exact = JoinHostPath(dir, name);
  if (IsRegularFile(exact)) {
    *hostPath = exact;
    return true;
  }
  std::vector<HostDirectoryEntry> entries;
  if (HostListDirectory(dir, &entries) != kHostOk) return false;
  std::string first;
  for (const HostDirectoryEntry& entry : entries) {
    if (!EqualsIgnoringCase(entry.name, name) || (!first.empty() && first <= entry.name)) {
      continue;
    }
    if (IsRegularFile(JoinHostPath(dir, entry.name))) first = entry.name;
  }
  if (first.empty()) return false;
  *hostPath = JoinHostPath(dir, first);
  return true;
}

// The directories a bare program name is looked up in: the current
// directory, then each entry of PATH (host form, ':'-separated).  With
// kPathOnly neither the current directory nor a relative entry, which names
// a place below it, is searched.
std::vector<std::string> SearchDirectories(CommandSearch search) {
  const bool pathOnly = search == CommandSearch::kPathOnly;
  std::vector<std::string> dirs;
  char* cwd = pathOnly ? nullptr : getcwd(nullptr, 0);
  if (cwd != nullptr) {
    dirs.emplace_back(cwd);
    std::free(cwd);
  }
  if (const char* path = HostGetEnv("PATH")) {
    for (const char* entry = path; *entry != '\0';) {
      const char* end = std::strchr(entry, ':');
      size_t length = end != nullptr ? static_cast<size_t>(end - entry) : std::strlen(entry);
      if (length > 0 && (!pathOnly || entry[0] == '/')) dirs.emplace_back(entry, length);
      entry += end != nullptr ? length + 1 : length;
    }
  }
  return dirs;
}

bool HasPathPart(const std::string& word) {
  return word.find_first_of("\\/:") != std::string::npos;
}

bool FindProgram(const std::string& word, CommandSearch search, std::string* hostPath) {
  const std::vector<std::string> names = CandidateNames(word);
  if (HasPathPart(word)) {
    for (const std::string& name : names) {
      if (HostTranslatePath(name.c_str(), hostPath) == kHostOk && IsRegularFile(*hostPath)) {
        return true;
      }
    }
    return false;
  }
  for (const std::string& dir : SearchDirectories(search)) {
    for (const std::string& name : names) {
      if (FindInDirectory(dir, name, hostPath)) return true;
    }
  }
  return false;
}

// --- Running it ---

// The host path a redirection opens, with the checks the host makes for
// files it writes (a read-only file is never written, even by root).
bool RedirectionHostPath(const Redirection& redirection, bool writes, std::string* hostPath) {
  if (redirection.nullDevice) {
    *hostPath = "/dev/null";
    return true;
  }
  if (HostTranslatePath(redirection.path.c_str(), hostPath) != kHostOk) return false;
  HostPathStatus status;
  if (writes && HostQueryPathStatus(redirection.path.c_str(), &status) == kHostOk &&
      (status.attributes & kAttrReadOnly) != 0) {
    return false;
  }
  return true;
}

bool AddRedirection(const Redirection& redirection, int fd, std::string* hostPath,
                    posix_spawn_file_actions_t* actions) {
  if (!redirection.present) return true;
  const bool writes = fd != STDIN_FILENO;
  if (!RedirectionHostPath(redirection, writes, hostPath)) return false;
  int flags = O_RDONLY;
  if (writes) flags = O_WRONLY | O_CREAT | (redirection.append ? O_APPEND : O_TRUNC);
  // New program files get the execute bits, as every new file the host makes.
  mode_t mode = NewFileMode(*hostPath);
  return posix_spawn_file_actions_addopen(actions, fd, hostPath->c_str(), flags, mode) == 0;
}

// The command being run, for the abnormal-termination path: it runs in a
// process group of its own (its pid), so that everything it starts can be
// ended with it.  0 when none runs.  Process-wide: the signal handler ends it.
volatile sig_atomic_t runningGroup = 0;
// Set while the command's group has the terminal; the caller takes it back.
volatile sig_atomic_t terminalLent = 0;

// Whether this process's group is the foreground of the terminal on standard
// input: a program it runs must then get the terminal, or it would stop at
// its first read from it.
bool InTerminalForeground() { return isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// Gives the terminal back to this process's group.  Async-signal-safe.
void ReclaimTerminal() {
  if (!terminalLent) return;
  sigset_t ttou, saved;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &saved);
  tcsetpgrp(STDIN_FILENO, getpgrp());
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  terminalLent = 0;
}

// Waits for the command without reaping it first, so that its pid cannot be
// reused while the handler might still signal its group.
int WaitForChild(pid_t pid) {
  siginfo_t info = {};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) break;
  }
  HoldTerminationSignals(true);
  ReclaimTerminal();
  runningGroup = 0;
  int status = 0;
  pid_t reaped;
  while ((reaped = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  HoldTerminationSignals(false);
  if (reaped < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Starts the program and waits for it.  The child starts with no signal
// blocked; the C library resets every handled signal to its default in the
// child before anything runs there, so the parent's handlers never run in it,
// while a signal ignored since start stays ignored.  It runs in a process
// group of its own, which gets the terminal while it runs when this process
// has it.
int Spawn(const std::string& program, const std::vector<std::string>& argvWords,
          posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (const std::string& word : argvWords) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return -1;
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  bool lendTerminal = InTerminalForeground();
  if (lendTerminal) posix_spawn_file_actions_addtcsetpgrp_np(actions, STDIN_FILENO);
  // A signal that arrives before the group is noted waits until it is.
  HoldTerminationSignals(true);
  pid_t pid;
  int failed = posix_spawn(&pid, program.c_str(), actions, &attributes, argv.data(), environ);
  if (failed == 0) {
    runningGroup = pid;
    terminalLent = lendTerminal;
  }
  HoldTerminationSignals(false);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return -1;
  int status = WaitForChild(pid);
  // The interrupt and quit keys reached the command's group only; they end
  // this run as they would have without it, and what the command left
  // running in its group with it.
  if (lendTerminal && (status == 128 + SIGINT || status == 128 + SIGQUIT)) {
    runningGroup = pid;
    raise(status - 128);
    runningGroup = 0;
  }
  return status;
}

}  // namespace

void HostEndRunningCommand() {
  pid_t group = runningGroup;
  if (group == 0) return;
  kill(-group, SIGTERM);
  kill(-group, SIGCONT);
  ReclaimTerminal();
}

int PosixHost::RunCommand(const char* commandLine, CommandSearch search) {
  // What the command sees of the files must be what the run reported.
  HostCompleteCommits();
  CommandWords command;
  std::string program;
  if (!SplitCommandLine(commandLine, &command) ||
      !FindProgram(command.words[0], search, &program)) {
    return -1;
  }
  std::vector<std::string> argv;
  std::string executable = program;
  if (EndsWithIgnoringCase(program, ".cmd")) {
    executable = "/bin/sh";
    argv.push_back(executable);
  }
  argv.push_back(program);
  argv.insert(argv.end(), command.words.begin() + 1, command.words.end());

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  std::string inputPath, outputPath, errorPath;
  int status = -1;
  if (AddRedirection(command.input, STDIN_FILENO, &inputPath, &actions) &&
      AddRedirection(command.output, STDOUT_FILENO, &outputPath, &actions) &&
      AddRedirection(command.error, STDERR_FILENO, &errorPath, &actions)) {
    status = Spawn(executable, argv, &actions);
  }
  posix_spawn_file_actions_destroy(&actions);
  // The program may have changed any directory.
  ForgetDirectories();
  return status;
}
