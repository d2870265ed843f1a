// Testing a member: its data decoded and checked against its CRC-16, with
// nothing written.
#pragma once

#include "common/host.h"

// Tests the current member (its record just read; the archive handle at its
// data), sending the decoded bytes to sink, a handle that drops them
// (HostOpenDiscard).  Prints "Testing: PATH  OK" or the failure; with -q only
// a failure.  Unlike extraction, damaged compressed data fails the member
// rather than the run.  true when the member is good; the archive handle
// stands at the next record either way.
bool TestMember(HostHandle sink);
// The same check without a line: nullptr when the member is good, else the
// failure's words ("fails CRC check", ...); the archive handle stands at the
// next record either way.
const char* CheckMemberData(HostHandle sink);
