// The extractor's process-wide records: the run's settings, its state, and
// the current archive record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/decoder.h"
#include "host/host.h"

// Text widths (each includes the terminator).
constexpr size_t kOwnPathSize = 256;
constexpr size_t kCurrentDirSize = 264;
constexpr size_t kRecordNameSize = 257;
constexpr size_t kRecordPathSize = 257;
constexpr size_t kDestinationSize = 8194;
constexpr size_t kPatternSize = 278;
constexpr size_t kDestPathSize = kDestinationSize + kRecordPathSize + kRecordNameSize;

struct ExtractSettings {
  char mode = 'X';  // 'X' extract, 'l' short listing, 'L' long listing, 't' test
  bool createDirs = false;
  bool restorePaths = false;
  bool replaceExisting = false;
  bool updateOlder = false;
  bool quiet = false;
  const char* listFileName = "";  // points into argv; never copied
  // The first option that ends the run once the archive is open: 'v' (the
  // version box) or '?' (an invalid option); '\0' for none.
  char endingOption = '\0';
  // A fix-pack run: every member goes into the host's stage set and takes its
  // name only at the commit; passOver (when set) is asked about each
  // destination first and passes a member over when it says true.
  bool stageAll = false;
  // -n: say what the run would do with each member, change nothing.
  bool preview = false;
  bool (*passOver)(const char* destPath) = nullptr;
  // -n: told of each member the run would add (replaces false) or replace.
  void (*foretell)(const char* destPath, bool replaces) = nullptr;
};

// The current member's fixed header, name and path, decoded from the file.
struct ArchiveRecordHeader {
  int16_t nameLength = 0;
  int16_t pathLength = 0;
  uint16_t date = 0;
  uint16_t time = 0;
  uint32_t originalSize = 0;
  uint32_t storedSize = 0;
  uint32_t attributes = 0;
  uint16_t checksum = 0;
  char name[kRecordNameSize] = {};
  char path[kRecordPathSize] = {};
};

struct SelectionEntry {
  char destination[kDestinationSize];
  char pattern[kPatternSize];
  bool matched;  // some member's name matched the pattern in this run
};

// The decoder's part (DecoderState) is the run's: its buffers are taken once.
struct ExtractorState : DecoderState {
  // Defined out of line so the record is set up at start-up rather than
  // stored, initialised, in the program image.
  ExtractorState();

  // Start-up.
  char ownPath[kOwnPathSize] = {};
  char baseName[kOwnPathSize] = {};
  char currentDrive[3] = {};
  char currentDir[kCurrentDirSize] = {};
  HostHandle archiveHandle = kNoHandle;
  uint32_t archiveStart = 0;
  // The plain extractor whose own file carries no archive: the first
  // file-name argument names it (and the usage says so).
  bool archiveNamed = false;

  // Selection and extraction.
  int32_t selectionCount = 0;
  int32_t extractedCount = 0;
  // Members that failed (not skips by rule or by the operator); a full
  // extraction with failures ends with exit code 4.
  int32_t failedCount = 0;
  // A selection none of whose names matched a member.
  bool nothingSelected = false;
  // Staging and -n: members whose destination already holds their content.
  int32_t upToDateCount = 0;
  // -n: members a run would write, and members it could not write.
  int32_t previewChangeCount = 0;
  int32_t previewBlockedCount = 0;
  SelectionEntry** selectionTable = nullptr;
  char destPath[kDestPathSize] = {};

  // Listing.
  bool listAll = false;
  int64_t totalOriginal = 0;
  int64_t totalStored = 0;

  // Record reader.
  ArchiveRecordHeader header;
  uint8_t recordKind = 0;
  bool endReached = false;
};

extern ExtractSettings extractSettings;
extern ExtractorState extractorState;
