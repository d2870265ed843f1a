// Paths, case matching and drives: the translation of Tavix paths, the
// drives' current directories and the program's own name.
#include "host/paths.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "host/ascii_case.h"
#include "host/dir_cache.h"
#include "host/posix_host.h"

namespace {

constexpr uint32_t kMaxCommandName = 255;

// Replaces name by the entry of directory that equals it without regard to
// case, the first in byte order when several do.  false when none does.  The
// directory is read again only when it changed since it was last read.
bool FindNameIgnoringCase(const std::string& directory, std::string* name) {
  struct stat st;
  if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return FindEntryIgnoringCase(directory, st, name);
}

bool EntryExists(const std::string& hostPath) {
  struct stat st;
  return lstat(hostPath.c_str(), &st) == 0;
}

// The longest leading part of an absolute, normalised host path that exists
// (lstat: a link counts as it stands), its status, and the components after
// it, each with its leading '/'.  Tried from the whole path back: where a
// part exists every shorter one does too, so the first found is the longest.
void SplitAtExisting(const std::string& hostPath, std::string* existing, std::string* rest,
                     struct stat* status) {
  size_t kept = 1;  // "/" always exists
  for (size_t end = hostPath.size(); end > 1 && end != std::string::npos;
       end = hostPath.rfind('/', end - 1)) {
    if (lstat(hostPath.substr(0, end).c_str(), status) == 0) {
      kept = end;
      break;
    }
  }
  if (kept == 1 && lstat("/", status) != 0) *status = {};
  *existing = hostPath.substr(0, kept);
  *rest = kept == 1 && hostPath.size() > 1 ? hostPath : hostPath.substr(kept);
}

// The real path of an existing place; false, errno telling why, when it
// cannot be had.  The kernel names an open place in one step where realpath reads every
// component; realpath serves where /proc does not.
bool RealPathOf(const std::string& hostPath, std::string* real) {
  const int fd = open(hostPath.c_str(), O_PATH | O_CLOEXEC);
  if (fd >= 0) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = readlink(link, target, sizeof target);
    close(fd);
    if (length > 0 && length < static_cast<ssize_t>(sizeof target) && target[0] == '/') {
      real->assign(target, static_cast<size_t>(length));
      return true;
    }
  }
  char* resolved = realpath(hostPath.c_str(), nullptr);
  if (resolved == nullptr) return false;
  *real = resolved;
  free(resolved);
  return true;
}

// After a failed look at a place: false when its real path was too long
// to have, which the kernel still follows where links lead there.
bool PathNotTooLong() { return errno != ENAMETOOLONG; }

}  // namespace

std::string NameOf(const std::string& hostPath) { return hostPath.substr(hostPath.rfind('/') + 1); }

std::string ParentOf(const std::string& hostPath) {
  size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return hostPath.substr(0, slash);
}

bool IsDirectory(const std::string& hostPath) {
  if (IsKnownDirectory(hostPath)) return true;
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  RememberDirectory(hostPath);
  return true;
}

bool IsRegularFile(const std::string& hostPath) {
  struct stat st;
  return stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

uint32_t CodeForPath(int err, const std::string& hostPath) {
  if (err == ENOENT) return IsDirectory(ParentOf(hostPath)) ? kHostFileNotFound : kHostPathNotFound;
  return HostCodeFromErrno(err);
}

uint32_t CopyOut(const std::string& text, char* buffer, size_t size) {
  if (text.size() >= size) {
    if (size > 0) buffer[0] = '\0';
    return kHostBufferOverflow;
  }
  memcpy(buffer, text.c_str(), text.size() + 1);
  return kHostOk;
}

bool HasProgramExtension(std::string_view name) {
  return EndsWithIgnoringCase(name, ".com") || EndsWithIgnoringCase(name, ".exe") ||
         EndsWithIgnoringCase(name, ".cmd");
}

mode_t NewFileMode(std::string_view hostPath) {
  return HasProgramExtension(hostPath) ? 0777 : 0666;
}

// --- the drive map ---

void PosixHost::InitDrives(const char* commandName, bool commandNameIsTavix) {
  commandName_ = commandName;
  commandNameIsTavix_ = commandNameIsTavix;
  std::string rejected;
  ParseDriveMap(getenv("TAVIX_DRIVES"), &drives_, &rejected);
  if (!rejected.empty()) {
    HostPrintError("TAVIX_DRIVES: ignored (not LETTER=/path): %s\n", rejected.c_str());
  }
  for (std::string& root : drives_.roots) {
    if (root.empty()) continue;
    char* real = realpath(root.c_str(), nullptr);
    if (real != nullptr) root = real;
    free(real);
  }
  char* cwd = getcwd(nullptr, 0);
  uint32_t drive = 0;
  std::string relative;
  if (cwd != nullptr && FindDriveOfHostPath(drives_, NormalizeHostPath(cwd), &drive, &relative)) {
    drives_.currentDrive = drive;
    drives_.currentDirs[drive - 1] = relative;
  }
  free(cwd);
}

// --- translation ---

// Components from the first one that does not exist on keep the case they
// were given.
void PosixHost::MatchCaseOnDisk(const std::string& root, std::string* relative, bool* absent) {
  if (absent != nullptr) *absent = false;
  if (relative->empty()) return;
  std::string full = JoinHostPath(root, *relative);
  if (IsKnownDirectory(full)) return;
  // Most often every component but the last is there as named on disk; the
  // last is then looked up in its directory's kept listing, or on disk.
  size_t slash = relative->rfind('/');
  std::string parent =
      slash == std::string::npos ? root : JoinHostPath(root, relative->substr(0, slash));
  bool parentThere = slash == std::string::npos || IsKnownDirectory(parent);
  std::string name = relative->substr(slash + 1);
  bool present = false;
  if (parentThere && MatchInKeptListing(parent, &name, &present)) {
    relative->replace(slash + 1, std::string::npos, name);
    if (absent != nullptr) *absent = !present;
    return;
  }
  if (EntryExists(full)) return;
  if (parentThere || EntryExists(parent)) {
    if (FindNameIgnoringCase(parent, &name)) relative->replace(slash + 1, std::string::npos, name);
    return;
  }
  std::string matched;
  std::string directory = root;
  bool onDisk = true;
  size_t start = 0;
  while (start < relative->size()) {
    size_t end = relative->find('/', start);
    if (end == std::string::npos) end = relative->size();
    std::string name = relative->substr(start, end - start);
    if (onDisk && !EntryExists(JoinHostPath(directory, name))) {
      onDisk = FindNameIgnoringCase(directory, &name);
    }
    if (!matched.empty()) matched.push_back('/');
    matched += name;
    directory = JoinHostPath(directory, name);
    start = end + 1;
  }
  *relative = matched;
}

uint32_t PosixHost::Locate(const char* tavixPath, uint32_t* drive, std::string* relative,
                           std::string* hostPath, bool* absent) {
  uint32_t code = ResolveTavixPath(drives_, tavixPath, drive, relative);
  if (code != kHostOk) return code;
  const std::string& root = drives_.roots[*drive - 1];
  MatchCaseOnDisk(root, relative, absent);
  *hostPath = JoinHostPath(root, *relative);
  CompleteCommitsBefore(*hostPath);
  return kHostOk;
}

uint32_t PosixHost::TranslatePath(const char* tavixPath, std::string* hostPath, bool* absent) {
  uint32_t drive = 0;
  std::string relative;
  return Locate(tavixPath, &drive, &relative, hostPath, absent);
}

bool PosixHost::PathToTavix(const std::string& hostPath, std::string* tavixPath) const {
  return TavixPathOfHostPath(drives_, hostPath, tavixPath);
}

uint32_t HostTranslatePath(const char* tavixPath, std::string* hostPath) {
  return ThePosixHost().TranslatePath(tavixPath, hostPath);
}

bool HostPathToTavix(const std::string& hostPath, std::string* tavixPath) {
  return ThePosixHost().PathToTavix(hostPath, tavixPath);
}

bool HostPathStaysOnDrives(const char* tavixPath) {
  std::string hostPath;
  if (HostTranslatePath(tavixPath, &hostPath) != kHostOk) return true;
  hostPath = NormalizeHostPath(hostPath);
  // Each round follows one link to nothing; a chain longer than the kernel's
  // limit could not be created through either.
  for (int round = 0; round < 40; ++round) {
    std::string existing;
    std::string rest;
    struct stat status;
    SplitAtExisting(hostPath, &existing, &rest, &status);
    if (S_ISLNK(status.st_mode) && stat(existing.c_str(), &status) != 0) {
      char target[PATH_MAX];
      const ssize_t length = readlink(existing.c_str(), target, sizeof target - 1);
      std::string base;
      if (length < 0 || !RealPathOf(ParentOf(existing), &base)) return PathNotTooLong();
      target[length] = '\0';
      hostPath = NormalizeHostPath((target[0] == '/' ? target : base + "/" + target) + rest);
      continue;
    }
    std::string reached;
    if (!RealPathOf(existing, &reached)) return PathNotTooLong();
    std::string tavix;
    return HostPathToTavix(reached + rest, &tavix);
  }
  return false;
}

std::string HostOutsideDrivesMessage() {
  if (ThePosixHost().drives().currentDrive != 0) return "";
  char* cwd = getcwd(nullptr, 0);
  std::string text = "The current directory " + std::string(cwd != nullptr ? cwd : "(unreadable)");
  free(cwd);
  const char* map = getenv("TAVIX_DRIVES");
  return text + " lies outside every drive of TAVIX_DRIVES (" +
         (map != nullptr && map[0] != '\0' ? map : "unset: C=/") + ")";
}

// --- process, drives, directories ---

uint32_t PosixHost::GetCommandName(char* buffer, size_t size) {
  if (size > 0) buffer[0] = '\0';
  std::string name = commandName_;
  if (!commandNameIsTavix_ && name.find('/') == std::string::npos) {
    // Found through PATH, not in the current directory: name the running file.
    char* real = realpath("/proc/self/exe", nullptr);
    if (real == nullptr) return HostCodeFromErrno(errno);
    name = real;
    free(real);
  }
  std::string tavix;
  if (name.size() > 0 && name[0] == '/') {
    if (!PathToTavix(name, &tavix)) return kHostPathNotFound;
  } else {
    for (char c : name) tavix.push_back(c == '/' ? '\\' : c);
  }
  if (tavix.size() > kMaxCommandName) return kHostFilenameTooLong;
  return CopyOut(tavix, buffer, size);
}

uint32_t PosixHost::SearchPath(const char* name, const char* dirList, bool currentFirst,
                               char* buffer, size_t size) {
  if (size > 0) buffer[0] = '\0';
  std::string foundPath;
  auto found = [this, &foundPath](const std::string& candidate) {
    uint32_t drive = 0;
    std::string relative;
    std::string hostPath;
    if (Locate(candidate.c_str(), &drive, &relative, &hostPath) != kHostOk) return false;
    if (!IsRegularFile(hostPath)) return false;
    foundPath = TavixPathOf(drive, relative);
    return true;
  };
  if (currentFirst && found(name)) return CopyOut(foundPath, buffer, size);
  // Relative entries (and the empty one) would name the current directory
  // implicitly; only the explicit request searches it.
  for (const char* entry = dirList != nullptr ? dirList : ""; *entry != '\0';) {
    const char* end = strchr(entry, ':');
    if (end == nullptr) end = entry + strlen(entry);
    std::string tavixDir;
    if (PathToTavix(std::string(entry, static_cast<size_t>(end - entry)), &tavixDir)) {
      if (tavixDir.back() != '\\') tavixDir.push_back('\\');
      if (found(tavixDir + name)) return CopyOut(foundPath, buffer, size);
    }
    entry = *end == '\0' ? end : end + 1;
  }
  return kHostFileNotFound;
}

uint32_t PosixHost::QueryCurrentDisk(uint32_t* drive) {
  if (drives_.currentDrive == 0) return kHostPathNotFound;
  *drive = drives_.currentDrive;
  return kHostOk;
}

uint32_t PosixHost::QueryCurrentDir(uint32_t drive, char* buffer, size_t size) {
  if (size > 0) buffer[0] = '\0';
  if (drive == 0) drive = drives_.currentDrive;
  if (drive == 0) return kHostPathNotFound;
  if (drive > kDriveCount || drives_.roots[drive - 1].empty()) return kHostInvalidDrive;
  std::string text = drives_.currentDirs[drive - 1];
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return CopyOut(text, buffer, size);
}

uint32_t PosixHost::SetDefaultDisk(uint32_t drive) {
  if (drive < 1 || drive > kDriveCount || drives_.roots[drive - 1].empty()) {
    return kHostInvalidDrive;
  }
  std::string hostPath = JoinHostPath(drives_.roots[drive - 1], drives_.currentDirs[drive - 1]);
  if (chdir(hostPath.c_str()) != 0) return CodeForPath(errno, hostPath);
  drives_.currentDrive = drive;
  return kHostOk;
}

uint32_t PosixHost::SetCurrentDir(const char* path) {
  uint32_t drive = 0;
  std::string relative;
  std::string hostPath;
  uint32_t code = Locate(path, &drive, &relative, &hostPath);
  if (code != kHostOk) return code;
  if (!IsDirectory(hostPath)) return kHostPathNotFound;
  if (drive == drives_.currentDrive && chdir(hostPath.c_str()) != 0) {
    return CodeForPath(errno, hostPath);
  }
  drives_.currentDirs[drive - 1] = relative;
  return kHostOk;
}

uint32_t PosixHost::QueryBootDrive(uint32_t* drive) {
  const char* letter = getenv("TAVIX_BOOTDRIVE");
  if (letter == nullptr || *letter == '\0') letter = "C";
  char c = letter[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z' || (letter[1] != '\0' && letter[1] != ':')) return kHostInvalidDrive;
  *drive = static_cast<uint32_t>(c - 'A') + 1;
  return kHostOk;
}
