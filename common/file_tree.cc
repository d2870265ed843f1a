/*
 * Translates a Tavix directory to a host path and walks it depth first, all levels adding to the
 * same FileTree. Each level extends two paths side by side: one with '/' for the system calls, one
 * with '\' for the result. Only a failure to translate or open the top directory returns a code; a
 * subdirectory that fails goes to leftOut and the walk continues.
 */
#include "common/file_tree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/host.h"

namespace {

// The names in a host directory, "." and ".." left out, in byte order; false
// when it cannot be read.
bool SortedNames(const std::string& hostDir, std::vector<std::string>* names, int* error) {
  DIR* listing = opendir(hostDir.c_str());
  if (listing == nullptr) {
    *error = errno;
    return false;
  }
  while (const dirent* entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names->emplace_back(entry->d_name);
  }
  closedir(listing);
  // readdir promises no order; sorting makes the result repeatable.
  std::sort(names->begin(), names->end());
  return true;
}

// Adds what lies below hostDir; false (with *error) when it cannot be read.
bool Walk(const std::string& hostDir, const std::string& relative, FileTree* tree, int* error) {
  std::vector<std::string> names;
  if (!SortedNames(hostDir, &names, error)) return false;
  for (const std::string& name : names) {
    std::string hostPath = hostDir + "/" + name;
    std::string path = relative.empty() ? name : relative + "\\" + name;
    struct stat status;
    // lstat shows a link as a link, so a link back to a parent directory cannot make the recursion
    // endless.
    if (lstat(hostPath.c_str(), &status) != 0) {
      tree->leftOut.push_back(path);
    } else if (S_ISDIR(status.st_mode)) {
      int ignored = 0;
      if (!Walk(hostPath, path, tree, &ignored)) tree->leftOut.push_back(path);
    } else if (S_ISREG(status.st_mode) ||
               (S_ISLNK(status.st_mode) && stat(hostPath.c_str(), &status) == 0 &&
                S_ISREG(status.st_mode))) {
      // For a link, status now describes its target; a dangling link has failed stat and goes to
      // leftOut.
      tree->files.push_back(path);
    } else {
      tree->leftOut.push_back(path);
    }
  }
  return true;
}

}  // namespace

uint32_t ListFileTree(const char* dir, FileTree* tree) {
  std::string hostDir;
  uint32_t rc = HostTranslatePath(dir, &hostDir);
  if (rc != kHostOk) return rc;
  int error = 0;
  return Walk(hostDir, "", tree, &error) ? kHostOk : HostCodeFromErrno(error);
}
