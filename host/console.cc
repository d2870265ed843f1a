// The console: output (code page 437 shown as UTF-8 where the locale asks
// for it, control characters masked), keys and lines of input.
#include <errno.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "host/console_text.h"
#include "host/cp437.h"
#include "host/posix_host.h"

namespace {

// --- output ---

bool HasHighBytes(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return true;
  }
  return false;
}

// The locale variables name a UTF-8 character set.
bool LocaleNameSaysUtf8() {
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (const char* name : names) {
    const char* value = getenv(name);
    if (value == nullptr || *value == '\0') continue;
    return strcasestr(value, "UTF-8") != nullptr || strcasestr(value, "UTF8") != nullptr;
  }
  return false;
}

// The character set of the locale the environment chooses for LC_CTYPE, as
// setlocale(LC_CTYPE, "") would set it, read without changing the process's
// own locale (which would change how bytes are classified and case-mapped).
// A locale that is named but not installed is judged by its name.
bool LocaleIsUtf8() {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return LocaleNameSaysUtf8();
  const char* codeset = nl_langinfo_l(CODESET, locale);
  bool utf8 =
      codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
  freelocale(locale);
  return utf8;
}

// One write, repeated only for what a partial write or a signal left over.
void WriteAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    length -= static_cast<size_t>(n);
  }
}

void WriteText(int fd, const char* text, size_t length) {
  std::string masked;
  if (MaskConsoleControls(std::string_view(text, length), &masked)) {
    text = masked.data();
    length = masked.size();
  }
  // Into a pipe or a file too: what reads it shares the locale.
  if (HasHighBytes(text, length) && LocaleIsUtf8()) {
    std::string shown;
    AppendCp437AsUtf8(text, length, &shown);
    WriteAll(fd, shown.data(), shown.size());
    return;
  }
  WriteAll(fd, text, length);
}

// Formats into a stack buffer, or a heap one when the text is longer.
template <typename Emit>
void FormatAndEmit(const char* format, va_list args, Emit emit) {
  char small[512];
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(small, sizeof small, format, args);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(length) < sizeof small) {
    emit(small, static_cast<size_t>(length));
  } else {
    char* large = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (large != nullptr) {
      vsnprintf(large, static_cast<size_t>(length) + 1, format, again);
      emit(large, static_cast<size_t>(length));
      free(large);
    }
  }
  va_end(again);
}

// --- input ---

// The terminal's settings while a key is read in raw mode.  Process-wide: a
// signal's clean-up restores them (HostRestoreConsole).
struct termios savedTermios;
volatile sig_atomic_t rawModeActive = 0;

// Reads one byte of standard input; -1 at end of input or on failure.
int ReadByte() {
  unsigned char c;
  for (;;) {
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

// Passes over the rest of a key that sends several bytes (an escape sequence).
void DiscardPendingBytes(struct termios raw) {
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
  char rest[32];
  while (read(STDIN_FILENO, rest, sizeof rest) > 0) {
  }
}

int ReadTerminalKey(const struct termios& saved) {
  struct termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  savedTermios = saved;
  rawModeActive = 1;
  int key = kHostEndOfInput;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
    key = ReadByte();
    if (key == 0x1B) DiscardPendingBytes(raw);
    // Without canonical mode the end-of-file key arrives as a byte.
    bool eofKey = saved.c_cc[VEOF] != _POSIX_VDISABLE && key == saved.c_cc[VEOF];
    if (eofKey || key < 0) key = kHostEndOfInput;
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  rawModeActive = 0;
  return key;
}

}  // namespace

// --- console ---

void PosixHost::WriteConsole(const char* text, size_t length) {
  WriteText(STDOUT_FILENO, text, length);
}

void PosixHost::WriteError(const char* text, size_t length) {
  WriteText(STDERR_FILENO, text, length);
}

void HostPrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatAndEmit(format, args,
                [](const char* text, size_t length) { CurrentHost().WriteConsole(text, length); });
  va_end(args);
}

void HostPrintError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatAndEmit(format, args,
                [](const char* text, size_t length) { CurrentHost().WriteError(text, length); });
  va_end(args);
}

int PosixHost::ReadKey() {
  struct termios saved;
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0) {
    return ReadTerminalKey(saved);
  }
  int key = ReadByte();
  return key < 0 ? kHostEndOfInput : key;
}

bool PosixHost::ReadLine(char* buffer, size_t size) {
  size_t stored = 0;
  bool anything = false;
  bool pendingReturn = false;
  auto store = [&](char c) {
    if (stored + 1 < size) buffer[stored++] = c;
  };
  for (;;) {
    int c = ReadByte();
    if (c < 0) break;
    anything = true;
    if (c == '\n') {
      pendingReturn = false;
      break;
    }
    if (pendingReturn) store('\r');
    pendingReturn = c == '\r';
    if (!pendingReturn) store(static_cast<char>(c));
  }
  if (pendingReturn) store('\r');
  if (size > 0) buffer[stored] = '\0';
  return anything;
}

void HostWriteConsoleRaw(const char* text, size_t length) {
  ssize_t ignored = write(STDOUT_FILENO, text, length);
  (void)ignored;
}

void HostRestoreConsole() {
  if (rawModeActive) tcsetattr(STDIN_FILENO, TCSANOW, &savedTermios);
}
