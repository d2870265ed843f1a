// NormalizePath on arbitrary text, alone and after ExpandReferences (as a
// service-list value gets it), in buffers of exactly the maximum length
// (261 and 512) followed by guard bytes, with the current directory at a
// root, below it, or unreadable.  The result stays in its buffer, has no
// trailing backslash and no inner parent reference, and a path from a drive
// root never climbs above it.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/hostile_environment.h"
#include "fuzz/sandbox_host.h"
#include "host/host.h"
#include "installer/path_utils.h"

namespace {

constexpr size_t kGuardSize = 16;
constexpr char kGuard = '\x5A';

void NormalizeIn(const std::vector<char>& text, size_t maxLength, bool expand) {
  std::vector<char> buffer(maxLength + kGuardSize, kGuard);
  // The text fills the buffer, terminated or (when it is as long as the
  // buffer) not: NormalizePath cuts what does not fit.
  size_t copied = std::min(text.size(), maxLength);
  if (copied > 0) std::memcpy(buffer.data(), text.data(), copied);
  if (copied < maxLength) buffer[copied] = '\0';
  std::string before(buffer.data(), strnlen(buffer.data(), maxLength));

  if (expand) ExpandReferences(buffer.data(), maxLength);
  const bool currentDirectory = std::strcmp(buffer.data(), ".") == 0;
  NormalizePath(buffer.data(), maxLength);
  for (size_t i = maxLength; i < buffer.size(); ++i) FUZZ_CHECK(buffer[i] == kGuard);
  size_t length = strnlen(buffer.data(), maxLength);
  FUZZ_CHECK(length < maxLength);
  const char* path = buffer.data();
  if (currentDirectory) return;  // the current directory, root backslash and all
  FUZZ_CHECK(length == 0 || path[length - 1] != '\\');
  FUZZ_CHECK(std::strstr(path, "\\..\\") == nullptr);
  bool fromRoot = before.size() >= 3 && std::isalpha(static_cast<unsigned char>(before[0])) &&
                  before[1] == ':' && before[2] == '\\' &&
                  (!expand || before.find('%') == std::string::npos);
  if (fromRoot) FUZZ_CHECK(length >= 2 && path[0] == before[0] && path[1] == ':');
  if (fromRoot && length > 2) FUZZ_CHECK(path[2] == '\\');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetHostileEnvironment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the current directory.
  static const char* const kCurrentDirs[] = {"", "A\\B", "DEEP\\ER\\STILL\\THERE", nullptr};
  const char* currentDir = kCurrentDirs[data[0] % 4];
  SandboxHost host;
  host.SetCurrentDir(currentDir ? currentDir : "", currentDir != nullptr);
  Host* previous = SetHost(&host);
  std::vector<char> text(data + 1, data + size);
  for (bool expand : {false, true}) {
    NormalizeIn(text, 261, expand);
    NormalizeIn(text, 512, expand);
  }
  SetHost(previous);
  return 0;
}
