// Finding the directory in which the product is installed: the install
// methods of the service list.
#pragma once

#include <cstddef>

#include "common/exit_status.h"

// The install keywords of the service list; each runs at the moment its line
// is read and works on installState.  Values are the keyword's value as read
// (the routines may change them in place).  %NAME% references are expanded
// in the values of installAbsolute and installRelPath only; paths from the
// environment, level files and the profile are taken as they are.  A value
// of installAbsolute, or the variable of installEnvKey, that is an absolute
// Linux path inside a mapped drive is that drive's path.  A method that
// finds the path sets installState.installPathFound.  The level-file search
// of installGALDRON returns kInstallerGaveUp, its end prepared
// (InstallerGiveUp), when the run cannot go on.
void InstallAbsolute(char* value);
void InstallEnvKey(char* value);
RunEnd InstallGaldron();
void InstallKovinst(char* value);
void InstallRelPath(char* value);

// --- Level files ---

// Weighs the records of level-listing text against productName,
// productVersion and minimumVersion of installState, as the level-file search
// does with the level lister's output: sets installPath to the first
// candidate, prints the superseding and multiple-match messages, sets
// multipleMatches; the number of candidates in count.  Returns
// kInstallerGaveUp, its end prepared, when there is no room for a candidate.
RunEnd WeighLevelListing(const char* text, size_t length, int* count);

// Runs the level lister into a temporary file and weighs its output, leaving
// the candidates in installState.levelCandidates.  Returns kInstallerGaveUp,
// its end prepared, when the output cannot be read.
RunEnd SearchLevelFiles();
// Asks for one of the candidates by number until the answer is valid;
// returns kInstallerGaveUp, its end prepared, at end of input.
RunEnd ChooseCandidate();
