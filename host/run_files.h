// The paths removed when the process ends (HostRemoveAtEnd).  Kept in a
// fixed, process-wide table: a signal's clean-up removes them too.
#pragma once

#include <string>

// Adds hostPath (once); unlessCommitted: it stays once the stage set's
// commit record is durable.  false when the table is full.
bool RemoveAtEnd(const std::string& hostPath, bool unlessCommitted = false);
// Called with the signals held, as the commit record becomes durable.
void KeepCommittedEndRemovals();
// Removes them, the latest first.  Async-signal-safe: only lstat, unlink and
// rmdir.
void RemoveEndRemovals();
