// Testing a member: its data decoded and checked against its CRC-16, with
// nothing written.
#pragma once

#include "extract/member_data.h"
#include "host/host.h"

// Tests the current member (its record just read; the archive handle at its
// data), sending the decoded bytes to sink, a handle that drops them
// (HostOpenDiscard).  Prints "Testing: PATH  OK" or the failure; with -q only
// a failure.  Unlike extraction, damaged compressed data fails the member
// rather than the run.  kDone when the member is good, kNotDone when it is
// not; the archive handle stands at the next record either way.  kEndsRun
// when the stored copy failed (CopyStoredMember), with no line printed.
MemberOutcome TestMember(HostHandle sink);

// The same check without a line.
struct MemberCheck {
  MemberOutcome outcome;  // as TestMember's
  const char* problem;    // kNotDone: the failure's words ("fails CRC check", ...)
};
MemberCheck CheckMemberData(HostHandle sink);
