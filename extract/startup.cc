#include "extract/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "common/archive_format.h"
#include "common/exit_status.h"
#include "common/long_options.h"
#include "extract/archive_reader.h"
#include "extract/extractor_state.h"
#include "extract/file_extract.h"
#include "extract/listing.h"
#include "extract/member_test.h"
#include "extract/selection.h"
#include "host/host.h"

namespace {

constexpr char kOptionLetters[] = "cCdDeElLnqQrRtTvUuVxX@:";
constexpr size_t kCurrentDirQuerySize = 249;
constexpr int kNoMoreOptions = -1;

// The scan of the command line's options, which takes each word once.
struct OptionScanner {
  int index = 1;                   // the word being scanned
  const char* position = nullptr;  // the next letter within an option word
  bool endMarked = false;          // it took a "--" or a "-": no options follow
};

bool IsHelpWord(const char* word) {
  if (std::strcmp(word, "-?") == 0 || std::strcmp(word, "?") == 0) return true;
  return word[0] == '-' && (word[1] == 'h' || word[1] == 'H');
}

void ComputeBaseName(const char* path, char* baseName, size_t size) {
  const char* start = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') start = p + 1;
  }
  size_t length = 0;
  while (start[length] != '\0' && start[length] != '.' && length + 1 < size) ++length;
  std::memcpy(baseName, start, length);
  baseName[length] = '\0';
}

bool CanOpen(const char* path) {
  HostHandle handle;
  if (HostOpen(path, HostOpenAction::kOpenExisting, HostAccess::kReadOnly, &handle) != kHostOk) {
    return false;
  }
  HostClose(handle);
  return true;
}

// Says so when the process stands outside every drive; false otherwise.
bool ExplainOutsideDrives() {
  std::string message = HostOutsideDrivesMessage();
  if (message.empty()) return false;
  HostPrint("%s\n", message.c_str());
  return true;
}

RunEnd QueryStartDirectory() {
  char dir[kCurrentDirQuerySize];
  uint32_t rc = HostQueryCurrentDir(0, dir, sizeof dir);
  if (rc != kHostOk) {
    HostPrint("ERROR - HostQueryCurrentDir\n");
    if (!ExplainOutsideDrives() && rc == kHostBufferOverflow) {
      HostPrint("The current directory is too long (more than %zu characters)\n",
                kCurrentDirQuerySize - 1);
    }
    return ExitStatus::kBadStart;
  }
  uint32_t drive = 0;
  if (HostQueryCurrentDisk(&drive) != kHostOk) {
    HostPrint("ERROR - HostQueryCurrentDisk\n");
    return ExitStatus::kBadStart;
  }
  ExtractorState& state = extractorState;
  state.currentDrive[0] = static_cast<char>(64 + drive);
  state.currentDrive[1] = ':';
  state.currentDrive[2] = '\0';
  std::snprintf(state.currentDir, sizeof state.currentDir, "\\%s%s", dir,
                dir[0] != '\0' ? "\\" : "");
  return std::nullopt;
}

enum class ProgramHeader { kRead, kCannotOpen, kTooShort };

// Reads the program file's classic header and computes where the archive
// starts.  kTooShort (the run ends with kUnusable) after saying so.
ProgramHeader ReadArchiveStart(const char* path, uint32_t* start) {
  HostHandle handle;
  if (HostOpen(path, HostOpenAction::kOpenExisting, HostAccess::kReadOnly, &handle) != kHostOk) {
    return ProgramHeader::kCannotOpen;
  }
  uint8_t header[kProgramHeaderSize];
  uint32_t got = 0;
  uint32_t rc = HostRead(handle, header, sizeof header, &got);
  HostClose(handle);
  if (got < sizeof header) {
    HostPrint("* * * Error reading file: %s\n", path);
    if (rc != kHostOk) {
      HostPrint("%s: %s\n", path, HostCodeText(rc));
    } else {
      HostPrint("%s is not a package or an archive (only %u bytes)\n", path, got);
    }
    return ProgramHeader::kTooShort;
  }
  *start = ArchiveStartFromHeader(header);
  return ProgramHeader::kRead;
}

// Opens the archive and checks its signature at start; kNoHandle on failure.
HostHandle OpenArchiveAt(const char* path, uint32_t start) {
  HostHandle handle;
  if (HostOpen(path, HostOpenAction::kOpenExisting, HostAccess::kReadOnly, &handle) != kHostOk) {
    return kNoHandle;
  }
  if (HostSeek(handle, start, HostSeekFrom::kBegin, nullptr) != kHostOk ||
      CheckSignature(handle) != 0) {
    HostClose(handle);
    return kNoHandle;
  }
  return handle;
}

ExitStatus ArchiveHeaderError(int number) {
  HostPrint("Error %d in archive header record, extract cancelled\n", number);
  return ExitStatus::kUnusable;
}

// No archive at path: the header message, then why.
ExitStatus NoArchiveError(const char* path) {
  HostPrint("Error %d in archive header record, extract cancelled\n", 1);
  HostPathStatus status;
  uint32_t rc = HostQueryPathStatus(path, &status);
  if (rc != kHostOk) {
    HostPrint("%s: %s\n", path, HostCodeText(rc));
  } else if (status.isDirectory) {
    HostPrint("%s is a directory, not a package or an archive\n", path);
  } else {
    HostPrint("%s is not a package or an archive (no archive signature)\n", path);
  }
  return ExitStatus::kUnusable;
}

void ApplyOption(int letter, const char* argument);

// The next option letter, '?' for a letter that is not accepted or a missing
// argument, or kNoMoreOptions.  *argument receives an option's argument.
int NextOption(OptionScanner& scanner, int argc, char** argv, const char* letters,
               const char** argument) {
  *argument = nullptr;
  if (scanner.index >= argc) {
    scanner.position = nullptr;
    return kNoMoreOptions;
  }
  if (scanner.position == nullptr) {
    const char* word = argv[scanner.index];
    if (word[0] != '-') return kNoMoreOptions;
    if (word[1] == '-') {
      ++scanner.index;
      scanner.endMarked = true;
      return kNoMoreOptions;
    }
    scanner.position = word + 1;
  }
  if (*scanner.position == '\0') {
    ++scanner.index;
    scanner.position = nullptr;
    scanner.endMarked = true;
    return kNoMoreOptions;
  }
  char letter = *scanner.position++;
  const char* found = letter == ':' ? nullptr : std::strchr(letters, letter);
  if (found == nullptr) return '?';
  if (found[1] == ':') {
    ++scanner.index;
    if (*scanner.position != '\0') {
      *argument = scanner.position;
    } else if (scanner.index >= argc) {
      scanner.position = nullptr;
      return '?';
    } else {
      *argument = argv[scanner.index++];
    }
    scanner.position = nullptr;
    return letter;
  }
  if (*scanner.position == '\0') {
    ++scanner.index;
    scanner.position = nullptr;
  }
  return letter;
}

// Applies the options from where the scan stands to the first word that is
// none; after a "--" or a "-" it takes nothing more.  The scan then stands at
// the first file name.
void ScanOptions(int argc, char** argv, OptionScanner* scanner) {
  if (scanner->endMarked) return;
  const char* argument = nullptr;
  int letter;
  while ((letter = NextOption(*scanner, argc, argv, kOptionLetters, &argument)) != kNoMoreOptions) {
    ApplyOption(letter, argument);
  }
}

// The program file's own archive.
RunEnd OpenOwnArchive() {
  ExtractorState& state = extractorState;
  uint32_t start = 0;
  switch (ReadArchiveStart(state.ownPath, &start)) {
    case ProgramHeader::kRead:
      break;
    case ProgramHeader::kCannotOpen:
      HostPrint("* * * Error opening file: [%s]\n", state.ownPath);
      return ExitStatus::kUnusable;
    case ProgramHeader::kTooShort:
      return ExitStatus::kUnusable;
  }
  state.archiveStart = start;
  state.archiveHandle = OpenArchiveAt(state.ownPath, start);
  if (state.archiveHandle == kNoHandle) return NoArchiveError(state.ownPath);
  return std::nullopt;
}

// kTooShort: the file is too short for its header (said so; the run ends).
enum class OwnArchive { kNone, kOpened, kDamaged, kTooShort };

// Whether the plain extractor's own file carries an archive (it reaches the
// offset its header gives, as a package does and the bare image does not);
// if so it is opened.
OwnArchive OpenPlainOwnArchive() {
  ExtractorState& state = extractorState;
  uint32_t start = 0;
  HostPathStatus status;
  if (!CanOpen(state.ownPath)) return OwnArchive::kNone;
  switch (ReadArchiveStart(state.ownPath, &start)) {
    case ProgramHeader::kRead:
      break;
    case ProgramHeader::kCannotOpen:
      return OwnArchive::kNone;
    case ProgramHeader::kTooShort:
      return OwnArchive::kTooShort;
  }
  if (HostQueryPathStatus(state.ownPath, &status) != kHostOk || status.size < start) {
    return OwnArchive::kNone;
  }
  state.archiveStart = start;
  state.archiveHandle = OpenArchiveAt(state.ownPath, start);
  return state.archiveHandle != kNoHandle ? OwnArchive::kOpened : OwnArchive::kDamaged;
}

// The plain extractor whose file carries no archive: the first file-name
// argument names it (a bare archive, or a package whose header gives its
// start).  That word is then taken out of the file names.
// The options before it are scanned here; the scan goes on past it.
RunEnd OpenNamedArchive(int* argc, char** argv, OptionScanner* scanner) {
  ExtractorState& state = extractorState;
  uint32_t start = 0;
  ScanOptions(*argc, argv, scanner);
  int index = scanner->index;
  if (index >= *argc) {
    // Nothing to read: a help request gets its answer, anything else the
    // usage as an error.
    bool help = *argc > 1 && IsHelpWord(argv[1]);
    ShowUsage();
    return help ? ExitStatus::kOk : ExitStatus::kBadStart;
  }
  std::snprintf(state.ownPath, sizeof state.ownPath, "%s", argv[index]);
  for (int i = index; i + 1 < *argc; ++i) argv[i] = argv[i + 1];
  --*argc;
  switch (ReadArchiveStart(state.ownPath, &start)) {
    case ProgramHeader::kRead:
      state.archiveHandle = OpenArchiveAt(state.ownPath, start);
      state.archiveStart = start;
      break;
    case ProgramHeader::kCannotOpen:
      break;
    case ProgramHeader::kTooShort:
      return ExitStatus::kUnusable;
  }
  if (state.archiveHandle == kNoHandle) {
    state.archiveStart = 0;
    state.archiveHandle = OpenArchiveAt(state.ownPath, 0);
  }
  if (state.archiveHandle == kNoHandle) return NoArchiveError(state.ownPath);
  return std::nullopt;
}

// --help, --version and any other long option come before everything else
// and never act.
RunEnd AnswerLongOption(int argc, char** argv) {
  const char* word = nullptr;
  switch (FindLongOption(argc, argv, 1, "@", &word)) {
    case LongOption::kNone:
      break;
    case LongOption::kHelp:
      ShowUsage();
      return ExitStatus::kOk;
    case LongOption::kVersion:
      ShowBanner();
      return ExitStatus::kOk;
    case LongOption::kUnknown:
      HostPrint("Invalid option %s\n", word);
      ShowUsage();
      return ExitStatus::kBadStart;
  }
  return std::nullopt;
}

// Options that end the run (-v, an invalid one) are only noted: the first
// of them acts once the archive is open.
void ApplyOption(int letter, const char* argument) {
  ExtractSettings& settings = extractSettings;
  if (settings.endingOption != '\0') return;
  switch (letter) {
    case 'c':
    case 'C':
      settings.createDirs = true;
      break;
    case 'd':
    case 'D':
      settings.createDirs = true;
      settings.restorePaths = true;
      break;
    case 'l':
      settings.mode = 'l';
      break;
    case 'L':
      settings.mode = 'L';
      break;
    case 'n':
      settings.preview = true;
      break;
    case 'q':
      settings.quiet = true;
      break;
    case 'Q':
      break;
    case 'r':
    case 'R':
      settings.replaceExisting = true;
      break;
    case 'u':
    case 'U':
      settings.updateOlder = true;
      break;
    case 'v':
    case 'V':
      settings.endingOption = 'v';
      break;
    case 'x':
    case 'X':
      settings.mode = 'X';
      break;
    case 't':
    case 'T':
      settings.mode = 't';
      break;
    case '@':
      settings.listFileName = argument;
      break;
    default:  // '?', 'e', 'E' and anything else
      settings.endingOption = '?';
      break;
  }
}

// The first option that ends the run, if any, acts.
RunEnd ActOnEndingOption() {
  switch (extractSettings.endingOption) {
    case 'v':
      ShowBanner();
      return ExitStatus::kOk;
    case '?':
      HostPrint("Invalid option\n");
      ShowUsage();
      return ExitStatus::kBadStart;
    default:
      return std::nullopt;
  }
}

RunEnd AllocateDecoderBuffers() {
  ExtractorState& state = extractorState;
  state.codeBuffer = static_cast<uint8_t*>(std::malloc(state.bufferSize));
  state.outputBuffer =
      state.codeBuffer ? static_cast<uint8_t*>(std::malloc(state.bufferSize)) : nullptr;
  if (state.codeBuffer == nullptr || state.outputBuffer == nullptr) {
    HostPrint("Insufficient memory, SELF EXTRACT cancelled\n\n");
    return ExitStatus::kUnusable;
  }
  state.outputFlushSize = state.bufferSize;
  state.codeCapacity = (state.bufferSize / 4) * 2;
  state.codeReadSize = ((state.codeCapacity + 1) / 2) * 3;
  state.leafList = static_cast<LeafEntry*>(std::malloc(kLeafListBytes));
  state.prefixTable =
      state.leafList ? static_cast<PrefixEntry*>(std::malloc(kPrefixTableBytes)) : nullptr;
  if (state.leafList == nullptr || state.prefixTable == nullptr) {
    HostPrint("Insufficient memory, SELF EXTRACT cancelled\n\n");
    return ExitStatus::kBadStart;
  }
  return std::nullopt;
}

// Extracts the current member to the destination composed for it.
MemberOutcome ExtractCurrent(const SelectionEntry* entry) {
  ExtractorState& state = extractorState;
  if (!ComposeDestPath(entry)) {
    SkipMemberData(state.archiveHandle, state.header);
    return MemberOutcome::NotDone();
  }
  MemberOutcome outcome = ExtractMember(state.destPath);
  if (outcome.done()) ++state.extractedCount;
  return outcome;
}

// How an extraction walk ended: readResult 0 at the end record, -1 at a bad
// header; runEnd set when the walk ends the run (a member's failure, a
// selection that cannot be made).
struct WalkEnd {
  int readResult;
  RunEnd runEnd;
};

WalkEnd RunFullExtraction() {
  ExtractorState& state = extractorState;
  int result;
  while ((result = ReadRecord(&state.header, state.archiveHandle)) == 1) {
    MemberOutcome outcome = ExtractCurrent(nullptr);
    if (outcome.endsRun()) return {result, outcome.endStatus};
  }
  return {result, std::nullopt};
}

// false when memory ran out (the run then ends with kOutOfMemory).
bool BuildSelection(int argc, char** argv, int first, bool readListFile) {
  if (!ResetSelection()) return false;
  for (int i = first; i < argc; ++i) {
    if (AddNameToSelection(argv[i]) == SelectionResult::kOutOfMemory) return false;
  }
  return !readListFile || extractSettings.listFileName[0] == '\0' ||
         AddListFileToSelection(extractSettings.listFileName) != SelectionResult::kOutOfMemory;
}

// The selection of an extraction or a test, from the file names and the
// list file; ends the run when it selects nothing.
RunEnd PrepareSelection(int argc, char** argv, int first) {
  ExtractorState& state = extractorState;
  bool quiet = extractSettings.quiet;
  if (!BuildSelection(argc, argv, first, true)) return ExitStatus::kOutOfMemory;
  if (state.selectionCount < 1) {
    if (!quiet) HostPrint("\nArchive processing cancelled, no files selected\n");
    return ExitStatus::kUnusable;
  }
  SortSelection();
  PruneSelection();
  if (state.selectionCount == 0) {
    if (!quiet) HostPrint("\nArchive processing cancelled\n");
    return ExitStatus::kUnusable;
  }
  return std::nullopt;
}

bool HasSelection() {
  return extractorState.selectionCount > 0 || extractSettings.listFileName[0] != '\0';
}

WalkEnd RunSelectedExtraction(int argc, char** argv, int first) {
  ExtractorState& state = extractorState;
  if (RunEnd end = PrepareSelection(argc, argv, first)) return {0, end};
  for (;;) {
    int result = ReadRecord(&state.header, state.archiveHandle);
    if (result == -1) {
      HostClose(state.archiveHandle);
      return {result, ArchiveHeaderError(3)};
    }
    if (result == 0) {
      state.nothingSelected = ReportUnmatchedNames() == 0;
      return {0, std::nullopt};
    }
    const SelectionEntry* entry = FindSelectionEntry(state.header.name, false);
    if (entry != nullptr) {
      MemberOutcome outcome = ExtractCurrent(entry);
      if (outcome.endsRun()) return {result, outcome.endStatus};
    } else {
      SkipMemberData(state.archiveHandle, state.header);
    }
  }
}

ExitStatus RunExtractMode(int argc, char** argv, int first, const ServiceRun* serviceRun) {
  ExtractorState& state = extractorState;
  if (RunEnd end = AllocateDecoderBuffers()) return *end;
  if (serviceRun != nullptr) {
    RunEnd end = serviceRun->runServicePackage(argc, argv, state.archiveHandle, state.archiveStart);
    if (end) return *end;
  }
  // Only the walk below counts: the service run's own tool extractions do not.
  state.extractedCount = 0;
  state.failedCount = 0;
  WalkEnd walk = HasSelection() ? RunSelectedExtraction(argc, argv, first) : RunFullExtraction();
  if (walk.runEnd) return *walk.runEnd;
  const int result = walk.readResult;
  if (serviceRun != nullptr) {
    if (RunEnd end = serviceRun->commitRun(result)) return *end;
  }
  HostCompleteCommits();
  if (!extractSettings.quiet) {
    if (state.extractedCount > 0) {
      HostPrint("Number of files Extracted = %d\n", state.extractedCount);
    }
    HostPrint(result == 0 ? "\nArchive processing completed\n" : "\nextract cancelled\n");
  }
  if (serviceRun != nullptr) serviceRun->postExtract();
  if (result != 0) return ExitStatus::kStoppedAtBadHeader;
  if (state.failedCount > 0) return ExitStatus::kMemberFailed;
  return state.nothingSelected ? ExitStatus::kUnusable : ExitStatus::kOk;
}

// -t: every selected member decoded and checked, nothing written, no
// service run.
ExitStatus RunTestMode(int argc, char** argv, int first) {
  ExtractorState& state = extractorState;
  if (RunEnd end = AllocateDecoderBuffers()) return *end;
  HostHandle sink = kNoHandle;
  uint32_t rc = HostOpenDiscard(&sink);
  if (rc != kHostOk) {
    HostPrint("Cannot open the null device: %s\n", HostCodeText(rc));
    return ExitStatus::kBadStart;
  }
  bool selected = HasSelection();
  if (selected) {
    if (RunEnd end = PrepareSelection(argc, argv, first)) return *end;
  }
  int tested = 0;
  int failed = 0;
  int result;
  while ((result = ReadRecord(&state.header, state.archiveHandle)) == 1) {
    if (selected && FindSelectionEntry(state.header.name, false) == nullptr) {
      SkipMemberData(state.archiveHandle, state.header);
      continue;
    }
    ++tested;
    MemberOutcome outcome = TestMember(sink);
    if (outcome.endsRun()) return outcome.endStatus;
    if (!outcome.done()) ++failed;
  }
  HostClose(sink);
  bool nothingSelected = selected && ReportUnmatchedNames() == 0;
  if (!extractSettings.quiet) {
    HostPrint("Number of files tested = %d, failed = %d\n", tested, failed);
    if (result != 0) HostPrint("\nArchive test stopped at a damaged header\n");
  }
  if (failed > 0 || result != 0) return ExitStatus::kMemberFailed;
  return nothingSelected ? ExitStatus::kUnusable : ExitStatus::kOk;
}

ExitStatus RunListMode(int argc, char** argv, int first) {
  ExtractorState& state = extractorState;
  state.listAll = state.selectionCount == 0;
  if (!state.listAll) {
    if (!BuildSelection(argc, argv, first, false)) return ExitStatus::kOutOfMemory;
    if (state.selectionCount < 1) {
      state.listAll = true;
    } else {
      SortSelection();
      PruneSelection();
      state.listAll = state.selectionCount == 0;
    }
  }
  state.totalOriginal = 0;
  state.totalStored = 0;
  if (extractSettings.mode == 'l') PrintListingTitle();
  int result;
  while ((result = ReadRecord(&state.header, state.archiveHandle)) == 1) {
    if (state.listAll || FindSelectionEntry(state.header.name, true) != nullptr) ListRecord();
    SkipMemberData(state.archiveHandle, state.header);
  }
  HostClose(state.archiveHandle);
  if (extractSettings.mode == 'l') PrintListingTotals();
  if (!state.listAll && ReportUnmatchedNames() == 0) return ExitStatus::kUnusable;
  // A listing cut short by a damaged header is not a success.
  return result == 0 ? ExitStatus::kOk : ExitStatus::kUnusable;
}

}  // namespace

void ResolveOwnPath(char* path, size_t size) {
  char name[kOwnPathSize];
  path[0] = '\0';
  if (HostGetCommandName(name, sizeof name) != kHostOk) return;
  if (std::strchr(name, '.') == nullptr) {
    size_t length = std::strlen(name);
    if (length + 4 >= sizeof name) return;
    std::memcpy(name + length, ".exe", 5);
  }
  if (std::strchr(name, '\\') == nullptr && std::strchr(name, ':') == nullptr) {
    const char* dirList = HostGetEnv("PATH");
    char found[kOwnPathSize];
    if (HostSearchPath(name, dirList ? dirList : "", true, found, sizeof found) != kHostOk) return;
    std::snprintf(path, size, "%s", found);
    return;
  }
  std::snprintf(path, size, "%s", name);
}

void ShowUsage() {
  HostPrint(
      "\nUsage:\n"
      "  %s [option] %s[file-names ...]\n"
      "     Option is one or more of the following:\n"
      "       -c = Create destination path directories if necessary\n"
      "       -d = Restore/Create directory structure\n"
      "       -@ = The following named file contains a list of files to be processed\n"
      "            (IE:  -@c:\\file.lst )\n"
      "       -h = Display command syntax (also -? or ?, first option only)\n"
      "       -l = list archive contents(short)\n"
      "       -L = list archive contents(long)\n"
      "       -n = Show what extraction would do with each file, change nothing\n"
      "       -q = Suppress all messages except errors (a fix pack ignores it)\n"
      "       -Q = Accepted; changes nothing\n"
      "       -r = replace existing files\n"
      "       -t = Test: check every member's CRC, write nothing, run no fix pack\n"
      "       -u = Update output files if older then archived file\n"
      "       -v = Display version and copyright information\n"
      "       -x = Extract files from archive (this is the default)\n"
      "       --help, --version = this text, the version box\n"
      "     [file-names ...] is a list of files to be extracted the file-names can\n"
      "          include wild card characters:('*' or '?') and destination path\n"
      "\n"
      "          Disk and path information can be included on the file-names to\n"
      "          specify the OUTPUT DESTINATION for that file (or files, if wild\n"
      "          card characters are included).  If no drive or path information\n"
      "          is included the files are extracted to the current directory.\n",
      extractorState.baseName, extractorState.archiveNamed ? "ARCHIVE " : "");
}

void ShowBanner() {
  static const char* const kLines[] = {
      " Self Extract Utility  Version 3.4 07/23/97", "      For Tavix Version 3+",
      "      Fix packs for Tavix, on Linux",         "      Free software under the MIT licence",
      "      Home: see the README of the source",
  };
  constexpr char kEdge[] = "+--------------------------------------------+\n";
  char box[sizeof kEdge * 8];
  size_t length = std::snprintf(box, sizeof box, "\n\n%s", kEdge);
  for (const char* line : kLines) {
    length += std::snprintf(box + length, sizeof box - length, "|%-44s|\n", line);
  }
  std::snprintf(box + length, sizeof box - length, "%s\n\n", kEdge);
  HostPrint("%s", box);
}

namespace {

// The whole run, to the status it ends with.
ExitStatus RunExtractor(int argc, char** argv, const ServiceRun* serviceRun) {
  ExtractorState& state = extractorState;
  bool plainExtractor = serviceRun == nullptr;
  ResolveOwnPath(state.ownPath, sizeof state.ownPath);
  ComputeBaseName(state.ownPath[0] != '\0' ? state.ownPath : argv[0], state.baseName,
                  sizeof state.baseName);
  // The plain extractor's own file matters only when it carries an archive.
  OwnArchive ownArchive = plainExtractor ? OpenPlainOwnArchive() : OwnArchive::kOpened;
  if (ownArchive == OwnArchive::kTooShort) return ExitStatus::kUnusable;
  state.archiveNamed = ownArchive == OwnArchive::kNone;
  if (RunEnd end = AnswerLongOption(argc, argv)) return *end;
  if (!plainExtractor && !CanOpen(state.ownPath)) {
    HostPrint("Error opening file: %s\nself extract cancelled\n", state.ownPath);
    ExplainOutsideDrives();
    return ExitStatus::kUnusable;
  }
  if (RunEnd end = QueryStartDirectory()) return *end;
  OptionScanner scanner;
  if (!plainExtractor) {
    if (RunEnd end = OpenOwnArchive()) return *end;
  } else if (ownArchive == OwnArchive::kNone) {
    if (RunEnd end = OpenNamedArchive(&argc, argv, &scanner)) return *end;
  } else if (ownArchive == OwnArchive::kDamaged) {
    // A damaged restore program still answers a help request.
    if (argc > 1 && IsHelpWord(argv[1])) {
      ShowUsage();
      return ExitStatus::kOk;
    }
    return NoArchiveError(state.ownPath);
  }

  if (argc > 1 && IsHelpWord(argv[1])) {
    ShowUsage();
    return ExitStatus::kOk;
  }
  ScanOptions(argc, argv, &scanner);
  if (RunEnd end = ActOnEndingOption()) return *end;
  int first = scanner.index;
  state.selectionCount = argc - first;
  // -n makes nothing, not even a directory.
  if (extractSettings.preview) extractSettings.createDirs = false;
  if (extractSettings.mode == 'X') return RunExtractMode(argc, argv, first, serviceRun);
  if (extractSettings.mode == 't') return RunTestMode(argc, argv, first);
  return RunListMode(argc, argv, first);
}

}  // namespace

void ExtractorMain(int argc, char** argv, const ServiceRun* serviceRun) {
  EndRun(RunExtractor(argc, argv, serviceRun));
}
