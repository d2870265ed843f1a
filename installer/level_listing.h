// Reading the level listing: the records the level lister writes, taken
// within the same limits it writes them by (common/level_files.h).
#pragma once

#include <cstddef>

#include "common/level_files.h"

// Room of a record's version, in characters: a product version's.
constexpr size_t kVersionRoom = 19;

// One record of the level listing: a path line, a product-name line, a
// version line ("Version <v>"), then free lines up to an empty one.
struct LevelRecord {
  char pathLine[kLevelPathMax + 2];     // as read, with its line end if it had one
  char productName[kLevelNameMax + 1];  // trimmed
  char version[kVersionRoom + 1];
  // false when a part is longer than the lister writes it (that part is left
  // empty), the third line does not begin with "Version" or its version is
  // longer than kVersionRoom: such a record never matches.
  bool usable;
};
using LevelRecordSink = void (*)(const LevelRecord& record, void* context);

// Splits level-listing text into records and hands each complete one to sink.
// Lines end at a line feed (a carriage return before it is dropped); a record
// cut short by the end of the text is ignored.  An empty third line ends its
// record.
void ParseLevelListing(const char* text, size_t length, LevelRecordSink sink, void* context);

// The same, fed piece by piece: begin, feed every piece in order, finish.
struct LevelListingParser {
  enum Part { kPathLine, kNameLine, kVersionLine, kFreeLines };
  LevelRecordSink sink;
  void* context;
  Part part;
  LevelRecord record;
  // The line being gathered: its first characters, its full length and
  // whether anything but white space was seen.
  char line[kLevelVersionLineMax + 1];
  size_t length;
  bool blank;
};
void BeginLevelListing(LevelListingParser* parser, LevelRecordSink sink, void* context);
void FeedLevelListing(LevelListingParser* parser, const char* bytes, size_t count);
void FinishLevelListing(LevelListingParser* parser);
