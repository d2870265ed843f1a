// The files below a directory, for archiving a whole tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FileTree {
  // Regular files (a symbolic link to one included), relative to the
  // directory, '\'-separated: each directory's entries in byte order of
  // their names, a subdirectory's files where its name sorts.
  std::vector<std::string> files;
  // Entries left out, relative in the same way: anything that is neither a
  // regular file nor a directory (a link to a directory is not followed),
  // and directories that cannot be read.
  std::vector<std::string> leftOut;
};

// Lists the tree below the Tavix directory dir; kHostOk, or the host code
// when dir itself cannot be read.
uint32_t ListFileTree(const char* dir, FileTree* tree);
