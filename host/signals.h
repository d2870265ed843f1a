// The signals the platform layer handles, held together where a change must
// not be cut short by one.
#pragma once

// Blocks (held) or unblocks the four host signals, the hang-up and the
// broken pipe.
void HoldTerminationSignals(bool held);
