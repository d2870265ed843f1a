#include "installer/install_path.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/console_text.h"
#include "common/host.h"
#include "installer/install_state.h"
#include "installer/installer_flow.h"
#include "installer/path_utils.h"

bool installPathFound = false;
bool multipleMatches = false;

namespace {

constexpr size_t kPathSize = sizeof installState.installPath;
using CandidatePath = char[kPathSize];

// The directories offered by the level-file search; the list grows past its
// first ten so that every directory of one version can be offered.
CandidatePath* levelFileCandidates = nullptr;
int candidateCount = 0;
int candidateCapacity = 0;
char candidateVersion[kVersionRoom + 1];

void CopyText(char* destination, size_t size, const char* source) {
  FormatText(destination, size, "%s", source);
}

// Text from disk or from the service list, fit for the console.
std::string Shown(const char* text) { return PrintableText(text); }

void SetInstallPath(const char* path) {
  CopyText(installState.installPath, kPathSize, path);
  NormalizePath(installState.installPath, kPathSize);
}

// --- The level-listing parser ---

enum LevelPart { kPathLine, kNameLine, kVersionLine, kFreeLines };

struct LevelListingParser {
  LevelRecordSink sink;
  void* context;
  LevelPart part;
  LevelRecord record;
  // The line being gathered: its first characters, its full length and
  // whether anything but white space was seen.
  char line[kLevelVersionLineRoom + 1];
  size_t length;
  bool blank;
};

bool IsWhiteSpace(char c) { return c != '\0' && std::strchr(kWhiteSpace, c) != nullptr; }

void StartLine(LevelListingParser* parser) {
  parser->length = 0;
  parser->blank = true;
}

// Copies the line into field when it fits room; false otherwise.
bool TakeLine(const LevelListingParser& parser, char* field, size_t room) {
  if (parser.length > room) return false;
  std::memcpy(field, parser.line, parser.length);
  field[parser.length] = '\0';
  return true;
}

// The version of a line "Version <v>": the first run of non-blank
// characters after the word and any blanks.
bool TakeVersion(const char* line, char* version) {
  static const char kWord[] = "Version";
  if (std::strncmp(line, kWord, sizeof kWord - 1) != 0) return false;
  const char* start = line + sizeof kWord - 1;
  while (*start == ' ' || *start == '\t') ++start;
  size_t length = 0;
  while (start[length] != '\0' && !IsWhiteSpace(start[length])) ++length;
  if (length > kVersionRoom) return false;
  std::memcpy(version, start, length);
  version[length] = '\0';
  return true;
}

void EndLine(LevelListingParser* parser, bool hadLineEnd) {
  LevelRecord& record = parser->record;
  const size_t stored =
      parser->length < sizeof parser->line ? parser->length : sizeof parser->line - 1;
  parser->line[stored] = '\0';
  switch (parser->part) {
    case kPathLine:
      std::memset(&record, 0, sizeof record);
      record.usable = TakeLine(*parser, record.pathLine, kLevelPathRoom);
      if (record.usable && hadLineEnd) std::strcat(record.pathLine, "\n");
      parser->part = kNameLine;
      break;
    case kNameLine:
      if (!TakeLine(*parser, record.productName, kLevelNameRoom)) record.usable = false;
      Trim(record.productName);
      parser->part = kVersionLine;
      break;
    case kVersionLine:
      if (parser->length > kLevelVersionLineRoom || !TakeVersion(parser->line, record.version)) {
        record.usable = false;
      }
      parser->sink(record, parser->context);
      // An empty version line ends its record: the next line is a path line.
      parser->part = parser->blank ? kPathLine : kFreeLines;
      break;
    case kFreeLines:
      if (parser->blank) parser->part = kPathLine;
      break;
  }
  StartLine(parser);
}

void BeginListing(LevelListingParser* parser, LevelRecordSink sink, void* context) {
  parser->sink = sink;
  parser->context = context;
  parser->part = kPathLine;
  StartLine(parser);
}

void FeedListing(LevelListingParser* parser, const char* bytes, size_t count) {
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
    ++parser->length;
    if (!IsWhiteSpace(c)) parser->blank = false;
  }
}

void FinishListing(LevelListingParser* parser) {
  if (parser->length > 0) EndLine(parser, false);
}

// --- Weighing records against the product ---

bool RangeMode() {
  return installState.minimumVersion[0] != '\0' &&
         std::strcmp(installState.minimumVersion, installState.productVersion) != 0;
}

void ResetCandidates() { candidateCount = 0; }

void AddCandidate(const char* directory) {
  if (candidateCount == candidateCapacity) {
    const int capacity = candidateCapacity == 0 ? 10 : candidateCapacity * 2;
    void* grown = std::realloc(levelFileCandidates, capacity * sizeof(CandidatePath));
    if (grown == nullptr) {
      HostPrint("Out of memory attempting to allocate space for %d installation paths.\n",
                capacity);
      InstallerErrorExit(serviceFileList);
    }
    levelFileCandidates = static_cast<CandidatePath*>(grown);
    candidateCapacity = capacity;
  }
  CopyText(levelFileCandidates[candidateCount++], kPathSize, directory);
}

// The directory that holds the record's level file.
void LevelFileDirectory(const LevelRecord& record, char* directory) {
  CopyText(directory, kPathSize, record.pathLine);
  Trim(directory);
  CutLastComponent(directory);
}

void StartCandidates(const LevelRecord& record, const char* directory) {
  CopyText(candidateVersion, sizeof candidateVersion, record.version);
  ResetCandidates();
  AddCandidate(directory);
  SetInstallPath(directory);
}

void WeighLevelRecord(const LevelRecord& record, void*) {
  if (!record.usable || std::strcmp(record.productName, installState.productName) != 0) return;
  if (!VersionMatches(record.version, RangeMode() ? installState.minimumVersion : "",
                      installState.productVersion)) {
    return;
  }
  char directory[kPathSize];
  LevelFileDirectory(record, directory);
  if (candidateCount == 0) {
    StartCandidates(record, directory);
    return;
  }
  const int order = CompareVersions(record.version, candidateVersion);
  if (RangeMode() && order > 0) {
    // The path line keeps the line end it was read with.
    const std::string_view pathLine(record.pathLine);
    const bool lineEnd = !pathLine.empty() && pathLine.back() == '\n';
    HostPrint("Version %s at path %s%s\nsuperceeds version %s at path %s\n",
              Shown(record.version).c_str(),
              PrintableText(pathLine.substr(0, pathLine.size() - lineEnd)).c_str(),
              lineEnd ? "\n" : "", Shown(candidateVersion).c_str(),
              Shown(installState.installPath).c_str());
    StartCandidates(record, directory);
  } else if (order == 0) {
    AddCandidate(directory);
    multipleMatches = true;
    if (candidateCount == 2) {
      HostPrint(
          "\nThere are multiple matches for product\n'%s' with version '%s'.\nGALDRON files have "
          "been found at the following paths\n1.\t%s\n",
          Shown(installState.productName).c_str(), Shown(installState.productVersion).c_str(),
          Shown(installState.installPath).c_str());
    }
    HostPrint("%d.\t%s\n", candidateCount, Shown(directory).c_str());
  }
}

[[noreturn]] void ListingUnreadable(const char* name) {
  HostPrint("Unable to open system information file %s\n", Shown(name).c_str());
  InstallerErrorExit(serviceFileList);
}

// Runs the listing command with its output in the file name.  It is looked
// for in PATH only: a galdron placed in the current directory never runs.
void RunLevelListing(const char* name) {
  char word[kPathSize + 2];
  char command[sizeof word + 16];
  if (!QuoteCommandWord(name, word, sizeof word)) {
    HostDelete(name);
    ListingUnreadable(name);
  }
  FormatText(command, sizeof command, "galdron > %s", word);
  // Without this line an empty listing would read as "no such product".
  if (HostRunCommand(command, CommandSearch::kPathOnly) < 0) {
    HostPrint("Unable to run galdron: it is in no absolute directory of PATH, or cannot start.\n");
  }
}

void WeighListingFile(const char* name) {
  HostHandle handle;
  if (HostOpen(name, HostOpenAction::kOpenExisting, HostAccess::kReadOnly, &handle) != kHostOk) {
    HostDelete(name);
    ListingUnreadable(name);
  }
  LevelListingParser parser;
  BeginListing(&parser, WeighLevelRecord, nullptr);
  char chunk[4096];
  uint32_t done = 0;
  while (HostRead(handle, chunk, sizeof chunk, &done) == kHostOk && done > 0) {
    FeedListing(&parser, chunk, done);
  }
  FinishListing(&parser);
  HostClose(handle);
  HostDelete(name);
}

// A number between 1 and count made of digits only.
bool ParseChoice(const char* line, int count, int* choice) {
  long value = 0;
  for (const char* c = line; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    if (value <= count) value = value * 10 + (*c - '0');
  }
  if (value < 1 || value > count) return false;
  *choice = static_cast<int>(value);
  return true;
}

}  // namespace

void ParseLevelListing(const char* text, size_t length, LevelRecordSink sink, void* context) {
  LevelListingParser parser;
  BeginListing(&parser, sink, context);
  FeedListing(&parser, text, length);
  FinishListing(&parser);
}

int WeighLevelListing(const char* text, size_t length) {
  ResetCandidates();
  ParseLevelListing(text, length, WeighLevelRecord, nullptr);
  return candidateCount;
}

bool SearchLevelFiles() {
  HostPrint("Searching for previously installed product.\n");
  ResetCandidates();
  char name[kPathSize];
  const uint32_t code = HostMakeTempFile(name, sizeof name);
  if (code == kHostPathNotFound) {
    HostPrint(
        "Unable to open system information file: no temporary directory lies on a drive.\n"
        "Set TMP to a directory inside a mapped drive (TAVIX_DRIVES).\n");
    InstallerErrorExit(serviceFileList);
  }
  if (code != kHostOk) {
    HostPrint("Unable to open system information file in the temporary directory (TMP)\n%s\n",
              HostCodeText(code));
    InstallerErrorExit(serviceFileList);
  }
  NoteTemporaryFile(name);
  RunLevelListing(name);
  WeighListingFile(name);
  NoteTemporaryFile(nullptr);
  return candidateCount == 1;
}

void ChooseCandidate() {
  for (;;) {
    HostPrint(
        "Please select the number the path associated\nwith the product you wish to service\n");
    char line[1024];
    if (!HostReadLine(line, sizeof line)) InstallerErrorExit(serviceFileList);
    int choice;
    if (ParseChoice(line, candidateCount, &choice)) {
      CopyText(installState.installPath, kPathSize, levelFileCandidates[choice - 1]);
      installPathFound = true;
      NormalizeSeparators(installState.installPath);
      NormalizePath(installState.installPath, kPathSize);
      return;
    }
    HostPrint("Please enter a valid number between 1 and %d\n", candidateCount);
  }
}

bool MatchProductApplication(const Profile* profile, const char* application,
                             const char* productName, const char* productVersion,
                             const char* minimumVersion, char* destination, size_t size) {
  // One byte more than a product name holds, so a longer name never equals one.
  char name[sizeof installState.productName + 1];
  if (HostProfileQueryString(profile, application, "ApplicationName", name, sizeof name) == 0 ||
      std::strcmp(name, productName) != 0) {
    return false;
  }
  char version[10];
  HostProfileQueryString(profile, application, "Version", version, sizeof version);
  if (!VersionMatches(version, minimumVersion, productVersion)) return false;
  return HostProfileQueryString(profile, application, "FilePath", destination, size) > 0;
}

bool SearchProductDatabase(const char* application) {
  uint32_t bootDrive;
  if (HostQueryBootDrive(&bootDrive) != kHostOk) return false;
  char path[32];
  FormatText(path, sizeof path, "%c:\\TAVIX\\SYSTEM\\RUDIR.INI",
             static_cast<char>('A' + bootDrive - 1));
  if (HostProfileServiceStart() != kHostOk) return false;
  Profile* profile = nullptr;
  if (HostProfileOpen(path, &profile) != kHostOk) {
    HostProfileServiceEnd();
    return false;
  }
  std::memset(installState.installPath, 0, kPathSize);
  auto match = [&](const char* name) {
    return MatchProductApplication(profile, name, installState.productName,
                                   installState.productVersion, installState.minimumVersion,
                                   installState.installPath, kPathSize);
  };
  if (application[0] != '\0') {
    match(application);
  } else {
    char names[10000];
    const size_t length = HostProfileQueryString(profile, nullptr, nullptr, names, sizeof names);
    for (size_t at = 0; at < length && names[at] != '\0'; at += std::strlen(names + at) + 1) {
      if (match(names + at)) break;
    }
  }
  HostProfileClose(profile);
  HostProfileServiceEnd();
  return installState.installPath[0] != '\0';
}

// An absolute Linux path inside a mapped drive becomes that drive's path;
// false for any other text.
bool TakeHostPath(const char* text) {
  std::string tavixPath;
  if (text[0] != '/' || !HostPathToTavix(text, &tavixPath)) return false;
  SetInstallPath(tavixPath.c_str());
  return true;
}

void InstallAbsolute(char* value) {
  if (value[0] == '\0') return;
  char path[kPathSize];
  CopyText(path, sizeof path, value);
  ExpandReferences(path, sizeof path);
  if (!TakeHostPath(path)) {
    NormalizeSeparators(path);
    SetInstallPath(path);
  }
  installPathFound = true;
}

void InstallEnvKey(char* value) {
  if (value[0] == '\0') return;
  Trim(value);
  const char* path = HostGetEnv(value);
  if (path == nullptr) {
    HostPrint(
        "\nThe installation path environment variable, '%s', has no value.Service installation is "
        "unable to continue.\n",
        Shown(value).c_str());
    return;
  }
  // The variable's value is a path as it is: no references are expanded.
  if (!TakeHostPath(path)) SetInstallPath(path);
  installPathFound = true;
}

void InstallGaldron() {
  if (SearchLevelFiles()) {
    NormalizePath(installState.installPath, kPathSize);
    installPathFound = true;
  } else if (candidateCount > 1) {
    ChooseCandidate();
  } else {
    HostPrint(
        "\nNo GALDRON entry exists for the following product and version:\n%s\t%s\nService "
        "installation is unable to continue.\n",
        Shown(installState.productName).c_str(), Shown(installState.productVersion).c_str());
  }
}

void InstallKovinst(char* value) {
  Trim(value);
  // A failed search leaves the path of an earlier method in place.
  char before[kPathSize];
  std::memcpy(before, installState.installPath, kPathSize);
  if (SearchProductDatabase(value)) {
    NormalizePath(installState.installPath, kPathSize);
    installPathFound = true;
    return;
  }
  std::memcpy(installState.installPath, before, kPathSize);
  HostPrint(
      "\nNo entry exists in the RUDIR.INI file for the following product and version:\n%s\t%s\n"
      "Service installation is unable to continue.\n",
      Shown(installState.productName).c_str(), Shown(installState.productVersion).c_str());
}

void InstallRelPath(char* value) {
  if (value[0] == '\0' || !(installPathFound || multipleMatches)) return;
  char relative[kPathSize];
  CopyText(relative, sizeof relative, value);
  ExpandReferences(relative, sizeof relative);
  char path[kPathSize];
  FormatText(path, sizeof path, "%s\\%s", installState.installPath, relative);
  NormalizeSeparators(path);
  SetInstallPath(path);
}

int CompareVersions(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  while (*x != '\0' && *x == *y) ++x, ++y;
  return static_cast<int>(*x) - static_cast<int>(*y);
}

bool VersionMatches(const char* version, const char* minimum, const char* product) {
  if (minimum[0] == '\0') return CompareVersions(version, product) == 0;
  return CompareVersions(minimum, version) <= 0 && CompareVersions(version, product) <= 0;
}

bool QuoteCommandWord(const char* path, char* word, size_t size) {
  if (std::strchr(path, '"') != nullptr) return false;
  const bool quote = std::strpbrk(path, " \t<>") != nullptr;
  return quote ? FormatText(word, size, "\"%s\"", path) : FormatText(word, size, "%s", path);
}

bool FormatText(char* buffer, size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(buffer, size, format, arguments);
  va_end(arguments);
  return length >= 0 && static_cast<size_t>(length) < size;
}
