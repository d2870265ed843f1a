/*
 * Finds the directory the product is installed in and leaves it in installState.installPath, from
 * a literal path, an environment variable, a level-file search or the product database; a relative
 * part can then be appended to it. In the level-file search, the lister's output goes to a
 * temporary file, is fed in chunks to the parser, and comes back record by record to
 * WeighLevelRecord, which builds the shared candidate list. InstallGaldron then takes a single
 * candidate or asks the user to choose among several. A set RunEnd means the give-up clean-up has
 * already run, so callers must return it at once and touch neither the file list nor the temporary
 * file.
 */
#include "installer/install_path.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "host/console_text.h"
#include "host/host.h"
#include "installer/install_state.h"
#include "installer/level_listing.h"
#include "installer/path_utils.h"
#include "installer/product_database.h"
#include "installer/service_tools.h"
#include "installer/versions.h"

namespace {

constexpr size_t kPathSize = sizeof installState.installPath;
using CandidatePath = char[kPathSize];
// The realloc result is cast to CandidatePath rows, so a row here must be as long as a row of
// LevelCandidates.
static_assert(sizeof(CandidatePath) == sizeof *LevelCandidates{}.paths);

LevelCandidates& candidates = installState.levelCandidates;

void CopyText(char* destination, size_t size, const char* source) {
  FormatText(destination, size, "%s", source);
}

// Text from disk or from the service list, fit for the console.
std::string Shown(const char* text) { return PrintableText(text); }

void SetInstallPath(const char* path) {
  CopyText(installState.installPath, kPathSize, path);
  NormalizePath(installState.installPath, kPathSize);
}

// --- Weighing records against the product ---

bool RangeMode() {
  // A minimum equal to the product version is no range: minimum 2.0 with product 2.3 is one, 2.3
  // with 2.3 asks for a single version.
  return installState.minimumVersion[0] != '\0' &&
         std::strcmp(installState.minimumVersion, installState.productVersion) != 0;
}

// Only the count is reset. The array and its capacity are reused by the next search, and the old
// version text is not read while the count is zero.
void ResetCandidates() { candidates.count = 0; }

// Appends a directory, growing the room 10, 20, 40 and so on. The new pointer and capacity are
// stored only after realloc succeeds, so a failure leaves the old list intact while the run gives
// up.
RunEnd AddCandidate(const char* directory) {
  if (candidates.count == candidates.capacity) {
    const int capacity = candidates.capacity == 0 ? 10 : candidates.capacity * 2;
    void* grown = std::realloc(candidates.paths, capacity * sizeof(CandidatePath));
    if (grown == nullptr) {
      HostPrint("Out of memory attempting to allocate space for %d installation paths.\n",
                capacity);
      return InstallerGiveUp(installState.fileList);
    }
    candidates.paths = static_cast<CandidatePath*>(grown);
    candidates.capacity = capacity;
  }
  CopyText(candidates.paths[candidates.count++], kPathSize, directory);
  return std::nullopt;
}

// The directory that holds the record's level file.
void LevelFileDirectory(const LevelRecord& record, char* directory) {
  CopyText(directory, kPathSize, record.pathLine);
  Trim(directory);
  CutLastComponent(directory);
}

// Begins a new list for the record's version, dropping the directories of the version before it.
// The first directory also becomes installPath at once, which is why a lone match needs no further
// choice.
RunEnd StartCandidates(const LevelRecord& record, const char* directory) {
  CopyText(candidates.version, sizeof candidates.version, record.version);
  ResetCandidates();
  if (RunEnd end = AddCandidate(directory)) return end;
  SetInstallPath(directory);
  return std::nullopt;
}

// context: the RunEnd of the weighing; once it is set, the rest of the
// records are passed over.
void WeighLevelRecord(const LevelRecord& record, void* context) {
  RunEnd& end = *static_cast<RunEnd*>(context);
  if (end) return;
  // The product name must match exactly, including case.
  if (!record.usable || std::strcmp(record.productName, installState.productName) != 0) return;
  if (!VersionMatches(record.version, RangeMode() ? installState.minimumVersion : "",
                      installState.productVersion)) {
    return;
  }
  char directory[kPathSize];
  LevelFileDirectory(record, directory);
  if (candidates.count == 0) {
    end = StartCandidates(record, directory);
    return;
  }
  // With minimum 2.0 and product 2.5, records 2.1, 2.3, 2.2 go like this: 2.1 starts the list, 2.3
  // is higher and restarts it, 2.2 is lower and is passed over. An equal version adds another
  // directory to choose from.
  const int order = CompareVersions(record.version, candidates.version);
  if (RangeMode() && order > 0) {
    // The path line keeps the line end it was read with.
    const std::string_view pathLine(record.pathLine);
    // The line end is taken off before the text is made printable and is printed again as a real
    // newline.
    const bool lineEnd = !pathLine.empty() && pathLine.back() == '\n';
    HostPrint("Version %s at path %s%s\nsuperceeds version %s at path %s\n",
              Shown(record.version).c_str(),
              PrintableText(pathLine.substr(0, pathLine.size() - lineEnd)).c_str(),
              lineEnd ? "\n" : "", Shown(candidates.version).c_str(),
              Shown(installState.installPath).c_str());
    end = StartCandidates(record, directory);
  } else if (order == 0) {
    end = AddCandidate(directory);
    if (end) return;
    installState.multipleMatches = true;
    // The heading waits for the second match and lists installPath as number 1, since the first
    // match was stored there without a message. The line below then prints number 2 and onwards.
    if (candidates.count == 2) {
      HostPrint(
          "\nThere are multiple matches for product\n'%s' with version '%s'.\nGALDRON files have "
          "been found at the following paths\n1.\t%s\n",
          Shown(installState.productName).c_str(), Shown(installState.productVersion).c_str(),
          Shown(installState.installPath).c_str());
    }
    HostPrint("%d.\t%s\n", candidates.count, Shown(directory).c_str());
  }
}

ExitStatus ListingUnreadable(const char* name) {
  HostPrint("Unable to open system information file %s\n", Shown(name).c_str());
  return InstallerGiveUp(installState.fileList);
}

// Runs the level lister with its output in the file name.  It is looked
// for in PATH only: a lister placed in the current directory never runs.
RunEnd RunLevelListing(const char* name) {
  char word[kPathSize + 2];
  char command[sizeof word + 16];
  if (!QuoteCommandWord(name, word, sizeof word)) {
    HostDelete(name);
    return ListingUnreadable(name);
  }
  const char* lister = ServiceToolCommand(ServiceTool::kLevelLister);
  FormatText(command, sizeof command, "%s > %s", lister, word);
  // Without this line an empty listing would read as "no such product".
  if (HostRunCommand(command, CommandSearch::kPathOnly) < 0) {
    HostPrint("Unable to run %s: it is in no absolute directory of PATH, or cannot start.\n",
              lister);
  }
  // A lister that could not start does not end the run here: the file is still weighed, and with
  // no candidates InstallGaldron reports that there is no entry.
  return std::nullopt;
}

RunEnd WeighListingFile(const char* name) {
  HostHandle handle;
  if (HostOpen(name, HostOpenAction::kOpenExisting, HostAccess::kReadOnly, &handle) != kHostOk) {
    HostDelete(name);
    return ListingUnreadable(name);
  }
  // WeighLevelRecord writes to this variable through the parser's context pointer, so it has to
  // outlive the parsing. Once it is set, reading stops.
  RunEnd end;
  LevelListingParser parser;
  BeginLevelListing(&parser, WeighLevelRecord, &end);
  char chunk[4096];
  uint32_t done = 0;
  while (!end && HostRead(handle, chunk, sizeof chunk, &done) == kHostOk && done > 0) {
    FeedLevelListing(&parser, chunk, done);
  }
  if (!end) FinishLevelListing(&parser);
  HostClose(handle);
  // An end prepared has removed the listing already.
  if (!end) HostDelete(name);
  return end;
}

// A number between 1 and count made of digits only.
bool ParseChoice(const char* line, int count, int* choice) {
  long value = 0;
  for (const char* c = line; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    // The value stops growing once it exceeds count, so a long row of digits cannot run it up
    // without limit. With count 12, "12345" goes 1, 12, 123, stays there and is refused; later
    // characters are still checked to be digits. An empty line leaves 0 and is refused too.
    if (value <= count) value = value * 10 + (*c - '0');
  }
  if (value < 1 || value > count) return false;
  *choice = static_cast<int>(value);
  return true;
}

}  // namespace

// Weighs text already in memory by the same rules, without a temporary file. The count is filled
// in even when the weighing ended early.
RunEnd WeighLevelListing(const char* text, size_t length, int* count) {
  ResetCandidates();
  RunEnd end;
  ParseLevelListing(text, length, WeighLevelRecord, &end);
  *count = candidates.count;
  return end;
}

RunEnd SearchLevelFiles() {
  HostPrint("Searching for previously installed product.\n");
  ResetCandidates();
  char name[kPathSize];
  const uint32_t code = HostMakeTempFile(name, sizeof name);
  if (code == kHostPathNotFound) {
    HostPrint(
        "Unable to open system information file: no temporary directory lies on a drive.\n"
        "Set TMP to a directory inside a mapped drive (TAVIX_DRIVES).\n");
    return InstallerGiveUp(installState.fileList);
  }
  if (code != kHostOk) {
    HostPrint("Unable to open system information file in the temporary directory (TMP)\n%s\n",
              HostCodeText(code));
    return InstallerGiveUp(installState.fileList);
  }
  // Registered before the lister runs, so that a signal or a give-up during the search removes the
  // file. It is unregistered only after WeighListingFile has deleted the listing.
  installState.SetTemporaryFile(name);
  if (RunEnd end = RunLevelListing(name)) return end;
  if (RunEnd end = WeighListingFile(name)) return end;
  installState.SetTemporaryFile(nullptr);
  return std::nullopt;
}

RunEnd ChooseCandidate() {
  for (;;) {
    HostPrint(
        "Please select the number the path associated\nwith the product you wish to service\n");
    char line[1024];
    if (!HostReadLine(line, sizeof line)) return InstallerGiveUp(installState.fileList);
    int choice;
    if (ParseChoice(line, candidates.count, &choice)) {
      // The numbers shown start at 1, the array at 0. Candidates are stored as cut from the
      // level-file path, so the chosen one is normalized here.
      CopyText(installState.installPath, kPathSize, candidates.paths[choice - 1]);
      installState.installPathFound = true;
      NormalizeSeparators(installState.installPath);
      NormalizePath(installState.installPath, kPathSize);
      return std::nullopt;
    }
    HostPrint("Please enter a valid number between 1 and %d\n", candidates.count);
  }
}

// An absolute Linux path inside a mapped drive becomes that drive's path;
// false for any other text.
bool TakeHostPath(const char* text) {
  // On false installPath is untouched, and the caller goes on to treat the text as an ordinary
  // path.
  std::string tavixPath;
  if (text[0] != '/' || !HostPathToTavix(text, &tavixPath)) return false;
  SetInstallPath(tavixPath.c_str());
  return true;
}

void InstallAbsolute(char* value) {
  if (value[0] == '\0') return;
  char path[kPathSize];
  // References are expanded in a copy, which has the full room of a path whatever the size of the
  // caller's buffer.
  CopyText(path, sizeof path, value);
  ExpandReferences(path, sizeof path);
  // This test looks for a leading '/', so it has to come before the separators are normalized.
  if (!TakeHostPath(path)) {
    NormalizeSeparators(path);
    SetInstallPath(path);
  }
  installState.installPathFound = true;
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
    // installPath and installPathFound keep what an earlier method gave them.
    return;
  }
  // The variable's value is a path as it is: no references are expanded.
  if (!TakeHostPath(path)) SetInstallPath(path);
  installState.installPathFound = true;
}

RunEnd InstallGaldron() {
  if (RunEnd end = SearchLevelFiles()) return end;
  // The weighing has already put the only candidate in installPath. With no candidate the run is
  // not ended here: nullopt is returned and installPathFound is not set.
  if (candidates.count == 1) {
    NormalizePath(installState.installPath, kPathSize);
    installState.installPathFound = true;
  } else if (candidates.count > 1) {
    return ChooseCandidate();
  } else {
    HostPrint(
        "\nNo GALDRON entry exists for the following product and version:\n%s\t%s\nService "
        "installation is unable to continue.\n",
        Shown(installState.productName).c_str(), Shown(installState.productVersion).c_str());
  }
  return std::nullopt;
}

void InstallKovinst(char* value) {
  Trim(value);
  // A failed search leaves the path of an earlier method in place.
  char before[kPathSize];
  // The search is handed installPath itself as its output buffer, so the old contents are saved in
  // full and put back on failure.
  std::memcpy(before, installState.installPath, kPathSize);
  if (SearchProductDatabase(value, installState.productName, installState.productVersion,
                            installState.minimumVersion, installState.installPath, kPathSize)) {
    NormalizePath(installState.installPath, kPathSize);
    installState.installPathFound = true;
    return;
  }
  std::memcpy(installState.installPath, before, kPathSize);
  HostPrint(
      "\nNo entry exists in the RUDIR.INI file for the following product and version:\n%s\t%s\n"
      "Service installation is unable to continue.\n",
      Shown(installState.productName).c_str(), Shown(installState.productVersion).c_str());
}

void InstallRelPath(char* value) {
  // Needs a base path from an earlier install method, so the order of keywords in the service list
  // matters. The result replaces the base: C:\APP with BIN gives C:\APP\BIN, and a second call
  // would append to that.
  if (value[0] == '\0' || !(installState.installPathFound || installState.multipleMatches)) return;
  char relative[kPathSize];
  CopyText(relative, sizeof relative, value);
  ExpandReferences(relative, sizeof relative);
  // Joined in a separate buffer because installPath is both a source of the text and its
  // destination.
  char path[kPathSize];
  FormatText(path, sizeof path, "%s\\%s", installState.installPath, relative);
  NormalizeSeparators(path);
  SetInstallPath(path);
}
