// The backup of replaced files through the whole installer side of a run:
// the policy keywords, the question and override prompt, the backup list
// made from the staged files, the two archiver command lines as the tools
// receive them, the backup's name and the two endings.
#include "installer/backup.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "host/host.h"
#include "installer/install_state.h"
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

// What the stand-ins record for the two commands, the run's own output
// names shown as .sfxXXXXXX: the list in the work directory (the start
// directory here), the outputs beside the backup.
std::string Commands(const std::string& work, const std::string& backupDir) {
  const std::string zol = backupDir + "\\.sfxXXXXXX.zol";
  return "zol\n[-Q]\n[-p]\n[-P]\n[-@]\n[" + work + "\\backup.lst]\n[" + zol +
         "]\nzol2exe\n[-q]\n[" + zol + "]\n[" + backupDir + "\\.sfxXXXXXX.exe]\n";
}

std::string Installed(const std::string& path) {
  return "\nThe installation path is " + path + "\n";
}

std::string Returned(const std::string& path) { return kApply + ("[returned " + path + "]\n"); }

const std::vector<std::string> kReplaced = {"C:\\PROD\\A.EXE", "C:\\PROD\\BIN\\B.DLL"};

class Backup : public ::testing::Test {
 protected:
  explicit Backup(const std::string& start = "FIX") : scene_(start) {
    scene_.tree().WriteFile("C/PROD/A.EXE", "old a\n");
    scene_.tree().WriteFile("C/PROD/BIN/B.DLL", "old b\n");
    scene_.tree().MakeDir("D/PROD");
    scene_.AddTools();
  }

  SceneRun RunList(const std::string& keywords, const std::string& input,
                   const std::vector<std::string>& staged = kReplaced) {
    scene_.WriteServiceList("productName:P installAbsolute:C:\\PROD\n" + keywords);
    return scene_.Run(input, [staged] { return RunInstallerThenApply(staged); });
  }

  std::string Recorded() const {
    static const std::regex kOwnName(R"(\.sfx\w{6}\.)");
    return std::regex_replace(scene_.Recorded(), kOwnName, ".sfxXXXXXX.");
  }

  // The files the run left in the start directory.
  std::vector<std::string> StartFiles() const {
    std::vector<std::string> files;
    for (const std::string& file : scene_.Files()) {
      if (file.compare(0, scene_.start().size() + 1, scene_.start() + "/") == 0) {
        files.push_back(file);
      }
    }
    return files;
  }

  InstallerScene scene_;
};

TEST_F(Backup, WithoutPolicyTheBackupIsAnnouncedAndMade) {
  SceneRun run = RunList(kFiles, "\n\n");
  EXPECT_EQ(Installed("C:\\PROD") + Announce("C:\\FIX\\svcbak") +
                Instructions("C:", "C:\\FIX\\svcbak.exe") + Returned("C:\\PROD"),
            run.out);
  EXPECT_EQ(kReturnedStatus, run.status);
  EXPECT_EQ(Commands("C:\\FIX", "C:\\FIX"), Recorded());
  EXPECT_EQ("C:\\PROD\\A.EXE\nC:\\PROD\\BIN\\B.DLL\n", scene_.ListCopy());
  // The list, the archive and every tool are gone; the backup stays.
  EXPECT_EQ(std::vector<std::string>({"C/FIX/svcbak.exe"}), StartFiles());
  EXPECT_EQ("new\n", scene_.tree().ReadFile("C/PROD/A.EXE"));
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
    std::remove(scene_.Path("C/FIX/svcbak.exe").c_str());
    SceneRun run = RunList(std::string("preinstallBackup:") + c.value + "\n", "\n\n");
    if (c.made) {
      EXPECT_EQ(Installed("C:\\PROD") + Announce("C:\\FIX\\svcbak") +
                    Instructions("C:", "C:\\FIX\\svcbak.exe") + Returned("C:\\PROD"),
                run.out)
          << c.value;
      EXPECT_EQ(std::vector<std::string>({"C/FIX/svcbak.exe"}), StartFiles()) << c.value;
    } else {
      EXPECT_EQ(Installed("C:\\PROD") + Returned("C:\\PROD"), run.out) << c.value;
      EXPECT_EQ(std::vector<std::string>(), StartFiles()) << c.value;
    }
  }
  // Any other value is a mistake that stops the run before anything is done.
  scene_.AddTools();
  SceneRun run = RunList("preinstallBackup:sometimes\n", "\n\n");
  EXPECT_EQ(0u, run.out.find("Service list line 2: preinstallBackup must be yes, no or query, not "
                             "\"sometimes\"\n\nPlease fix any errors and resubmit.\n"))
      << run.out;
  EXPECT_EQ(std::vector<std::string>(), StartFiles());
  EXPECT_EQ(std::vector<std::string>({"C/PROD/A.EXE", "C/PROD/BIN/B.DLL"}), scene_.Files());
}

TEST_F(Backup, QueryAsksUntilAnswered) {
  SceneRun run =
      RunList(std::string("preinstallBackup:query\n") + kFiles, "maybe\n\n  \nyes\n\n\n");
  EXPECT_EQ(Installed("C:\\PROD") + kQuestion + kPleaseRespond + kQuestion + kPleaseRespond +
                kQuestion + kPleaseRespond + kQuestion + Override("C:\\FIX\\svcbak") +
                Instructions("C:", "C:\\FIX\\svcbak.exe") + Returned("C:\\PROD"),
            run.out);
  EXPECT_EQ(kReturnedStatus, run.status);
  EXPECT_EQ(Commands("C:\\FIX", "C:\\FIX"), Recorded());
}

TEST_F(Backup, QueryAnsweredNo) {
  for (const char* answer : {"n\n", "No\n"}) {
    scene_.AddTools();
    SceneRun run = RunList("preinstallBackup:QUERY\n", std::string(answer) + "\n");
    EXPECT_EQ(Installed("C:\\PROD") + kQuestion + Returned("C:\\PROD"), run.out) << answer;
    EXPECT_EQ(std::vector<std::string>(), StartFiles()) << answer;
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

// By the time the backup is made the run stands in the install directory:
// a typed path without a drive is taken from the start directory, where it
// was typed.
TEST_F(Backup, RelativeOverrideIsTakenFromTheStartDirectory) {
  scene_.tree().MakeDir("C/FIX/BAK");
  scene_.tree().WriteFile("D/PROD/A.EXE", "old d\n");
  scene_.WriteServiceList("preinstallBackup:QUERY productName:P installAbsolute:D:\\PROD\n");
  SceneRun run =
      scene_.Run("y\nBAK\\FIX1\n\n", [] { return RunInstallerThenApply({"D:\\PROD\\A.EXE"}); });
  EXPECT_EQ(Installed("D:\\PROD") + kQuestion + Override("C:\\FIX\\svcbak") +
                Instructions("D:", "C:\\FIX\\BAK\\FIX1.exe") + Returned("D:\\PROD"),
            run.out);
  EXPECT_EQ(Commands("C:\\FIX", "C:\\FIX\\BAK"), Recorded());
  EXPECT_TRUE(scene_.tree().Exists("C/FIX/BAK/FIX1.exe"));
}

// A converter that makes nothing: the backup is not complete, so the run
// stops before anything changes, and takes what it made with it.
TEST_F(Backup, ABackupThatIsNotMadeStopsTheRun) {
  scene_.AddTools(/*makeExe=*/false);
  SceneRun run = RunList("", "\n\n");
  EXPECT_EQ(Installed("C:\\PROD") + Announce("C:\\FIX\\svcbak") +
                "The backup could not be made: the self-extracting backup was not made.\n" +
                kErrorEnd + kNotAppliedMessage,
            run.out);
  EXPECT_EQ(kErrorExitStatus, run.status);
  EXPECT_EQ(std::vector<std::string>(), StartFiles());
  EXPECT_EQ("old a\n", scene_.tree().ReadFile("C/PROD/A.EXE"));
}

// An earlier backup (program, archive or list) is never replaced: the run
// takes the first free name, and its instructions name that one.
TEST_F(Backup, AnEarlierBackupIsNeverReplaced) {
  scene_.tree().WriteFile("C/FIX/svcbak.exe", "from an earlier run");
  scene_.tree().WriteFile("C/FIX/svcbak1.lst", "an earlier list");
  SceneRun run = RunList("", "\n\n");
  EXPECT_EQ(Installed("C:\\PROD") + Announce("C:\\FIX\\svcbak2") +
                Instructions("C:", "C:\\FIX\\svcbak2.exe") + Returned("C:\\PROD"),
            run.out);
  EXPECT_EQ("from an earlier run", scene_.tree().ReadFile("C/FIX/svcbak.exe"));
  EXPECT_EQ("an earlier list", scene_.tree().ReadFile("C/FIX/svcbak1.lst"));
  EXPECT_EQ("self-extracting", scene_.tree().ReadFile("C/FIX/svcbak2.exe"));
}

// The backup holds every existing file the run replaces, named by the
// service list or not; a named file that does not exist gets a warning.
TEST_F(Backup, EveryReplacedFileIsBackedUp) {
  scene_.tree().WriteFile("C/PROD/UNNAMED.TXT", "old u\n");
  SceneRun run =
      RunList("changeLevel:7\nrelativePath:DLL installName:X.DLL\n" + std::string(kFiles), "\n\n",
              {"C:\\PROD\\A.EXE", "C:\\PROD\\UNNAMED.TXT", "C:\\PROD\\NEW.TXT"});
  EXPECT_EQ(kReturnedStatus, run.status) << run.out;
  for (const char* missing : {"C:\\PROD\\", "C:\\PROD\\DLL\\X.DLL"}) {
    EXPECT_NE(std::string::npos,
              run.out.find(std::string("Warning: ") + missing +
                           ", named by the service list, does not exist; it is not backed up.\n"))
        << run.out;
  }
  // A new file has nothing to back up.
  EXPECT_EQ("C:\\PROD\\A.EXE\nC:\\PROD\\UNNAMED.TXT\n", scene_.ListCopy());
}

TEST_F(Backup, NothingReplacedNeedsNoBackup) {
  SceneRun run = RunList(kFiles, "\n", {"C:\\PROD\\NEW.TXT"});
  EXPECT_EQ(Installed("C:\\PROD") +
                "\nThe fix pack replaces no existing file: no backup is needed.\n" +
                Returned("C:\\PROD"),
            run.out);
  EXPECT_EQ("", Recorded());
}

TEST_F(Backup, BackupDirectoryThatDoesNotExistStopsTheRun) {
  SceneRun run = RunList("preinstallBackup:QUERY\n", "y\nC:\\NOPE\\X\n\n");
  EXPECT_EQ(Installed("C:\\PROD") + kQuestion + Override("C:\\FIX\\svcbak") +
                "The backup could not be made: its files cannot be made beside the backup's "
                "name.\n" +
                kErrorEnd + kNotAppliedMessage,
            run.out);
  EXPECT_EQ(kErrorExitStatus, run.status);
  EXPECT_EQ("", Recorded());
  EXPECT_EQ(std::vector<std::string>(), StartFiles());
}

// The backup's name reaches no command line: a double quote in it is only a
// character of the name.
TEST_F(Backup, ANameNoCommandWordCouldCarry) {
  SceneRun run = RunList("preinstallBackup:QUERY\n", "y\nC:\\FIX\\A\"B\n\n");
  EXPECT_EQ(Installed("C:\\PROD") + kQuestion + Override("C:\\FIX\\svcbak") +
                Instructions("C:", "C:\\FIX\\A\"B.exe") + Returned("C:\\PROD"),
            run.out);
  EXPECT_EQ(Commands("C:\\FIX", "C:\\FIX"), Recorded());
  EXPECT_EQ(std::vector<std::string>({"C/FIX/A\"B.exe"}), StartFiles());
}

// A pack without the converter: the archive is the backup, restored by hand.
TEST_F(Backup, OnlyToolsOfThisRunAreRun) {
  // zol2exe.exe lies in the work directory, but this run did not extract it.
  scene_.NoteOnly({"zol.exe", "unzol.exe"});
  SceneRun run = RunList("", "\n\n");
  EXPECT_EQ(Installed("C:\\PROD") + Announce("C:\\FIX\\svcbak") +
                ManualRestore("C:\\FIX\\svcbak", "C:\\") + Returned("C:\\PROD"),
            run.out);
  EXPECT_EQ("zol\n[-Q]\n[-p]\n[-P]\n[-@]\n[C:\\FIX\\backup.lst]\n[C:\\FIX\\.sfxXXXXXX.zol]\n",
            Recorded());
  EXPECT_EQ(std::vector<std::string>({"C/FIX/svcbak.zol", "C/FIX/zol2exe.exe"}), StartFiles());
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
    EXPECT_EQ(Installed("C:\\PROD") + c.shown + kErrorEnd + kNotAppliedMessage, run.out) << c.input;
    EXPECT_EQ(kErrorExitStatus, run.status) << c.input;
    // The handler took the tools and the list of the announcement.
    EXPECT_EQ(std::vector<std::string>(), StartFiles()) << c.input;
    EXPECT_EQ("old a\n", scene_.tree().ReadFile("C/PROD/A.EXE"));
  }
}

class BackupWithBlanks : public Backup {
 protected:
  BackupWithBlanks() : Backup("MY FIX") {}
};

TEST_F(BackupWithBlanks, PathsAreQuotedAndTraced) {
  scene_.WriteServiceList(std::string("productName:P installAbsolute:C:\\PROD\n") + kFiles);
  SceneRun run = scene_.Run("\n\n", [] {
    InstallerOptions options;
    options.debug = true;
    return RunInstallerThenApply(kReplaced, options);
  });
  static const std::regex kOwnName(R"(\.sfx\w{6}\.)");
  const std::string commandTrace =
      "Executing command '\"C:\\MY FIX\\zol\" -Q -p -P -@ \"C:\\MY FIX\\backup.lst\" \"C:\\MY "
      "FIX\\.sfxXXXXXX.zol\"'\nExecuting command '\"C:\\MY FIX\\zol2exe\" -q \"C:\\MY "
      "FIX\\.sfxXXXXXX.zol\" \"C:\\MY FIX\\.sfxXXXXXX.exe\"'\n";
  EXPECT_EQ(
      "sfx:\n\tservice file list - C:\\MY FIX\\svcinst.lis\n\tinitial installation path - "
      "C:\\MY FIX\n\tbackup path - C:\\MY FIX\\svcbak\n\nAbout to read service file "
      "list.\n" +
          Installed("C:\\PROD") + "sfx: current drive is C, installed drive is C\n" +
          Announce("C:\\MY FIX\\svcbak") + commandTrace +
          Instructions("C:", "C:\\MY FIX\\svcbak.exe") + Returned("C:\\PROD"),
      std::regex_replace(run.out, kOwnName, ".sfxXXXXXX."));
  EXPECT_EQ(Commands("C:\\MY FIX", "C:\\MY FIX"), Recorded());
  EXPECT_EQ("C:\\PROD\\A.EXE\nC:\\PROD\\BIN\\B.DLL\n", scene_.ListCopy());
}

}  // namespace
