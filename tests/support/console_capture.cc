/*
 * Swaps descriptor 1 or 0 for an unlinked temporary file and puts the saved descriptor back on
 * destruction, so code in this same process can go on using its ordinary stdio calls. Captured
 * output is flushed before it is read back.
 */
#include "tests/support/console_capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

int TemporaryFile() {
  char name[] = "/tmp/sfx-console-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) std::abort();
  unlink(name);
  return fd;
}

}  // namespace

ConsoleCapture::ConsoleCapture() {
  fflush(stdout);
  savedStdout_ = dup(1);
  file_ = TemporaryFile();
  dup2(file_, 1);
}

ConsoleCapture::~ConsoleCapture() {
  fflush(stdout);
  dup2(savedStdout_, 1);
  close(savedStdout_);
  close(file_);
}

std::string ConsoleCapture::Text() const {
  fflush(stdout);
  std::string text;
  char chunk[65536];
  off_t at = 0;
  ssize_t got;
  // pread leaves the file offset alone. Descriptor 1 shares that offset, so a seek and plain read
  // here would move the place where the next output lands.
  while ((got = pread(file_, chunk, sizeof chunk, at)) > 0) {
    text.append(chunk, static_cast<size_t>(got));
    at += got;
  }
  return text;
}

ConsoleInput::ConsoleInput(const std::string& bytes) {
  int fd = TemporaryFile();
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  lseek(fd, 0, SEEK_SET);
  // Standard input may be closed (then the file may already be descriptor 0).
  savedStdin_ = fd == 0 ? -1 : dup(0);
  if (fd != 0) {
    dup2(fd, 0);
    close(fd);
  }
}

ConsoleInput::~ConsoleInput() {
  if (savedStdin_ >= 0) {
    dup2(savedStdin_, 0);
    close(savedStdin_);
  } else {
    close(0);
  }
}
