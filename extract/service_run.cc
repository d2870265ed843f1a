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
#include "installer/service_tools.h"

namespace {

constexpr size_t kServicePathSize = 512;

enum class ToolKind { kNone, kServiceList, kExtractor, kConverter, kArchiver };

// The scan takes the tools only by their exact names, all lower or all upper
// case.
ToolKind ClassifyMember(const char* name) {
  if (NameMatches(name, "svcinst.lis", NameCase::kLowerOrUpper)) return ToolKind::kServiceList;
  ServiceTool tool;
  if (!FindServiceToolMember(name, NameCase::kLowerOrUpper, &tool)) return ToolKind::kNone;
  switch (tool) {
    case ServiceTool::kExtractor:
      return ToolKind::kExtractor;
    case ServiceTool::kConverter:
      return ToolKind::kConverter;
    case ServiceTool::kArchiver:
      return ToolKind::kArchiver;
    case ServiceTool::kLevelLister:
      break;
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

// The run's private work directory, where the service list and the tools go.
char workDirectory[kServicePathSize];
// The install directory as the extraction composes destinations in it.
char installPrefix[kServicePathSize];
bool postStepBrought;

bool EqualsIgnoringCaseN(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20) || a[i] == '\0') return a[i] == b[i];
  }
  return true;
}

// The tools are the run's own, not the product's: a member of their exact
// name at the top of the install directory is never written there (nor is
// a svcinst.pkg).  Notes whether the pack brings a postext.cmd there.
bool PassOverRunFile(const char* destPath) {
  const size_t prefixLength = std::strlen(installPrefix);
  if (!EqualsIgnoringCaseN(destPath, installPrefix, prefixLength)) return false;
  const char* name = destPath + prefixLength;
  if (std::strchr(name, '\\') != nullptr) return false;
  if (EqualsIgnoringCaseN(name, "postext.cmd", sizeof "postext.cmd")) postStepBrought = true;
  ToolKind kind = ClassifyMember(name);
  return (kind != ToolKind::kNone && kind != ToolKind::kServiceList) ||
         std::strcmp(name, "svcinst.pkg") == 0 || std::strcmp(name, "SVCINST.PKG") == 0;
}

// -n: the record the run would write names what it would add and replace.
void ForetellMember(const char* destPath, bool replaces) {
  if (replaces) {
    NoteReplacedFile(&installState.runRecord.record, destPath);
  } else {
    NoteAddedFile(&installState.runRecord.record, destPath);
  }
}

// The end of a walk that left failures: why the pack is not applied.
void NoteWalkFailure(int walkResult, int32_t failedCount) {
  char reason[96];
  if (walkResult != 0) {
    FormatText(reason, sizeof reason,
               "The fix pack is damaged: extraction stopped at a bad header.");
  } else {
    FormatText(reason, sizeof reason, "%d file(s) of the fix pack could not be extracted.",
               static_cast<int>(failedCount));
  }
  NoteRunOutcome(RunOutcome::kNotApplied, reason);
}

// A new directory of the run's own; false (the run ends) when no temporary
// directory lies inside a mapped drive.
bool MakeWorkDirectory() {
  if (HostMakeTempDir(workDirectory, sizeof workDirectory) != kHostOk) {
    HostPrint(
        "Unable to make a work directory for the fix pack: TMP must name a directory inside a "
        "mapped drive (see TAVIX_DRIVES).\n%s",
        kNotAppliedMessage);
    return false;
  }
  HostRemoveAtEnd(workDirectory);
  return true;
}

// The pack's full path, for the run record: a name relative to the start
// directory (".\FP.exe") or to its drive's root is joined to it.
void QualifyPackPath(const char* name, char* path, size_t size) {
  char start[kServicePathSize];
  QueryFullCurrentDir(start, sizeof start);
  const bool full = name[0] != '\0' && name[1] == ':';
  if (full || start[0] == '\0') {
    FormatText(path, size, "%s", name);
  } else if (name[0] == '\\') {
    FormatText(path, size, "%.2s%s", start, name);
  } else {
    FormatText(path, size, "%s\\%s", start, name);
  }
  NormalizePath(path, size);
}

}  // namespace

std::optional<ExitStatus> ExtractServiceTools(int argc, char** argv, HostHandle archive,
                                              uint32_t archiveStart) {
  ExtractorState& state = extractorState;
  char packPath[kServicePathSize];
  QualifyPackPath(state.ownPath[0] != '\0' ? state.ownPath : argv[0], packPath, sizeof packPath);
  StartRunRecord(packPath);
  extractSettings.quiet = true;
  // The run's own list and tools are taken even by -n.
  const bool preview = extractSettings.preview;
  extractSettings.preview = false;
  bool listDone = false;
  bool archiverDone = false;
  if (!MakeWorkDirectory()) return ExitStatus::kInstallerGaveUp;

  RegisterAbortHandler(AbnormalTermination);
  HostPrint("Press ^C (Ctrl-C) to abort extraction.\n\n");

  int record;
  while ((record = ReadRecord(&state.header, archive)) == 1) {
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
        std::snprintf(outputPath, kServicePathSize, "%s\\%s", workDirectory, state.header.name);
    if (length < 0 || static_cast<size_t>(length) >= kServicePathSize) {
      SkipMemberData(archive, state.header);
      continue;
    }
    NormalizePath(outputPath, kServicePathSize);
    HostRemoveAtEnd(outputPath);
    // A tool is taken only once it is in place: a copy that replaced a file
    // may still wait for its commit.
    MemberOutcome outcome = ExtractMember(outputPath);
    if (outcome.endsRun()) return outcome.endStatus;
    if (!outcome.done() || HostCompleteCommits() != kHostOk) {
      NoteToolFailed(state.header.name);
      continue;
    }
    if (kind == ToolKind::kServiceList) listDone = true;
    if (kind == ToolKind::kArchiver) archiverDone = true;
    NoteToolExtracted(state.header.name);
  }
  // A pack that could not be read to its end may hold tools not reached:
  // none of them was taken out, so a backup cannot do without one.
  if (record < 0) {
    for (const ServiceToolName& tool : kServiceTools) {
      if (tool.member != nullptr) NoteToolFailed(tool.member);
    }
  }

  extractSettings.preview = preview;
  InstallerOptions options;
  options.workDirectory = workDirectory;
  options.preview = preview;
  if (RunEnd end = RunServiceInstaller(argc, argv, options)) return end;
  extractSettings.quiet = false;
  HostSeek(archive, archiveStart, HostSeekFrom::kBegin, nullptr);
  if (CheckSignature(archive) != 0) HostPrint("oh-oh\n\n");
  return std::nullopt;
}

std::optional<ExitStatus> RunServicePackage(int argc, char** argv, HostHandle archive,
                                            uint32_t archiveStart) {
  ExtractorState& state = extractorState;
  extractSettings.createDirs = true;
  extractSettings.restorePaths = true;
  extractSettings.replaceExisting = true;
  std::optional<ExitStatus> end = ExtractServiceTools(argc, argv, archive, archiveStart);
  if (end) return end;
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
  FormatText(installPrefix, sizeof installPrefix, "%s%s", state.currentDrive, state.currentDir);

  extractSettings.passOver = PassOverRunFile;
  if (extractSettings.preview) {
    extractSettings.foretell = ForetellMember;
    // Only the names: nothing is made, not even a directory.
    extractSettings.createDirs = false;
    return std::nullopt;
  }
  // From here on every member is staged beside its destination.
  char journal[kServicePathSize];
  FormatText(journal, sizeof journal, "%s%s", installPrefix, kJournalName);
  char notice[sizeof kNotAppliedMessage + 1];
  std::snprintf(notice, sizeof notice, "\n%s", kNotAppliedMessage);
  uint32_t code = HostBeginStageSet(journal, notice);
  if (code != kHostOk) {
    HostPrint("Unable to create the fix pack's journal (%s)\n%s\n\n%s", journal, HostCodeText(code),
              kNotAppliedMessage);
    NoteRunOutcome(RunOutcome::kNotApplied, "Unable to create the fix pack's journal.");
    return ExitStatus::kInstallerGaveUp;
  }
  extractSettings.stageAll = true;
  return std::nullopt;
}

namespace {

// -n: what the run would end with, as the run itself would decide it.
void DescribePreviewOutcome() {
  const ExtractorState& state = extractorState;
  if (state.previewBlockedCount > 0) {
    HostPrint(
        "The run would stop at the members marked damaged or not written: nothing would be "
        "changed.\n");
  } else if (state.previewChangeCount == 0 && state.upToDateCount > 0) {
    HostPrint("The fix pack is already applied: a run would change nothing and make no backup.\n");
  } else {
    DescribeFixPack();
  }
}

}  // namespace

std::optional<ExitStatus> CommitServicePackage(int walkResult) {
  ExtractorState& state = extractorState;
  if (extractSettings.preview) {
    DescribePreviewOutcome();
    if (walkResult != 0 || state.previewBlockedCount > 0) {
      NoteWalkFailure(walkResult, state.previewBlockedCount);
    } else if (state.previewChangeCount > 0) {
      NoteRunOutcome(RunOutcome::kApplied, nullptr);
    } else if (state.upToDateCount > 0) {
      NoteRunOutcome(RunOutcome::kAlreadyApplied, nullptr);
    } else {
      NoteRunOutcome(RunOutcome::kNotApplied, "The fix pack has no file to apply here.");
    }
    return walkResult != 0                 ? ExitStatus::kStoppedAtBadHeader
           : state.previewBlockedCount > 0 ? ExitStatus::kMemberFailed
                                           : ExitStatus::kOk;
  }
  if (walkResult != 0 || state.failedCount > 0) {
    NoteWalkFailure(walkResult, state.failedCount);
    HostDiscardStageSet();
    HostPrint("\n%s", kNotAppliedMessage);
    return walkResult != 0 ? ExitStatus::kStoppedAtBadHeader : ExitStatus::kMemberFailed;
  }
  if (state.extractedCount == 0) {
    HostDiscardStageSet();
    if (state.upToDateCount > 0) {
      NoteRunOutcome(RunOutcome::kAlreadyApplied, nullptr);
      HostPrint(
          "\nThe fix pack is already applied: every file it holds is in place with the same "
          "content.\nNothing was changed.\n");
    } else {
      NoteRunOutcome(RunOutcome::kNotApplied, "The fix pack has no file to apply here.");
      HostPrint("\nThe fix pack has no file to apply here: nothing was changed.\n");
    }
    return ExitStatus::kOk;
  }
  return ApplyStagedFixPack();
}

void PostExtract() {
  // Only the package's own command file, in the install directory; never one
  // found elsewhere.
  NoteRunOutcome(RunOutcome::kApplied, nullptr);
  HostPathStatus status;
  if (!postStepBrought || HostQueryPathStatus("postext.cmd", &status) != kHostOk ||
      status.isDirectory) {
    return;
  }
  HostRunCommand(".\\postext.cmd 2> nul");
}
