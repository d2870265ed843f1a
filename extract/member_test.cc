#include "extract/member_test.h"

#include <cstdio>

#include "common/archive_format.h"
#include "extract/decoder.h"
#include "extract/extractor_state.h"

namespace {

// What is wrong with the member's data; nullptr when nothing is.
const char* DecodeProblem(HostHandle archive, HostHandle sink, const ArchiveRecordHeader& header) {
  ExtractorState& state = extractorState;
  state.runningChecksum = 0;
  switch (state.recordKind) {
    case kKindStored:
      CPYNOPK(archive, sink, header.storedSize);
      break;
    case kKindCompressed:
      // A write to the sink never fails, so only the input can.
      switch (DecodeMember(archive, sink)) {
        case kDecodeOk:
          break;
        case kDecodeReadFailed:
          return "cannot be read";
        default:
          return "damaged compressed data";
      }
      break;
    default:
      return "unknown compression method";
  }
  return state.runningChecksum == header.checksum ? nullptr : "fails CRC check";
}

}  // namespace

const char* CheckMemberData(HostHandle sink) {
  const ArchiveRecordHeader& header = extractorState.header;
  HostHandle archive = extractorState.archiveHandle;
  uint64_t dataStart = 0;
  HostSeek(archive, 0, HostSeekFrom::kCurrent, &dataStart);
  const char* problem = DecodeProblem(archive, sink, header);
  // The decoder reads ahead: the next record is found from where the data
  // began.
  HostSeek(archive, static_cast<int64_t>(dataStart + header.storedSize), HostSeekFrom::kBegin,
           nullptr);
  return problem;
}

bool TestMember(HostHandle sink) {
  const ArchiveRecordHeader& header = extractorState.header;
  const char* problem = CheckMemberData(sink);
  if (problem != nullptr || !extractSettings.quiet) {
    char member[kRecordPathSize + kRecordNameSize];
    std::snprintf(member, sizeof member, "%s%s", header.path, header.name);
    HostPrint("Testing: %-55s %s\n", member, problem != nullptr ? problem : "OK");
  }
  return problem == nullptr;
}
