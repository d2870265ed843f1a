#include "tests/support/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// Forks; the child runs body with the write end of a pipe and ends with
// status 0 when body returns, while the parent reads the pipe to its end.
ChildResult ForkReading(const std::function<void(int writeEnd)>& body) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) std::abort();
  // Nothing buffered in this process may reach the child's output.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    close(pipeFds[0]);
    body(pipeFds[1]);
    fflush(nullptr);
    _exit(0);
  }
  close(pipeFds[1]);
  std::string out = ReadToEnd(pipeFds[0]);
  close(pipeFds[0]);
  ChildResult result = WaitForChild(pid);
  result.out = std::move(out);
  return result;
}

}  // namespace

ChildResult RunInChild(const std::function<void()>& body) {
  return ForkReading([&](int writeEnd) {
    dup2(writeEnd, STDOUT_FILENO);
    close(writeEnd);
    body();
  });
}

std::string ReadToEnd(int fd) {
  std::string text;
  char chunk[65536];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
  return text;
}

int ShellStatus(int waitStatus) {
  return WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus) : WEXITSTATUS(waitStatus);
}

ChildResult WaitForChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ChildResult result;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.status = ShellStatus(status);
  return result;
}
