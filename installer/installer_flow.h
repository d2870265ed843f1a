// The installer run that prepares the application of a fix pack.
#pragma once

// Reads the service list, finds the install directory, offers and makes the
// backup, confirms and returns with the install directory current.  Does not
// return on failure.
void RunServiceInstaller(int argc, char** argv);
