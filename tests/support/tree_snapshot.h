// What a scratch tree holds, for tests that compare it before and after a
// run: the files with their contents, or only their names.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

// File (relative path) to content.
using FileContents = std::map<std::string, std::string>;

// Every file of the tree whose path starts with prefix (every file when
// prefix is empty), with its content; the run logs aside, as ListFiles has
// them.
FileContents Snapshot(const ScratchTree& tree, const std::string& prefix = "");

// files without those whose path starts with prefix.
FileContents Without(FileContents files, const std::string& prefix);

// The paths of the tree's files that start with prefix, sorted.
std::vector<std::string> FilesBelow(const ScratchTree& tree, const std::string& prefix);
