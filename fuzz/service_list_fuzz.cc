// The service-list reader on arbitrary text, with every keyword dispatched:
// the level-file search reads its listing and the product database its
// profile from the input too (the parts after the first and second zero
// bytes), and every question is answered.  Afterwards every field is
// terminated within its width and the paths are in their normalised form.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/hostile_environment.h"
#include "fuzz/sandbox_host.h"
#include "host/host.h"
#include "installer/install_state.h"
#include "installer/service_list.h"

namespace {

template <size_t N>
void CheckTerminated(const char (&field)[N]) {
  FUZZ_CHECK(strnlen(field, N) < N);
}

// NormalizePath's result: no trailing backslash (a lone "." becomes the
// current directory, which has none below a root).
void CheckNormalised(const char* path) {
  size_t length = std::strlen(path);
  FUZZ_CHECK(length == 0 || path[length - 1] != '\\');
  FUZZ_CHECK(std::strstr(path, "\\..\\") == nullptr);
}

// The input's parts: text up to the first zero byte, then up to the next.
std::vector<uint8_t> Part(const uint8_t* data, size_t size, int index) {
  size_t start = 0;
  for (int i = 0; i < index; ++i) {
    const void* zero = std::memchr(data + start, 0, size - start);
    if (zero == nullptr) return {};
    start = static_cast<size_t>(static_cast<const uint8_t*>(zero) - data) + 1;
  }
  const void* zero = std::memchr(data + start, 0, size - start);
  size_t end = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data) : size;
  return {data + start, data + end};
}

// The level candidates' room stays, as in one run.
void ResetState() {
  const LevelCandidates candidates = installState.levelCandidates;
  installState = InstallState();
  installState.levelCandidates = candidates;
  installState.entryCount = -1;
  installState.SetStartDirectory("C:\\FUZZ");
  std::strcpy(installState.installPath, "C:\\FUZZ");
  std::strcpy(installState.backupPath, "C:\\FUZZ\\svcbak");
  installState.programName = "sfx";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetHostileEnvironment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> list = Part(data, size, 0);
  list.push_back(0);
  SandboxHost host;
  host.Serve(SandboxHost::kTempName, Part(data, size, 1));
  host.Serve("C:\\TAVIX\\SYSTEM\\RUDIR.INI", Part(data, size, 2));
  host.SetAnswers({"x", "0", "99"}, "1");
  Host* previous = SetHost(&host);
  ResetState();

  ServiceFileEntry* entries = nullptr;
  const RunEnd end =
      ReadServiceListText(reinterpret_cast<const char*>(list.data()), &installState, &entries);
  SetHost(previous);
  // The sandbox answers every prompt and serves every file: nothing gives up.
  FUZZ_CHECK(!end.has_value());

  const InstallState& state = installState;
  FUZZ_CHECK(state.entryCount >= 0);
  FUZZ_CHECK(state.entryCount == 0 ||
             static_cast<uint32_t>(state.entryCount) <= state.entryCapacity);
  CheckTerminated(state.serviceName);
  CheckTerminated(state.installPath);
  CheckTerminated(state.backupPath);
  CheckTerminated(state.productName);
  CheckTerminated(state.productVersion);
  CheckTerminated(state.minimumVersion);
  CheckTerminated(state.productLevel);
  CheckNormalised(state.installPath);
  for (int32_t i = 0; i < state.entryCount; ++i) {
    const ServiceFileEntry& entry = entries[i];
    CheckTerminated(entry.buildName);
    CheckTerminated(entry.targetPath);
    CheckTerminated(entry.changeLevel);
    if (entry.entryFlags & (kHasInstallName | kHasRelativePath)) CheckNormalised(entry.targetPath);
  }
  std::free(entries);
  return 0;
}
