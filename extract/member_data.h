// A member's data through the stored copy or the decoder, checked against
// its CRC-16, and what its failures mean for the run.
#pragma once

#include <cstdint>

#include "common/exit_status.h"
#include "extract/extractor_state.h"
#include "host/host.h"

// Whether a member's CRC is checked: the fuzzing build passes every member,
// so that mutated members reach the decoder.
#ifdef SFX_FUZZING_BUILD
constexpr bool kCheckMemberChecksum = false;
#else
constexpr bool kCheckMemberChecksum = true;
#endif

// How the handling of one member ended.  kEndsRun: the failure was reported
// and the run cannot go on; its caller passes the outcome up, doing nothing
// else, and the run's top level ends it with endStatus.
struct MemberOutcome {
  enum Kind : uint8_t { kDone, kNotDone, kEndsRun };
  Kind kind = kDone;
  ExitStatus endStatus = ExitStatus::kOk;

  static constexpr MemberOutcome Done() { return {kDone, ExitStatus::kOk}; }
  static constexpr MemberOutcome NotDone() { return {kNotDone, ExitStatus::kOk}; }
  static constexpr MemberOutcome EndsRun(ExitStatus status) { return {kEndsRun, status}; }
  bool done() const { return kind == kDone; }
  bool endsRun() const { return kind == kEndsRun; }
};

// Writes the member's bytes to output and checks them against its checksum.
// kDone: written and verified; kNotDone: not extracted (unknown method, CRC
// mismatch, said so); kEndsRun: the decoder or the stored copy failed (a
// damaged stream, data cut short, a read or write failure).  The archive
// handle's position afterwards is not the end of the member's data.
MemberOutcome ExtractMemberData(HostHandle archive, HostHandle output,
                                const ArchiveRecordHeader& header);

// The stored copy of count bytes into output, its checksum kept in
// extractorState: kDone, or kEndsRun after the failure's message ("ABEND-",
// status 99; data cut short, status 100).
MemberOutcome CopyStoredMember(HostHandle archive, HostHandle output, uint32_t count);
