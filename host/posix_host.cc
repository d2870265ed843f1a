// The real host and the current one; process start and end.
#include "host/posix_host.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "host/dir_cache.h"

namespace {

// The one real host and the current one (SetHost): process-wide, as
// host/host.h has them.
PosixHost posixHost;
Host* currentHost = &posixHost;

// A standard stream the program was started without would otherwise be the
// next file it opens: a prompt would then read the archive, and messages
// would be written into a file.  Each missing one becomes /dev/null.
void OpenMissingStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) close(null);
  }
}

}  // namespace

// Not constant-initialised: the object lies with the zeroed data rather than
// in the image.
PosixHost::PosixHost() = default;

PosixHost& ThePosixHost() { return posixHost; }

Host& RealHost() { return posixHost; }

void HostInit(int argc, char** argv, bool commandNameGiven) {
  OpenMissingStandardStreams();
  ForgetDirectories();
  posixHost.InitDrives(argc > 0 && argv[0] != nullptr ? argv[0] : "", commandNameGiven);
  // Until the program installs handlers of its own, a signal still removes
  // staged files and restores the terminal before it ends the process.
  for (int signal : {kHostSigTerm, kHostSigAbort, kHostSigInterrupt, kHostSigBreak}) {
    HostSetSignalDefault(signal);
  }
}

Host* SetHost(Host* host) {
  Host* previous = currentHost;
  currentHost = host != nullptr ? host : &posixHost;
  return previous;
}

Host& CurrentHost() { return *currentHost; }

const char* HostGetEnv(const char* name) { return getenv(name); }

void* HostAllocateLarge(size_t size) {
  constexpr size_t kHugePage = 2 << 20;
  if (size < kHugePage) return malloc(size + 1);
  size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* bytes = nullptr;
  if (posix_memalign(&bytes, kHugePage, rounded) != 0) return nullptr;
  madvise(bytes, rounded, MADV_HUGEPAGE);  // only advice: without it, small pages
  return bytes;
}

void HostStartWriteback(HostHandle handle) {
  // Only advice: where it fails, the forcing does all of the writing.
  sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void HostSetExitHook(void (*hook)(int32_t code)) { posixHost.exitHook = hook; }

void HostExit(int32_t code) {
  if (posixHost.exitHook != nullptr) posixHost.exitHook(code);
  HostCompleteCommits();
  HostAbandonStageSet();
  HostRemoveStagedFiles();
  SyncChangedDirectories();
  exit(code);
}

void HostExitNow(int32_t code) { _exit(code); }
