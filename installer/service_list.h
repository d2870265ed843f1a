// The service list: the package's description of the product it services,
// how the install directory is found, the backup policy and the files it
// replaces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "installer/install_state.h"

// One file the package replaces.
struct ServiceFileEntry {
  char buildName[256];
  char targetPath[261];  // relative directory, backslash, install name
  char changeLevel[20];
  uint8_t entryFlags;  // kHasBuildName, kHasInstallName, kHasRelativePath
};
static_assert(sizeof(ServiceFileEntry) == 538);

constexpr uint8_t kHasBuildName = 0x01;
constexpr uint8_t kHasInstallName = 0x02;
constexpr uint8_t kHasRelativePath = 0x04;

// The file list is one contiguous array of entries (malloc'd, zero-filled,
// state->entryCapacity entries); it grows by doubling and is released by
// InstallerGiveUp.  Before reading, state->entryCount is -1.
constexpr uint32_t kInitialEntryCapacity = 256;

enum class FileListKind { kChangeLevel, kBuildName, kInstallName, kRelativePath };

// Reads the file at state->listFilePath and applies every pair in it.  When
// the file cannot be opened or read, or a keyword's routine cannot go on:
// message, InstallerGiveUp, and its kInstallerGaveUp returned; nothing
// otherwise.
RunEnd ReadServiceList(InstallState* state, ServiceFileEntry** list);
// Checks the list before anything is applied: prints a line for each
// unknown keyword and each preinstallBackup value other than yes, no or
// query (any case), with its line number; returns the number of mistakes.
// ReadServiceList applies nothing and gives up (InstallerGiveUp) when
// there is one.
int CheckServiceList(const char* data, size_t length);
// Applies the file's text as ReadServiceList does, without the check (lines
// end with a line feed; a carriage return before it is dropped), up to the
// first keyword whose routine returns the run's end, which it returns.
// Afterwards (and no end) state->entryCount is the number of entries.
RunEnd ReadServiceListText(const char* text, InstallState* state, ServiceFileEntry** list);
// Applies one keyword and its value (which the keyword's routine may change);
// the routine's end, if any.
RunEnd ApplyKeyword(int lineNumber, const char* keyword, char* value, InstallState* state,
                    ServiceFileEntry** list);
// Adds one file keyword's value; the pairs of one line describe one entry.
// Returns kInstallerGaveUp, its end prepared, when the list cannot grow.
RunEnd AddFileListValue(int lineNumber, InstallState* state, FileListKind kind, const char* value,
                        ServiceFileEntry** list);
// An entry with a build name but no install name is installed under its build
// name.
void CompleteEntry(ServiceFileEntry* entry);
// Skips characters of skipSet at position, then copies up to the first
// character of stopSet (or the end) into destination, zero-filled first; at
// most destinationSize - 1 characters are kept, the rest of the token is
// passed over.  Returns the position past the stop character, or the end.
const char* NextToken(const char* position, const char* skipSet, const char* stopSet,
                      char* destination, size_t destinationSize);
