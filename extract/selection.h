// File selection: the table of destination-and-pattern entries, the wildcard
// rule, and the composition of each member's destination path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extract/extractor_state.h"

struct PathParts {
  char drive[3];
  char directory[258];
  char name[258];
  char extension[257];
};

// Limits of the texts a selection entry is made from; longer ones are refused
// with the syntax-error message.
constexpr size_t kMaxComposedName = 4115;     // a command-line name, composed
constexpr size_t kMaxComposedListLine = 163;  // a list-file line, composed
constexpr size_t kMaxPattern = kPatternSize - 1;

enum class SelectionResult : uint8_t {
  kOk,
  kListFileNotFound,  // said so; the selection goes on without it
  kOutOfMemory,       // said so; the run ends with ExitStatus::kOutOfMemory
};

// Adds the entry for one command-line name.  A composed name must begin with
// a drive letter and a colon, hold a backslash and stay within the limits
// above; otherwise the syntax-error message is printed and nothing is added.
SelectionResult AddNameToSelection(const char* name);
// Adds an entry for each line of the list file (the -@ file), each line
// composed and checked as a name is; it is read no further once memory runs
// out.
SelectionResult AddListFileToSelection(const char* listFileName);
// Appends one entry; false, after the out-of-memory message, when memory
// runs out.
bool AppendSelectionEntry(const char* directory, const char* pattern);
// Drive ("X:" when the second character is a colon), directory (through the
// last '\' or '/'), name (to the first period) and extension.  Parts that do
// not fit their fields are cut.
PathParts SplitPath(const char* path);
// Writes, for each part, path's part or else defaultPath's into out.  nullptr
// (out holds the empty string) when a part of either path did not fit
// PathParts or the result does not fit outSize.
char* MergePath(const char* path, const char* defaultPath, char* out, size_t outSize);
// 1 when pattern matches name (ignoring case), else 0.
int MatchName(const char* name, const char* pattern);
// Orders by destination and pattern joined, letters folded to lower case.
int CompareSelectionEntries(const SelectionEntry* a, const SelectionEntry* b);
// Sorts the table by CompareSelectionEntries (stable).
void SortSelection();
// On the sorted table: drops an entry whose pattern equals the next entry's
// or baseName (ignoring case); selectionCount follows.
void PruneSelection();
// Starts an empty table, releasing any earlier one.  The table always ends
// with a null slot after its selectionCount entries.  false, after the
// out-of-memory message, when memory runs out.
bool ResetSelection();
// The first entry whose pattern matches memberName (listing also accepts a
// pattern equal to it ignoring case); nullptr when none does.  Every entry
// that matches is marked as matched.
const SelectionEntry* FindSelectionEntry(const char* memberName, bool listing);
// Prints "NAME: no member matches" for every entry that matched no member
// (NAME its pattern, or its destination when the pattern is empty); returns
// the number of entries that matched.
int32_t ReportUnmatchedNames();

// Composes extractorState.destPath for the current record from entry (or,
// without one, from currentDrive and currentDir), adding the stored path when
// restorePaths is set and creating directories when createDirs is set.  false
// when the member's name or stored path is unsafe (MemberPathIsSafe) or its
// destination leads outside every drive (MemberDestinationIsSafe): a line
// naming the member was printed, the failure counted in failedCount, and
// nothing was created; the caller skips the member's data.
bool ComposeDestPath(const SelectionEntry* entry);
