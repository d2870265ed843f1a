/*
 * Edits paths and text in place, within buffers whose size the caller passes where text can grow.
 * NormalizePath is the centre: it resolves a leading "." or ".." against the current directory,
 * then folds the remaining references and strips trailing backslashes. Growth goes through
 * ReplaceRange, which cuts the result to the capacity. The capacity there is one less than the
 * buffer size, leaving room for the terminator.
 */
#include "installer/path_utils.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/host.h"

namespace {

// Bounds the expansion of references whose values refer back to themselves.
constexpr int kMaxSubstitutions = 64;

bool EndsWith(const char* text, const char* tail) {
  size_t length = strlen(text);
  size_t tailLength = strlen(tail);
  return length >= tailLength && strcmp(text + length - tailLength, tail) == 0;
}

// The extra byte moves the terminator along. start + count must not go past the end of the text.
void RemoveRange(char* text, size_t start, size_t count) {
  memmove(text + start, text + start + count, strlen(text + start + count) + 1);
}

// Replaces path[start, end) by insert (which lies outside path); the result
// keeps at most capacity characters.
void ReplaceRange(char* path, size_t capacity, size_t start, size_t end, const char* insert) {
  // Space goes to the insert first and the tail gets the rest. With capacity 8, putting "12345" in
  // place of "%X%" in "ab%X%cd" keeps all five characters and one of the tail: "ab12345c". start
  // must not exceed capacity, or the subtraction wraps around.
  size_t insertKept = std::min(strlen(insert), capacity - start);
  size_t tailKept = std::min(strlen(path + end), capacity - start - insertKept);
  // The tail moves first; a long insert would otherwise overwrite it.
  memmove(path + start + insertKept, path + end, tailKept);
  memcpy(path + start, insert, insertKept);
  path[start + insertKept + tailKept] = '\0';
}

void SubstituteEnvironment(char* path, size_t capacity) {
  // Each round searches again from the start, so references inside an inserted value are expanded
  // too.
  for (int substitutions = 0; substitutions < kMaxSubstitutions; ++substitutions) {
    char* open = strchr(path, '%');
    // A single '%' without a partner stays in the text as it is.
    char* close = open ? strchr(open + 1, '%') : nullptr;
    if (!close) return;
    *close = '\0';
    // The closing '%' is a terminator for the length of this call, so the name can be passed
    // without copying it.
    const char* value = HostGetEnv(open + 1);
    *close = '%';
    ReplaceRange(path, capacity, open - path, close + 1 - path, value ? value : "");
  }
}

// Removes the last component; a root's backslash (first character, or after
// the drive's colon) stays.  false when nothing could be removed.
bool CutComponentKeepingRoot(char* path) {
  char* last = strrchr(path, '\\');
  if (!last) return false;
  // "C:\A" becomes "C:\" and "C:\A\B" becomes "C:\A". Testing last == path first keeps last[-1]
  // from reading before the buffer.
  if (last == path || last[-1] == ':') {
    if (last[1] == '\0') return false;
    last[1] = '\0';
  } else {
    *last = '\0';
  }
  return true;
}

// Each trailing "\.." removes one component before it.  A component exposed
// by a cut may itself be "..", which counts as one more level to climb.
void FoldTrailingParents(char* path) {
  // For "C:\A\B\..\..", two levels are counted and the text becomes "C:\A\B"; the cuts then give
  // "C:\A" and "C:\".
  int pending = 0;
  for (;;) {
    while (EndsWith(path, "\\..")) {
      path[strlen(path) - 3] = '\0';
      ++pending;
    }
    // At a root nothing more can be cut, and the levels still pending are dropped.
    if (pending == 0 || !CutComponentKeepingRoot(path)) return;
    --pending;
  }
}

// "\..\" folds with the component before it; at a drive root, or at the root
// of a root-relative path, only the ".." goes.
void FoldInnerParents(char* path) {
  while (char* found = strstr(path, "\\..\\")) {
    size_t at = found - path;
    char* before = nullptr;
    for (char* p = path; p < found; ++p) {
      if (*p == '\\') before = p;
    }
    if (before) {
      // In "C:\A\..\B", found is at 4 and before at 2, so five characters go and "C:\B" remains.
      RemoveRange(path, before - path, at + 3 - (before - path));
    } else if (at == 0 || (at == 2 && path[1] == ':')) {
      // "C:\..\B" becomes "C:\B".
      RemoveRange(path, at, 3);
    } else {
      // With no backslash before it, the first component goes as well: "A\..\B" becomes "B".
      RemoveRange(path, 0, at + 4);
    }
  }
}

void FoldCurrentReferences(char* path) {
  while (strncmp(path, ".\\", 2) == 0) RemoveRange(path, 0, 2);
  while (EndsWith(path, "\\.")) path[strlen(path) - 2] = '\0';
  while (char* found = strstr(path, "\\.\\")) RemoveRange(path, found - path, 2);
}

}  // namespace

bool ReadCurrentDirectory(char* buffer, size_t size) {
  uint32_t drive = 0;
  buffer[0] = '\0';
  // Four bytes are the least that hold "C:\" and a terminator. Drives outside 1 to 26 have no
  // letter.
  if (size < 4 || HostQueryCurrentDisk(&drive) != kHostOk || drive < 1 || drive > 26) {
    return false;
  }
  buffer[0] = static_cast<char>('A' + drive - 1);
  buffer[1] = ':';
  buffer[2] = '\\';
  // The host writes the directory after the "C:\" placed above, so it gets three bytes less room.
  if (HostQueryCurrentDir(drive, buffer + 3, size - 3) != kHostOk) {
    buffer[0] = '\0';
    return false;
  }
  return true;
}

void NormalizePath(char* path, size_t maxLength) {
  if (maxLength == 0 || path[0] == '\0') return;
  size_t capacity = maxLength - 1;
  // Cutting first keeps later positions within capacity, as ReplaceRange requires.
  if (strnlen(path, maxLength) > capacity) path[capacity] = '\0';

  char currentDir[kCurrentDirectorySize];
  bool haveCurrentDir = ReadCurrentDirectory(currentDir, sizeof currentDir);

  if (strcmp(path, ".") == 0) {
    if (haveCurrentDir) ReplaceRange(path, capacity, 0, 1, currentDir);
    return;
  }
  // With "C:\A\B" current, "..\X" becomes "C:\A\X". Only the two dots are replaced, so the
  // backslash after them joins the parts. Without a current directory the path stays relative.
  if (haveCurrentDir && strncmp(path, "..\\", 3) == 0) {
    CutLastComponent(currentDir);
    ReplaceRange(path, capacity, 0, 2, currentDir);
  }
  FoldTrailingParents(path);
  FoldInnerParents(path);
  FoldCurrentReferences(path);
  CollapseDoubled(path, "\\");
  // A drive root loses its backslash as well: "C:\" ends as "C:", and callers that need the root
  // must add it again.
  size_t length = strlen(path);
  while (length > 0 && path[length - 1] == '\\') path[--length] = '\0';
}

void ExpandReferences(char* text, size_t maxLength) {
  if (maxLength == 0) return;
  size_t capacity = maxLength - 1;
  if (strnlen(text, maxLength) > capacity) text[capacity] = '\0';
  SubstituteEnvironment(text, capacity);
}

void NormalizeSeparators(char* path) {
  // Translating first lets a mixed pair such as "/\" collapse too.
  TranslateChars(path, "/", "\\");
  CollapseDoubled(path, "\\");
}

void TranslateChars(char* text, const char* fromSet, const char* toSet) {
  size_t toLength = strlen(toSet);
  for (; *text; ++text) {
    const char* from = strchr(fromSet, *text);
    // Characters of fromSet with no counterpart in a shorter toSet stay unchanged.
    if (from && static_cast<size_t>(from - fromSet) < toLength) *text = toSet[from - fromSet];
  }
}

void CollapseDoubled(char* text, const char* set) {
  size_t write = 0;
  for (size_t read = 0; text[read];) {
    char c = text[read];
    text[write++] = c;
    // Skips the second of two equal characters from set. write never overtakes read, so one buffer
    // is enough.
    read += (strchr(set, c) && text[read + 1] == c) ? 2 : 1;
  }
  text[write] = '\0';
}

void Trim(char* text, const char* set) {
  if (!set) set = kWhiteSpace;
  size_t start = strspn(text, set);
  size_t end = strlen(text);
  while (end > start && strchr(set, text[end - 1])) --end;
  memmove(text, text + start, end - start);
  text[end - start] = '\0';
}

void CutLastComponent(char* path) {
  // Does not spare a root: "C:\A" becomes "C:". NormalizePath counts on this, since the backslash
  // it needs follows in the path.
  char* last = strrchr(path, '\\');
  if (last) *last = '\0';
}

void StripExtension(char* path) {
  char* dot = strrchr(path, '.');
  // A dot in a directory name is no extension: "A.B\C" stays whole, while "A\B.TXT" becomes "A\B".
  if (dot && !strchr(dot, '\\')) *dot = '\0';
}

void MapChars(const char* source, char* destination, size_t count, int (*function)(int)) {
  for (size_t i = 0; i < count; ++i) {
    // The cast keeps bytes above 127 from reaching function as negative values, which the
    // character functions of the C library do not accept. No terminator is added.
    destination[i] = static_cast<char>(function(static_cast<unsigned char>(source[i])));
  }
}

bool FormatText(char* buffer, size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(buffer, size, format, arguments);
  va_end(arguments);
  // vsnprintf returns the length the whole text needs, so with size 10 a length of 9 fits and 10
  // was cut.
  return length >= 0 && static_cast<size_t>(length) < size;
}

bool QuoteCommandWord(const char* path, char* word, size_t size) {
  if (std::strchr(path, '"') != nullptr) return false;
  const bool quote = std::strpbrk(path, " \t<>") != nullptr;
  return quote ? FormatText(word, size, "\"%s\"", path) : FormatText(word, size, "%s", path);
}
