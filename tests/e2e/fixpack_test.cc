// Fix packs end to end: built with the documented command or from members in
// memory, applied in scratch drives with answers on standard input.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/e2e.h"

namespace {

class FixPackTest : public ::testing::Test {
 protected:
  FixPackTest() {
    tree_.MakeDir("c/FIX");
    tree_.MakeDir("c/TMP");
    tree_.WriteFile("c/PROD/BIN/APP.EXE", "app 1\n");
    tree_.WriteFile("c/PROD/DLL/CORE.DLL", "core 1\n");
  }

  RunOptions Options(const std::string& input, const std::string& cwd = "c/FIX") {
    RunOptions options;
    options.cwd = tree_.Path(cwd);
    options.input = input;
    options.closedInput = input.empty();
    options.env = {"TAVIX_DRIVES=C=" + tree_.Path("c") + ";D=" + tree_.Path("d"),
                   "TMP=" + tree_.Path("c/TMP"), "TZ=UTC",
                   "PATH=" + std::string(SFX_TOOLS_DIR) + ":/usr/bin:/bin"};
    return options;
  }

  // Builds c/FIX/PACK.exe from the folder src/ with the documented command.
  void BuildWithScript() {
    RunOptions options = Options("");
    RunResult r = RunProgram("/bin/bash",
                             {std::string(SFX_SOURCE_DIR) + "/scripts/mkfixpack.sh",
                              tree_.Path("src"), tree_.Path("c/FIX/PACK.exe"), SFX_TOOLS_DIR},
                             options);
    ASSERT_EQ(0, r.status) << r.out << r.err;
  }

  void BuildFromMembers(const std::vector<TestMember>& members,
                        const std::string& where = "c/FIX/PACK.exe") {
    tree_.WriteFile(where, BuildPackage(ToolPath("sfx.image"), BuildArchive(members)));
    chmod(tree_.Path(where).c_str(), 0755);
  }

  RunResult Apply(const std::vector<std::string>& args, const std::string& input,
                  const std::string& cwd = "c/FIX", const std::string& pack = "c/FIX/PACK.exe") {
    RunOptions options = Options(input, cwd);
    options.argv0 = tree_.Path(pack);
    return RunProgram(tree_.Path(pack), args, options);
  }

  ScratchTree tree_;
};

constexpr char kAbsoluteList[] =
    "productName:\"Sample\" productVersion:1\n"
    "installAbsolute:C:\\PROD\n"
    "preinstallBackup:no\n";

TEST_F(FixPackTest, TypicalRoadWithBackupAndRestore) {
  tree_.WriteFile("c/PROD/PROD.LVL", "Sample\nVersion 0601\n");
  tree_.WriteFile("src/svcinst.lis",
                  "productName:Sample productVersion:0601\n"
                  "installGALDRON:\n"
                  "preinstallBackup:query defaultBackup:BACKUP\n"
                  "buildName:APP.EXE relativePath:BIN\n"
                  "buildName:CORE.DLL relativePath:DLL\n");
  tree_.WriteFile("src/BIN/APP.EXE", "app 2\n");
  tree_.WriteFile("src/DLL/CORE.DLL", "core 2\n");
  tree_.WriteFile("src/NEW.TXT", "new file\n");
  tree_.WriteFile("src/postext.cmd", "echo post step in $(pwd)\necho to stderr >&2\n");
  BuildWithScript();

  RunResult r = Apply({}, "y\n\n\n");
  EXPECT_EQ(0, r.status) << r.out;
  std::string out = r.out;
  // The scratch root differs per run; the golden text has ROOT in its place.
  for (size_t at; (at = out.find(tree_.root())) != std::string::npos;)
    out.replace(at, tree_.root().size(), "ROOT");
  ExpectGolden("fixpack_typical", out);

  EXPECT_EQ("app 2\n", tree_.ReadFile("c/PROD/BIN/APP.EXE"));
  EXPECT_EQ("core 2\n", tree_.ReadFile("c/PROD/DLL/CORE.DLL"));
  EXPECT_EQ("new file\n", tree_.ReadFile("c/PROD/NEW.TXT"));
  EXPECT_TRUE(tree_.Exists("c/PROD/svcinst.lis"));
  for (const char* tool : {"zol.exe", "zol2exe.exe", "unzol.exe"}) {
    EXPECT_FALSE(tree_.Exists(std::string("c/PROD/") + tool)) << tool;
    EXPECT_FALSE(tree_.Exists(std::string("c/FIX/") + tool)) << tool;
  }
  EXPECT_FALSE(tree_.Exists("c/FIX/svcinst.lis"));
  EXPECT_FALSE(tree_.Exists("c/FIX/BACKUP.zol"));
  EXPECT_FALSE(tree_.Exists("c/FIX/BACKUP.lst"));
  ASSERT_TRUE(tree_.Exists("c/FIX/BACKUP.exe"));

  // Restore as the printed instructions say: from the install drive's root.
  RunOptions options = Options("", "c");
  RunResult restored = RunProgram(tree_.Path("c/FIX/BACKUP.exe"), {"-Qdr"}, options);
  EXPECT_EQ(0, restored.status) << restored.out;
  EXPECT_EQ("app 1\n", tree_.ReadFile("c/PROD/BIN/APP.EXE"));
  EXPECT_EQ("core 1\n", tree_.ReadFile("c/PROD/DLL/CORE.DLL"));
}

constexpr char kBackupList[] =
    "productName:\"Sample\" productVersion:1\n"
    "installAbsolute:C:\\PROD\n"
    "preinstallBackup:yes\n";

TEST_F(FixPackTest, ToolsAreTakenByExactNameOnly) {
  BuildFromMembers({
      {"svcinst.lis", kAbsoluteList},
      {"Zol.exe", "mixed case"},
      {"unzol.exe", "tool in a folder", "bin\\"},
      {"README.TXT", "readme"},
      {"svcinst.pkg", "package note"},
  });
  RunResult r = Apply({"-q"}, "\n");
  EXPECT_EQ(0, r.status) << r.out;
  // Mixed case is no tool: the scan leaves it, the extraction takes it.
  EXPECT_FALSE(tree_.Exists("c/FIX/Zol.exe"));
  EXPECT_NE(std::string::npos, r.out.find("Extracting: C:\\PROD\\Zol.exe")) << r.out;
  EXPECT_EQ("readme", tree_.ReadFile("c/PROD/README.TXT"));
  // A tool with a stored path went to the start directory itself (and was
  // deleted there); with the package it went below the install directory.
  // (The stored "bin\\" meets the existing BIN: names ignore case.)
  EXPECT_EQ("tool in a folder", tree_.ReadFile("c/PROD/BIN/unzol.exe"));
  EXPECT_FALSE(tree_.Exists("c/FIX/bin"));
  EXPECT_FALSE(tree_.Exists("c/PROD/svcinst.pkg"));
  EXPECT_TRUE(tree_.Exists("c/PROD/svcinst.lis"));
  // -q leaves the summary.
  EXPECT_NE(std::string::npos, r.out.find("\nArchive processing completed\n")) << r.out;
}

// Archiver copies that record which one the backup ran (and make no
// archive).
std::string RecordingTool(const std::string& word, const std::string& record) {
  return "#!/bin/sh\necho " + word + " > '" + record + "'\n";
}

TEST_F(FixPackTest, FirstGoodCopyOfTheArchiverIsTaken) {
  std::string record = tree_.Path("c/ran");
  BuildFromMembers({{"svcinst.lis", kBackupList},
                    {"zol.exe", RecordingTool("first", record), "", 'A'},
                    {"zol.exe", RecordingTool("second", record), "", 'A'},
                    {"APP.EXE", "app 2\n", "BIN\\"}});
  RunResult r = Apply({}, "\n\n");
  // A stand-in makes no archive: without its backup the pack is not applied.
  EXPECT_EQ(3, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("The backup could not be made: the archiver failed.\n"))
      << r.out;
  EXPECT_EQ("app 1\n", tree_.ReadFile("c/PROD/BIN/APP.EXE"));
  EXPECT_EQ("first\n", tree_.ReadFile("c/ran"));
}

TEST_F(FixPackTest, SecondCopyIsTakenWhenTheFirstFails) {
  std::string record = tree_.Path("c/ran");
  std::string list = kBackupList;
  std::vector<uint8_t> archive =
      BuildArchive({{"svcinst.lis", list, "", 'A'},
                    {"zol.exe", RecordingTool("first", record), "", 'A'},
                    {"zol.exe", RecordingTool("second", record), "", 'A'},
                    {"APP.EXE", "app 2\n", "BIN\\"}});
  // Spoil the first copy's checksum: its record follows the service list.
  size_t firstTool = 8 + 2 + 22 + 12 + list.size();
  archive[firstTool + 2 + 20] ^= 0xFF;
  tree_.WriteFile("c/FIX/PACK.exe", BuildPackage(ToolPath("sfx.image"), archive));
  chmod(tree_.Path("c/FIX/PACK.exe").c_str(), 0755);
  RunResult r = Apply({}, "\n\n");
  EXPECT_NE(std::string::npos, r.out.find("ERROR: File zol.exe fails CRC check")) << r.out;
  EXPECT_EQ("second\n", tree_.ReadFile("c/ran"));
}

TEST_F(FixPackTest, ManualRestoreInstructionsWork) {
  // Without the converter no restore program is made: the printed manual
  // restore must bring the files back when followed to the letter.
  std::vector<uint8_t> zol = ReadBytes(ToolPath("zol"));
  BuildFromMembers(
      {{"svcinst.lis", std::string(kBackupList) + "buildName:APP.EXE relativePath:BIN\n"},
       {"zol.exe", std::string(zol.begin(), zol.end())},
       {"APP.EXE", "app 2\n", "BIN\\"}});
  RunResult r = Apply({}, "\n\n");
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_NE(std::string::npos,
            r.out.find("moving the file C:\\FIX\\svcbak.zol to the directory C:\\\n"
                       "and execute the command\n'unzol -cdr svcbak.zol'\n"))
      << r.out;
  EXPECT_EQ("app 2\n", tree_.ReadFile("c/PROD/BIN/APP.EXE"));
  ASSERT_EQ(0, rename(tree_.Path("c/FIX/svcbak.zol").c_str(), tree_.Path("c/svcbak.zol").c_str()));
  RunResult restored = RunProgram(ToolPath("unzol"), {"-cdr", "svcbak.zol"}, Options("", "c"));
  EXPECT_EQ(0, restored.status) << restored.out;
  EXPECT_EQ("app 1\n", tree_.ReadFile("c/PROD/BIN/APP.EXE"));
}

TEST_F(FixPackTest, StartDirectoryAtADriveRoot) {
  tree_.MakeDir("d");
  BuildFromMembers({{"svcinst.lis", kAbsoluteList}, {"zol.exe", "tool"}, {"A.TXT", "a"}},
                   "d/PACK.exe");
  RunResult r = Apply({}, "\n", "d", "d/PACK.exe");
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_EQ("a", tree_.ReadFile("c/PROD/A.TXT"));
  EXPECT_FALSE(tree_.Exists("d/zol.exe"));
  EXPECT_FALSE(tree_.Exists("d/svcinst.lis"));
}

TEST_F(FixPackTest, PostStepRunsOnlyInTheInstallDirectory) {
  // A postext.cmd elsewhere on PATH or in the start directory never runs.
  tree_.WriteFile("c/FIX/postext.cmd", "echo wrong place > C_FIX_RAN\n");
  BuildFromMembers({{"svcinst.lis", kAbsoluteList}, {"A.TXT", "a"}});
  RunResult r = Apply({}, "\n");
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_FALSE(tree_.Exists("c/PROD/C_FIX_RAN"));
  EXPECT_FALSE(tree_.Exists("c/FIX/C_FIX_RAN"));

  BuildFromMembers({{"svcinst.lis", kAbsoluteList},
                    {"postext.cmd", "echo ran > RAN_HERE\necho hidden >&2\necho shown\n"}});
  r = Apply({}, "\n");
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_TRUE(tree_.Exists("c/PROD/RAN_HERE"));
  EXPECT_EQ(std::string::npos, r.err.find("hidden"));
  EXPECT_NE(std::string::npos, r.out.find("shown\n"));
}

TEST_F(FixPackTest, InterruptDuringTheScanRemovesTheTools) {
  // A large tool keeps the scan busy long enough to be interrupted in it.
  std::string big(64 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  BuildFromMembers({{"svcinst.lis", kAbsoluteList},
                    {"zol2exe.exe", "small"},
                    {"unzol.exe", big, "", 'A'},
                    {"zol.exe", "tool"}});
  RunOptions options = Options("");
  options.argv0 = tree_.Path("c/FIX/PACK.exe");
  options.closedInput = false;
  RunningProgram running(tree_.Path("c/FIX/PACK.exe"), {}, options);
  for (int i = 0; i < 5000 && !tree_.Exists("c/FIX/zol2exe.exe"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  running.Signal(SIGINT);
  RunResult r = running.Wait();
  EXPECT_EQ(130, r.status) << r.out;
  EXPECT_EQ(r.out.find("Abnormal termination.\n\n"), r.out.rfind("Abnormal termination.\n\n"));
  EXPECT_NE(std::string::npos, r.out.find("Abnormal termination.\n\n")) << r.out;
  // The list and the tools went into the run's own work directory, which is
  // gone with them.
  std::vector<std::string> left = tree_.ListFiles();
  std::vector<std::string> want = {"c/FIX/PACK.exe", "c/PROD/BIN/APP.EXE", "c/PROD/DLL/CORE.DLL"};
  EXPECT_EQ(want, left);
}

TEST_F(FixPackTest, LegacyPackageThroughTheLoader) {
  // A classic header whose fields put the archive at 1,024.
  std::vector<uint8_t> program(1024, 0x90);
  program[0] = 'M';
  program[1] = 'Z';
  program[2] = 0;
  program[3] = 0;
  program[4] = 3;
  program[5] = 0;
  std::vector<uint8_t> archive =
      BuildArchive({{"svcinst.lis", kAbsoluteList}, {"OLD.TXT", "from an old package\n"}});
  program.insert(program.end(), archive.begin(), archive.end());
  tree_.WriteFile("c/FIX/LEGACY.EXE", program);

  RunOptions options = Options("");
  RunResult listed = RunProgram(ToolPath("tavix"), {"LEGACY.EXE", "-l"}, options);
  EXPECT_EQ(0, listed.status) << listed.out;
  EXPECT_NE(std::string::npos,
            listed.out.find("Self Extracting File (C:\\FIX\\LEGACY.EXE) Table of Contents\n"))
      << listed.out;
  EXPECT_NE(std::string::npos, listed.out.find(" OLD.TXT\n"));

  options = Options("\n");
  RunResult applied = RunProgram(ToolPath("tavix"), {"legacy.exe"}, options);
  EXPECT_EQ(0, applied.status) << applied.out;
  EXPECT_EQ("from an old package\n", tree_.ReadFile("c/PROD/OLD.TXT"));
}

}  // namespace
