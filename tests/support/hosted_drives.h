// For tests that call the host operations in their own process: one scratch
// tree mapped as drives C (its folder "c") and D ("d"), with C:\ current.
#pragma once

#include "tests/support/e2e.h"

// Set up on first use (the host is initialised once per process, from
// TAVIX_DRIVES and the real current directory).  It lives until the process
// ends; then the process goes back to the directory it started in and the
// tree is removed.
const ScratchTree& HostedScratch();
