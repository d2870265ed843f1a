// The Tavix drive map: which host directory each drive letter stands for,
// each drive's current directory, and the lexical part of path translation.
// Pure text work; the platform layer adds what needs the disk (case matching).
//
// Host paths below a drive root ("relative parts") are kept '/'-separated,
// without leading or trailing slash, empty for the root itself.
#pragma once

#include <cstdint>
#include <string>

constexpr uint32_t kDriveCount = 26;

struct DriveMap {
  std::string roots[kDriveCount];        // absolute, no trailing '/' except "/"; empty: unmapped
  std::string currentDirs[kDriveCount];  // relative part of each drive's current directory
  uint32_t currentDrive = 0;             // 1 = A; 0 when the process stands outside every drive
};

// Fills map->roots from the text of a drive map (TAVIX_DRIVES), such as
// "C=/srv/tavix/c;D=/mnt/data".
// An unset or empty map maps C to "/".  Entries other than a
// letter, '=' and an absolute path are passed over and listed in *rejected
// (';'-separated; may be null); a later entry for a letter replaces an
// earlier one.  Current directories are reset to the roots.
void ParseDriveMap(const char* mapText, DriveMap* map, std::string* rejected = nullptr);

// Lexically normalises an absolute host path: repeated slashes, "." and ".."
// (never above "/") removed, no trailing slash.
std::string NormalizeHostPath(const std::string& path);

// The drive whose root is the longest prefix (at a component boundary) of
// the absolute, normalised hostPath, and the relative part below it.  Ties go
// to the earlier letter.  false when it lies outside every drive.
bool FindDriveOfHostPath(const DriveMap& map, const std::string& hostPath, uint32_t* drive,
                         std::string* relative);

// Resolves a Tavix path without looking at the disk: the drive it names (or
// the current drive) and the relative part of the place it names, "." and
// ".." applied (".." stops at the root).  kHostInvalidDrive for an unmapped
// drive; kHostPathNotFound for a path without drive when no drive is current.
uint32_t ResolveTavixPath(const DriveMap& map, const char* tavixPath, uint32_t* drive,
                          std::string* relative);

// root joined with a relative part (root itself when it is empty), with
// one '/' between them: none is added after a root that ends with one.
std::string JoinHostPath(const std::string& root, const std::string& relative);

// "X:\a\b" for drive X and relative part "a/b"; "X:\" for the root.
std::string TavixPathOf(uint32_t drive, const std::string& relative);

// The Tavix form of an absolute host path (normalised first); false when it
// is relative or lies outside every drive.
bool TavixPathOfHostPath(const DriveMap& map, const std::string& hostPath, std::string* tavixPath);
