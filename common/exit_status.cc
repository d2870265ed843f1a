/*
 * Passes the status on as its signed 32-bit value, so kStoppedAtBadHeader reaches HostExit as -1.
 */
#include "common/exit_status.h"

#include "host/host.h"

void EndRun(ExitStatus status) { HostExit(static_cast<int32_t>(status)); }
