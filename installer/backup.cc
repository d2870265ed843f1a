#include "installer/backup.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/ascii_case.h"
#include "common/host.h"
#include "installer/install_path.h"
#include "installer/install_state.h"
#include "installer/installer_flow.h"
#include "installer/path_utils.h"
#include "installer/service_list.h"

bool backupQuery = false;
bool backupWanted = true;

namespace {

constexpr size_t kPathSize = sizeof installState.backupPath;
// A backup base path with an extension, or a tool's path.
constexpr size_t kFileNameSize = kPathSize + 16;
// One quoted word of a command line.
constexpr size_t kWordSize = kFileNameSize + 2;

const char* const kToolNames[] = {"zol.exe", "zol2exe.exe", "unzol.exe"};
constexpr int kToolCount = sizeof kToolNames / sizeof kToolNames[0];
bool toolExtracted[kToolCount];

int ToolIndex(const char* toolName) {
  for (int i = 0; i < kToolCount; ++i) {
    if (EqualsIgnoringCase(toolName, kToolNames[i])) return i;
  }
  return -1;
}

// Reads one answer; the run ends at end of input, since nothing could
// answer the prompt again.
void ReadAnswer(char* line, size_t size) {
  if (!HostReadLine(line, size)) InstallerErrorExit(serviceFileList);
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

void StartFile(char* name, const char* suffix) {
  FormatText(name, kFileNameSize, "%s%s", installState.backupPath, suffix);
}

void StartTool(char* name, const char* tool) {
  FormatText(name, kFileNameSize, "%s\\%s", installState.startDirectory, tool);
}

// Writes one line per list entry; the host code of a failed write.
uint32_t WriteBackupList(HostHandle handle, const ServiceFileEntry* fileList) {
  char line[2 * kPathSize + 2];
  for (int32_t i = 0; i < installState.entryCount; ++i) {
    const int length = std::snprintf(line, sizeof line, "%s%s%s\n", installState.installPath, "\\",
                                     fileList[i].targetPath);
    uint32_t done = 0;
    const uint32_t code = HostWrite(handle, line, static_cast<uint32_t>(length), &done);
    if (code != kHostOk) return code;
    if (done != static_cast<uint32_t>(length)) return kHostWriteFault;
  }
  return kHostOk;
}

// Creates the backup list; false, with the message, when that fails.
bool CreateBackupList(const char* listName, const ServiceFileEntry* fileList) {
  HostHandle handle;
  uint32_t code =
      HostOpen(listName, HostOpenAction::kCreateOrReplace, HostAccess::kReadWrite, &handle);
  if (code == kHostOk) {
    NoteTemporaryFile(listName);
    // A list that lost lines would back up less than it claims.
    code = WriteBackupList(handle, fileList);
    const uint32_t closed = HostClose(handle);
    if (code == kHostOk) code = closed;
    if (code != kHostOk) {
      HostDelete(listName);
      NoteTemporaryFile(nullptr);
    }
  }
  if (code != kHostOk) {
    HostPrint("Unable to create a backup list file (%s)\n%s", listName, HostCodeText(code));
    return false;
  }
  return true;
}

// Runs one archiver command, by the tool's path in the start directory, when
// this run extracted the tool.
void RunTool(const char* toolName, const char* command, const char* arguments) {
  if (!ToolExtracted(toolName)) return;
  char path[kFileNameSize];
  StartTool(path, command);
  char word[kWordSize];
  if (!QuoteCommandWord(path, word, sizeof word)) return;
  char commandLine[4 * kWordSize + 32];
  FormatText(commandLine, sizeof commandLine, "%s %s", word, arguments);
  if (installState.flags & kTraceEnabled) HostPrint("Executing command '%s'\n", commandLine);
  HostRunCommand(commandLine);
}

struct FileStamp {
  bool exists;
  HostPathStatus status;
};

FileStamp StampOf(const char* path) {
  FileStamp stamp{};
  stamp.exists = HostQueryPathStatus(path, &stamp.status) == kHostOk && !stamp.status.isDirectory;
  return stamp;
}

// The second command made the self-extracting archive when it is there now
// and was not there before in the same form; a stale one from an earlier run
// does not count.
bool MadeBy(const FileStamp& before, const FileStamp& after) {
  if (!after.exists) return false;
  if (!before.exists) return true;
  return before.status.size != after.status.size || before.status.fileId != after.status.fileId ||
         before.status.modifiedNs != after.status.modifiedNs;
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
      installDrive, exeName, installDrive);
}

// The archive holds each file's path from the drive root, so it is restored
// from the root of the install drive, and named there without its old
// directory.
void PrintManualRestore() {
  char driveRoot[sizeof installDrive + 1];
  std::snprintf(driveRoot, sizeof driveRoot, "%s\\", installDrive);
  const char* baseName = std::strrchr(installState.backupPath, '\\');
  baseName = baseName != nullptr ? baseName + 1 : installState.backupPath;
  HostPrint(
      "\nAfter the fix pack has been applied, you can remove the changes by\nmoving the file "
      "%s.zol to the directory %s\nand execute the command\n'unzol -cdr %s.zol'\n",
      installState.backupPath, driveRoot, baseName);
}

}  // namespace

void DeleteStartTool(const char* toolName) {
  char path[kFileNameSize];
  StartTool(path, toolName);
  HostDelete(path);
}

void NoteToolExtracted(const char* toolName) {
  const int index = ToolIndex(toolName);
  if (index >= 0) toolExtracted[index] = true;
}

bool ToolExtracted(const char* toolName) {
  const int index = ToolIndex(toolName);
  return index >= 0 && toolExtracted[index];
}

void PreinstallBackup(char* value) {
  if (value[0] == '\0') return;
  MapChars(value, value, std::strlen(value), std::toupper);
  backupQuery = std::strcmp(value, "QUERY") == 0;
  backupWanted = std::strcmp(value, "YES") == 0;
}

void DefaultBackup(const char* value) {
  if (value[0] == '\0') return;
  char path[kPathSize];
  FormatText(path, sizeof path, "%s%s%s", installState.startDirectory, "\\", value);
  SetBackupPath(path);
}

void AskBackup() {
  if (!backupQuery) return;
  for (;;) {
    HostPrint("Should a backup be made of the files being replaced [Yes|No]? ");
    char answer[1024];
    ReadAnswer(answer, sizeof answer);
    const int first = std::toupper(static_cast<unsigned char>(answer[0]));
    if (first == 'Y') {
      backupWanted = true;
      HostPrint(
          "\nPress 'Enter' to keep the default backup,\nor type a backup path and file with no "
          "extension\nto override [%s] :",
          installState.backupPath);
      char line[1024];
      ReadAnswer(line, sizeof line);
      Trim(line);
      // A line of blanks keeps the default as Enter does.
      if (line[0] != '\0') SetBackupPath(line);
      return;
    }
    if (first == 'N') {
      backupWanted = false;
      return;
    }
    HostPrint("Please respond with a 'yes' or 'no'.\n");
  }
}

void MakeBackup(const ServiceFileEntry* fileList) {
  char listName[kFileNameSize], archiveName[kFileNameSize], exeName[kFileNameSize];
  StartFile(listName, ".lst");
  StartFile(archiveName, ".zol");
  StartFile(exeName, ".exe");
  char listWord[kWordSize], archiveWord[kWordSize], exeWord[kWordSize];
  if (!QuoteCommandWord(listName, listWord, sizeof listWord) ||
      !QuoteCommandWord(archiveName, archiveWord, sizeof archiveWord) ||
      !QuoteCommandWord(exeName, exeWord, sizeof exeWord)) {
    // No command line can carry the name.
    HostPrint("Unable to create a backup list file (%s)\n%s", listName,
              HostCodeText(kHostInvalidParameter));
    return;
  }
  if (!CreateBackupList(listName, fileList)) return;
  if (!backupQuery) {
    HostPrint(
        "A backup archive, %s.Z, is being created that will contain the files being "
        "replaced.\n\nPress 'Enter' to continue",
        installState.backupPath);
    char line[1024];
    if (!HostReadLine(line, sizeof line)) {
      HostDelete(listName);
      InstallerErrorExit(serviceFileList);
    }
  }
  char arguments[3 * kWordSize + 32];
  FormatText(arguments, sizeof arguments, "-Q -p -P -@ %s %s", listWord, archiveWord);
  RunTool("zol.exe", "zol", arguments);
  const FileStamp before = StampOf(exeName);
  FormatText(arguments, sizeof arguments, "-q %s %s", archiveWord, exeWord);
  RunTool("zol2exe.exe", "zol2exe", arguments);
  if (MadeBy(before, StampOf(exeName))) {
    PrintRestoreInstructions(exeName);
    HostDelete(archiveName);
    DeleteStartTool("unzol.exe");
  } else {
    PrintManualRestore();
  }
  HostDelete(listName);
  NoteTemporaryFile(nullptr);
}
