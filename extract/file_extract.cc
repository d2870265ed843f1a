#include "extract/file_extract.h"

#include <cstdio>
#include <cstring>

#include "codec/crc16.h"
#include "extract/archive_reader.h"
#include "extract/extractor_state.h"
#include "extract/member_data.h"
#include "extract/member_path.h"
#include "extract/member_test.h"
#include "host/console_text.h"
#include "host/host.h"
#include "host/packed_time.h"

namespace {

enum class Answer { kReplace, kSkip };

// Whether a member fits its destination's drive; kUnknown when the drive
// cannot tell its free space, which ends the run.
enum class Room { kFits, kTooSmall, kUnknown };

Room ReportUnknownRoom() {
  HostPrint("Error return from getdfree()= %d, self extract cancelled\n", 1);
  return Room::kUnknown;
}

// A destination as found before a member is written: its status and, when
// it could be opened for reading, the open handle, which also serves the
// comparison of its content.  The handle is released before anything is
// written there.
class ExistingFile {
 public:
  ExistingFile() = default;
  ExistingFile(const ExistingFile&) = delete;
  ExistingFile& operator=(const ExistingFile&) = delete;
  ~ExistingFile() { Release(); }

  void Release() {
    if (handle != kNoHandle) HostClose(handle);
    handle = kNoHandle;
  }

  HostPathStatus status = {};
  HostHandle handle = kNoHandle;
  bool inUse = false;  // held open for writing by another process
};

// Whether destPath names an existing file the member would replace, and its
// last-write stamp.  Presence, not readability, decides: an existing file
// that cannot be opened for reading is still asked about.  The one exception
// is a file another process holds open for writing: the probe's sharing
// violation makes it count as new, and its creation then fails with that
// code, so such a file is reported and never replaced.  A directory of that
// name counts as new as well; its creation fails.
bool FindExisting(const char* destPath, ExistingFile* existing) {
  if (HostQueryPathStatus(destPath, &existing->status) != kHostOk || existing->status.isDirectory) {
    return false;
  }
  uint32_t rc =
      HostOpen(destPath, HostOpenAction::kOpenExisting, HostAccess::kReadOnly, &existing->handle);
  if (rc != kHostOk) existing->handle = kNoHandle;
  existing->inUse = rc == kHostSharingViolation;
  return !existing->inUse;
}

Answer AskReplace(const char* destPath) {
  HostPrint("Warning!  File %s already exists, type R to replace, S to skip\n", destPath);
  for (;;) {
    int key = HostReadKey();
    if (key == 'R' || key == 'r') return Answer::kReplace;
    // End of input takes the answer that changes nothing.
    if (key == 'S' || key == 's' || key == kHostEndOfInput) return Answer::kSkip;
    HostPrint("     * * * Please respond with an R or S * * *\n");
  }
}

void ReportNoSpace(const char* destPath, uint64_t size, uint64_t available) {
  HostPrint("-------->|Insufficient space for file: '%s'.  Skipping extract\n", destPath);
  HostPrint("-------->|File space needed: %llu, Space available: %llu\n",
            static_cast<unsigned long long>(size), static_cast<unsigned long long>(available));
}

// A stage needs room for every file it holds at once: the members staged on
// each file system are counted against that file system's free space when
// the run first met it.
Room StageRoomFor(const char* destPath, uint32_t size) {
  struct FileSystemRoom {
    uint64_t fileSystem;
    uint64_t available;
    uint64_t needed;
  };
  static FileSystemRoom rooms[8];
  static size_t roomCount;
  uint64_t available = 0, fileSystem = 0;
  if (HostQueryPathFreeSpace(destPath, &available, &fileSystem) != kHostOk) {
    return ReportUnknownRoom();
  }
  FileSystemRoom* room = nullptr;
  for (size_t i = 0; i < roomCount; ++i) {
    if (rooms[i].fileSystem == fileSystem) room = &rooms[i];
  }
  if (room == nullptr && roomCount < sizeof rooms / sizeof rooms[0]) {
    room = &rooms[roomCount++];
    *room = {fileSystem, available, 0};
  }
  if (room != nullptr) available = room->available - room->needed;
  if (size > available) {
    ReportNoSpace(destPath, size, available);
    return Room::kTooSmall;
  }
  if (room != nullptr) room->needed += size;
  return Room::kFits;
}

// Whether the existing file already holds the member: its size, attributes
// and checksum.  At most one byte past the member's size is read: a device
// there (whose size says nothing) may never end.
bool HoldsMember(const ExistingFile& existing, const ArchiveRecordHeader& header) {
  if (existing.handle == kNoHandle || existing.status.size != header.originalSize ||
      existing.status.attributes != header.attributes) {
    return false;
  }
  uint16_t checksum = 0;
  uint32_t left = header.originalSize;
  uint32_t want = 0, got = 0;
  bool readable = true;
  uint8_t* buffer = extractorState.outputBuffer;
  do {
    want = left < extractorState.bufferSize ? left + 1 : extractorState.bufferSize;
    readable = HostRead(existing.handle, buffer, want, &got) == kHostOk && got <= left;
    left -= readable ? got : 0;
    checksum = UpdateChecksum(checksum, buffer, got);
  } while (readable && got == want);
  return readable && left == 0 && checksum == header.checksum;
}

// kTooSmall after saying the member does not fit; kUnknown after saying the
// drive cannot tell its free space.
Room RoomFor(const char* destPath, uint32_t size) {
  if (extractSettings.stageAll) return StageRoomFor(destPath, size);
  int drive = (destPath[0] | 0x20) - 96;
  DiskFreeInfo info = {};
  if (QueryDriveFreeSpace(drive, &info) != 0) return ReportUnknownRoom();
  uint64_t available =
      static_cast<uint64_t>(info.bytesPerSector) * info.sectorsPerUnit * info.freeUnits;
  if (size <= available) return Room::kFits;
  ReportNoSpace(destPath, size, available);
  return Room::kTooSmall;
}

void ReportCreateFailure(const char* destPath, bool replacing, uint32_t rc) {
  if (replacing) {
    HostPrint(" * * * Unable to replace file: '%s',(Tavix rc=%d) skipping extract\n", destPath,
              static_cast<int>(rc));
  } else if (rc == kHostCannotMake) {
    HostPrint(" * * * Unable to create file: '%s', file directory may be full\n", destPath);
    HostPrint(" * * * * * * * * * * * * * * * * * (Tavix rc=%d) skipping extract\n",
              static_cast<int>(rc));
  } else {
    HostPrint(" * * * Unable to create file: '%s', (Tavix rc=%d) skipping extract\n", destPath,
              static_cast<int>(rc));
  }
  // The host's code alone does not tell a read-only file or a directory in
  // the way from other refusals.
  HostPathStatus status;
  const char* cause = HostCodeText(rc);
  if (rc == kHostAccessDenied && HostQueryPathStatus(destPath, &status) == kHostOk) {
    if (status.isDirectory) {
      cause = "A directory of that name is in the way.";
    } else if ((status.attributes & kAttrReadOnly) != 0) {
      cause = "The file is read-only.";
    }
  }
  HostPrint(" * * * %s\n", cause);
}

// A replacement the host put off and then could not make: the member counted
// as extracted has failed after all.
void ReportLateCommitFailure(const char* destPath, uint32_t rc) {
  ReportCreateFailure(destPath, true, rc);
  ++extractorState.failedCount;
  --extractorState.extractedCount;
}

// The member's stamps on the new file; the host leaves a zero stamp as it is,
// and takes nothing else from the record, so there is nothing to query first.
void RestoreStamps(HostHandle file, const ArchiveRecordHeader& header) {
  HostFileInfo info;
  info.writeDate = header.date;
  info.writeTime = header.time;
  info.attributes = header.attributes;
  HostSetFileInfo(file, info);
}

MemberOutcome Skip(HostHandle archive, const ArchiveRecordHeader& header) {
  SkipMemberData(archive, header);
  return MemberOutcome::NotDone();
}

MemberOutcome Fail(HostHandle archive, const ArchiveRecordHeader& header) {
  ++extractorState.failedCount;
  return Skip(archive, header);
}

// The decoder reads ahead, so the next record is found from where the data
// began.
void SeekPastData(HostHandle archive, uint64_t dataStart, const ArchiveRecordHeader& header) {
  HostSeek(archive, static_cast<int64_t>(dataStart + header.storedSize), HostSeekFrom::kBegin,
           nullptr);
}

// A packed stamp as mm-dd-yy hh:mm:ss.
void FormatStamp(uint16_t date, uint16_t time, char* text, size_t size) {
  std::snprintf(text, size, "%02u-%02u-%02u %02u:%02u:%02u", (date >> 5) & 0x0F, date & 0x1F,
                (1980 + (date >> 9)) % 100, time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2);
}

// The reason a run could not write the member's destination, or nullptr.
const char* BlockedBecause(const char* destPath, bool exists, const ExistingFile& existing) {
  if (existing.inUse) return HostCodeText(kHostSharingViolation);
  HostPathStatus status;
  if (!exists && HostQueryPathStatus(destPath, &status) == kHostOk && status.isDirectory) {
    return "a directory of that name is in the way";
  }
  if (exists && (existing.status.attributes & kAttrReadOnly) != 0) return "the file is read-only";
  return nullptr;
}

// -n: the member's data decoded to nowhere as a run would decode it; its
// problem is nullptr when nothing is wrong.  The archive handle stands at
// the next record unless the check ends the run.
MemberCheck DamageOf() {
  HostHandle sink = kNoHandle;
  if (HostOpenDiscard(&sink) != kHostOk) return {MemberOutcome::NotDone(), "cannot be read"};
  MemberCheck check = CheckMemberData(sink);
  if (check.outcome.endsRun()) return check;
  HostClose(sink);
  return check;
}

// -n: what the run would do with the member, with the old and new size and
// date; the member's data is passed over.
MemberOutcome DescribeMember(const char* destPath, bool passedOver) {
  const ArchiveRecordHeader& header = extractorState.header;
  ExistingFile existing;
  const bool exists = !passedOver && FindExisting(destPath, &existing);
  const char* blocked = nullptr;
  if (!passedOver) {
    MemberCheck check = DamageOf();
    if (check.outcome.endsRun()) return check.outcome;
    blocked = check.problem;
  }
  const char* word = "added";
  if (passedOver) {
    word = "passed over";
  } else if (blocked != nullptr) {
    word = "damaged";
    ++extractorState.previewBlockedCount;
  } else if (exists && HoldsMember(existing, header)) {
    word = "up to date";
    ++extractorState.upToDateCount;
  } else if (exists && extractSettings.updateOlder &&
             !IsLaterStamp(header.date, header.time, existing.status.writeDate,
                           existing.status.writeTime)) {
    word = "passed over";
  } else if ((blocked = BlockedBecause(destPath, exists, existing)) != nullptr) {
    word = "not written";
    ++extractorState.previewBlockedCount;
  } else {
    word = exists ? "replaced" : "added";
    ++extractorState.previewChangeCount;
    if (extractSettings.foretell != nullptr) extractSettings.foretell(destPath, exists);
  }
  char newStamp[32], oldStamp[32];
  FormatStamp(header.date, header.time, newStamp, sizeof newStamp);
  char shown[kDestPathSize];
  CopyPrintable(destPath, shown, sizeof shown);
  if (exists) {
    FormatStamp(existing.status.writeDate, existing.status.writeTime, oldStamp, sizeof oldStamp);
    HostPrint("%-11s %s  %llu %s -> %u %s\n", word, shown,
              static_cast<unsigned long long>(existing.status.size), oldStamp, header.originalSize,
              newStamp);
  } else {
    HostPrint("%-11s %s  %u %s\n", word, shown, header.originalSize, newStamp);
  }
  if (blocked != nullptr) HostPrint("            (%s)\n", blocked);
  if (passedOver) Skip(extractorState.archiveHandle, header);
  return MemberOutcome::NotDone();
}

}  // namespace

MemberOutcome ExtractMember(const char* destPath) {
  const ArchiveRecordHeader& header = extractorState.header;
  HostHandle archive = extractorState.archiveHandle;

  const bool passedOver = extractSettings.passOver != nullptr && extractSettings.passOver(destPath);
  if (extractSettings.preview) return DescribeMember(destPath, passedOver);
  if (passedOver) return Skip(archive, header);
  ExistingFile existing;
  bool replacing = FindExisting(destPath, &existing);
  if (replacing && extractSettings.stageAll && HoldsMember(existing, header)) {
    ++extractorState.upToDateCount;
    return Skip(archive, header);
  }
  existing.Release();
  if (replacing) {
    if (extractSettings.updateOlder &&
        !IsLaterStamp(header.date, header.time, existing.status.writeDate,
                      existing.status.writeTime)) {
      if (!extractSettings.quiet) HostPrint("Up to date: %s\n", destPath);
      return Skip(archive, header);
    }
    if (!extractSettings.replaceExisting && AskReplace(destPath) == Answer::kSkip) {
      return Skip(archive, header);
    }
  }
  switch (RoomFor(destPath, header.originalSize)) {
    case Room::kFits:
      break;
    case Room::kTooSmall:
      return Fail(archive, header);
    case Room::kUnknown:
      return MemberOutcome::EndsRun(ExitStatus::kNoFreeSpaceInfo);
  }

  if (!extractSettings.quiet) HostPrint("Extracting: %-55s\n", destPath);

  // New content for an existing file goes to a staged file beside it and
  // takes its place only once complete and on disk (with a round of others,
  // one sync for all), so a failure never costs the old file; the archive
  // keeps the data, so a new file needs no such care.  In a fix-pack run
  // every file, new or not, is staged and waits for the run's commit.
  HostHandle output = kNoHandle;
  uint32_t rc = extractSettings.stageAll ? HostStageFile(destPath, &output)
                                         : HostCreateCopy(destPath, &output);
  if (rc != kHostOk) {
    ReportCreateFailure(destPath, replacing, rc);
    return Fail(archive, header);
  }
  uint64_t dataStart = 0;
  HostSeek(archive, 0, HostSeekFrom::kCurrent, &dataStart);

  MemberOutcome data = ExtractMemberData(archive, output, header);
  if (!data.done()) {
    // A member that ends the run leaves no trace either.
    HostDiscardStaged(output);
    if (data.endsRun()) return data;
    SeekPastData(archive, dataStart, header);
    ++extractorState.failedCount;
    return data;
  }
  RestoreStamps(output, header);
  rc = extractSettings.stageAll ? HostKeepStaged(output)
                                : HostCommitStagedLater(output, ReportLateCommitFailure);
  SeekPastData(archive, dataStart, header);
  if (rc != kHostOk) {
    ReportCreateFailure(destPath, replacing, rc);
    ++extractorState.failedCount;
    return MemberOutcome::NotDone();
  }
  return MemberOutcome::Done();
}

int QueryDriveFreeSpace(int drive, DiskFreeInfo* info) {
  HostFreeSpace space;
  if (drive < 1 || HostQueryFreeSpace(static_cast<uint32_t>(drive), &space) != kHostOk) return 1;
  info->freeUnits = space.freeUnits;
  info->totalUnits = space.totalUnits;
  info->bytesPerSector = space.bytesPerSector;
  info->sectorsPerUnit = space.sectorsPerUnit;
  return 0;
}

namespace {

// A level counts as present when a plain file of that name exists (no
// directory is attempted there), or when it is a drive root.  An existing
// directory is not "present": its creation is attempted and fails harmlessly.
bool LevelPresent(const char* level, size_t length) {
  char probe[kDestPathSize + 1];
  memcpy(probe, level, length);
  if (length == 0 || probe[length - 1] != '\\') probe[length++] = '\\';
  probe[length] = '\0';
  if (length > 3) {
    *strrchr(probe, '\\') = '\0';
    length = strlen(probe);
  }
  uint32_t rc = HostFindFirstPlainFile(probe);
  return rc == kHostOk || (length == 3 && rc == kHostNoMoreFiles);
}

}  // namespace

int CreateDirectoryChain(const char* path) {
  size_t length = strlen(path);
  if (length < 2 || length >= kDestPathSize) return 0;
  // Where the whole path is a directory every level is one: none is a plain
  // file and none needs making, so the walk would change nothing.
  HostPathStatus status;
  if (HostQueryPathStatus(path, &status) == kHostOk && status.isDirectory) return 0;
  // Each level is the path's text up to the backslash that ends it.  The
  // drive ("X:") is no level; in a drive-relative path ("X:sub\") the first
  // level follows it directly.
  size_t segmentStart = path[2] == '\\' ? 3 : 2;
  char level[kDestPathSize];
  for (size_t i = segmentStart; i <= length; ++i) {
    if (i < length && path[i] != '\\') continue;
    if (i == length && i == segmentStart) break;  // nothing after the last backslash
    memcpy(level, path, i);
    level[i] = '\0';
    if (!LevelPresent(level, i)) HostCreateDir(level);
    segmentStart = i + 1;
  }
  return 0;
}
