/*
 * Picks files out of a tree's listing, or out of an earlier snapshot, by comparing the start of
 * their paths.
 */
#include "tests/support/tree_snapshot.h"

#include <iterator>

namespace {

// Compares characters, not directories: "C/FIX" also matches "C/FIX2/a".
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

FileContents Snapshot(const ScratchTree& tree, const std::string& prefix) {
  FileContents files;
  for (const std::string& file : FilesBelow(tree, prefix)) files[file] = tree.ReadFile(file);
  return files;
}

FileContents Without(FileContents files, const std::string& prefix) {
  for (auto it = files.begin(); it != files.end();) {
    // erase() invalidates its iterator and returns the next one, so the loop header must not
    // advance.
    it = StartsWith(it->first, prefix) ? files.erase(it) : std::next(it);
  }
  return files;
}

std::vector<std::string> FilesBelow(const ScratchTree& tree, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& file : tree.ListFiles()) {
    if (StartsWith(file, prefix)) found.push_back(file);
  }
  return found;
}
