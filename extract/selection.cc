#include "extract/selection.h"

#include <cstdlib>
#include <cstring>

#include "extract/file_extract.h"
#include "extract/member_path.h"
#include "host/ascii_case.h"
#include "host/host.h"

namespace {

// Copies at most size - 1 characters; returns how many were copied.
size_t CopyBounded(char* out, size_t size, const char* text, size_t length) {
  if (length > size - 1) length = size - 1;
  memcpy(out, text, length);
  out[length] = '\0';
  return length;
}

// Appends text, cut where the buffer ends.
void Append(char* out, size_t size, const char* text) {
  size_t length = strlen(out);
  CopyBounded(out + length, size - length, text, strlen(text));
}

// Says so; the run then ends with ExitStatus::kOutOfMemory.
bool ReportOutOfMemory() {
  HostPrint("(INSENTY) - Out of memory, doing MALLOC for internal file entry\n");
  return false;
}

void ReportSyntaxError(const char* text) {
  HostPrint("%s\n\300\304\304\304Record skipped, file name syntax error.\n", text);
}

// Puts the drive, and the directory where the name implies one, in front of
// a name: "x.txt" is in the current directory, "sub\x.txt" below the current
// directory's drive-relative place, "D:x.txt" at D's root.  false when the
// result does not fit.
bool ComposeName(const char* text, char* out, size_t size) {
  const char* colon = strchr(text, ':');
  char work[kMaxComposedName + 3];
  if (colon == nullptr) {
    size_t length = strlen(text);
    if (2 + length >= sizeof work) return false;
    memcpy(work, extractorState.currentDrive, 2);
    memcpy(work + 2, text, length + 1);
    if (strchr(work, '\\') != nullptr) {
      if (strlen(work) >= size) return false;
      strcpy(out, work);
      return true;
    }
    return MergePath(work, extractorState.currentDir, out, size) != nullptr;
  }
  if (colon[1] != '\\') return MergePath(text, "\\", out, size) != nullptr;
  if (strlen(text) >= size) return false;
  strcpy(out, text);
  return true;
}

// Splits a composed name at its last backslash into an entry.  The text must
// name a drive, stay within limit and leave a pattern that fits.  false when
// memory ran out.
bool AddComposed(const char* composed, size_t limit) {
  size_t length = strlen(composed);
  char drive = AsciiLower(composed[0]);
  const char* lastBackslash = strrchr(composed, '\\');
  if (length > limit || drive < 'a' || drive > 'z' || composed[1] != ':' ||
      lastBackslash == nullptr || strlen(lastBackslash + 1) > kMaxPattern) {
    ReportSyntaxError(composed);
    return true;
  }
  char directory[kDestinationSize];
  CopyBounded(directory, sizeof directory, composed, lastBackslash + 1 - composed);
  return AppendSelectionEntry(directory, lastBackslash + 1);
}

// false when memory ran out.
bool AddCommandLineName(const char* name) {
  char composed[kMaxComposedName + 2];
  if (strlen(name) > kMaxComposedName || !ComposeName(name, composed, sizeof composed)) {
    ReportSyntaxError(name);
    return true;
  }
  return AddComposed(composed, kMaxComposedName);
}

// One list-file line, its line end and its spaces already gone.  false when
// memory ran out.
bool AddListLine(const char* line) {
  if (line[0] == '\0' || line[0] == '.') return true;
  const char* colon = strchr(line, ':');
  if (colon != nullptr && colon - line > 1) {
    ReportSyntaxError(line);
    return true;
  }
  char composed[kMaxComposedName + 2];
  if (strlen(line) > kMaxComposedListLine || !ComposeName(line, composed, sizeof composed)) {
    ReportSyntaxError(line);
    return true;
  }
  return AddComposed(composed, kMaxComposedListLine);
}

// Reads the list file line by line.  A line is taken whole whatever its
// length, never split into pieces; its spaces are dropped as it is read, so a
// padded line still fits, and a line that stays too long fills the buffer and
// is refused.  A carriage return before the line feed is not part of it.
class ListFileReader {
 public:
  explicit ListFileReader(HostHandle file) : file_(file) {}

  // false at end of file with nothing read.
  bool NextLine(char* line, size_t size) {
    size_t length = 0;
    int c = NextByte();
    if (c < 0) return false;
    for (; c >= 0 && c != '\n'; c = NextByte()) {
      if (c != ' ' && length < size - 1) line[length++] = static_cast<char>(c);
    }
    if (c == '\n' && length > 0 && line[length - 1] == '\r') --length;
    line[length] = '\0';
    return true;
  }

 private:
  int NextByte() {
    if (next_ == filled_) {
      uint32_t got = 0;
      HostRead(file_, buffer_, sizeof buffer_, &got);
      if (got == 0) return -1;
      filled_ = got;
      next_ = 0;
    }
    return static_cast<unsigned char>(buffer_[next_++]);
  }

  HostHandle file_;
  char buffer_[4096];
  uint32_t filled_ = 0;
  uint32_t next_ = 0;
};

}  // namespace

SelectionResult AddNameToSelection(const char* name) {
  return AddCommandLineName(name) ? SelectionResult::kOk : SelectionResult::kOutOfMemory;
}

SelectionResult AddListFileToSelection(const char* listFileName) {
  char composed[kMaxComposedName + 2];
  if (strlen(listFileName) > kMaxComposedName ||
      !ComposeName(listFileName, composed, sizeof composed)) {
    HostPrint("File: %s, not found\n", listFileName);
    return SelectionResult::kListFileNotFound;
  }
  HostHandle file = kNoHandle;
  if (HostOpen(composed, HostOpenAction::kOpenExisting, HostAccess::kReadOnly, &file) != kHostOk) {
    HostPrint("File: %s, not found\n", composed);
    return SelectionResult::kListFileNotFound;
  }
  ListFileReader reader(file);
  char line[kMaxComposedListLine + 2];
  bool memoryLeft = true;
  while (memoryLeft && reader.NextLine(line, sizeof line)) memoryLeft = AddListLine(line);
  HostClose(file);
  return memoryLeft ? SelectionResult::kOk : SelectionResult::kOutOfMemory;
}

bool AppendSelectionEntry(const char* directory, const char* pattern) {
  auto* entry = static_cast<SelectionEntry*>(calloc(1, sizeof(SelectionEntry)));
  if (entry == nullptr) return ReportOutOfMemory();
  size_t count = static_cast<size_t>(extractorState.selectionCount);
  auto* table = static_cast<SelectionEntry**>(
      realloc(extractorState.selectionTable, (count + 2) * sizeof(SelectionEntry*)));
  if (table == nullptr) {
    free(entry);
    return ReportOutOfMemory();
  }
  CopyBounded(entry->destination, sizeof entry->destination, directory, strlen(directory));
  CopyBounded(entry->pattern, sizeof entry->pattern, pattern, strlen(pattern));
  table[count] = entry;
  table[count + 1] = nullptr;
  extractorState.selectionTable = table;
  ++extractorState.selectionCount;
  return true;
}

bool ResetSelection() {
  SelectionEntry** table = extractorState.selectionTable;
  if (table != nullptr) {
    for (SelectionEntry** slot = table; *slot != nullptr; ++slot) free(*slot);
  }
  auto* resized = static_cast<SelectionEntry**>(realloc(table, sizeof(SelectionEntry*)));
  if (resized == nullptr) {
    // The old table, if any, stays, empty.
    if (table != nullptr) table[0] = nullptr;
    extractorState.selectionCount = 0;
    return ReportOutOfMemory();
  }
  resized[0] = nullptr;
  extractorState.selectionTable = resized;
  extractorState.selectionCount = 0;
  return true;
}

PathParts SplitPath(const char* path) {
  PathParts parts = {};
  const char* rest = path;
  if (path[0] != '\0' && path[1] == ':') {
    CopyBounded(parts.drive, sizeof parts.drive, path, 2);
    rest = path + 2;
  }
  const char* last = nullptr;
  for (const char* p = rest; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') last = p;
  }
  if (last != nullptr) {
    CopyBounded(parts.directory, sizeof parts.directory, rest, last + 1 - rest);
    rest = last + 1;
  }
  const char* period = strchr(rest, '.');
  size_t nameLength = period != nullptr ? static_cast<size_t>(period - rest) : strlen(rest);
  CopyBounded(parts.name, sizeof parts.name, rest, nameLength);
  CopyBounded(parts.extension, sizeof parts.extension, rest + nameLength,
              strlen(rest + nameLength));
  return parts;
}

namespace {

// SplitPath cuts parts that do not fit; a cut part would change the path.
bool SplitWhole(const char* path, PathParts* parts) {
  *parts = SplitPath(path);
  return strlen(parts->drive) + strlen(parts->directory) + strlen(parts->name) +
             strlen(parts->extension) ==
         strlen(path);
}

const char* Choose(const char* part, const char* fallback) {
  return part[0] != '\0' ? part : fallback;
}

}  // namespace

char* MergePath(const char* path, const char* defaultPath, char* out, size_t outSize) {
  out[0] = '\0';
  PathParts given;
  PathParts fallback;
  if (!SplitWhole(path, &given) || !SplitWhole(defaultPath, &fallback)) return nullptr;
  const char* chosen[] = {
      Choose(given.drive, fallback.drive),
      Choose(given.directory, fallback.directory),
      Choose(given.name, fallback.name),
      Choose(given.extension, fallback.extension),
  };
  size_t length = 0;
  for (const char* part : chosen) length += strlen(part);
  if (length >= outSize) return nullptr;
  for (const char* part : chosen) strcat(out, part);
  return out;
}

namespace {

bool AtBoundary(const char* p) { return *p == '.' || *p == '\0'; }

bool SameOrAny(char patternChar, char nameChar) {
  return patternChar == '?' || AsciiLower(patternChar) == AsciiLower(nameChar);
}

// Moves to the next period or the end of the text.
const char* ToBoundary(const char* p) {
  while (!AtBoundary(p)) ++p;
  return p;
}

}  // namespace

// Works on the texts in place, folding case per character, so no length
// limit applies.
int MatchName(const char* name, const char* pattern) {
  const char* n = name;
  const char* p = pattern;
  // The base name, up to the first period on each side.
  while (!(AtBoundary(n) && AtBoundary(p))) {
    if (SameOrAny(*p, *n)) {
      ++p;
      if (*n != '\0') ++n;
    } else if (*p == '*') {
      n = ToBoundary(n);
      p = ToBoundary(p);
      break;
    } else {
      return 0;
    }
  }
  // The extension, where a period is an ordinary character.
  if (*n == '.') ++n;
  if (*p == '.') ++p;
  for (;;) {
    if (*n == '\0' && *p == '\0') return 1;
    if (SameOrAny(*p, *n)) {
      if (*n != '\0') ++n;
      ++p;
    } else {
      return *p == '*' ? 1 : 0;
    }
  }
}

namespace {

// One character of destination and pattern joined.
char JoinedAt(const SelectionEntry* entry, size_t index, size_t destinationLength) {
  return index < destinationLength ? entry->destination[index]
                                   : entry->pattern[index - destinationLength];
}

}  // namespace

int CompareSelectionEntries(const SelectionEntry* a, const SelectionEntry* b) {
  size_t aLength = strlen(a->destination);
  size_t bLength = strlen(b->destination);
  for (size_t i = 0;; ++i) {
    unsigned char ca = static_cast<unsigned char>(AsciiLower(JoinedAt(a, i, aLength)));
    unsigned char cb = static_cast<unsigned char>(AsciiLower(JoinedAt(b, i, bLength)));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == '\0') return 0;
  }
}

namespace {

bool Before(const SelectionEntry* a, const SelectionEntry* b) {
  return CompareSelectionEntries(a, b) < 0;
}

// Stable: an entry moves before an earlier one only when strictly smaller.
void InsertionSort(SelectionEntry** table, size_t count) {
  for (size_t i = 1; i < count; ++i) {
    SelectionEntry* entry = table[i];
    size_t j = i;
    for (; j > 0 && Before(entry, table[j - 1]); --j) table[j] = table[j - 1];
    table[j] = entry;
  }
}

// Stable merge sort of table[0, count) through scratch of the same size.
void MergeSort(SelectionEntry** table, SelectionEntry** scratch, size_t count) {
  if (count < 8) {
    InsertionSort(table, count);
    return;
  }
  size_t half = count / 2;
  MergeSort(table, scratch, half);
  MergeSort(table + half, scratch, count - half);
  memcpy(scratch, table, count * sizeof *table);
  size_t left = 0, right = half, out = 0;
  while (left < half && right < count) {
    table[out++] = Before(scratch[right], scratch[left]) ? scratch[right++] : scratch[left++];
  }
  while (left < half) table[out++] = scratch[left++];
  while (right < count) table[out++] = scratch[right++];
}

}  // namespace

void SortSelection() {
  SelectionEntry** table = extractorState.selectionTable;
  size_t count = static_cast<size_t>(extractorState.selectionCount);
  if (table == nullptr || count < 2) return;
  auto* scratch = static_cast<SelectionEntry**>(malloc(count * sizeof *table));
  // Without room for the merge the slower sort gives the same order.
  if (scratch == nullptr) {
    InsertionSort(table, count);
    return;
  }
  MergeSort(table, scratch, count);
  free(scratch);
}

void PruneSelection() {
  SelectionEntry** table = extractorState.selectionTable;
  if (table == nullptr) return;
  int32_t count = extractorState.selectionCount;
  const char* baseName = extractorState.baseName;
  int32_t kept = 0;
  // Of a run of adjacent equal patterns only the last survives.
  for (int32_t i = 0; i < count; ++i) {
    const char* pattern = table[i]->pattern;
    bool drop = EqualsIgnoringCase(pattern, baseName) ||
                (i + 1 < count && EqualsIgnoringCase(pattern, table[i + 1]->pattern));
    if (drop) {
      free(table[i]);
    } else {
      table[kept++] = table[i];
    }
  }
  table[kept] = nullptr;
  extractorState.selectionCount = kept;
}

const SelectionEntry* FindSelectionEntry(const char* memberName, bool listing) {
  SelectionEntry** table = extractorState.selectionTable;
  const SelectionEntry* first = nullptr;
  // Every entry is tried, not only up to the first match, so that a name
  // whose members an earlier entry takes still counts as matching.
  for (int32_t i = 0; i < extractorState.selectionCount; ++i) {
    const char* pattern = table[i]->pattern;
    if (MatchName(memberName, pattern) || (listing && EqualsIgnoringCase(pattern, memberName))) {
      table[i]->matched = true;
      if (first == nullptr) first = table[i];
    }
  }
  return first;
}

int32_t ReportUnmatchedNames() {
  SelectionEntry** table = extractorState.selectionTable;
  int32_t matched = 0;
  for (int32_t i = 0; i < extractorState.selectionCount; ++i) {
    const SelectionEntry& entry = *table[i];
    if (entry.matched) {
      ++matched;
    } else {
      HostPrint("%s: no member matches\n",
                entry.pattern[0] != '\0' ? entry.pattern : entry.destination);
    }
  }
  return matched;
}

bool ComposeDestPath(const SelectionEntry* entry) {
  const ArchiveRecordHeader& header = extractorState.header;
  bool usePath = extractSettings.restorePaths && header.pathLength != 0;
  if (!MemberPathIsSafe(header, usePath)) {
    ++extractorState.failedCount;
    return false;
  }
  char* destPath = extractorState.destPath;
  if (entry != nullptr) {
    CopyBounded(destPath, kDestPathSize, entry->destination, strlen(entry->destination));
  } else {
    CopyBounded(destPath, kDestPathSize, extractorState.currentDrive, 2);
    Append(destPath, kDestPathSize, extractorState.currentDir);
  }
  if (usePath) {
    size_t length = strlen(destPath);
    // A stored path from the root is re-rooted under the destination.
    if (header.path[0] == '\\' && length > 0 && destPath[length - 1] == '\\') {
      destPath[length - 1] = '\0';
    }
    Append(destPath, kDestPathSize, header.path);
  }
  const size_t directoryLength = strlen(destPath);
  Append(destPath, kDestPathSize, header.name);
  // Before any directory is made: a link on the way may lead off the drives.
  if (!MemberDestinationIsSafe(header, destPath)) {
    ++extractorState.failedCount;
    return false;
  }
  if (extractSettings.createDirs) {
    const char kept = destPath[directoryLength];
    destPath[directoryLength] = '\0';
    CreateDirectoryChain(destPath);
    destPath[directoryLength] = kept;
  }
  return true;
}
