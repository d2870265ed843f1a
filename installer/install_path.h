// Finding the directory in which the product is installed.
#pragma once

// Set by every successful install method; never cleared during the run.
extern bool installPathFound;
// Set when the level-file search finds a second directory of one version.
extern bool multipleMatches;

// The install keywords of the service list; each runs at the moment its line
// is read and works on installState.  Values are the keyword's value as read
// (the routines may change them in place).
void InstallAbsolute(char* value);
void InstallEnvKey(char* value);
void InstallGaldron();
void InstallKovinst(char* value);
void InstallRelPath(char* value);
