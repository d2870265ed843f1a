// Files and directories by path: status, plain-file probes, making and
// deleting, free space, and directory listings.
#include <dirent.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "host/dir_cache.h"
#include "host/file_handles.h"
#include "host/packed_time.h"
#include "host/paths.h"
#include "host/posix_host.h"

namespace {

HostDirectoryEntry::Kind KindOf(unsigned char type) {
  switch (type) {
    case DT_DIR:
      return HostDirectoryEntry::Kind::kDirectory;
    case DT_REG:
      return HostDirectoryEntry::Kind::kRegularFile;
    // A file system may leave the type out, so this is kept apart from kOther, where symbolic
    // links land: the type is that of the link, not of its target.
    case DT_UNKNOWN:
      return HostDirectoryEntry::Kind::kUnknown;
    default:
      return HostDirectoryEntry::Kind::kOther;
  }
}

}  // namespace

uint32_t PosixHost::ListDirectory(const std::string& hostDirectory,
                                  std::vector<HostDirectoryEntry>* entries) {
  // Cleared before opening, so a failed call leaves an empty list rather than the entries of an
  // earlier one.
  entries->clear();
  DIR* dir = opendir(hostDirectory.c_str());
  if (dir == nullptr) return HostCodeFromErrno(errno);
  while (const dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    entries->push_back({entry->d_name, KindOf(entry->d_type)});
  }
  closedir(dir);
  return kHostOk;
}

// A missing file, a directory, a device and a hidden or system file all give the same answer,
// kHostNoMoreFiles; only a path that fails to translate gives its own code.
uint32_t PosixHost::FindFirstPlainFile(const char* path) {
  std::string hostPath;
  uint32_t code = TranslatePath(path, &hostPath);
  if (code != kHostOk) return code;
  if (IsKnownDirectory(hostPath)) return kHostNoMoreFiles;
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) return kHostNoMoreFiles;
  if (S_ISDIR(st.st_mode)) RememberDirectory(hostPath);
  if (!S_ISREG(st.st_mode)) return kHostNoMoreFiles;
  uint32_t attributes = AttributesOfPath(hostPath, st.st_mode);
  return (attributes & (kAttrHidden | kAttrSystem)) != 0 ? kHostNoMoreFiles : kHostOk;
}

uint32_t PosixHost::CreateDir(const char* path) {
  std::string hostPath;
  uint32_t code = TranslatePath(path, &hostPath);
  if (code != kHostOk) return code;
  // What mkdir would say of a directory already there; only a directory
  // made here is recorded, for a discarded set to remove.
  if (IsDirectory(hostPath)) return kHostFileExists;
  // Recorded before mkdir, so the directory never exists on disk without a record of it.
  RecordDirectoryForStageSet(hostPath);
  if (mkdir(hostPath.c_str(), 0777) != 0) return CodeForPath(errno, hostPath);
  // Brings a kept listing of the parent up to date; otherwise its changed stamp would force the
  // next lookup to read the whole directory again.
  NoteDirectoryChange(ParentOf(hostPath), "", NameOf(hostPath));
  RememberDirectory(hostPath);
  return kHostOk;
}

uint32_t PosixHost::Delete(const char* path) {
  std::string hostPath;
  uint32_t code = TranslatePath(path, &hostPath);
  if (code != kHostOk) return code;
  struct stat st;
  // lstat looks at the entry itself, as unlink does, so a link to a directory is not refused as a
  // directory.
  if (lstat(hostPath.c_str(), &st) != 0) return CodeForPath(errno, hostPath);
  // The read-only test has to be made here, because unlink asks for write permission on the
  // directory and not on the file.
  if (S_ISDIR(st.st_mode) || IsReadOnlyMode(st.st_mode)) return kHostAccessDenied;
  if (unlink(hostPath.c_str()) != 0) return CodeForPath(errno, hostPath);
  NoteDirectoryChange(ParentOf(hostPath), NameOf(hostPath), "");
  return kHostOk;
}

uint32_t PosixHost::QueryPathStatus(const char* path, HostPathStatus* status) {
  std::string hostPath;
  bool absent = false;
  uint32_t code = TranslatePath(path, &hostPath, &absent);
  if (code != kHostOk) return code;
  // The translation has already found that nothing is there, which saves the stat.
  if (absent) return CodeForPath(ENOENT, hostPath);
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) return CodeForPath(errno, hostPath);
  status->isDirectory = S_ISDIR(st.st_mode);
  if (status->isDirectory) RememberDirectory(hostPath);
  status->size = static_cast<uint64_t>(st.st_size);
  status->attributes = AttributesOfPath(hostPath, st.st_mode);
  PackLocalTime(st.st_mtime, &status->writeDate, &status->writeTime);
  status->fileId = static_cast<uint64_t>(st.st_ino);
  // Whole nanoseconds since the epoch: 5 s and 20 ns give 5000000020.
  status->modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // Looks at the read bits of group and others alone: modes 0600 and 0711 count as owner-only,
  // 0640 does not.
  status->ownerOnly = (st.st_mode & (S_IRGRP | S_IROTH)) == 0;
  return kHostOk;
}

uint32_t PosixHost::QueryFreeSpace(uint32_t drive, HostFreeSpace* space) {
  // Drives count from 1, and 0 stands for the current one; the range is checked before drive - 1
  // is used as an index.
  if (drive == 0) drive = drives_.currentDrive;
  if (drive < 1 || drive > kDriveCount || drives_.roots[drive - 1].empty()) {
    return kHostInvalidDrive;
  }
  struct statvfs fs;
  if (statvfs(drives_.roots[drive - 1].c_str(), &fs) != 0) return HostCodeFromErrno(errno);
  // The block counts are in units of f_frsize; f_bsize steps in when that is reported as zero.
  uint64_t fragment = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  uint64_t totalUnits = fs.f_blocks;
  // f_bavail leaves out the blocks reserved for privileged users, which f_bfree would include.
  uint64_t freeUnits = fs.f_bavail;
  if (fragment < 512) {
    // Units smaller than a sector: count in sectors instead.
    totalUnits = totalUnits * fragment / 512;
    // Multiplying first keeps the result exact: 1000 units of 256 bytes give 256000 / 512 = 500
    // sectors, whereas 256 / 512 on its own would be 0.
    freeUnits = freeUnits * fragment / 512;
    fragment = 512;
  }
  space->bytesPerSector = 512;
  // At least 1 after the step above; a fragment of 4096 bytes gives 8.
  space->sectorsPerUnit = static_cast<uint32_t>(fragment / 512);
  space->totalUnits = Clamp32(totalUnits);
  space->freeUnits = Clamp32(freeUnits);
  return kHostOk;
}

uint32_t HostQueryPathFreeSpace(const char* path, uint64_t* freeBytes, uint64_t* fileSystem) {
  std::string hostPath;
  uint32_t code = HostTranslatePath(path, &hostPath);
  if (code != kHostOk) return code;
  // The parent directory is asked, so the file itself need not exist yet.
  std::string directory = ParentOf(hostPath);
  struct statvfs fs;
  struct stat st;
  // The second call is skipped when the first fails, so errno belongs to the one that failed. Both
  // results are written only after both calls succeed.
  if (statvfs(directory.c_str(), &fs) != 0 || stat(directory.c_str(), &st) != 0) {
    return CodeForPath(errno, directory);
  }
  uint64_t fragment = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  *freeBytes = static_cast<uint64_t>(fs.f_bavail) * fragment;
  *fileSystem = static_cast<uint64_t>(st.st_dev);
  return kHostOk;
}
