/*
 * Reads an archive front to back through the position of its handle. CheckSignature tests the
 * opening bytes, then each ReadRecord call takes a mark, a fixed header, a name and an optional
 * path. After a result of 1 the caller has to move past the member's data, for instance with
 * SkipMemberData, before it asks for the next record. The end record sets
 * extractorState.endReached, which later calls test before they touch the file.
 */
#include "extract/archive_reader.h"

#include <cstring>

#include "common/archive_format.h"

int CheckSignature(HostHandle archive) {
  uint8_t bytes[kSignatureSize] = {};
  uint32_t got = 0;
  if (HostRead(archive, bytes, kSignatureSize, &got) != kHostOk || got != kSignatureSize) return -1;
  // The last byte is left out of the loop because it has to be zero. Both sides are folded to
  // upper case by ASCII ranges, so the locale plays no part.
  for (size_t i = 0; i < kSignatureSize - 1; ++i) {
    uint8_t c = bytes[i];
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    uint8_t want = static_cast<uint8_t>(kArchiveSignature[i]);
    if (want >= 'a' && want <= 'z') want = static_cast<uint8_t>(want - 'a' + 'A');
    if (c != want) return -1;
  }
  return bytes[kSignatureSize - 1] == 0 ? 0 : -1;
}

static int OutOfSync() {
  HostPrint("ZOL010E -> %s, is not an archive, or is out of sync. ZOL cancelled\n",
            extractorState.ownPath);
  return -1;
}

static int InvalidHeader() {
  HostPrint("ZOL011E -> Invalid header in archive -> %s\n", extractorState.ownPath);
  HostPrint("           You may need a newer version of ZOL\n");
  return -1;
}

// Reads exactly count bytes; a record cut short by the end of the file is
// reported as out of sync.
static bool ReadExactly(HostHandle archive, void* buffer, uint32_t count) {
  uint32_t got = 0;
  return HostRead(archive, buffer, count, &got) == kHostOk && got == count;
}

static void DecodeFixedHeader(const uint8_t* bytes, ArchiveRecordHeader* header) {
  header->nameLength = DecodeInt16(bytes + kOffNameLength);
  header->pathLength = DecodeInt16(bytes + kOffPathLength);
  header->date = DecodeUint16(bytes + kOffDate);
  header->time = DecodeUint16(bytes + kOffTime);
  header->originalSize = DecodeUint32(bytes + kOffOriginalSize);
  header->storedSize = DecodeUint32(bytes + kOffStoredSize);
  header->attributes = DecodeUint32(bytes + kOffAttributes);
  header->checksum = DecodeUint16(bytes + kOffChecksum);
}

int ReadRecord(ArchiveRecordHeader* header, HostHandle archive) {
  if (extractorState.endReached) return 0;
  uint8_t mark[kRecordMarkSize] = {0, 0};
  // A mark cut short by the end of the file is no end record.
  if (!ReadExactly(archive, mark, kRecordMarkSize) || mark[0] != kRecordMarker) {
    return OutOfSync();
  }
  // Stored before the check below, so recordKind also holds a kind that is then rejected.
  extractorState.recordKind = mark[1];
  uint8_t kind = mark[1];
  if (kind != kKindEnd && kind != kKindStored && kind != kKindCompressed &&
      kind != kKindUnknownMethod) {
    return InvalidHeader();
  }
  if (kind == kKindEnd) {
    extractorState.endReached = true;
    return 0;
  }
  extractorState.endReached = false;

  uint8_t fixed[kFixedHeaderSize];
  if (!ReadExactly(archive, fixed, kFixedHeaderSize)) return OutOfSync();
  DecodeFixedHeader(fixed, header);
  // Both lengths are signed and must be bounded before they size the reads below: a nameLength of
  // -2 would become a request for 4294967295 bytes. A path may be empty, a name may not.
  if (header->nameLength < 1 || header->nameLength > kMaxNameLength || header->pathLength < 0 ||
      header->pathLength > kMaxPathLength) {
    header->name[0] = '\0';
    header->path[0] = '\0';
    return InvalidHeader();
  }
  // One byte more than the length is read, the terminator kept in the file: a 5-byte name takes 6.
  // It is then overwritten with zero, so the string ends there whatever the file held.
  if (!ReadExactly(archive, header->name, static_cast<uint32_t>(header->nameLength) + 1)) {
    return OutOfSync();
  }
  header->name[header->nameLength] = '\0';
  if (header->pathLength != 0) {
    if (!ReadExactly(archive, header->path, static_cast<uint32_t>(header->pathLength) + 1)) {
      return OutOfSync();
    }
    header->path[header->pathLength] = '\0';
  } else {
    header->path[0] = '\0';
  }
  return 1;
}

void SkipMemberData(HostHandle archive, const ArchiveRecordHeader& header) {
  // The seek is relative, so it is right only while the handle still stands at the start of the
  // data.
  HostSeek(archive, static_cast<int64_t>(header.storedSize), HostSeekFrom::kCurrent, nullptr);
}
