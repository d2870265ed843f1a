// Finding the directory in which the product is installed.
#pragma once

#include <cstddef>

#include "common/profile.h"

// Set by every successful install method; never cleared during the run.
extern bool installPathFound;
// Set when the level-file search finds a second directory of one version.
extern bool multipleMatches;

// The install keywords of the service list; each runs at the moment its line
// is read and works on installState.  Values are the keyword's value as read
// (the routines may change them in place).  %NAME% references are expanded
// in the values of installAbsolute and installRelPath only; paths from the
// environment, level files and the profile are taken as they are.  A value
// of installAbsolute, or the variable of installEnvKey, that is an absolute
// Linux path inside a mapped drive is that drive's path.
void InstallAbsolute(char* value);
void InstallEnvKey(char* value);
void InstallGaldron();
void InstallKovinst(char* value);
void InstallRelPath(char* value);

// --- Level files ---

// Room of the parts of a level-listing record, in characters.
constexpr size_t kLevelPathRoom = 260;
constexpr size_t kLevelNameRoom = 255;
constexpr size_t kLevelVersionLineRoom = 1023;
constexpr size_t kVersionRoom = 19;

// One record of the level listing: a path line, a product-name line, a
// version line ("Version <v>"), then free lines up to an empty one.
struct LevelRecord {
  char pathLine[kLevelPathRoom + 2];     // as read, with its line end if it had one
  char productName[kLevelNameRoom + 1];  // trimmed
  char version[kVersionRoom + 1];
  // false when a part does not fit its room (that part is left empty), the
  // third line does not begin with "Version" or its version is longer than
  // kVersionRoom: such a record never matches.
  bool usable;
};
using LevelRecordSink = void (*)(const LevelRecord& record, void* context);

// Splits level-listing text into records and hands each complete one to sink.
// Lines end at a line feed (a carriage return before it is dropped); a record
// cut short by the end of the text is ignored.  An empty third line ends its
// record.
void ParseLevelListing(const char* text, size_t length, LevelRecordSink sink, void* context);

// Weighs the records of level-listing text against productName,
// productVersion and minimumVersion of installState, as the level-file search
// does with the listing command's output: sets installPath to the first
// candidate, prints the superseding and multiple-match messages, sets
// multipleMatches.  Returns the number of candidates.
int WeighLevelListing(const char* text, size_t length);

// Runs "galdron" into a temporary file and weighs its output.  true when
// exactly one candidate remains.  Ends the run when the output cannot be read.
bool SearchLevelFiles();
// Asks for one of the candidates by number until the answer is valid; ends
// the run at end of input.
void ChooseCandidate();

// --- Product database profile ---

// Reads <bootdrive>:\TAVIX\SYSTEM\RUDIR.INI; an empty application name tries
// every application in the profile's order.  true when installPath is
// non-empty afterwards.
bool SearchProductDatabase(const char* application);
// Tests one application of the open profile and on a match reads its
// FilePath into destination.  true when the application counts as found.
bool MatchProductApplication(const Profile* profile, const char* application,
                             const char* productName, const char* productVersion,
                             const char* minimumVersion, char* destination, size_t size);

// --- Versions: byte strings, never numbers ---

// <0, 0 or >0 as a sorts before, equals or after b: unsigned bytes from the
// left, a prefix sorting first.
int CompareVersions(const char* a, const char* b);
// With a non-empty minimum: minimum <= version <= product; otherwise
// version == product.
bool VersionMatches(const char* version, const char* minimum, const char* product);

// --- Text ---

// printf-style formatting into buffer, cut to fit; false when it was cut.
bool FormatText(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// --- Command lines ---

// Writes path as one word of a command line into word: as it is, or in
// double quotes when it holds a blank or a redirection character.  false
// when it does not fit or holds a double quote, which no word can carry.
bool QuoteCommandWord(const char* path, char* word, size_t size);
