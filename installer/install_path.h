// Finding the directory in which the product is installed: the install
// methods of the service list.
#pragma once

#include <cstddef>

// The install keywords of the service list; each runs at the moment its line
// is read and works on installState.  Values are the keyword's value as read
// (the routines may change them in place).  %NAME% references are expanded
// in the values of installAbsolute and installRelPath only; paths from the
// environment, level files and the profile are taken as they are.  A value
// of installAbsolute, or the variable of installEnvKey, that is an absolute
// Linux path inside a mapped drive is that drive's path.  A method that
// finds the path sets installState.installPathFound.
void InstallAbsolute(char* value);
void InstallEnvKey(char* value);
void InstallGaldron();
void InstallKovinst(char* value);
void InstallRelPath(char* value);

// --- Level files ---

// Weighs the records of level-listing text against productName,
// productVersion and minimumVersion of installState, as the level-file search
// does with the level lister's output: sets installPath to the first
// candidate, prints the superseding and multiple-match messages, sets
// multipleMatches.  Returns the number of candidates.
int WeighLevelListing(const char* text, size_t length);

// Runs the level lister into a temporary file and weighs its output.  true
// when exactly one candidate remains.  Ends the run when the output cannot be
// read.
bool SearchLevelFiles();
// Asks for one of the candidates by number until the answer is valid; ends
// the run at end of input.
void ChooseCandidate();
