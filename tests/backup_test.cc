// The backup of replaced files through the whole installer run: the policy
// keywords, the question and override prompt, the backup list, the two
// archiver command lines as the tools receive them and the two endings.
#include "installer/backup.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/host.h"
#include "installer/installer_flow.h"
#include "tests/support/installer_scene.h"

namespace {

const char kQuestion[] = "Should a backup be made of the files being replaced [Yes|No]? ";
const char kPleaseRespond[] = "Please respond with a 'yes' or 'no'.\n";
const char kFiles[] = "buildName:A.EXE\nrelativePath:BIN buildName:B.DLL\n";

std::string Announce(const std::string& backupPath) {
  return "A backup archive, " + backupPath +
         ".Z, is being created that will contain the files being replaced.\n\nPress 'Enter' to "
         "continue";
}

std::string Override(const std::string& backupPath) {
  return "\nPress 'Enter' to keep the default backup,\nor type a backup path and file with no "
         "extension\nto override [" +
         backupPath + "] :";
}

std::string Instructions(const std::string& drive, const std::string& exe) {
  return "***PLEASE RECORD THESE INSTRUCTION IN CASE YOU WISH TO RESTORE THESE FILES***\n\nAfter "
         "the fix pack has been applied, you can restore the backed up files\nby issuing the "
         "following commands:\n" +
         drive + "\nCD \\\n" + exe + " -Qdr\n\nto restore the backup.\n\nWhere " + drive +
         " is the drive on which the product is installed.\nThe -r flag allows the backup utility "
         "to replace existing files.\nThe -d flag uses stored directory path relative to the root "
         "directory\nto determine where to restore the files.\n***IT IS IMPORTANT TO RUN THE "
         "BACKUP EXEC FROM\n***FROM THE ROOT DIRECTORY OF THE INSTALL DRIVE\n";
}

// The archive holds paths from the drive root: it is restored from there.
std::string ManualRestore(const std::string& backupPath, const std::string& driveRoot) {
  std::string baseName = backupPath.substr(backupPath.rfind('\\') + 1);
  return "\nAfter the fix pack has been applied, you can remove the changes by\nmoving the file " +
         backupPath + ".zol to the directory " + driveRoot +
         "\nand execute the command\n'unzol -cdr " + baseName + ".zol'\n";
}

// What the stand-ins record for the two commands.
std::string Commands(const std::string& list, const std::string& base) {
  return "zol\n[-Q]\n[-p]\n[-P]\n[-@]\n[" + list + "]\n[" + base + ".zol]\nzol2exe\n[-q]\n[" +
         base + ".zol]\n[" + base + ".exe]\n";
}

std::string Installed(const std::string& path) {
  return "\nThe installation path is " + path + "\n";
}

std::string Returned(const std::string& path) { return kApply + ("[returned " + path + "]\n"); }

class Backup : public ::testing::Test {
 protected:
  explicit Backup(const std::string& start = "FIX") : scene_(start) {
    scene_.tree().MakeDir("C/PROD/BIN");
    scene_.tree().MakeDir("D/PROD");
    scene_.AddTools();
  }

  SceneRun RunList(const std::string& keywords, const std::string& input) {
    scene_.WriteServiceList("productName:P installAbsolute:C:\\PROD\n" + keywords);
    return scene_.Run(input);
  }

  InstallerScene scene_;
};

TEST_F(Backup, WithoutPolicyTheBackupIsAnnouncedAndMade) {
  SceneRun run = RunList(kFiles, "\n\n");
  EXPECT_EQ(Installed("C:\\PROD") + Announce("C:\\FIX\\svcbak") +
                Instructions("C:", "C:\\FIX\\svcbak.exe") + Returned("C:\\PROD"),
            run.out);
  EXPECT_EQ(kReturnedStatus, run.status);
  EXPECT_EQ(Commands("C:\\FIX\\svcbak.lst", "C:\\FIX\\svcbak"), scene_.Recorded());
  EXPECT_EQ("C:\\PROD\\A.EXE\nC:\\PROD\\BIN\\B.DLL\n", scene_.ListCopy());
  // Archive, list and every tool are gone; the self-extracting archive stays.
  EXPECT_EQ(std::vector<std::string>({"C/FIX/svcbak.exe"}), scene_.Files());
}

TEST_F(Backup, PolicyValues) {
  static const struct {
    const char* value;
    bool made;
  } kCases[] = {
      {"yes", true}, {"Yes", true}, {"YES", true}, {"no", false}, {"NO", false}, {"No", false},
  };
  for (const auto& c : kCases) {
    scene_.AddTools();
    // A self-extracting archive of the case before would count as stale.
    std::remove(scene_.Path("C/FIX/svcbak.exe").c_str());
    SceneRun run = RunList(std::string("preinstallBackup:") + c.value + "\n", "\n\n");
    if (c.made) {
      EXPECT_EQ(Installed("C:\\PROD") + Announce("C:\\FIX\\svcbak") +
                    Instructions("C:", "C:\\FIX\\svcbak.exe") + Returned("C:\\PROD"),
                run.out)
          << c.value;
      EXPECT_EQ(std::vector<std::string>({"C/FIX/svcbak.exe"}), scene_.Files()) << c.value;
    } else {
      EXPECT_EQ(Installed("C:\\PROD") + Returned("C:\\PROD"), run.out) << c.value;
      EXPECT_EQ(std::vector<std::string>(), scene_.Files()) << c.value;
    }
  }
  // Any other value is a mistake that stops the run before anything is done.
  scene_.AddTools();
  SceneRun run = RunList("preinstallBackup:sometimes\n", "\n\n");
  EXPECT_EQ(0u, run.out.find("Service list line 2: preinstallBackup must be yes, no or query, not "
                             "\"sometimes\"\n\nPlease fix any errors and resubmit.\n"))
      << run.out;
  EXPECT_EQ(std::vector<std::string>(), scene_.Files());
}

TEST_F(Backup, QueryAsksUntilAnswered) {
  SceneRun run =
      RunList(std::string("preinstallBackup:query\n") + kFiles, "maybe\n\n  \nyes\n\n\n");
  EXPECT_EQ(Installed("C:\\PROD") + kQuestion + kPleaseRespond + kQuestion + kPleaseRespond +
                kQuestion + kPleaseRespond + kQuestion + Override("C:\\FIX\\svcbak") +
                Instructions("C:", "C:\\FIX\\svcbak.exe") + Returned("C:\\PROD"),
            run.out);
  EXPECT_EQ(kReturnedStatus, run.status);
  EXPECT_EQ(Commands("C:\\FIX\\svcbak.lst", "C:\\FIX\\svcbak"), scene_.Recorded());
}

TEST_F(Backup, QueryAnsweredNo) {
  for (const char* answer : {"n\n", "No\n"}) {
    scene_.AddTools();
    SceneRun run = RunList("preinstallBackup:QUERY\n", std::string(answer) + "\n");
    EXPECT_EQ(Installed("C:\\PROD") + kQuestion + Returned("C:\\PROD"), run.out) << answer;
    EXPECT_EQ(std::vector<std::string>(), scene_.Files()) << answer;
  }
}

TEST_F(Backup, OverridePrompt) {
  scene_.tree().MakeDir("D/BAK");
  static const struct {
    const char* typed;
    const char* backupPath;
    const char* hostBase;  // the backup files on the drives
  } kCases[] = {
      {"", "C:\\FIX\\SAVE", "C/FIX/SAVE"},
      {" \t ", "C:\\FIX\\SAVE", "C/FIX/SAVE"},
      {"  D:/BAK/FIX1.OLD  ", "D:\\BAK\\FIX1", "D/BAK/FIX1"},
  };
  for (const auto& c : kCases) {
    scene_.AddTools();
    std::remove(scene_.Path("C/FIX/SAVE.exe").c_str());
    SceneRun run = RunList("preinstallBackup:Query defaultBackup:SAVE.OLD\n",
                           std::string("Y\n") + c.typed + "\n\n");
    const std::string base = c.backupPath;
    EXPECT_EQ(Installed("C:\\PROD") + kQuestion + Override("C:\\FIX\\SAVE") +
                  Instructions("C:", base + ".exe") + Returned("C:\\PROD"),
              run.out)
        << c.typed;
    const std::string hostBase = c.hostBase;
    EXPECT_TRUE(scene_.tree().Exists(hostBase + ".exe")) << c.typed;
    EXPECT_FALSE(scene_.tree().Exists(hostBase + ".zol")) << c.typed;
    EXPECT_FALSE(scene_.tree().Exists(hostBase + ".lst")) << c.typed;
  }
}

TEST_F(Backup, RelativeOverrideIsTakenOnTheInstallDrive) {
  scene_.tree().MakeDir("D/BAK");
  scene_.WriteServiceList("preinstallBackup:QUERY productName:P installAbsolute:D:\\PROD\n");
  SceneRun run = scene_.Run("y\nBAK\\FIX1\n\n");
  EXPECT_EQ(Installed("D:\\PROD") + kQuestion + Override("C:\\FIX\\svcbak") +
                Instructions("D:", "BAK\\FIX1.exe") + Returned("D:\\PROD"),
            run.out);
  EXPECT_EQ(Commands("BAK\\FIX1.lst", "BAK\\FIX1"), scene_.Recorded());
  EXPECT_TRUE(scene_.tree().Exists("D/BAK/FIX1.exe"));
}

TEST_F(Backup, NoSelfExtractingArchiveKeepsArchiveAndExtractor) {
  scene_.AddTools(/*makeExe=*/false);
  SceneRun run = RunList("", "\n\n");
  EXPECT_EQ(Installed("C:\\PROD") + Announce("C:\\FIX\\svcbak") +
                ManualRestore("C:\\FIX\\svcbak", "C:\\") + Returned("C:\\PROD"),
            run.out);
  EXPECT_EQ(std::vector<std::string>({"C/FIX/svcbak.zol", "C/FIX/unzol.exe"}), scene_.Files());
  // An empty file list still gives the two commands.
  EXPECT_EQ(Commands("C:\\FIX\\svcbak.lst", "C:\\FIX\\svcbak"), scene_.Recorded());
  EXPECT_EQ("", scene_.ListCopy());
}

TEST_F(Backup, StaleSelfExtractingArchiveDoesNotCount) {
  for (bool makeExe : {false, true}) {
    scene_.AddTools(makeExe);
    scene_.tree().WriteFile("C/FIX/svcbak.exe", "from an earlier run");
    const utimbuf old = {1000000000, 1000000000};
    ASSERT_EQ(0, utime(scene_.Path("C/FIX/svcbak.exe").c_str(), &old));
    SceneRun run = RunList("", "\n\n");
    const std::string ending = makeExe ? Instructions("C:", "C:\\FIX\\svcbak.exe")
                                       : ManualRestore("C:\\FIX\\svcbak", "C:\\");
    EXPECT_EQ(Installed("C:\\PROD") + Announce("C:\\FIX\\svcbak") + ending + Returned("C:\\PROD"),
              run.out)
        << makeExe;
  }
}

TEST_F(Backup, ListEntriesWithAndWithoutTarget) {
  SceneRun run = RunList("changeLevel:7\nrelativePath:DLL installName:X.DLL\n", "\n\n");
  EXPECT_EQ(kReturnedStatus, run.status);
  EXPECT_EQ("C:\\PROD\\\nC:\\PROD\\DLL\\X.DLL\n", scene_.ListCopy());
}

TEST_F(Backup, ListThatCannotBeCreated) {
  SceneRun run = RunList("preinstallBackup:QUERY\n", "y\nC:\\NOPE\\X\n\n");
  EXPECT_EQ(Installed("C:\\PROD") + kQuestion + Override("C:\\FIX\\svcbak") +
                "Unable to create a backup list file (C:\\NOPE\\X.lst)\n" +
                HostCodeText(kHostPathNotFound) + Returned("C:\\PROD"),
            run.out);
  EXPECT_EQ(kReturnedStatus, run.status);
  EXPECT_EQ("", scene_.Recorded());
  EXPECT_EQ(std::vector<std::string>({"C/FIX/unzol.exe"}), scene_.Files());
}

TEST_F(Backup, NameNoCommandLineCanCarry) {
  SceneRun run = RunList("preinstallBackup:QUERY\n", "y\nC:\\A\"B\n\n");
  EXPECT_EQ(Installed("C:\\PROD") + kQuestion + Override("C:\\FIX\\svcbak") +
                "Unable to create a backup list file (C:\\A\"B.lst)\n" +
                HostCodeText(kHostInvalidParameter) + Returned("C:\\PROD"),
            run.out);
  EXPECT_EQ("", scene_.Recorded());
  EXPECT_EQ(std::vector<std::string>({"C/FIX/unzol.exe"}), scene_.Files());
}

TEST_F(Backup, OnlyToolsOfThisRunAreRun) {
  // zol2exe.exe lies in the start directory, but this run did not extract it.
  scene_.NoteOnly({"zol.exe", "unzol.exe"});
  SceneRun run = RunList("", "\n\n");
  EXPECT_EQ(Installed("C:\\PROD") + Announce("C:\\FIX\\svcbak") +
                ManualRestore("C:\\FIX\\svcbak", "C:\\") + Returned("C:\\PROD"),
            run.out);
  EXPECT_EQ("zol\n[-Q]\n[-p]\n[-P]\n[-@]\n[C:\\FIX\\svcbak.lst]\n[C:\\FIX\\svcbak.zol]\n",
            scene_.Recorded());
  EXPECT_EQ(std::vector<std::string>({"C/FIX/svcbak.zol", "C/FIX/unzol.exe"}), scene_.Files());
}

TEST_F(Backup, EndOfInputAtEachPrompt) {
  static const struct {
    const char* keywords;
    const char* input;
    std::string shown;
  } kCases[] = {
      {"preinstallBackup:QUERY\n", "", std::string(kQuestion)},
      {"preinstallBackup:QUERY\n", "maybe\n", std::string(kQuestion) + kPleaseRespond + kQuestion},
      {"preinstallBackup:QUERY\n", "y\n", std::string(kQuestion) + Override("C:\\FIX\\svcbak")},
      {"", "", Announce("C:\\FIX\\svcbak")},
  };
  for (const auto& c : kCases) {
    scene_.AddTools();
    SceneRun run = RunList(c.keywords, c.input);
    EXPECT_EQ(Installed("C:\\PROD") + c.shown + kErrorEnd, run.out) << c.input;
    EXPECT_EQ(kErrorExitStatus, run.status) << c.input;
    // The handler took the tools; the list of the announcement is gone too.
    EXPECT_EQ(std::vector<std::string>(), scene_.Files()) << c.input;
  }
}

class BackupWithBlanks : public Backup {
 protected:
  BackupWithBlanks() : Backup("MY FIX") {}
};

TEST_F(BackupWithBlanks, PathsAreQuotedAndTraced) {
  scene_.WriteServiceList(std::string("productName:P installAbsolute:C:\\PROD\n") + kFiles);
  SceneRun run = scene_.Run("\n\n", [] {
    char programName[] = "sfx";
    char* argv[] = {programName, nullptr};
    InstallerOptions options;
    options.debug = true;
    RunServiceInstaller(1, argv, options);
  });
  const std::string commandTrace =
      "Executing command '\"C:\\MY FIX\\zol\" -Q -p -P -@ \"C:\\MY FIX\\svcbak.lst\" \"C:\\MY "
      "FIX\\svcbak.zol\"'\nExecuting command '\"C:\\MY FIX\\zol2exe\" -q \"C:\\MY "
      "FIX\\svcbak.zol\" \"C:\\MY FIX\\svcbak.exe\"'\n";
  EXPECT_EQ(
      "sfx:\n\tservice file list - C:\\MY FIX\\svcinst.lis\n\tinitial installation path - "
      "C:\\MY FIX\n\tbackup path - C:\\MY FIX\\svcbak\n\nAbout to read service file "
      "list.\n" +
          Installed("C:\\PROD") + "sfx: current drive is C, installed drive is C\n" +
          Announce("C:\\MY FIX\\svcbak") + commandTrace +
          Instructions("C:", "C:\\MY FIX\\svcbak.exe") + Returned("C:\\PROD"),
      run.out);
  EXPECT_EQ(Commands("C:\\MY FIX\\svcbak.lst", "C:\\MY FIX\\svcbak"), scene_.Recorded());
  EXPECT_EQ("C:\\PROD\\A.EXE\nC:\\PROD\\BIN\\B.DLL\n", scene_.ListCopy());
}

}  // namespace
