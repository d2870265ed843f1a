/*
 * Decides whether a member may be written, first from the archive's own text and then from its
 * full destination. The checks read the raw header fields; the printable copies serve only the
 * messages.
 */
#include "extract/member_path.h"

#include <cstring>

#include "host/console_text.h"
#include "host/host.h"

// Dots are refused only as the whole name, so "..." and ".a" pass.
static bool IsSafeName(const char* name) {
  if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':' || IsControlChar(static_cast<unsigned char>(*p))) {
      return false;
    }
  }
  return true;
}

// A segment ends at a separator or at the terminator, so both "a\..\b" and "a\.." are refused,
// while "a..b" passes. An empty path is accepted.
static bool IsSafeStoredPath(const char* path) {
  const char* segment = path;
  for (const char* p = path;; ++p) {
    if (*p == ':' || (*p != '\0' && IsControlChar(static_cast<unsigned char>(*p)))) return false;
    if (*p == '\\' || *p == '/' || *p == '\0') {
      if (p - segment == 2 && segment[0] == '.' && segment[1] == '.') return false;
      if (*p == '\0') return true;
      segment = p + 1;
    }
  }
}

bool MemberPathIsSafe(const ArchiveRecordHeader& header, bool usePath) {
  char name[kRecordNameSize];
  CopyPrintable(header.name, name, sizeof name);
  if (!IsSafeName(header.name)) {
    HostPrint(" * * * Unsafe file name in archive: '%s', skipping extract\n", name);
    return false;
  }
  // Without usePath the stored path is not examined, so it must then stay out of the destination.
  if (usePath && !IsSafeStoredPath(header.path)) {
    char path[kRecordPathSize];
    CopyPrintable(header.path, path, sizeof path);
    HostPrint(" * * * Unsafe stored path in archive: '%s' for file '%s', skipping extract\n", path,
              name);
    return false;
  }
  return true;
}

bool MemberDestinationIsSafe(const ArchiveRecordHeader& header, const char* destPath) {
  // Depends on what stands on the disk, which the text checks above cannot tell.
  if (HostPathStaysOnDrives(destPath)) return true;
  char name[kRecordNameSize];
  CopyPrintable(header.name, name, sizeof name);
  HostPrint(
      " * * * Unsafe destination for file '%s': '%s' leads outside every drive, skipping "
      "extract\n",
      name, PrintableText(destPath).c_str());
  return false;
}
