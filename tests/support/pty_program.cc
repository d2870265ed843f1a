/*
 * Forks the program onto a new pseudo-terminal and keeps the master end, where typed text goes in
 * and output comes back. Raw bytes gather in output_, and line ends are converted only on the copy
 * that Output() returns. Wait() reaps the child once and keeps the result, so later calls return
 * the same one. The destructor kills and reaps a child that was not waited for before it closes
 * the master.
 */
#include "tests/support/pty_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/support/child_process.h"

namespace {

constexpr int kMinuteMs = 60000;

// Drops a '\r' only directly before '\n': "a\r\r\nb" becomes "a\r\nb". It is given the whole
// output, so a pair split between two reads is still found.
std::string WithPlainLineEnds(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

PtyProgram::PtyProgram(const std::string& program, const std::vector<std::string>& args,
                       const RunOptions& options) {
  pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
  if (pid_ < 0) std::abort();
  if (pid_ == 0) ExecProgram(program, args, options);
  // Programs started later must not inherit the master, or their copy would keep the terminal open
  // after close().
  fcntl(master_, F_SETFD, FD_CLOEXEC);
}

PtyProgram::~PtyProgram() {
  if (!waited_) {
    kill(pid_, SIGKILL);
    Wait();
  }
  close(master_);
}

bool PtyProgram::ReadSome(int timeoutMs) {
  pollfd fd = {master_, POLLIN, 0};
  int ready = poll(&fd, 1, timeoutMs);
  // A timeout or an interrupted poll counts as still open, so callers may simply try again.
  if (ready <= 0) return ready == 0 || errno == EINTR;
  char chunk[4096];
  ssize_t got = read(master_, chunk, sizeof chunk);
  if (got > 0) {
    output_.append(chunk, static_cast<size_t>(got));
    return true;
  }
  return got < 0 && errno == EINTR;
}

bool PtyProgram::WaitFor(const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMinuteMs);
  // Searches everything read so far, so text that appeared before the call matches at once.
  while (Output().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline || !ReadSome(100)) return false;
  }
  return true;
}

void PtyProgram::Type(const std::string& text) {
  ssize_t put = write(master_, text.data(), text.size());
  (void)put;
}

void PtyProgram::Signal(int signal) const { kill(pid_, signal); }

std::string PtyProgram::Output() const { return WithPlainLineEnds(output_); }

termios PtyProgram::Settings() const {
  termios settings = {};
  tcgetattr(master_, &settings);
  return settings;
}

RunResult PtyProgram::Wait() {
  if (waited_) return result_;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMinuteMs);
  for (;;) {
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) kill(pid_, SIGKILL);
    // Reading while waiting keeps the terminal's buffer from filling up, which would block the
    // program in a write and keep it from ending.
    ReadSome(20);
  }
  // What the program wrote before it ended is still in the terminal.
  for (;;) {
    pollfd fd = {master_, POLLIN, 0};
    char chunk[4096];
    // Reads only when poll reports something, since read would block if another process still held
    // the terminal open.
    ssize_t got = poll(&fd, 1, 0) > 0 ? read(master_, chunk, sizeof chunk) : 0;
    if (got <= 0) break;
    output_.append(chunk, static_cast<size_t>(got));
  }
  waited_ = true;
  result_.status = ShellStatus(status);
  result_.out = Output();
  return result_;
}

bool SameTerminalModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME] &&
         a.c_cc[VINTR] == b.c_cc[VINTR] && a.c_cc[VEOF] == b.c_cc[VEOF];
}

bool ProcessEnds(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    // The command name stands in parentheses and may itself hold ')', so the state letter is found
    // from the last one: in "12 (a) b) Z 1" it is two places on.
    size_t close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}
