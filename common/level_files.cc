#include "common/level_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/ascii_case.h"
#include "host/console_text.h"
#include "host/drive_map.h"
#include "host/host.h"

namespace {

// --- Finding the files ---

// Adds the host paths of the *.lvl files below root.  With sameFileSystem the
// walk stays on the root's file system.
void WalkTree(const std::string& root, bool sameFileSystem, std::vector<std::string>* found) {
  struct stat rootStatus;
  if (stat(root.c_str(), &rootStatus) != 0 || !S_ISDIR(rootStatus.st_mode)) return;
  std::vector<std::string> pending{root};
  while (!pending.empty()) {
    std::string dir = std::move(pending.back());
    pending.pop_back();
    std::vector<HostDirectoryEntry> entries;
    if (HostListDirectory(dir, &entries) != kHostOk) continue;
    for (const HostDirectoryEntry& entry : entries) {
      const bool levelName = EndsWithIgnoringCase(entry.name, ".lvl");
      const bool maybeDir = entry.kind == HostDirectoryEntry::Kind::kDirectory ||
                            entry.kind == HostDirectoryEntry::Kind::kUnknown;
      if (!levelName && !maybeDir) continue;
      std::string path = JoinHostPath(dir, entry.name);
      struct stat status;
      if (lstat(path.c_str(), &status) != 0) continue;
      if (S_ISDIR(status.st_mode)) {
        if (!sameFileSystem || status.st_dev == rootStatus.st_dev) pending.push_back(path);
      } else if (levelName) {
        found->push_back(path);
      }
    }
  }
}

// The whole of a regular file of at most kLevelFileMaxSize bytes.  Opened
// without blocking, so that a name that turned into a FIFO cannot stall the
// walk.
bool ReadLevelFile(const std::string& hostPath, std::string* text) {
  int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat status;
  bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
            static_cast<uint64_t>(status.st_size) <= kLevelFileMaxSize;
  char chunk[4096];
  while (ok) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    text->append(chunk, static_cast<size_t>(got));
    ok = text->size() <= kLevelFileMaxSize;
  }
  close(fd);
  return ok;
}

// --- Judging the place of a file ---

// Writable by users other than its owner and root: a group or world write
// bit (a sticky directory such as /tmp included).
bool OthersMayWrite(const std::string& hostPath) {
  struct stat status;
  return stat(hostPath.c_str(), &status) != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The host root of the drive that holds the Tavix path.
bool DriveRootOf(const std::string& tavixPath, std::string* hostRoot) {
  const char root[] = {tavixPath[0], ':', '\\', '\0'};
  return HostTranslatePath(root, hostRoot) == kHostOk;
}

// Neither the file nor a directory above it, up to the root of the drive that
// holds it, may be written by others.
bool ChainIsSafe(const std::string& hostPath) {
  std::string tavixPath;
  std::string root;
  if (!HostPathToTavix(hostPath, &tavixPath) || !DriveRootOf(tavixPath, &root)) return false;
  std::string place = hostPath;
  for (;;) {
    if (OthersMayWrite(place)) return false;
    if (place == root || place.size() <= root.size()) return true;
    const size_t slash = place.rfind('/');
    place = slash == 0 ? "/" : place.substr(0, slash);
  }
}

// The file where it was found and, when that is a link, where it leads.
bool InSafePlace(const std::string& hostPath) {
  if (!ChainIsSafe(hostPath)) return false;
  char* real = realpath(hostPath.c_str(), nullptr);
  if (real == nullptr) return false;
  const bool safe = hostPath == real || ChainIsSafe(real);
  free(real);
  return safe;
}

// The host directories to search and whether each must stay on its file
// system.
void SearchRoots(const std::vector<std::string>& roots, std::vector<std::string>* hostRoots,
                 bool* sameFileSystem) {
  std::string hostPath;
  *sameFileSystem = roots.empty();
  for (const std::string& root : roots) {
    if (HostTranslatePath(root.c_str(), &hostPath) == kHostOk) hostRoots->push_back(hostPath);
  }
  for (char letter = 'A'; roots.empty() && letter <= 'Z'; ++letter) {
    const char driveRoot[] = {letter, ':', '\\', '\0'};
    if (HostTranslatePath(driveRoot, &hostPath) == kHostOk) hostRoots->push_back(hostPath);
  }
}

// --- Formatting a record ---

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\n' || c == '\r';
}

bool IsWhiteOnly(std::string_view line) {
  return std::all_of(line.begin(), line.end(), IsWhiteSpace);
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

// "Version", one or more blanks, then the version.
bool IsVersionLine(std::string_view line) {
  constexpr std::string_view kWord = "Version";
  if (line.substr(0, kWord.size()) != kWord) return false;
  line.remove_prefix(kWord.size());
  if (line.empty() || (line.front() != ' ' && line.front() != '\t')) return false;
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return !line.empty() && !IsWhiteSpace(line.front());
}

void AppendLine(std::string_view line, std::string* record) {
  record->append(line);
  record->push_back('\n');
}

}  // namespace

std::vector<std::string> SplitSearchList(const char* list) {
  std::vector<std::string> entries;
  std::string_view rest(list);
  while (!rest.empty()) {
    size_t end = rest.find(';');
    std::string_view entry = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!entry.empty()) entries.emplace_back(entry);
  }
  return entries;
}

void FindLevelFiles(const std::vector<std::string>& roots, std::vector<LevelFile>* files,
                    std::vector<std::string>* passedOver) {
  std::vector<std::string> hostRoots;
  bool sameFileSystem = false;
  SearchRoots(roots, &hostRoots, &sameFileSystem);
  std::vector<std::string> found;
  for (const std::string& root : hostRoots) WalkTree(root, sameFileSystem, &found);
  // Overlapping roots find the same files again.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  files->clear();
  passedOver->clear();
  for (const std::string& hostPath : found) {
    LevelFile file;
    if (!HostPathToTavix(hostPath, &file.path)) continue;
    if (!InSafePlace(hostPath)) {
      passedOver->push_back(file.path);
    } else if (ReadLevelFile(hostPath, &file.text)) {
      files->push_back(std::move(file));
    }
  }
  std::sort(files->begin(), files->end(),
            [](const LevelFile& a, const LevelFile& b) { return a.path < b.path; });
  std::sort(passedOver->begin(), passedOver->end());
}

bool FormatLevelRecord(const LevelFile& file, std::string* record) {
  const bool pathHasControl = std::any_of(file.path.begin(), file.path.end(), [](char c) {
    return IsControlChar(static_cast<unsigned char>(c));
  });
  if (file.path.size() > kLevelPathMax || pathHasControl ||
      file.text.find('\0') != std::string::npos) {
    return false;
  }
  std::vector<std::string_view> lines = SplitLines(file.text);
  if (lines.size() < 2 || IsWhiteOnly(lines[0]) || lines[0].size() > kLevelNameMax ||
      !IsVersionLine(lines[1]) || lines[1].size() > kLevelVersionLineMax) {
    return false;
  }
  record->clear();
  AppendLine(file.path, record);
  for (std::string_view line : lines) {
    if (!IsWhiteOnly(line)) AppendLine(line, record);
  }
  record->push_back('\n');
  return true;
}
