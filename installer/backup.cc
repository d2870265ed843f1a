#include "installer/backup.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "installer/install_state.h"
#include "installer/path_utils.h"
#include "installer/service_list.h"
#include "installer/service_tools.h"

namespace {

constexpr size_t kPathSize = sizeof installState.backupPath;
// A backup base path with an extension, or a tool's path.
constexpr size_t kFileNameSize = kPathSize + 16;
// One quoted word of a command line.
constexpr size_t kWordSize = kFileNameSize + 2;

bool toolExtracted[kServiceToolCount];
bool toolFailed[kServiceToolCount];

int ToolIndex(const char* toolName) {
  ServiceTool tool;
  if (!FindServiceToolMember(toolName, NameCase::kAny, &tool)) return -1;
  return static_cast<int>(tool);
}

bool Extracted(ServiceTool tool) { return toolExtracted[static_cast<size_t>(tool)]; }

// Reads one answer; false at end of input, where the installer gives up,
// since nothing could answer the prompt again.
bool ReadAnswer(char* line, size_t size) {
  if (HostReadLine(line, size)) return true;
  NoteRunOutcome(RunOutcome::kNotApplied, "The input ended before an answer.");
  return false;
}

// The backup base path from typed or listed text: separators, normalised
// form, no extension.
void SetBackupPath(const char* text) {
  char path[kPathSize];
  FormatText(path, sizeof path, "%s", text);
  NormalizeSeparators(path);
  NormalizePath(path, sizeof path);
  StripExtension(path);
  std::memcpy(installState.backupPath, path, sizeof path);
}

// A typed path without a drive is taken from the start directory, where the
// run was when it was typed.
void SetTypedBackupPath(const char* line) {
  char path[kPathSize];
  const bool drive = std::isalpha(static_cast<unsigned char>(line[0])) && line[1] == ':';
  if (drive) {
    FormatText(path, sizeof path, "%s", line);
  } else if (line[0] == '\\' || line[0] == '/') {
    FormatText(path, sizeof path, "%.2s%s", installState.startDirectory(), line);
  } else {
    FormatText(path, sizeof path, "%s\\%s", installState.startDirectory(), line);
  }
  SetBackupPath(path);
}

void WorkFile(char* name, const char* file) {
  FormatText(name, kFileNameSize, "%s\\%s", installState.workDirectory, file);
}

// The backup list as it is written: one line per file the run replaces,
// gathered into writes of up to kListPiece bytes.
constexpr size_t kListPiece = 1 << 15;

struct BackupList {
  HostHandle handle = kNoHandle;
  uint32_t code = kHostOk;
  int32_t files = 0;
  bool ownerOnly = false;
  size_t used = 0;
  char pending[kListPiece];
};

void FlushBackupList(BackupList* list) {
  if (list->code != kHostOk || list->used == 0) return;
  uint32_t done = 0;
  const uint32_t count = static_cast<uint32_t>(list->used);
  list->code = HostWrite(list->handle, list->pending, count, &done);
  if (list->code == kHostOk && done != count) list->code = kHostWriteFault;
  list->used = 0;
}

// A staged destination that exists now is a file the run replaces.  One
// that cannot be looked at may exist: the list fails rather than leave out
// what the run would then replace with no copy kept.
void AddReplacedFile(const char* tavixPath, void* context) {
  BackupList& list = *static_cast<BackupList*>(context);
  if (list.code != kHostOk) return;
  HostPathStatus status;
  const uint32_t code = HostQueryPathStatus(tavixPath, &status);
  if (code == kHostFileNotFound || code == kHostPathNotFound) return;
  if (code != kHostOk) {
    list.code = code;
    return;
  }
  if (status.isDirectory) return;
  list.ownerOnly = list.ownerOnly || status.ownerOnly;
  char line[kFileNameSize + 2];
  const int length = std::snprintf(line, sizeof line, "%s\n", tavixPath);
  if (length < 0 || static_cast<size_t>(length) >= sizeof line) {
    list.code = kHostFilenameTooLong;
    return;
  }
  if (list.used + static_cast<size_t>(length) > sizeof list.pending) FlushBackupList(&list);
  std::memcpy(list.pending + list.used, line, static_cast<size_t>(length));
  list.used += static_cast<size_t>(length);
  ++list.files;
}

// Writes the backup list, new, in the work directory; false, with the
// message, when that fails.
bool WriteBackupList(const char* listName, BackupList* list) {
  uint32_t code =
      HostOpen(listName, HostOpenAction::kCreateNew, HostAccess::kReadWrite, &list->handle);
  if (code == kHostOk) {
    HostRemoveAtEnd(listName);
    HostForEachStaged(AddReplacedFile, list);
    FlushBackupList(list);
    const uint32_t closed = HostClose(list->handle);
    code = list->code != kHostOk ? list->code : closed;
  }
  if (code != kHostOk) {
    HostPrint("Unable to create a backup list file (%s)\n%s\n", listName, HostCodeText(code));
    return false;
  }
  return true;
}

// A line for each file the service list names that does not exist: it cannot
// be backed up.
void WarnMissingNamedFiles(const ServiceFileEntry* fileList) {
  for (int32_t i = 0; i < installState.entryCount; ++i) {
    char path[2 * kPathSize + 2];
    FormatText(path, sizeof path, "%s\\%s", installState.installPath, fileList[i].targetPath);
    HostPathStatus status;
    if (HostQueryPathStatus(path, &status) != kHostOk || status.isDirectory) {
      HostPrint("Warning: %s, named by the service list, does not exist; it is not backed up.\n",
                path);
    }
  }
}

bool NameTaken(const char* base, const char* extension) {
  char name[kFileNameSize];
  FormatText(name, sizeof name, "%s%s", base, extension);
  HostPathStatus status;
  return HostQueryPathStatus(name, &status) == kHostOk;
}

// The first backup base path from backupPath on (itself, then with 1, 2, ...
// appended) with none of the backup's names taken: no backup is ever
// replaced.  false when none is free.
bool FindFreeBase(int first, char* base, int* number) {
  for (int n = first; n < 1000; ++n) {
    if (n == 0) {
      FormatText(base, kPathSize, "%s", installState.backupPath);
    } else {
      FormatText(base, kPathSize, "%s%d", installState.backupPath, n);
    }
    if (!NameTaken(base, ".exe") && !NameTaken(base, ".zol") && !NameTaken(base, ".lst")) {
      *number = n;
      return true;
    }
  }
  return false;
}

// Gives the finished file its backup name, the first free one from base on;
// base then holds the name's base.  The host code of a failure.
uint32_t PlaceBackup(const char* made, char* base, int number, const char* extension) {
  for (;;) {
    char name[kFileNameSize];
    FormatText(name, sizeof name, "%s%s", base, extension);
    const uint32_t code = HostRenameNoReplace(made, name);
    if (code != kHostFileExists) {
      if (code == kHostOk) {
        HostKeepAtEnd(made);
        // Kept as the commit becomes durable, before any signal can end the run.
        HostRemoveAtEndUnlessCommitted(name);
        installState.runRecord.record.backup = name;
      }
      return code;
    }
    if (!FindFreeBase(number + 1, base, &number)) return kHostFileExists;
  }
}

// Runs one archiver command, by the tool's path in the work directory; its
// exit status, or -1 when this run did not extract the tool.
int RunTool(ServiceTool tool, const char* arguments) {
  if (!Extracted(tool)) return -1;
  char path[kFileNameSize];
  WorkFile(path, ServiceToolCommand(tool));
  char word[kWordSize];
  if (!QuoteCommandWord(path, word, sizeof word)) return -1;
  char commandLine[4 * kWordSize + 32];
  FormatText(commandLine, sizeof commandLine, "%s %s", word, arguments);
  if (installState.flags & kTraceEnabled) HostPrint("Executing command '%s'\n", commandLine);
  return HostRunCommand(commandLine);
}

// A tool's output: made new beside the backup, removed at the end unless it
// becomes the backup.
bool MakeOutputName(const char* base, const char* suffix, char* name, char* word) {
  char directory[kPathSize];
  FormatText(directory, sizeof directory, "%s", base);
  char* slash = std::strrchr(directory, '\\');
  if (slash == nullptr) return false;
  slash[slash == directory + 2 ? 1 : 0] = '\0';
  if (HostMakeUniqueFile(directory, suffix, name, kFileNameSize) != kHostOk) return false;
  HostRemoveAtEnd(name);
  return QuoteCommandWord(name, word, kWordSize);
}

bool HasContent(const char* name) {
  HostPathStatus status;
  return HostQueryPathStatus(name, &status) == kHostOk && status.size > 0;
}

bool BackupFails(const char* reason) {
  HostRestrictNewFiles(false);
  HostPrint("The backup could not be made: %s.\n", reason);
  char text[160];
  FormatText(text, sizeof text, "The backup could not be made: %s.", reason);
  NoteRunOutcome(RunOutcome::kNotApplied, text);
  return false;
}

void PrintRestoreInstructions(const char* exeName) {
  HostPrint(
      "***PLEASE RECORD THESE INSTRUCTION IN CASE YOU WISH TO RESTORE THESE FILES***\n\nAfter the "
      "fix pack has been applied, you can restore the backed up files\nby issuing the following "
      "commands:\n%s\nCD \\\n%s -Qdr\n\nto restore the backup.\n\nWhere %s is the drive on which "
      "the product is installed.\nThe -r flag allows the backup utility to replace existing "
      "files.\nThe -d flag uses stored directory path relative to the root directory\nto "
      "determine where to restore the files.\n***IT IS IMPORTANT TO RUN THE BACKUP EXEC "
      "FROM\n***FROM THE ROOT DIRECTORY OF THE INSTALL DRIVE\n",
      installState.installDrive, exeName, installState.installDrive);
}

// The archive holds each file's path from the drive root, so it is restored
// from the root of the install drive, and named there without its old
// directory.
void PrintManualRestore(const char* base) {
  char driveRoot[sizeof installState.installDrive + 1];
  std::snprintf(driveRoot, sizeof driveRoot, "%s\\", installState.installDrive);
  const char* baseName = std::strrchr(base, '\\');
  baseName = baseName != nullptr ? baseName + 1 : base;
  HostPrint(
      "\nAfter the fix pack has been applied, you can remove the changes by\nmoving the file "
      "%s.zol to the directory %s\nand execute the command\n'%s -cdr %s.zol'\n",
      base, driveRoot, ServiceToolCommand(ServiceTool::kExtractor), baseName);
}

}  // namespace

void DescribeBackup() {
  char base[kPathSize];
  int number = 0;
  if (!FindFreeBase(0, base, &number)) {
    HostPrint("No backup could be made: every backup name is taken.\n");
    return;
  }
  const char* extension = Extracted(ServiceTool::kConverter) ? ".exe" : ".zol";
  HostPrint("%s %s%s, of every file marked replaced.\n",
            installState.backupQuery ? "The run would ask whether to make a backup; by default"
                                     : "The run would make the backup",
            base, extension);
  // The record a run would write names it when it answers as by default.
  if (installState.runRecord.record.replacedCount > 0) {
    installState.runRecord.record.backup = std::string(base) + extension;
  }
}

void NoteToolExtracted(const char* toolName) {
  const int index = ToolIndex(toolName);
  if (index < 0) return;
  toolExtracted[index] = true;
  toolFailed[index] = false;
}

void NoteToolFailed(const char* toolName) {
  const int index = ToolIndex(toolName);
  if (index >= 0 && !toolExtracted[index]) toolFailed[index] = true;
}

void PreinstallBackup(char* value) {
  if (value[0] == '\0') return;
  MapChars(value, value, std::strlen(value), std::toupper);
  installState.backupQuery = std::strcmp(value, "QUERY") == 0;
  installState.backupWanted = std::strcmp(value, "YES") == 0;
}

void DefaultBackup(const char* value) {
  if (value[0] == '\0') return;
  char path[kPathSize];
  FormatText(path, sizeof path, "%s%s%s", installState.startDirectory(), "\\", value);
  SetBackupPath(path);
}

bool AskBackup() {
  if (!installState.backupQuery) return true;
  for (;;) {
    HostPrint("Should a backup be made of the files being replaced [Yes|No]? ");
    char answer[1024];
    if (!ReadAnswer(answer, sizeof answer)) return false;
    const int first = std::toupper(static_cast<unsigned char>(answer[0]));
    if (first == 'Y') {
      installState.backupWanted = true;
      HostPrint(
          "\nPress 'Enter' to keep the default backup,\nor type a backup path and file with no "
          "extension\nto override [%s] :",
          installState.backupPath);
      char line[1024];
      if (!ReadAnswer(line, sizeof line)) return false;
      Trim(line);
      // A line of blanks keeps the default as Enter does.
      if (line[0] != '\0') SetTypedBackupPath(line);
      return true;
    }
    if (first == 'N') {
      installState.backupWanted = false;
      return true;
    }
    HostPrint("Please respond with a 'yes' or 'no'.\n");
  }
}

bool MakeBackup(const ServiceFileEntry* fileList) {
  WarnMissingNamedFiles(fileList);
  char listName[kFileNameSize];
  WorkFile(listName, "backup.lst");
  BackupList list;
  if (!WriteBackupList(listName, &list)) return false;
  if (list.files == 0) {
    HostPrint("\nThe fix pack replaces no existing file: no backup is needed.\n");
    return true;
  }
  char base[kPathSize];
  int number = 0;
  if (!FindFreeBase(0, base, &number)) return BackupFails("every backup name is taken");
  if (!installState.backupQuery) {
    HostPrint(
        "A backup archive, %s.Z, is being created that will contain the files being "
        "replaced.\n\nPress 'Enter' to continue",
        base);
    char line[1024];
    if (!ReadAnswer(line, sizeof line)) return false;
  }
  for (ServiceTool tool : {ServiceTool::kArchiver, ServiceTool::kConverter}) {
    if (toolFailed[static_cast<size_t>(tool)]) {
      return BackupFails("a tool of the pack could not be extracted");
    }
  }
  char listWord[kWordSize], archiveName[kFileNameSize], archiveWord[kWordSize];
  if (!QuoteCommandWord(listName, listWord, sizeof listWord) ||
      !MakeOutputName(base, ".zol", archiveName, archiveWord)) {
    return BackupFails("its files cannot be made beside the backup's name");
  }
  // The backup of a file only its owner may read is no more open than it.
  HostRestrictNewFiles(list.ownerOnly);
  char arguments[3 * kWordSize + 32];
  FormatText(arguments, sizeof arguments, "-Q -p -P -@ %s %s", listWord, archiveWord);
  if (RunTool(ServiceTool::kArchiver, arguments) != 0 || !HasContent(archiveName)) {
    if (Extracted(ServiceTool::kArchiver)) return BackupFails("the archiver failed");
    char reason[64];
    FormatText(reason, sizeof reason, "the pack has no %s",
               ServiceToolMember(ServiceTool::kArchiver));
    return BackupFails(reason);
  }
  if (!Extracted(ServiceTool::kConverter)) {
    if (PlaceBackup(archiveName, base, number, ".zol") != kHostOk) {
      return BackupFails("the archive cannot take its name");
    }
    HostRestrictNewFiles(false);
    PrintManualRestore(base);
    return true;
  }
  char exeName[kFileNameSize], exeWord[kWordSize];
  if (!MakeOutputName(base, ".exe", exeName, exeWord)) {
    return BackupFails("its program cannot be made beside the backup's name");
  }
  FormatText(arguments, sizeof arguments, "-q %s %s", archiveWord, exeWord);
  if (RunTool(ServiceTool::kConverter, arguments) != 0 || !HasContent(exeName)) {
    return BackupFails("the self-extracting backup was not made");
  }
  if (PlaceBackup(exeName, base, number, ".exe") != kHostOk) {
    return BackupFails("the backup program cannot take its name");
  }
  // The program holds the archive: none is left beside it should the run die.
  if (HostDelete(archiveName) == kHostOk) HostKeepAtEnd(archiveName);
  HostRestrictNewFiles(false);
  char placed[kFileNameSize];
  FormatText(placed, sizeof placed, "%s.exe", base);
  PrintRestoreInstructions(placed);
  return true;
}
