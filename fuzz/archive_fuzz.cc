// The signature check, the record walk and both listing forms over an
// arbitrary archive in memory.  For every member read, the destination an
// extraction would compose for it (with and without its stored path, into
// the current directory and into a named destination) must either be
// refused or lie below that destination.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/archive_format.h"
#include "extract/archive_reader.h"
#include "extract/extractor_state.h"
#include "extract/listing.h"
#include "extract/selection.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/sandbox_host.h"
#include "host/drive_map.h"
#include "host/host.h"

namespace {

bool IsSignature(const uint8_t* data, size_t size) {
  if (size < kSignatureSize || data[kSignatureSize - 1] != 0) return false;
  for (size_t i = 0; i + 1 < kSignatureSize; ++i) {
    uint8_t c = data[i];
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    uint8_t want = static_cast<uint8_t>(kArchiveSignature[i]);
    if (want >= 'a' && want <= 'z') want = static_cast<uint8_t>(want - 'a' + 'A');
    if (c != want) return false;
  }
  return true;
}

// The place destPath names on drive C, whose current directory is its root.
std::string PlaceOf(const char* destPath) {
  static DriveMap map = [] {
    DriveMap m;
    ParseDriveMap("C=/fuzz-root", &m);
    m.currentDrive = 3;
    return m;
  }();
  uint32_t drive = 0;
  std::string relative;
  FUZZ_CHECK(ResolveTavixPath(map, destPath, &drive, &relative) == kHostOk && drive == 3);
  return relative;
}

// Composes the current member's destination both ways and checks where it
// lands: below "DEST" (the current directory) or "OUT" (a named one), never
// that directory itself.
void CheckDestinations() {
  SelectionEntry entry = {};
  std::strcpy(entry.destination, "C:\\OUT\\");
  for (bool restorePaths : {false, true}) {
    extractSettings.restorePaths = restorePaths;
    for (const SelectionEntry* chosen : {static_cast<const SelectionEntry*>(nullptr),
                                         static_cast<const SelectionEntry*>(&entry)}) {
      if (!ComposeDestPath(chosen)) continue;
      std::string below = chosen == nullptr ? "DEST/" : "OUT/";
      std::string place = PlaceOf(extractorState.destPath);
      FUZZ_CHECK(place.compare(0, below.size(), below) == 0 && place.size() > below.size());
    }
  }
}

void CheckHeader(const ArchiveRecordHeader& header) {
  FUZZ_CHECK(header.nameLength >= 1 && header.nameLength <= kMaxNameLength);
  FUZZ_CHECK(header.pathLength >= 0 && header.pathLength <= kMaxPathLength);
  FUZZ_CHECK(header.name[header.nameLength] == '\0');
  FUZZ_CHECK(header.path[header.pathLength] == '\0');
}

// Walks every record in one listing form; returns the last ReadRecord result.
int Walk(SandboxHost& host, HostHandle archive, char mode, const uint8_t* data, size_t size) {
  extractSettings.mode = mode;
  extractorState.endReached = false;
  extractorState.totalOriginal = 0;
  extractorState.totalStored = 0;
  FUZZ_CHECK(host.Seek(archive, kSignatureSize, HostSeekFrom::kBegin, nullptr) == kHostOk);
  if (mode == 'l') PrintListingTitle();
  size_t records = 0;
  int result;
  while ((result = ReadRecord(&extractorState.header, archive)) == 1) {
    CheckHeader(extractorState.header);
    // A record takes at least its mark, fixed header and a one-letter name.
    FUZZ_CHECK(++records * (kRecordMarkSize + kFixedHeaderSize + 2) <= size);
    size_t before = host.consoleText().size();
    ListRecord();
    const std::string& text = host.consoleText();
    FUZZ_CHECK(text.size() > before && text.back() == '\n');
    if (mode == 'l') CheckDestinations();
    SkipMemberData(archive, extractorState.header);
  }
  if (mode == 'l') PrintListingTotals();
  if (result == 0) {
    // The end record's two bytes were really there.
    uint64_t position = host.Position(archive);
    FUZZ_CHECK(position >= kSignatureSize + kRecordMarkSize && position <= size);
    FUZZ_CHECK(data[position - 2] == kRecordMarker && data[position - 1] == kKindEnd);
    FUZZ_CHECK(extractorState.recordKind == kKindEnd);
    FUZZ_CHECK(ReadRecord(&extractorState.header, archive) == 0);
  } else {
    FUZZ_CHECK(result == -1);
    const std::string& text = host.consoleText();
    FUZZ_CHECK(text.find("ZOL010E") != std::string::npos ||
               text.find("ZOL011E") != std::string::npos);
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SandboxHost host;
  Host* previous = SetHost(&host);
  std::strcpy(extractorState.ownPath, "C:\\FUZZ\\PACK.EXE");
  std::strcpy(extractorState.currentDrive, "C:");
  std::strcpy(extractorState.currentDir, "\\DEST\\");
  extractSettings.createDirs = false;
  HostHandle archive = host.AddFile(std::vector<uint8_t>(data, data + size));
  int signature = CheckSignature(archive);
  FUZZ_CHECK((signature == 0) == IsSignature(data, size));
  FUZZ_CHECK(host.consoleText().empty());
  if (signature == 0) {
    int shortResult = Walk(host, archive, 'l', data, size);
    FUZZ_CHECK(Walk(host, archive, 'L', data, size) == shortResult);
  }
  SetHost(previous);
  return 0;
}
