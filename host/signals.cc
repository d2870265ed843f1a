// Signals: the four host signals (and the hang-up and broken pipe, which end
// a run as a termination does), their handlers and the default clean-up.
#include "host/signals.h"

#include <signal.h>
#include <unistd.h>

#include "host/host.h"

namespace {

// The handlers and the dispositions found at start.  Process-wide: the
// signal handler dispatches through them.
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

void HoldTerminationSignals(bool held) {
  sigset_t set;
  sigemptyset(&set);
  for (int linuxSignal : {SIGINT, SIGTERM, SIGQUIT, SIGABRT, SIGHUP, SIGPIPE}) {
    sigaddset(&set, linuxSignal);
  }
  sigprocmask(held ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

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
