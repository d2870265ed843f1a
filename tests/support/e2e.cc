/*
 * Runs programs as child processes and gathers what they leave: files in a scratch tree, output
 * text and an exit status. RunProgram uses pipes and serves them in one poll loop until both
 * outputs close, while RunningProgram sends output to named temporary files, so a test can look at
 * it and signal the child before calling Wait. Both fork and hand the child to ExecProgram, which
 * replaces it or exits. Whole files go through ReadBytes and WriteBytes, which return no error to
 * the caller.
 */
#include "tests/support/e2e.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/support/child_process.h"

namespace {

// Works depth first, because rmdir takes only an empty directory. lstat does not follow symbolic
// links, so a link is unlinked itself and its target stays. A path that does not exist is ignored.
void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // A test may have taken permissions away from this directory; without them its entries could
    // not be listed or removed.
    chmod(path.c_str(), 0700);
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        RemoveTree(path + "/" + entry->d_name);
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// Appends paths relative to root, in the order readdir gives them. Directories are entered but not
// listed, so an empty one leaves no trace; a symbolic link is listed like a file.
void ListBelow(const std::string& root, const std::string& relative,
               std::vector<std::string>* out) {
  std::string path = relative.empty() ? root : root + "/" + relative;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    std::string child = relative.empty() ? entry->d_name : relative + "/" + entry->d_name;
    struct stat st;
    if (lstat((root + "/" + child).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ListBelow(root, child, out);
    } else {
      out->push_back(child);
    }
  }
  closedir(dir);
}

// No core files; closes standard input, sets the file size limit and changes
// to the directory the options ask for (exits 125 or 126 when that fails).
void PrepareChild(const RunOptions& options) {
  // A program ended by SIGQUIT leaves no core file in the scratch tree.
  rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  if (options.noInput) close(STDIN_FILENO);
  if (options.fileSizeLimit > 0) {
    // An ignored signal stays ignored across execv, which is how this setting reaches the program.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit = {options.fileSizeLimit, options.fileSizeLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
  }
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
}

}  // namespace

void ExecProgram(const std::string& program, const std::vector<std::string>& args,
                 const RunOptions& options) {
  std::vector<std::string> words;
  words.push_back(options.argv0.empty() ? program : options.argv0);
  words.insert(words.end(), args.begin(), args.end());
  // These pointers refer to the strings inside words, so words must be complete by now: adding to
  // it later could move them.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (const std::string& entry : options.env) putenv(const_cast<char*>(entry.c_str()));
  // The test process ignores SIGPIPE once it has started a program, and execv would pass that on
  // to the next one.
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
  PrepareChild(options);
  // No PATH search takes place, and a relative program path is resolved from options.cwd, because
  // PrepareChild has already changed the directory.
  execv(program.c_str(), argv.data());
  _exit(127);
}

ScratchTree::ScratchTree() {
  const char* base = std::getenv("SFX_SCRATCH");
  std::string pattern = std::string(base ? base : "/tmp") + "/sfx-test-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so it needs a writable copy with its own terminating
  // null.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) std::abort();
  root_ = buffer.data();
}

ScratchTree::~ScratchTree() { RemoveTree(root_); }

std::string ScratchTree::Path(const std::string& relative) const {
  return relative.empty() ? root_ : root_ + "/" + relative;
}

// Creates one level after another: "C/a/b" makes C, then C/a, then C/a/b. The result of mkdir is
// not looked at, so levels that exist already do no harm.
void ScratchTree::MakeDir(const std::string& relative) const {
  std::string path = root_;
  std::stringstream parts(relative);
  std::string part;
  while (std::getline(parts, part, '/')) {
    path += "/" + part;
    mkdir(path.c_str(), 0777);
  }
}

void ScratchTree::WriteFile(const std::string& relative, const std::string& content) const {
  WriteFile(relative, std::vector<uint8_t>(content.begin(), content.end()));
}

void ScratchTree::WriteFile(const std::string& relative,
                            const std::vector<uint8_t>& content) const {
  size_t slash = relative.rfind('/');
  if (slash != std::string::npos) MakeDir(relative.substr(0, slash));
  WriteBytes(Path(relative), content);
}

std::string ScratchTree::ReadFile(const std::string& relative) const {
  std::vector<uint8_t> bytes = ReadBytes(Path(relative));
  return std::string(bytes.begin(), bytes.end());
}

// lstat makes a symbolic link count as existing even when its target does not.
bool ScratchTree::Exists(const std::string& relative) const {
  struct stat st;
  return lstat(Path(relative).c_str(), &st) == 0;
}

std::vector<std::string> ScratchTree::ListFiles() const {
  std::vector<std::string> files;
  ListBelow(root_, "", &files);
  // Compares the last path component alone: "C/svcrun.log" is dropped, while "C/old-svcrun.log"
  // stays in the list.
  std::erase_if(files, [](const std::string& file) {
    const size_t slash = file.rfind('/');
    return file.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos,
                        "svcrun.log") == 0;
  });
  std::sort(files.begin(), files.end());
  return files;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the program, while the copies dup2 makes at
  // 0, 1 and 2 stay open. If the program kept its own copy of in[1], it would never see the end of
  // its input.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    std::abort();
  }
  pid_t pid = fork();
  if (pid == 0) {
    if (options.closedInput) {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
    } else {
      dup2(in[0], 0);
    }
    dup2(out[1], 1);
    dup2(err[1], 2);
    ExecProgram(program, args, options);
  }
  // The parent has to drop its copies of the child's ends, or reading the outputs would never
  // reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Feed the input while collecting the output, so neither side blocks.
  signal(SIGPIPE, SIG_IGN);
  size_t fed = 0;
  if (options.input.empty()) close(in[1]);
  std::string stdoutText, stderrText;
  bool outOpen = true, errOpen = true, inOpen = !options.input.empty();
  bool hung = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeLimitSeconds);
  // Ends when both outputs are closed, not when the program exits, so text still in the pipes is
  // collected.
  while (outOpen || errOpen) {
    pollfd fds[3];
    int n = 0;
    if (outOpen) fds[n++] = {out[0], POLLIN, 0};
    if (errOpen) fds[n++] = {err[0], POLLIN, 0};
    if (inOpen) fds[n++] = {in[1], POLLOUT, 0};
    // With a time limit, poll wakes at least every 100 ms so the deadline is checked even when the
    // program is silent; without one it waits until a descriptor is ready.
    int ready = poll(fds, n, options.timeLimitSeconds > 0 ? 100 : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The hung flag keeps the kill from being repeated. The loop then carries on, to pick up
    // output written before the kill.
    if (options.timeLimitSeconds > 0 && !hung && std::chrono::steady_clock::now() > deadline) {
      hung = true;
      kill(pid, SIGKILL);
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      // Also reached with POLLERR when the program has closed its input. The write then fails, as
      // SIGPIPE is ignored, and the rest of the input is dropped.
      if (fds[i].fd == in[1]) {
        ssize_t put = write(in[1], options.input.data() + fed, options.input.size() - fed);
        if (put > 0) fed += static_cast<size_t>(put);
        if (put < 0 || fed == options.input.size()) {
          close(in[1]);
          inOpen = false;
        }
        continue;
      }
      char chunk[65536];
      // revents may hold POLLHUP without POLLIN; read then returns 0, which marks this output as
      // finished.
      ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
      std::string& target = fds[i].fd == out[0] ? stdoutText : stderrText;
      if (got > 0) {
        target.append(chunk, static_cast<size_t>(got));
      } else {
        (fds[i].fd == out[0] ? outOpen : errOpen) = false;
      }
    }
  }
  if (inOpen) close(in[1]);
  close(out[0]);
  close(err[0]);
  // Waiting comes after the outputs are drained, since a program blocked on a full pipe could not
  // exit.
  const ChildResult ended = WaitForChild(pid);
  RunResult result;
  result.hung = hung;
  result.signal = ended.signal;
  result.out = std::move(stdoutText);
  result.err = std::move(stderrText);
  result.status = ended.status;
  return result;
}

std::string ToolPath(const std::string& name) { return std::string(SFX_TOOLS_DIR) + "/" + name; }

std::vector<TestMember> BuiltToolMembers() {
  std::vector<TestMember> tools;
  for (const char* tool : {"zol", "zol2exe", "unzol"}) {
    std::vector<uint8_t> bytes = ReadBytes(ToolPath(tool));
    tools.push_back({std::string(tool) + ".exe", {bytes.begin(), bytes.end()}, "", 'A'});
  }
  return tools;
}

void ExpectGolden(const std::string& name, const std::string& actual) {
  std::string path = std::string(SFX_SOURCE_DIR) + "/tests/e2e/golden/" + name;
  const char* regen = std::getenv("SFX_REGEN");
  if (regen != nullptr && std::strcmp(regen, "1") == 0) {
    WriteBytes(path, std::vector<uint8_t>(actual.begin(), actual.end()));
    return;
  }
  // A missing golden file reads as empty, so the comparison fails unless actual is empty too.
  std::vector<uint8_t> expected = ReadBytes(path);
  EXPECT_EQ(std::string(expected.begin(), expected.end()), actual) << "golden file " << path;
}

// Gives an empty vector for an empty file and also for one that cannot be opened; a caller that
// must tell them apart needs another check.
std::vector<uint8_t> ReadBytes(const std::string& hostPath) {
  std::vector<uint8_t> bytes;
  int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  std::string text = ReadToEnd(fd);
  close(fd);
  bytes.assign(text.begin(), text.end());
  return bytes;
}

void WriteBytes(const std::string& hostPath, const std::vector<uint8_t>& bytes) {
  int fd = open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  size_t done = 0;
  // write may take fewer bytes than asked, so each round continues from done.
  while (done < bytes.size()) {
    ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  close(fd);
}

// The two output files keep their names until destruction, because OutputSoFar and Wait open them
// by path. The input pipe stays open after options.input is written, so the program waits for more
// until Wait closes it. With closedInput it is closed right here, and the program sees end of
// input after those bytes.
RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args,
                               const RunOptions& options) {
  char pattern[] = "/tmp/sfx-run-XXXXXX";
  int outFd = mkstemp(pattern);
  outPath_ = pattern;
  char errPattern[] = "/tmp/sfx-err-XXXXXX";
  int errFd = mkstemp(errPattern);
  errPath_ = errPattern;
  int in[2];
  if (outFd < 0 || errFd < 0 || pipe2(in, O_CLOEXEC) != 0) std::abort();
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    ExecProgram(program, args, options);
  }
  close(in[0]);
  close(outFd);
  close(errFd);
  inputFd_ = in[1];
  signal(SIGPIPE, SIG_IGN);
  if (!options.input.empty()) {
    ssize_t put = write(inputFd_, options.input.data(), options.input.size());
    (void)put;
  }
  if (options.closedInput) {
    close(inputFd_);
    inputFd_ = -1;
  }
}

// A test that leaves early without Wait would otherwise leave the program running and unreaped.
// The files are unlinked last because Wait still reads them.
RunningProgram::~RunningProgram() {
  if (!waited_) {
    kill(pid_, SIGKILL);
    Wait();
  }
  unlink(outPath_.c_str());
  unlink(errPath_.c_str());
}

void RunningProgram::Signal(int signal) const { kill(pid_, signal); }

std::string RunningProgram::OutputSoFar() const {
  std::vector<uint8_t> bytes = ReadBytes(outPath_);
  return std::string(bytes.begin(), bytes.end());
}

// Closing the input first lets a program that reads to the end of it finish; otherwise both sides
// could wait for each other.
RunResult RunningProgram::Wait() {
  if (inputFd_ >= 0) close(inputFd_);
  inputFd_ = -1;
  const ChildResult ended = WaitForChild(pid_);
  waited_ = true;
  RunResult result;
  result.out = OutputSoFar();
  std::vector<uint8_t> err = ReadBytes(errPath_);
  result.err.assign(err.begin(), err.end());
  result.status = ended.status;
  return result;
}
