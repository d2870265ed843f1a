// Drive C on a scratch tree for tests that call the host operations in
// process: one tree for the whole test program, set up before the first test.
#pragma once

#include <string>

#include "tests/support/e2e.h"

// Maps drive C onto a new scratch tree and makes it current (HostInit), the
// first time it is called; the tree and the previous current directory are
// restored when the program's tests end.
ScratchTree& ScratchDriveC();
