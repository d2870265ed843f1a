/*
 * Tests the current member by sending its data to a sink and comparing checksums, then moves the
 * archive to the next record. CheckMemberData does the work and TestMember prints the result. Most
 * problems come back as text and let the run continue, but a failed stored copy ends it.
 */
#include "extract/member_test.h"

#include <cstdio>

#include "codec/decoder.h"
#include "common/archive_format.h"
#include "extract/extractor_state.h"

namespace {

MemberCheck Good() { return {MemberOutcome::Done(), nullptr}; }
MemberCheck Bad(const char* problem) { return {MemberOutcome::NotDone(), problem}; }

// What is wrong with the member's data.
MemberCheck DecodeProblem(HostHandle archive, HostHandle sink, const ArchiveRecordHeader& header) {
  ExtractorState& state = extractorState;
  state.runningChecksum = 0;
  switch (state.recordKind) {
    case kKindStored: {
      MemberOutcome copied = CopyStoredMember(archive, sink, header.storedSize);
      // CopyStoredMember has already printed its message, so no problem text is set. Callers must
      // check endsRun() before reading a null problem as success.
      if (copied.endsRun()) return {copied, nullptr};
      break;
    }
    case kKindCompressed:
      // A write to the sink never fails, so only the input can.
      switch (DecodeMember(state, archive, sink)) {
        case DecodeResult::kOk:
          break;
        case DecodeResult::kReadFailed:
          return Bad("cannot be read");
        default:
          return Bad("damaged compressed data");
      }
      break;
    default:
      return Bad("unknown compression method");
  }
  return state.runningChecksum == header.checksum ? Good() : Bad("fails CRC check");
}

}  // namespace

MemberCheck CheckMemberData(HostHandle sink) {
  const ArchiveRecordHeader& header = extractorState.header;
  HostHandle archive = extractorState.archiveHandle;
  uint64_t dataStart = 0;
  // Needs the archive to stand at the start of the member's data. With data at 1000 and a
  // storedSize of 300, the handle ends at 1300 however far the decoder read.
  HostSeek(archive, 0, HostSeekFrom::kCurrent, &dataStart);
  MemberCheck check = DecodeProblem(archive, sink, header);
  if (check.outcome.endsRun()) return check;
  // The decoder reads ahead: the next record is found from where the data
  // began.
  HostSeek(archive, static_cast<int64_t>(dataStart + header.storedSize), HostSeekFrom::kBegin,
           nullptr);
  return check;
}

MemberOutcome TestMember(HostHandle sink) {
  const ArchiveRecordHeader& header = extractorState.header;
  MemberCheck check = CheckMemberData(sink);
  if (check.outcome.endsRun()) return check.outcome;
  // quiet hides only the OK lines; problems are still printed.
  if (check.problem != nullptr || !extractSettings.quiet) {
    char member[kRecordPathSize + kRecordNameSize];
    std::snprintf(member, sizeof member, "%s%s", header.path, header.name);
    HostPrint("Testing: %-55s %s\n", member, check.problem != nullptr ? check.problem : "OK");
  }
  return check.outcome;
}
