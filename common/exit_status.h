// Every status the extractor and its fix-pack run end with, and the one
// routine that ends the run with one.
#pragma once

#include <cstdint>
#include <optional>

// A shell sees the low 8 bits of a status: -1 as 255, 300 as 44 and 3333 as
// 5 (ShellByte).
enum class ExitStatus : int32_t {
  kOk = 0,
  kUnusable = 1,  // program file or archive unusable, nothing selected
  kBadStart = 2,  // start-up failed, usage error
  kInstallerGaveUp = 3,
  kMemberFailed = 4,
  kNoFreeSpaceInfo = 9,    // a drive could not tell its free space
  kStoredCopyFailed = 99,  // ABEND of the stored copy
  kDamagedData = 100,      // a member's data cannot be decoded or is cut short
  kArchiveReadFailed = 200,
  kWriteFailed = 300,        // the decoder's output: no space or a write error
  kOutOfMemory = 3333,       // no memory for a selection entry
  kStoppedAtBadHeader = -1,  // a full extraction stopped at a bad header
  kInstallDriveUnavailable = -1,
};

constexpr uint8_t ShellByte(ExitStatus status) {
  return static_cast<uint8_t>(static_cast<int32_t>(status));
}
static_assert(ShellByte(ExitStatus::kStoppedAtBadHeader) == 255);
static_assert(ShellByte(ExitStatus::kWriteFailed) == 44);
static_assert(ShellByte(ExitStatus::kOutOfMemory) == 5);

// The status a step ends the run with, after saying why; none when the run
// goes on.  Only the run's top level ends the run (EndRun).
using RunEnd = std::optional<ExitStatus>;

// Ends the process with status (through HostExit and its hook).
[[noreturn]] void EndRun(ExitStatus status);
