// The installer run from the service list to the change into the install
// directory: the drive step, the directory check, the confirmation and the
// error exit.
#include "installer/installer_flow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "installer/install_state.h"
#include "tests/support/installer_scene.h"

namespace {

// The path is printed before it is checked, so the failing runs expect this text too, ahead of
// their error message.
std::string Installed(const std::string& path) {
  return "\nThe installation path is " + path + "\n";
}

class InstallerFlow : public ::testing::Test {
 protected:
  InstallerFlow() {
    scene_.tree().MakeDir("C/PROD");
    scene_.tree().MakeDir("C/FIX/SUB");
    scene_.tree().MakeDir("D/PROD");
    scene_.AddTools();
  }

  // Puts the keywords after a fixed head that turns the backup off and names product P, version
  // 0601. The default input is a single empty line.
  SceneRun RunList(const std::string& keywords, const std::string& input = "\n") {
    scene_.WriteServiceList("preinstallBackup:NO productName:P productVersion:0601\n" + keywords);
    return scene_.Run(input);
  }

  InstallerScene scene_;
};

TEST_F(InstallerFlow, ListWithoutInstallKeywordEndsTheRun) {
  // The keywords are just a comment line, so the list can be read but names no place to install
  // to.
  SceneRun run = RunList("# nothing to install\n");
  EXPECT_EQ(kErrorEnd, run.out);
  EXPECT_EQ(kErrorExitStatus, run.status);
  // The list and the tools are gone.
  EXPECT_EQ(std::vector<std::string>(), scene_.Files());
}

TEST_F(InstallerFlow, MissingServiceList) {
  SceneRun run = scene_.Run("\n");
  const std::string head = "sfx: Unable to open service list file C:\\FIX\\svcinst.lis.\n";
  EXPECT_EQ(head, run.out.substr(0, head.size()));
  // Only the start and the end of the output are pinned down, so text between them may change
  // without failing the test.
  EXPECT_EQ(kErrorEnd, run.out.substr(run.out.size() - std::string(kErrorEnd).size()));
  EXPECT_EQ(kErrorExitStatus, run.status);
}

TEST_F(InstallerFlow, InstallPaths) {
  static const struct {
    const char* keyword;
    const char* shown;     // the installation path as printed
    const char* returned;  // the current directory afterwards
  } kCases[] = {
      {"installAbsolute:D:\\PROD\\", "D:\\PROD", "D:\\PROD"},
      {"installAbsolute:D:\\", "D:", "D:\\"},
      {"installAbsolute:C:\\", "C:", "C:\\"},
      // Without a drive letter: against the current drive and directory.
      {"installAbsolute:SUB", "C:\\FIX\\SUB", "C:\\FIX\\SUB"},
      {"installAbsolute:\\PROD", "C:\\PROD", "C:\\PROD"},
      {"installAbsolute:..\\PROD", "C:\\PROD", "C:\\PROD"},
  };
  for (const auto& c : kCases) {
    // Each run removes the tools and the list, so both are laid down again; otherwise the empty
    // file list below would prove nothing after the first round.
    scene_.AddTools();
    SceneRun run = RunList(std::string(c.keyword) + "\n");
    EXPECT_EQ(Installed(c.shown) + "[returned " + c.returned + "]\n", run.out) << c.keyword;
    EXPECT_EQ(kReturnedStatus, run.status) << c.keyword;
    EXPECT_EQ(std::vector<std::string>(), scene_.Files()) << c.keyword;
  }
}

TEST_F(InstallerFlow, InstallPathThatIsNotADirectory) {
  scene_.tree().WriteFile("C/PROD/FILE.TXT", "not a directory");
  // The three paths fail in different ways: a file where a directory is needed, a missing
  // directory, and one whose parent is missing too.
  for (const char* path : {"C:\\PROD\\FILE.TXT", "C:\\NONE", "D:\\PROD\\NONE\\DEEPER"}) {
    scene_.AddTools();
    SceneRun run = RunList(std::string("installAbsolute:") + path + "\n");
    EXPECT_EQ(
        Installed(path) + "The install path, " + path + ", is not a valid directory.\n" + kErrorEnd,
        run.out)
        << path;
    EXPECT_EQ(kErrorExitStatus, run.status) << path;
  }
}

TEST_F(InstallerFlow, InstallDriveThatCannotBeMadeCurrent) {
  SceneRun run = RunList("installAbsolute:e:\\PROD\n");
  // The path is echoed as written, with a small e, while the drive message uses the capital. This
  // end prints no kErrorEnd, puts the host's reason on the error stream and has status 255 instead
  // of kErrorExitStatus.
  EXPECT_EQ(Installed("e:\\PROD") + "sfx: Unable to change to the install drive E: \n\n", run.out);
  EXPECT_EQ(std::string(HostCodeText(kHostInvalidDrive)) + "\n", run.err);
  EXPECT_EQ(255, run.status);
  // Even this end takes the run's own tools; the list is already gone.
  EXPECT_EQ(std::vector<std::string>(), scene_.Files());
}

TEST_F(InstallerFlow, DriveStepIsTraced) {
  scene_.WriteServiceList("preinstallBackup:NO installAbsolute:D:\\PROD\n");
  SceneRun run = scene_.Run("\n", [] {
    char programName[] = "C:\\FIX\\PACK.EXE";
    char* argv[] = {programName, nullptr};
    InstallerOptions options;
    options.debug = true;
    // Differs from the list's installAbsolute so that the trace shows both: C:\PROD as the initial
    // path, then D:\PROD from the list, which is the one used.
    options.installpath = "C:\\PROD";
    return RunServiceInstaller(1, argv, options);
  });
  EXPECT_EQ(
      "C:\\FIX\\PACK.EXE:\n\tservice file list - C:\\FIX\\svcinst.lis\n\tinitial "
      "installation path - C:\\PROD\n\tbackup path - C:\\FIX\\svcbak\n\nAbout to read "
      "service file list.\n" +
          Installed("D:\\PROD") + "C:\\FIX\\PACK.EXE: current drive is C, installed drive is D\n" +
          "[returned D:\\PROD]\n",
      run.out);
}

TEST_F(InstallerFlow, EndOfInputAtTheConfirmation) {
  // Input that is empty and input that is closed must both count as a refusal: the question is
  // printed, then the error end and the not-applied message.
  for (bool closedInput : {false, true}) {
    scene_.AddTools();
    scene_.WriteServiceList("preinstallBackup:NO installAbsolute:D:\\PROD\n");
    const auto apply = [] { return RunInstallerThenApply({}); };
    SceneRun run = closedInput ? scene_.RunWithoutInput(apply) : scene_.Run("", apply);
    EXPECT_EQ(Installed("D:\\PROD") + kApply + kErrorEnd + kNotAppliedMessage, run.out)
        << closedInput;
    EXPECT_EQ(kErrorExitStatus, run.status) << closedInput;
    // The tools go from the start directory although the install drive is current.
    EXPECT_EQ(std::vector<std::string>(), scene_.Files()) << closedInput;
  }
}

TEST_F(InstallerFlow, EndOfInputAtTheNumberedChoice) {
  // Two records with the same product and version make the search ambiguous and force the numbered
  // choice. The "x" is not a number, so the prompt is repeated, and the end of input at the second
  // prompt ends the run.
  scene_.SetListing("C:\\PROD\\p.lvl\nP\nVersion 0601\n\nD:\\PROD\\p.lvl\nP\nVersion 0601\n");
  SceneRun run = RunList("installGALDRON:\n", "x\n");
  EXPECT_EQ(
      "Searching for previously installed product.\n\nThere are multiple matches for "
      "product\n'P' with version '0601'.\nGALDRON files have been found at the following "
      "paths\n1.\tC:\\PROD\n2.\tD:\\PROD\nPlease select the number the path associated\nwith "
      "the product you wish to service\nPlease enter a valid number between 1 and 2\nPlease "
      "select the number the path associated\nwith the product you wish to service\n" +
          std::string(kErrorEnd),
      run.out);
  EXPECT_EQ(kErrorExitStatus, run.status);
  EXPECT_EQ(std::vector<std::string>(), scene_.Files());
}

class InstallerFlowAtRoot : public ::testing::Test {
 protected:
  // The empty name puts the start directory at the root of C:, where joining a directory and a
  // file name must not double the backslash.
  InstallerFlowAtRoot() : scene_("") {}
  InstallerScene scene_;
};

TEST_F(InstallerFlowAtRoot, ToolsAndListAtADriveRoot) {
  scene_.tree().MakeDir("D/PROD");
  scene_.AddTools(/*makeExe=*/true);
  scene_.tree().WriteFile("D/PROD/A.TXT", "old\n");
  // Unlike the other lists this one does not switch the backup off, so C:\svcbak.exe is made and
  // is the one new file left at the root.
  scene_.WriteServiceList("productName:P installAbsolute:D:\\PROD\n");
  SceneRun run = scene_.Run("\n\n", [] { return RunInstallerThenApply({"D:\\PROD\\A.TXT"}); });
  EXPECT_EQ(kReturnedStatus, run.status) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("C:\\svcbak.exe -Qdr\n")) << run.out;
  EXPECT_EQ(std::vector<std::string>({"C/svcbak.exe", "D/PROD/A.TXT"}), scene_.Files());
  EXPECT_EQ("new\n", scene_.tree().ReadFile("D/PROD/A.TXT"));
}

}  // namespace
