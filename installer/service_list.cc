/*
 * Reads the service list into memory, checks it as a whole, then applies it pair by pair to the
 * install state and the file list. Text flows from ForEachLine to ForEachPair to ApplyKeyword,
 * which finds the keyword's routine in kKeywordRules; the file keywords go on to AddFileListValue.
 * While reading, state->entryCount is the index of the current entry, -1 before the first;
 * CloseList turns it into a count. lastEntryLine decides whether a pair joins the current entry or
 * opens another. A RunEnd that holds a value stops the work and is handed up to the caller.
 */
#include "installer/service_list.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/ascii_case.h"
#include "host/host.h"
#include "installer/backup.h"
#include "installer/install_path.h"
#include "installer/path_utils.h"

namespace {

constexpr size_t kLineBufferSize = 1024;
constexpr size_t kKeywordSize = 80;
constexpr size_t kValueSize = 1024;
constexpr size_t kTargetSize = sizeof(ServiceFileEntry::targetPath);
constexpr size_t kFileReadBlock = 4096;
constexpr size_t kMaxReadCount = size_t{1} << 30;

// The line that last contributed to an entry; -1 is no line.
int lastEntryLine = -1;

// Cuts a value that is too long and terminates it: changeLevel, 20 bytes, keeps 19 characters.
template <size_t N>
void CopyField(char (&field)[N], const char* value) {
  snprintf(field, N, "%s", value);
}

RunEnd GrowList(InstallState* state, ServiceFileEntry** list) {
  uint32_t oldCapacity = state->entryCapacity;
  // Capacity goes 0, 256, 512, 1024 and so on. realloc may move the array, so a pointer to an
  // entry taken before this call must be fetched again.
  uint32_t newCapacity = oldCapacity > 0 ? oldCapacity * 2 : kInitialEntryCapacity;
  size_t newBytes = size_t{newCapacity} * sizeof(ServiceFileEntry);
  if (state->flags & kTraceEnabled) {
    HostPrint("reallocating file list size from %ld to %ld.\n", static_cast<long>(oldCapacity),
              static_cast<long>(newCapacity));
  }
  void* grown = realloc(*list, newBytes);
  if (!grown) {
    HostPrint(
        "Out of memory attempting to reallocate space for service file list.\nUnable to satisfy "
        "memory request for %ld items with total size of %ld bytes.\n",
        static_cast<long>(newCapacity), static_cast<long>(newBytes));
    return InstallerGiveUp(*list);
  }
  *list = static_cast<ServiceFileEntry*>(grown);
  // realloc leaves the added part undefined; a new entry must start with no flags set, because
  // AddFileListValue reads them to see which fields it already has.
  memset(*list + oldCapacity, 0, (newCapacity - oldCapacity) * sizeof(ServiceFileEntry));
  state->entryCapacity = newCapacity;
  return std::nullopt;
}

// Completes the current entry, if any, and makes room for the next one,
// which *entry then names.
RunEnd BeginEntry(InstallState* state, ServiceFileEntry** list, ServiceFileEntry** entry) {
  if (state->entryCount >= 0) CompleteEntry(&(*list)[state->entryCount]);
  ++state->entryCount;
  // With a capacity of 256, index 256 is the first that needs growth; *entry is set after it
  // because the array may have moved.
  if (static_cast<uint32_t>(state->entryCount) >= state->entryCapacity) {
    if (RunEnd end = GrowList(state, list)) return end;
  }
  *entry = &(*list)[state->entryCount];
  return std::nullopt;
}

// targetPath becomes first, or first, a backslash and second; one of them may
// be targetPath itself.
void ComposeTarget(ServiceFileEntry* entry, const char* first, const char* second) {
  // Joined in a buffer of its own because snprintf must not read from the text it is writing, and
  // first or second can be targetPath. Text beyond 260 characters is cut.
  char joined[kTargetSize];
  if (second) {
    snprintf(joined, sizeof joined, "%s\\%s", first, second);
  } else {
    snprintf(joined, sizeof joined, "%s", first);
  }
  memcpy(entry->targetPath, joined, sizeof joined);
  NormalizeSeparators(entry->targetPath);
  ExpandReferences(entry->targetPath, kTargetSize);
  NormalizePath(entry->targetPath, kTargetSize);
}

void CloseList(InstallState* state, ServiceFileEntry** list) {
  if (state->entryCount < 0) {
    state->entryCount = 0;
    return;
  }
  ServiceFileEntry* last = &(*list)[state->entryCount];
  CompleteEntry(last);
  // The last index becomes a count when its entry has a target: index 2 gives 3. An entry with
  // just a directory or a change level is left out, and the count stays 2.
  if (last->entryFlags & kHasInstallName) ++state->entryCount;
}

// A keyword's routine: the status the run ends with, or nothing when the
// reading goes on.
using KeywordRoutine = RunEnd (*)(int lineNumber, char* value, InstallState* state,
                                  ServiceFileEntry** list);

// emptyApplies says whether the routine runs for a keyword without a value; ApplyKeyword skips the
// others, so "productName:" leaves the name as it was.
struct KeywordRule {
  const char* keyword;
  bool emptyApplies;
  KeywordRoutine apply;
};

// The check and the application both search this table, so a new row makes its keyword accepted
// and applied at once. Keywords are compared with their case. A routine that returns an empty
// RunEnd lets the reading go on; installGALDRON passes on what InstallGaldron returns, and the
// file keywords what AddFileListValue returns.
constexpr KeywordRule kKeywordRules[] = {
    {"serviceName", false,
     [](int, char* value, InstallState* state, ServiceFileEntry**) {
       CopyField(state->serviceName, value);
       return RunEnd();
     }},
    {"installAbsolute", false,
     [](int, char* value, InstallState*, ServiceFileEntry**) {
       InstallAbsolute(value);
       return RunEnd();
     }},
    {"installEnvKey", false,
     [](int, char* value, InstallState*, ServiceFileEntry**) {
       InstallEnvKey(value);
       return RunEnd();
     }},
    {"installGALDRON", true,
     [](int, char*, InstallState*, ServiceFileEntry**) { return InstallGaldron(); }},
    {"installKOVINST", true,
     [](int, char* value, InstallState*, ServiceFileEntry**) {
       InstallKovinst(value);
       return RunEnd();
     }},
    {"preinstallBackup", false,
     [](int, char* value, InstallState*, ServiceFileEntry**) {
       PreinstallBackup(value);
       return RunEnd();
     }},
    {"defaultBackup", false,
     [](int, char* value, InstallState*, ServiceFileEntry**) {
       char expanded[kValueSize];
       CopyField(expanded, value);
       ExpandReferences(expanded, sizeof expanded);
       DefaultBackup(expanded);
       return RunEnd();
     }},
    {"installRelPath", false,
     [](int, char* value, InstallState*, ServiceFileEntry**) {
       InstallRelPath(value);
       return RunEnd();
     }},
    {"productName", false,
     [](int, char* value, InstallState* state, ServiceFileEntry**) {
       CopyField(state->productName, value);
       return RunEnd();
     }},
    {"productVersion", false,
     [](int, char* value, InstallState* state, ServiceFileEntry**) {
       CopyField(state->productVersion, value);
       return RunEnd();
     }},
    {"minimumVersion", false,
     [](int, char* value, InstallState* state, ServiceFileEntry**) {
       CopyField(state->minimumVersion, value);
       return RunEnd();
     }},
    {"productLevel", false,
     [](int, char* value, InstallState* state, ServiceFileEntry**) {
       CopyField(state->productLevel, value);
       return RunEnd();
     }},
    {"buildName", false,
     [](int lineNumber, char* value, InstallState* state, ServiceFileEntry** list) {
       return AddFileListValue(lineNumber, state, FileListKind::kBuildName, value, list);
     }},
    {"installName", false,
     [](int lineNumber, char* value, InstallState* state, ServiceFileEntry** list) {
       return AddFileListValue(lineNumber, state, FileListKind::kInstallName, value, list);
     }},
    {"relativePath", false,
     [](int lineNumber, char* value, InstallState* state, ServiceFileEntry** list) {
       return AddFileListValue(lineNumber, state, FileListKind::kRelativePath, value, list);
     }},
    {"changeLevel", true,
     [](int lineNumber, char* value, InstallState* state, ServiceFileEntry** list) {
       return AddFileListValue(lineNumber, state, FileListKind::kChangeLevel, value, list);
     }},
};

// One line read: comments and empty lines are skipped, everything else is a
// sequence of keyword:value pairs, each handed to visit.
template <typename Visit>
void ForEachPair(char* line, Visit visit) {
  Trim(line);
  if (line[0] == '\0' || line[0] == '#') return;
  char keyword[kKeywordSize];
  char value[kValueSize];
  const char* position = line;
  for (;;) {
    // With "buildName:a.exe relativePath:bin" the first token is buildName and position is then at
    // a.exe; the value read below ends at the blank, leaving position at relativePath.
    position = NextToken(position, kWhiteSpace, ":", keyword, sizeof keyword);
    if (keyword[0] == '\0') return;
    if (*position == '\0') {
      memset(value, 0, sizeof value);
    } else if (*position == '"') {
      position = NextToken(position, "\"", "\"", value, sizeof value);
    } else {
      // The value starts right at the colon. In "buildName: a.exe" the blank ends it at once, so
      // the value is empty and a.exe is read as the next keyword.
      position = NextToken(position, ":", kWhiteSpace, value, sizeof value);
    }
    visit(keyword, value);
  }
}

// Splits the data into reads of at most kLineBufferSize - 1 characters, each
// ending at a line feed when one comes first, and hands each to visit with
// its line number.
template <typename Visit>
void ForEachLine(const char* data, size_t length, Visit visit) {
  int lineNumber = 0;
  char line[kLineBufferSize];
  for (size_t position = 0; position < length;) {
    size_t used = 0;
    while (position < length && used < kLineBufferSize - 1) {
      char c = data[position++];
      if (c == '\r' && position < length && data[position] == '\n') continue;
      line[used++] = c;
      if (c == '\n') break;
    }
    line[used] = '\0';
    // The number counts reads: a line of 1500 characters, line feed included, is handed on as 1023
    // and 477 characters under two numbers.
    visit(++lineNumber, line);
  }
}

// Stops applying at the first keyword that ends the run.
RunEnd ReadServiceListData(const char* data, size_t length, InstallState* state,
                           ServiceFileEntry** list) {
  lastEntryLine = -1;
  RunEnd end;
  ForEachLine(data, length, [&](int lineNumber, char* line) {
    ForEachPair(line, [&](const char* keyword, char* value) {
      // A visitor cannot stop the two loops around it, so once end is set the remaining pairs are
      // read and passed over.
      if (!end) end = ApplyKeyword(lineNumber, keyword, value, state, list);
    });
  });
  // Returns before CloseList, which would read entries that giving up has released.
  if (end) return end;
  CloseList(state, list);
  return std::nullopt;
}

bool IsKnownKeyword(const char* keyword) {
  for (const KeywordRule& rule : kKeywordRules) {
    if (strcmp(rule.keyword, keyword) == 0) return true;
  }
  return false;
}

bool IsBackupPolicy(const char* value) {
  for (const char* policy : {"yes", "no", "query"}) {
    if (EqualsIgnoringCase(value, policy)) return true;
  }
  return false;
}

// The whole file in one heap block; nullptr with *code set on failure.
char* ReadWholeFile(HostHandle handle, size_t* length, uint32_t* code) {
  size_t capacity = kFileReadBlock;
  char* data = static_cast<char*>(malloc(capacity));
  *length = 0;
  for (;;) {
    if (!data) {
      *code = kHostNotEnoughMemory;
      return nullptr;
    }
    uint32_t wanted = static_cast<uint32_t>(std::min(capacity - *length, kMaxReadCount));
    uint32_t done = 0;
    *code = HostRead(handle, data + *length, wanted, &done);
    *length += done;
    if (*code != kHostOk) {
      free(data);
      return nullptr;
    }
    // A short read is taken as the end of the file. A file of exactly 4096 bytes fills the first
    // block, grows it to 8192 and ends with a read of 0 bytes.
    if (done < wanted) return data;
    if (*length == capacity) {
      capacity *= 2;
      char* grown = static_cast<char*>(realloc(data, capacity));
      // realloc leaves the old block alive on failure; it is freed here, and the null pointer is
      // reported at the top of the loop.
      if (!grown) free(data);
      data = grown;
    }
  }
}

}  // namespace

RunEnd ReadServiceList(InstallState* state, ServiceFileEntry** list) {
  HostHandle handle = kNoHandle;
  size_t length = 0;
  char* data = nullptr;
  uint32_t code = HostOpen(state->listFilePath(), HostOpenAction::kOpenExisting,
                           HostAccess::kReadOnly, &handle);
  if (code == kHostOk) {
    data = ReadWholeFile(handle, &length, &code);
    HostClose(handle);
  }
  if (code != kHostOk) {
    HostPrint("%s: Unable to open service list file %s.\n%s\n", installState.programName,
              state->listFilePath(), HostCodeText(code));
    return InstallerGiveUp(*list);
  }
  const bool mistaken = CheckServiceList(data, length) > 0;
  RunEnd end = mistaken ? std::nullopt : ReadServiceListData(data, length, state, list);
  free(data);
  if (mistaken) return InstallerGiveUp(*list);
  return end;
}

int CheckServiceList(const char* data, size_t length) {
  int mistakes = 0;
  // The rest of a comment longer than one read is comment too, not keywords.
  bool commentGoesOn = false;
  ForEachLine(data, length, [&](int lineNumber, char* line) {
    const bool continued = commentGoesOn;
    const size_t used = strlen(line);
    const char* first = line + strspn(line, " \t\v\f\r\n");
    // A comment of 1500 characters comes as two reads: the first has no line feed and sets this,
    // the second is skipped and, ending in one, clears it.
    commentGoesOn = (continued || *first == '#') && (used == 0 || line[used - 1] != '\n');
    if (continued) return;
    ForEachPair(line, [&](const char* keyword, const char* value) {
      if (!IsKnownKeyword(keyword)) {
        HostPrint("Service list line %d: unknown keyword \"%s\"\n", lineNumber, keyword);
        ++mistakes;
      } else if (strcmp(keyword, "preinstallBackup") == 0 && value[0] != '\0' &&
                 !IsBackupPolicy(value)) {
        HostPrint("Service list line %d: preinstallBackup must be yes, no or query, not \"%s\"\n",
                  lineNumber, value);
        ++mistakes;
      }
    });
  });
  return mistakes;
}

RunEnd ReadServiceListText(const char* text, InstallState* state, ServiceFileEntry** list) {
  return ReadServiceListData(text, strlen(text), state, list);
}

RunEnd ApplyKeyword(int lineNumber, const char* keyword, char* value, InstallState* state,
                    ServiceFileEntry** list) {
  for (const KeywordRule& rule : kKeywordRules) {
    if (strcmp(rule.keyword, keyword) != 0) continue;
    if (value[0] != '\0' || rule.emptyApplies) return rule.apply(lineNumber, value, state, list);
    return std::nullopt;
  }
  return std::nullopt;
}

RunEnd AddFileListValue(int lineNumber, InstallState* state, FileListKind kind, const char* value,
                        ServiceFileEntry** list) {
  ServiceFileEntry* entry = nullptr;
  // On one line, "buildName:a.exe installName:b.exe" fills one entry, while a second build name,
  // install name or directory opens another: "buildName:a.exe buildName:b.exe" gives two. The
  // second test serves a list with no entry yet.
  if (lineNumber != lastEntryLine || state->entryCount < 0) {
    if (RunEnd end = BeginEntry(state, list, &entry)) return end;
  } else {
    entry = &(*list)[state->entryCount];
  }
  lastEntryLine = lineNumber;
  switch (kind) {
    case FileListKind::kChangeLevel:
      CopyField(entry->changeLevel, value);
      break;
    case FileListKind::kBuildName:
      if (entry->entryFlags & kHasBuildName) {
        if (RunEnd end = BeginEntry(state, list, &entry)) return end;
      }
      CopyField(entry->buildName, value);
      entry->entryFlags |= kHasBuildName;
      break;
    case FileListKind::kInstallName:
      if (entry->entryFlags & kHasInstallName) {
        if (RunEnd end = BeginEntry(state, list, &entry)) return end;
      }
      // Either order puts the directory first: with bin already in targetPath, b.exe is added
      // after it; in the kRelativePath case the directory is put before the name.
      if (entry->entryFlags & kHasRelativePath) {
        ComposeTarget(entry, entry->targetPath, value);
      } else {
        ComposeTarget(entry, value, nullptr);
      }
      entry->entryFlags |= kHasInstallName;
      break;
    case FileListKind::kRelativePath:
      if (entry->entryFlags & kHasRelativePath) {
        if (RunEnd end = BeginEntry(state, list, &entry)) return end;
      }
      if (entry->entryFlags & kHasInstallName) {
        ComposeTarget(entry, value, entry->targetPath);
      } else {
        ComposeTarget(entry, value, nullptr);
      }
      entry->entryFlags |= kHasRelativePath;
      break;
  }
  return std::nullopt;
}

void CompleteEntry(ServiceFileEntry* entry) {
  // The flag set at the end makes a second call return here. A build name a.exe with the directory
  // bin is given the target bin\a.exe.
  if (!(entry->entryFlags & kHasBuildName) || (entry->entryFlags & kHasInstallName)) return;
  if (entry->entryFlags & kHasRelativePath) {
    ComposeTarget(entry, entry->targetPath, entry->buildName);
  } else {
    ComposeTarget(entry, entry->buildName, nullptr);
  }
  entry->entryFlags |= kHasInstallName;
}

const char* NextToken(const char* position, const char* skipSet, const char* stopSet,
                      char* destination, size_t destinationSize) {
  memset(destination, 0, destinationSize);
  while (*position && strchr(skipSet, *position)) ++position;
  size_t length = strcspn(position, stopSet);
  // A keyword of 90 characters keeps 79 in an 80-byte destination, yet position moves past all 90;
  // a size of 0 keeps nothing.
  size_t kept = destinationSize > 0 ? std::min(length, destinationSize - 1) : 0;
  memcpy(destination, position, kept);
  position += length;
  // Stepping past the terminator would run off the text; staying on it makes the next call return
  // an empty token, which ends ForEachPair.
  return *position ? position + 1 : position;
}
