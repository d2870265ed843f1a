#include "extract/service_run.h"

#include <cstdio>
#include <cstring>

#include "extract/archive_reader.h"
#include "extract/extractor_state.h"
#include "extract/file_extract.h"
#include "installer/backup.h"
#include "installer/install_state.h"
#include "installer/installer_flow.h"
#include "installer/path_utils.h"

namespace {

constexpr size_t kServicePathSize = 512;

enum class ToolKind { kNone, kServiceList, kExtractor, kConverter, kArchiver };

// The scan takes the tools only by their exact names, all lower or all upper
// case.
ToolKind ClassifyMember(const char* name) {
  static const struct {
    const char* lower;
    const char* upper;
    ToolKind kind;
  } kTools[] = {
      {"svcinst.lis", "SVCINST.LIS", ToolKind::kServiceList},
      {"unzol.exe", "UNZOL.EXE", ToolKind::kExtractor},
      {"zol2exe.exe", "ZOL2EXE.EXE", ToolKind::kConverter},
      {"zol.exe", "ZOL.EXE", ToolKind::kArchiver},
  };
  for (const auto& tool : kTools) {
    if (std::strcmp(name, tool.lower) == 0 || std::strcmp(name, tool.upper) == 0) return tool.kind;
  }
  return ToolKind::kNone;
}

// The current directory in full form ("C:\A\B", "C:\" at a root); empty when
// it cannot be read.
void QueryFullCurrentDir(char* path, size_t size) {
  uint32_t drive = 0;
  char dir[kServicePathSize];
  path[0] = '\0';
  if (HostQueryCurrentDisk(&drive) != kHostOk ||
      HostQueryCurrentDir(0, dir, sizeof dir) != kHostOk) {
    return;
  }
  int length = std::snprintf(path, size, "%c:\\%s", static_cast<char>('A' + drive - 1), dir);
  if (length < 0 || static_cast<size_t>(length) >= size) path[0] = '\0';
}

}  // namespace

void ExtractServiceTools(int argc, char** argv, HostHandle archive, uint32_t archiveStart) {
  ExtractorState& state = extractorState;
  extractSettings.quiet = true;
  bool listDone = false;
  bool archiverDone = false;
  char startDirectory[kServicePathSize];
  QueryFullCurrentDir(startDirectory, sizeof startDirectory);

  RegisterAbortHandler(AbnormalTermination);
  HostPrint("Press ^C (Ctrl-C) to abort extraction.\n\n");

  while (ReadRecord(&state.header, archive) == 1) {
    ToolKind kind = ClassifyMember(state.header.name);
    bool take = (kind == ToolKind::kServiceList && !listDone) || kind == ToolKind::kExtractor ||
                kind == ToolKind::kConverter || (kind == ToolKind::kArchiver && !archiverDone);
    if (!take) {
      SkipMemberData(archive, state.header);
      continue;
    }
    // The destination goes where every extraction keeps it, so messages
    // name its drive.
    char* outputPath = state.destPath;
    int length =
        std::snprintf(outputPath, kServicePathSize, "%s\\%s", startDirectory, state.header.name);
    if (length < 0 || static_cast<size_t>(length) >= kServicePathSize) {
      SkipMemberData(archive, state.header);
      continue;
    }
    NormalizePath(outputPath, kServicePathSize);
    // A tool is taken only once it is in place: a copy that replaced a file
    // may still wait for its commit.
    if (ExtractMember(outputPath) != 0 || HostCompleteCommits() != kHostOk) continue;
    if (kind == ToolKind::kServiceList) listDone = true;
    if (kind == ToolKind::kArchiver) archiverDone = true;
    NoteToolExtracted(state.header.name);
  }

  RunServiceInstaller(argc, argv);
  extractSettings.quiet = false;
  HostSeek(archive, archiveStart, HostSeekFrom::kBegin, nullptr);
  if (CheckSignature(archive) != 0) HostPrint("oh-oh\n\n");
}

void RunServicePackage(int argc, char** argv, HostHandle archive, uint32_t archiveStart) {
  ExtractorState& state = extractorState;
  extractSettings.createDirs = true;
  extractSettings.restorePaths = true;
  extractSettings.replaceExisting = true;
  ExtractServiceTools(argc, argv, archive, archiveStart);
  state.endReached = false;

  char installDirectory[kServicePathSize];
  QueryFullCurrentDir(installDirectory, sizeof installDirectory);
  state.currentDrive[0] = installDirectory[0];
  state.currentDrive[1] = ':';
  state.currentDrive[2] = '\0';
  const char* rest = installDirectory[0] != '\0' ? installDirectory + 2 : "\\";
  int length = std::snprintf(state.currentDir, sizeof state.currentDir, "%s%s", rest,
                             std::strcmp(rest, "\\") == 0 ? "" : "\\");
  if (length < 0 || static_cast<size_t>(length) >= sizeof state.currentDir) {
    state.currentDir[0] = '\0';
  }
}

void PostExtract() {
  static const char* const kLeftovers[] = {"zol.exe", "zol2exe.exe", "svcinst.pkg", "unzol.exe"};
  for (const char* name : kLeftovers) HostDelete(name);
  // Only the package's own command file, in the install directory; never one
  // found elsewhere.
  HostPathStatus status;
  if (HostQueryPathStatus("postext.cmd", &status) != kHostOk || status.isDirectory) return;
  HostRunCommand(".\\postext.cmd 2> nul");
}
