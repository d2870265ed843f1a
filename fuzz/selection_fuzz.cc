// The selection: command-line names (the lines before the first empty line)
// and a list file (the rest) composed into entries, sorted, pruned and
// matched.  Every entry names a drive and a directory and holds a pattern
// that fits; the sort is ordered and stable; pruning keeps the order and
// drops repeated patterns and the package's own base name; MatchName ignores
// case and every text matches itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "extract/extractor_state.h"
#include "extract/selection.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/sandbox_host.h"
#include "host/ascii_case.h"
#include "host/host.h"

namespace {

constexpr char kListFile[] = "C:\\LIST.LST";

std::string Folded(const std::string& text, bool upper) {
  std::string out = text;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void CheckMatch(const std::string& name, const std::string& pattern) {
  int match = MatchName(name.c_str(), pattern.c_str());
  FUZZ_CHECK(match == 0 || match == 1);
  FUZZ_CHECK(MatchName(Folded(name, true).c_str(), Folded(pattern, false).c_str()) == match);
  FUZZ_CHECK(MatchName(name.c_str(), name.c_str()) == 1);
}

void CheckEntry(const SelectionEntry& entry) {
  size_t length = strnlen(entry.destination, sizeof entry.destination);
  FUZZ_CHECK(length >= 3 && length < sizeof entry.destination);
  char drive = AsciiLower(entry.destination[0]);
  FUZZ_CHECK(drive >= 'a' && drive <= 'z' && entry.destination[1] == ':');
  FUZZ_CHECK(entry.destination[length - 1] == '\\');
  FUZZ_CHECK(strnlen(entry.pattern, sizeof entry.pattern) <= kMaxPattern);
  FUZZ_CHECK(std::strchr(entry.pattern, '\\') == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  size_t split = text.find("\n\n");
  std::string names = text.substr(0, split);
  std::string listFile = split == std::string::npos ? "" : text.substr(split + 2);

  SandboxHost host;
  host.Serve(kListFile, std::vector<uint8_t>(listFile.begin(), listFile.end()));
  Host* previous = SetHost(&host);
  ExtractorState& state = extractorState;
  std::strcpy(state.currentDrive, "C:");
  std::strcpy(state.currentDir, "\\SUB\\");
  std::strcpy(state.baseName, "PACK");
  extractSettings.listFileName = kListFile;

  ResetSelection();
  std::vector<std::string> words;
  for (size_t start = 0; start <= names.size();) {
    size_t end = names.find('\n', start);
    if (end == std::string::npos) end = names.size();
    words.push_back(names.substr(start, end - start));
    start = end + 1;
  }
  for (const std::string& word : words)
    FUZZ_CHECK(AddNameToSelection(word.c_str()) == SelectionResult::kOk);
  if (split != std::string::npos)
    FUZZ_CHECK(AddListFileToSelection(extractSettings.listFileName) == SelectionResult::kOk);
  SetHost(previous);

  int32_t count = state.selectionCount;
  SelectionEntry** table = state.selectionTable;
  FUZZ_CHECK(count >= 0 && table[count] == nullptr);
  std::map<const SelectionEntry*, int32_t> added;
  for (int32_t i = 0; i < count; ++i) {
    CheckEntry(*table[i]);
    added[table[i]] = i;
  }
  SortSelection();
  for (int32_t i = 0; i + 1 < count; ++i) {
    int order = CompareSelectionEntries(table[i], table[i + 1]);
    FUZZ_CHECK(order <= 0);
    if (order == 0) FUZZ_CHECK(added[table[i]] < added[table[i + 1]]);
  }
  std::map<const SelectionEntry*, int32_t> sorted;
  std::vector<std::string> sortedPatterns;
  for (int32_t i = 0; i < count; ++i) {
    sorted[table[i]] = i;
    sortedPatterns.push_back(table[i]->pattern);
  }
  PruneSelection();
  FUZZ_CHECK(state.selectionCount <= count && table[state.selectionCount] == nullptr);
  // The survivors keep their order; none is the base name, and none had its
  // pattern again in the entry after it.
  int32_t last = -1;
  for (int32_t i = 0; i < state.selectionCount; ++i) {
    int32_t at = sorted[table[i]];
    FUZZ_CHECK(at > last);
    last = at;
    FUZZ_CHECK(!EqualsIgnoringCase(table[i]->pattern, state.baseName));
    if (at + 1 < count) {
      FUZZ_CHECK(!EqualsIgnoringCase(table[i]->pattern, sortedPatterns[at + 1].c_str()));
    }
  }
  for (const std::string& word : words) {
    for (int32_t i = 0; i < state.selectionCount; ++i) CheckMatch(word, table[i]->pattern);
    const SelectionEntry* found = FindSelectionEntry(word.c_str(), true);
    FUZZ_CHECK(found == nullptr || MatchName(word.c_str(), found->pattern) ||
               EqualsIgnoringCase(word.c_str(), found->pattern));
  }
  ResetSelection();
  return 0;
}
