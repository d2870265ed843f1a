/*
 * Moves one member's data from the archive to an output handle and turns each way of failing into
 * a MemberOutcome. ExtractMemberData picks the stored copy or the decoder by recordKind, then
 * compares the checksum they leave in extractorState with the header's. Read, write and damage
 * failures print their message here and end the run, while an unknown method or a checksum
 * mismatch gives up only this member.
 */
#include "extract/member_data.h"

#include <cstdio>

#include "codec/decoder.h"
#include "common/archive_format.h"

namespace {

// The drive of the file being written: the destination path's, else the
// current drive.
void DestinationDrive(char drive[3]) {
  const char* dest = extractorState.destPath;
  const char* source = dest[0] != '\0' && dest[1] == ':' ? dest : extractorState.currentDrive;
  drive[0] = source[0];
  // An empty source has no second character to read, so the drive becomes an empty string.
  drive[1] = source[0] != '\0' ? source[1] : '\0';
  drive[2] = '\0';
}

// Must not be called with kOk: the default case would report it as damaged data and end the run.
MemberOutcome ReportDecodeFailure(DecodeResult result) {
  char drive[3];
  DestinationDrive(drive);
  switch (result) {
    case DecodeResult::kReadFailed:
      HostPrint("Error reading archive file, execution cancelled\n");
      return MemberOutcome::EndsRun(ExitStatus::kArchiveReadFailed);
    case DecodeResult::kWriteFailed:
      HostPrint(extractorState.outOfSpace ? "Out of space on drive: %s...."
                                          : "Write errors on drive: %s....",
                drive);
      return MemberOutcome::EndsRun(ExitStatus::kWriteFailed);
    default:
      HostPrint("Internal extract error = %d, UNZOL Cancelled\n",
                static_cast<int>(ExitStatus::kDamagedData));
      return MemberOutcome::EndsRun(ExitStatus::kDamagedData);
  }
}

// The stored copy's failure: its message after "ABEND-".
MemberOutcome AbnormalEnd(const char* message) {
  HostPrint("\n\nABEND-%s, %s", message, "Archive program terminated\n");
  return MemberOutcome::EndsRun(ExitStatus::kStoredCopyFailed);
}

}  // namespace

MemberOutcome CopyStoredMember(HostHandle archive, HostHandle output, uint32_t count) {
  StoredCopyResult copy = CopyStoredData(extractorState, archive, output, count);
  char message[64];
  switch (copy.kind) {
    case StoredCopyResult::kCopied:
      return MemberOutcome::Done();
    // Too little stored data counts as damage, so it gets the decoder's message and status instead
    // of an ABEND line.
    case StoredCopyResult::kCutShort:
      return ReportDecodeFailure(DecodeResult::kDamaged);
    case StoredCopyResult::kDiskFull:
      return AbnormalEnd("(CPYNOPK)-Write failed, disk full");
    case StoredCopyResult::kReadFailed:
      std::snprintf(message, sizeof message, "(CPYNOPK)-Read failed, RetCode = %d",
                    static_cast<int32_t>(copy.hostCode));
      return AbnormalEnd(message);
    // Leaves the switch so that the code below it also returns an outcome for a kind that no case
    // names.
    case StoredCopyResult::kWriteFailed:
      break;
  }
  std::snprintf(message, sizeof message, "(CPYNOPK)-Write failed, RetCode = %d",
                static_cast<int32_t>(copy.hostCode));
  return AbnormalEnd(message);
}

MemberOutcome ExtractMemberData(HostHandle archive, HostHandle output,
                                const ArchiveRecordHeader& header) {
  // Must come before the copy or decode, or the previous member's checksum would carry over into
  // this one.
  extractorState.runningChecksum = 0;
  switch (extractorState.recordKind) {
    case kKindStored: {
      MemberOutcome copied = CopyStoredMember(archive, output, header.storedSize);
      if (copied.endsRun()) return copied;
      break;
    }
    case kKindCompressed: {
      DecodeResult result =
          DecodeMember(extractorState, archive, output, {header.storedSize, header.originalSize});
      if (result != DecodeResult::kOk) return ReportDecodeFailure(result);
      break;
    }
    default:
      HostPrint("Unknown compression code in Archive for file: %s\n", header.name);
      // No data has been read at this point, so a relative seek by storedSize passes over the
      // member.
      HostSeek(archive, header.storedSize, HostSeekFrom::kCurrent, nullptr);
      return MemberOutcome::NotDone();
  }
  // The checksum is complete only once all the data has been handled, so on a mismatch the bytes
  // have already gone to output. NotDone therefore does not mean that output is empty.
  if (kCheckMemberChecksum && extractorState.runningChecksum != header.checksum) {
    HostPrint("ERROR: File %s fails CRC check, extract cancelled\n", header.name);
    return MemberOutcome::NotDone();
  }
  return MemberOutcome::Done();
}
