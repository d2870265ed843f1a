// The stage set's parts that the abnormal-termination path uses.  The
// journal's name and descriptor and whether a set is open or committed are
// process-wide: a signal handler undoes an open set.
#pragma once

// Removes every staged file and empty directory an open set's journal
// records, and the journal.  Async-signal-safe.
void DiscardOpenStageSetNow();
