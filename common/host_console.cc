// The host's console, signals and process end on Linux.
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

#include "common/console_text.h"
#include "common/cp437.h"
#include "common/dir_cache.h"
#include "common/host.h"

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

struct termios savedTermios;
volatile sig_atomic_t rawModeActive = 0;
// HostSetExitHook's function.
void (*exitHook)(int32_t code) = nullptr;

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

// --- signals ---

constexpr int kSignalCount = 4;
const int kHostSignals[kSignalCount] = {kHostSigTerm, kHostSigAbort, kHostSigInterrupt,
                                        kHostSigBreak};
const int kLinuxSignals[kSignalCount] = {SIGTERM, SIGABRT, SIGINT, SIGQUIT};

volatile HostSignalHandler installedHandlers[kSignalCount];
bool dispositionKnown[kSignalCount];
bool ignoredAtStart[kSignalCount];
// A hang-up (the terminal gone) and a write to a pipe no one reads end a run
// as a termination does, unless ignored from the start (nohup).
constexpr int kTerminationAliases[] = {SIGHUP, SIGPIPE};
constexpr int kAliasCount = sizeof kTerminationAliases / sizeof kTerminationAliases[0];
bool aliasesKnown = false;
bool aliasIgnoredAtStart[kAliasCount];

bool IsTerminationAlias(int linuxSignal) {
  for (int alias : kTerminationAliases) {
    if (alias == linuxSignal) return true;
  }
  return false;
}

int SlotOfHostSignal(int hostSignal) {
  for (int i = 0; i < kSignalCount; ++i) {
    if (kHostSignals[i] == hostSignal) return i;
  }
  return -1;
}

int SlotOfLinuxSignal(int linuxSignal) {
  if (IsTerminationAlias(linuxSignal)) linuxSignal = SIGTERM;
  for (int i = 0; i < kSignalCount; ++i) {
    if (kLinuxSignals[i] == linuxSignal) return i;
  }
  return -1;
}

// Without a handler of the program's own, a signal still undoes what the
// platform layer has under way (a running command, staged files, a terminal
// in raw mode), then ends the process as the signal's default action would.
void EndByDefault(int linuxSignal) {
  HostEndRunningCommand();
  HostRemoveStagedFiles();
  HostRestoreConsole();
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(linuxSignal, &fallback, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, linuxSignal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(linuxSignal);
  _exit(128 + linuxSignal);
}

void DispatchSignal(int linuxSignal) {
  const int slot = SlotOfLinuxSignal(linuxSignal);
  if (slot < 0) return;
  HostSignalHandler handler = installedHandlers[slot];
  if (handler != nullptr) {
    handler(kHostSignals[slot]);
  } else {
    EndByDefault(linuxSignal);
  }
}

// Notes, before the first change, whether the signal was ignored when the
// program started (as for a background job); such a signal stays ignored.
void NoteStartDisposition(int slot) {
  if (dispositionKnown[slot]) return;
  struct sigaction current;
  ignoredAtStart[slot] =
      sigaction(kLinuxSignals[slot], nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
  dispositionKnown[slot] = true;
}

void SetDisposition(int slot, void (*action)(int)) {
  struct sigaction change = {};
  change.sa_handler = action;
  sigemptyset(&change.sa_mask);
  for (int linuxSignal : kLinuxSignals) sigaddset(&change.sa_mask, linuxSignal);
  for (int alias : kTerminationAliases) sigaddset(&change.sa_mask, alias);
  change.sa_flags = SA_RESTART;
  sigaction(kLinuxSignals[slot], &change, nullptr);
  if (kLinuxSignals[slot] != SIGTERM) return;
  for (int i = 0; i < kAliasCount; ++i) {
    struct sigaction current;
    if (!aliasesKnown) {
      aliasIgnoredAtStart[i] = sigaction(kTerminationAliases[i], nullptr, &current) == 0 &&
                               current.sa_handler == SIG_IGN;
    }
    // Dispatched always: with no handler it still ends as its own default.
    change.sa_handler = DispatchSignal;
    if (!aliasIgnoredAtStart[i]) sigaction(kTerminationAliases[i], &change, nullptr);
  }
  aliasesKnown = true;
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

// --- signals ---

int HostLinuxSignal(int hostSignal) {
  int slot = SlotOfHostSignal(hostSignal);
  return slot < 0 ? 0 : kLinuxSignals[slot];
}

uint32_t HostSetSignalHandler(int hostSignal, HostSignalHandler handler,
                              HostSignalHandler* previous) {
  int slot = SlotOfHostSignal(hostSignal);
  if (slot < 0) return kHostInvalidParameter;
  NoteStartDisposition(slot);
  if (previous != nullptr) *previous = installedHandlers[slot];
  if (ignoredAtStart[slot]) return kHostOk;
  installedHandlers[slot] = handler;
  SetDisposition(slot, DispatchSignal);
  return kHostOk;
}

void HostSetSignalDefault(int hostSignal) {
  int slot = SlotOfHostSignal(hostSignal);
  if (slot < 0) return;
  NoteStartDisposition(slot);
  installedHandlers[slot] = nullptr;
  SetDisposition(slot, ignoredAtStart[slot] ? SIG_IGN : DispatchSignal);
}

// --- process end and the async-signal-safe pieces ---

void HostSetExitHook(void (*hook)(int32_t code)) { exitHook = hook; }

void HostExit(int32_t code) {
  if (exitHook != nullptr) exitHook(code);
  HostCompleteCommits();
  HostAbandonStageSet();
  HostRemoveStagedFiles();
  SyncChangedDirectories();
  exit(code);
}

void HostExitNow(int32_t code) { _exit(code); }

void HostWriteConsoleRaw(const char* text, size_t length) {
  ssize_t ignored = write(STDOUT_FILENO, text, length);
  (void)ignored;
}

void HostRestoreConsole() {
  if (rawModeActive) tcsetattr(STDIN_FILENO, TCSANOW, &savedTermios);
}
