/*
 * Turns level-listing text into records with a small state machine. FeedLevelListing gathers
 * characters into a line, and EndLine interprets the finished line by the current part and moves
 * on to the next part. All state sits in the parser, so a line may be split between pieces at any
 * point. BeginLevelListing must come first and FinishLevelListing last, or a final line without a
 * line feed is lost.
 */
#include "installer/level_listing.h"

#include <cstring>

#include "installer/path_utils.h"

namespace {

// strchr also finds the terminator of the set, so '\0' has to be ruled out first.
bool IsWhiteSpace(char c) { return c != '\0' && std::strchr(kWhiteSpace, c) != nullptr; }

void StartLine(LevelListingParser* parser) {
  parser->length = 0;
  parser->blank = true;
}

// Copies the line into field when it fits room; false otherwise.
bool TakeLine(const LevelListingParser& parser, char* field, size_t room) {
  // Compares the full length, not the stored one, so an overlong line is refused rather than taken
  // cut. room must not exceed what parser.line can store.
  if (parser.length > room) return false;
  std::memcpy(field, parser.line, parser.length);
  field[parser.length] = '\0';
  return true;
}

// The version of a line "Version <v>": the first run of non-blank
// characters after the word and any blanks.
bool TakeVersion(const char* line, char* version) {
  // "Version 4.10 beta" gives "4.10". The word alone gives an empty version and still succeeds.
  static const char kWord[] = "Version";
  if (std::strncmp(line, kWord, sizeof kWord - 1) != 0) return false;
  const char* start = line + sizeof kWord - 1;
  while (*start == ' ' || *start == '\t') ++start;
  size_t length = 0;
  while (start[length] != '\0' && !IsWhiteSpace(start[length])) ++length;
  // 19 characters still fit; a version of 20 is refused and leaves the field untouched.
  if (length > kVersionRoom) return false;
  std::memcpy(version, start, length);
  version[length] = '\0';
  return true;
}

void EndLine(LevelListingParser* parser, bool hadLineEnd) {
  LevelRecord& record = parser->record;
  // length goes on counting past the end of the buffer, so the terminator is placed after the last
  // character actually stored.
  const size_t stored =
      parser->length < sizeof parser->line ? parser->length : sizeof parser->line - 1;
  parser->line[stored] = '\0';
  switch (parser->part) {
    case LevelListingParser::kPathLine:
      // Clears what the previous record left, so a part refused later stays empty.
      std::memset(&record, 0, sizeof record);
      record.usable = TakeLine(*parser, record.pathLine, kLevelPathMax);
      if (record.usable && hadLineEnd) std::strcat(record.pathLine, "\n");
      parser->part = LevelListingParser::kNameLine;
      break;
    case LevelListingParser::kNameLine:
      // From here usable can only turn false. The limit applies to the line as read, before its
      // blanks are trimmed.
      if (!TakeLine(*parser, record.productName, kLevelNameMax)) record.usable = false;
      Trim(record.productName);
      parser->part = LevelListingParser::kVersionLine;
      break;
    case LevelListingParser::kVersionLine:
      // The length is tested first because a longer line was stored cut, and its version might be
      // cut too.
      if (parser->length > kLevelVersionLineMax || !TakeVersion(parser->line, record.version)) {
        record.usable = false;
      }
      // Unusable records are delivered as well, so the sink has to check usable. It gets a
      // reference into the parser that the next path line overwrites, so it must copy what it
      // keeps.
      parser->sink(record, parser->context);
      // An empty version line ends its record: the next line is a path line.
      parser->part = parser->blank ? LevelListingParser::kPathLine : LevelListingParser::kFreeLines;
      break;
    case LevelListingParser::kFreeLines:
      // A line of blanks or tabs counts as empty here too.
      if (parser->blank) parser->part = LevelListingParser::kPathLine;
      break;
  }
  StartLine(parser);
}

}  // namespace

void BeginLevelListing(LevelListingParser* parser, LevelRecordSink sink, void* context) {
  parser->sink = sink;
  parser->context = context;
  parser->part = LevelListingParser::kPathLine;
  StartLine(parser);
}

void FeedLevelListing(LevelListingParser* parser, const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const char c = bytes[i];
    if (c == '\n') {
      // Text read from files drops a carriage return before the line feed.
      if (parser->length > 0 && parser->length < sizeof parser->line &&
          parser->line[parser->length - 1] == '\r') {
        --parser->length;
      }
      EndLine(parser, true);
      continue;
    }
    if (parser->length < sizeof parser->line - 1) parser->line[parser->length] = c;
    // Counted even when the character was not stored; this is how overlong lines are recognised.
    ++parser->length;
    if (!IsWhiteSpace(c)) parser->blank = false;
  }
}

void FinishLevelListing(LevelListingParser* parser) {
  // A last line without a line feed still counts, so a version line at the very end delivers its
  // record.
  if (parser->length > 0) EndLine(parser, false);
}

void ParseLevelListing(const char* text, size_t length, LevelRecordSink sink, void* context) {
  LevelListingParser parser;
  BeginLevelListing(&parser, sink, context);
  FeedLevelListing(&parser, text, length);
  FinishLevelListing(&parser);
}
