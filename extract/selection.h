// File selection: the table of destination-and-pattern entries, the wildcard
// rule, and the composition of each member's destination path.
#pragma once

#include <cstddef>

#include "extract/extractor_state.h"

struct PathParts {
  char drive[3];
  char directory[258];
  char name[258];
  char extension[257];
};

// Adds the entry for one command-line name, or reads the list file when
// fileSpec is extractSettings.listFileName.  1 when the list file cannot be
// opened, else 0.
int AddFileSpec(const char* fileSpec);
// Appends one entry; ends the process with 3333 when memory runs out.
void INSENTY(const char* directory, const char* pattern);
PathParts SplitPath(const char* path);
char* MergePath(const char* path, const char* defaultPath, char* out, size_t outSize);
// 1 when pattern matches name (ignoring case), else 0.
int MatchName(const char* name, const char* pattern);
int CompareSelectionEntries(const SelectionEntry* a, const SelectionEntry* b);
// Sorts the table by CompareSelectionEntries (stable).
void SortSelection();
void PruneSelection();
// Starts an empty table.
void ResetSelection();
// The first entry whose pattern matches the current record (listing also
// accepts an equal pattern); nullptr when none does.
const SelectionEntry* FindSelectionEntry(const char* memberName, bool listing);

// Composes extractorState.destPath for the current record from entry (or,
// without one, from currentDrive and currentDir), creating directories when
// createDirs is set.  false when the member's name or stored path is unsafe:
// a line naming the member was printed and nothing may be written.
bool ComposeDestPath(const SelectionEntry* entry);
