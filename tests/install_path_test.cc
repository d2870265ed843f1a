// Install path resolution: the weighing of level files, and each install
// method through the whole installer run.
#include "installer/install_path.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "installer/install_state.h"
#include "tests/support/installer_scene.h"

namespace {

// Builds one listing record: the path line, the name line, the "Version" line, then the free lines
// closed by a newline. Record("C:\\A\\p.lvl", "P", "0601") starts with "C:\A\p.lvl", "P" and
// "Version 0601". Since each record ends with a newline, records can be joined with + to form a
// longer listing.
std::string Record(const std::string& path, const std::string& name, const std::string& version,
                   const std::string& freeLines = "") {
  return path + "\n" + name + "\nVersion " + version + "\n" + freeLines + "\n";
}

// --- Weighing level files against the product ---

struct WeighCase {
  const char* name;
  // Lowest version accepted. When it equals the product version, only that exact version matches.
  const char* minimum;
  const char* product;
  std::string listing;
  std::string wantOut;  // what the weighing prints
  int wantCount;
  // Expected installState.installPath after the weighing. It is the directory of the level file,
  // without the file name, or the preset C:\START when no record matched.
  const char* wantPath;
  // Expected installState.multipleMatches. It can be true with a count of 1, because a superseding
  // record resets the count but leaves the flag set.
  bool wantMultiple;
};

TEST(LevelFiles, WeighsRecordsAgainstTheProduct) {
  std::string twelve, twelveOut;
  for (int i = 1; i <= 12; ++i) {
    char directory[16];
    std::snprintf(directory, sizeof directory, "C:\\L\\D%02d", i);
    twelve += Record(std::string(directory) + "\\p.lvl", "P", "0601");
    // The first directory is left out because the "multiple matches" heading prints it as number 1
    // when the second match turns up. The later matches add one numbered line each.
    if (i >= 2) twelveOut += std::to_string(i) + ".\t" + directory + "\n";
  }
  const std::string multiple =
      "\nThere are multiple matches for product\n'P' with version '0601'.\nGALDRON files have been "
      "found at the following paths\n1.\tC:\\A\n";
  // Records are weighed in listing order. In "supersedes several", two 0601 records raise the
  // count to 2 and print the heading, which names the product version 0602 although both are 0601.
  // The 0602 record then replaces them: the count returns to 1, and the message names the first
  // candidate, C:\A. In "text order", "10" sorts below the minimum "8" because the character 1
  // precedes 8, so nothing matches.
  const std::vector<WeighCase> kCases = {
      {"one match", "", "0601", Record("C:\\A\\p.lvl", "P", "0601"), "", 1, "C:\\A", false},
      {"other product and version passed over", "", "0601",
       Record("C:\\X\\p.lvl", "p", "0601") + Record("C:\\Y\\p.lvl", "P", "0602") +
           Record("C:\\A\\p.lvl", "P", "0601"),
       "", 1, "C:\\A", false},
      {"two of one version", "", "0601",
       Record("C:\\A\\p.lvl", "P", "0601") + Record("  C:\\B\\p.lvl \t", "P", "0601"),
       multiple + "2.\tC:\\B\n", 2, "C:\\A", true},
      {"more than ten of one version", "", "0601", twelve,
       "\nThere are multiple matches for product\n'P' with version '0601'.\nGALDRON files have "
       "been found at the following paths\n1.\tC:\\L\\D01\n" +
           twelveOut,
       12, "C:\\L\\D01", true},
      {"newer version supersedes", "0601", "0602",
       Record("C:\\A\\p.lvl", "P", "0601") + Record("C:\\B\\p.lvl", "P", "0602"),
       "Version 0602 at path C:\\B\\p.lvl\n\nsuperceeds version 0601 at path C:\\A\n", 1, "C:\\B",
       false},
      {"older version passed over", "0601", "0602",
       Record("C:\\A\\p.lvl", "P", "0602") + Record("C:\\B\\p.lvl", "P", "0601"), "", 1, "C:\\A",
       false},
      {"supersedes several", "0601", "0602",
       Record("C:\\A\\p.lvl", "P", "0601") + Record("C:\\B\\p.lvl", "P", "0601") +
           Record("C:\\C\\p.lvl", "P", "0602"),
       "\nThere are multiple matches for product\n'P' with version '0602'.\nGALDRON files have "
       "been "
       "found at the following paths\n1.\tC:\\A\n2.\tC:\\B\nVersion 0602 at path "
       "C:\\C\\p.lvl\n\nsuperceeds version 0601 at path C:\\A\n",
       1, "C:\\C", true},
      {"text order: 10 is below 8", "8", "9", Record("C:\\A\\p.lvl", "P", "10"), "", 0, "C:\\START",
       false},
      {"minimum equal to product is exact", "0602", "0602",
       Record("C:\\A\\p.lvl", "P", "0601") + Record("C:\\B\\p.lvl", "P", "0602"), "", 1, "C:\\B",
       false},
      {"path normalised, candidate as listed", "", "0601",
       Record("C:\\A\\.\\B\\p.lvl", "P", "0601"), "", 1, "C:\\A\\B", false},
  };
  for (const WeighCase& c : kCases) {
    InstallerScene scene;
    // The lambda runs inside the scene, so whatever it prints lands in run.out. It sets the
    // product, the versions and the path but not multipleMatches, so the table relies on that flag
    // starting false in each run, even after a case that set it.
    SceneRun run = scene.RunWithoutInput([&c]() -> RunEnd {
      std::snprintf(installState.productName, sizeof installState.productName, "P");
      std::snprintf(installState.productVersion, sizeof installState.productVersion, "%s",
                    c.product);
      std::snprintf(installState.minimumVersion, sizeof installState.minimumVersion, "%s",
                    c.minimum);
      std::snprintf(installState.installPath, sizeof installState.installPath, "C:\\START");
      // Starting at -1 keeps a count that was never written apart from a real result of 0, which
      // the "text order" case expects.
      int count = -1;
      // A run end from the weighing stops the lambda here, so the result line below is missing
      // from the output and the comparison fails.
      if (RunEnd end = WeighLevelListing(c.listing.data(), c.listing.size(), &count)) return end;
      // Printing the results after the messages lets one string comparison cover the text, the
      // count, the path and the flag. A single match at C:\A gives "<1 C:\A 0>".
      HostPrint("<%d %s %d>\n", count, installState.installPath,
                installState.multipleMatches ? 1 : 0);
      return std::nullopt;
    });
    // The supersede message quotes the level file's path line as read.
    const std::string want = c.wantOut + "<" + std::to_string(c.wantCount) + " " + c.wantPath +
                             " " + (c.wantMultiple ? "1" : "0") + ">\n[returned C:\\FIX]\n";
    EXPECT_EQ(want, run.out) << c.name;
    EXPECT_EQ(kReturnedStatus, run.status) << c.name;
  }
}

// --- Each method through the whole run ---

class InstallMethods : public ::testing::Test {
 protected:
  // Sets up what the tests share: a PROD directory on each of two drives, used as install paths,
  // and the tools for the first run. Tests that run the installer again after a success have to
  // add the tools anew.
  InstallMethods() {
    scene_.tree().MakeDir("C/PROD");
    scene_.tree().MakeDir("D/PROD");
    scene_.AddTools();
  }

  // A run without backup, confirmed with Enter.
  SceneRun RunList(const std::string& keywords, const std::string& input = "\n") {
    // The product is fixed as P at 0601, and the caller's keywords follow on the next line. The
    // list is written on every call, so a test may call this several times.
    scene_.WriteServiceList("preinstallBackup:NO productName:P productVersion:0601\n" + keywords);
    return scene_.Run(input);
  }

  // The whole expected output of a successful run, where "before" holds anything printed ahead of
  // the path. Because tests compare for equality, a stray message or an extra prompt also fails
  // them.
  static std::string Success(const std::string& before, const std::string& path) {
    return before + "\nThe installation path is " + path + "\n" + "[returned " + path + "]\n";
  }

  // Writes sections that each fail or pass for a different reason: another name, an older version,
  // no FilePath, a name differing only in case, and two full matches. Their order matters: a
  // search without a section name must pass over the first four and stop at GOOD, not LATER.
  // GOOD's path ends in "\." to show that it is normalised to C:\PROD.
  void WriteProfile() {
    scene_.tree().WriteFile("C/TAVIX/SYSTEM/RUDIR.INI",
                            "[OTHER]\nApplicationName=Q\nVersion=0601\nFilePath=C:\\QQ\n"
                            "[OLD]\nApplicationName=P\nVersion=0500\nFilePath=C:\\OLD\n"
                            "[NOPATH]\nApplicationName=P\nVersion=0601\n"
                            "[CASE]\nApplicationName=p\nVersion=0601\nFilePath=C:\\CASE\n"
                            "[GOOD]\nApplicationName=P\nVersion=0601\nFilePath=C:\\PROD\\.\n"
                            "[LATER]\nApplicationName=P\nVersion=0601\nFilePath=D:\\PROD\n");
  }

  // gtest builds a new fixture object for each test, so this scene serves all runs within one test
  // and is not shared with another.
  InstallerScene scene_;
};

const char kNoEnv[] =
    "\nThe installation path environment variable, 'SFX_TEST_UNSET', has no value.Service "
    "installation is unable to continue.\n";
// Names P and 0601, so it fits only runs whose list comes from RunList. A minimum version does not
// change the text.
const char kNoProfileEntry[] =
    "\nNo entry exists in the RUDIR.INI file for the following product and version:\nP\t0601\n"
    "Service installation is unable to continue.\n";

TEST_F(InstallMethods, AbsoluteAndRelativePath) {
  scene_.tree().MakeDir("C/PROD/DLL");
  // The relative path is joined to the absolute one before ".." is resolved: C:/PROD//BIN and
  // ..\DLL give C:\PROD\BIN\..\DLL, then C:\PROD\DLL. Only the DLL directory is created, so BIN
  // need not exist.
  SceneRun run = RunList("installAbsolute:C:/PROD//BIN installRelPath:..\\DLL\n");
  EXPECT_EQ(Success("", "C:\\PROD\\DLL"), run.out);
  EXPECT_EQ(kReturnedStatus, run.status);
}

TEST_F(InstallMethods, RelativePathBeforeAnyMethodIsIgnored) {
  // A relative path needs a base from an earlier method. Without one it sets no path and prints no
  // message of its own, so the run goes straight to the error end.
  SceneRun run = RunList("installRelPath:PROD\n");
  EXPECT_EQ(kErrorEnd, run.out);
  EXPECT_EQ(kErrorExitStatus, run.status);
}

TEST_F(InstallMethods, EnvironmentVariable) {
  SceneRun unset = RunList("installEnvKey:SFX_TEST_UNSET\n");
  EXPECT_EQ(std::string(kNoEnv) + kErrorEnd, unset.out);
  EXPECT_EQ(kErrorExitStatus, unset.status);

  scene_.SetEnv("SFX_TEST_PROD", "D:\\PROD\\BIN\\..");
  // The blanks inside the quotes are trimmed before the variable is looked up, and the BIN\.. in
  // its value is resolved to D:\PROD.
  SceneRun set = RunList("installEnvKey:\" SFX_TEST_PROD \"\n");
  EXPECT_EQ(Success("", "D:\\PROD"), set.out);
  EXPECT_EQ(kReturnedStatus, set.status);
}

TEST_F(InstallMethods, EnvironmentVariableSetToEmptyIsTheCurrentDirectory) {
  scene_.SetEnv("SFX_TEST_EMPTY", "");
  SceneRun run = RunList("installEnvKey:SFX_TEST_EMPTY\n");
  EXPECT_EQ(Success("", "C:\\FIX"), run.out);
}

TEST_F(InstallMethods, FailingMethodAfterASuccessfulOne) {
  scene_.SetListing("");
  // Methods run in list order, and each failure prints its own message without clearing the path
  // that installAbsolute set. The run therefore succeeds, although the messages say that
  // installation is unable to continue.
  SceneRun run = RunList(
      "installAbsolute:C:\\PROD\ninstallEnvKey:SFX_TEST_UNSET\ninstallKOVINST:\ninstallGALDRON:\n");
  EXPECT_EQ(Success(std::string(kNoEnv) + kNoProfileEntry +
                        "Searching for previously installed product.\n\nNo GALDRON entry exists "
                        "for the following product and version:\nP\t0601\nService installation "
                        "is unable to continue.\n",
                    "C:\\PROD"),
            run.out);
  EXPECT_EQ(kReturnedStatus, run.status);
}

TEST_F(InstallMethods, LevelFilesWithOneMatch) {
  scene_.SetListing(Record("C:\\OTHER\\p.lvl", "P", "0600") +
                    Record("C:\\PROD\\p.lvl", "P", "0601"));
  // The value given to installGALDRON has no effect. The relative path is applied to the directory
  // the level files supplied, so C:\PROD\SUB\.. comes back to C:\PROD.
  SceneRun run = RunList("installGALDRON:ignored installRelPath:SUB\\..\n");
  EXPECT_EQ(Success("Searching for previously installed product.\n", "C:\\PROD"), run.out);
  // The listing's temporary file is gone, and so are the list and the tools.
  EXPECT_EQ(std::vector<std::string>(), scene_.Files());
}

TEST_F(InstallMethods, LevelFilesChoiceRefusesInvalidNumbers) {
  scene_.tree().MakeDir("D/PB");
  scene_.SetListing(Record("C:\\PROD\\p.lvl", "P", "0601") + Record("D:\\PB\\p.lvl", "P", "0601"));
  // The answers 0, 3, a blank line and 1a are each refused, so the prompt appears five times with
  // four refusals. The 2 picks D:\PB, and the last blank line confirms the path. 1a shows that a
  // leading valid digit is not enough.
  SceneRun run = RunList("installGALDRON:\n", "0\n3\n\n1a\n2\n\n");
  const std::string prompt =
      "Please select the number the path associated\nwith the product you wish to service\n";
  const std::string refused = "Please enter a valid number between 1 and 2\n";
  EXPECT_EQ(Success("Searching for previously installed product.\n\nThere are multiple matches "
                    "for product\n'P' with version '0601'.\nGALDRON files have been found at the "
                    "following paths\n1.\tC:\\PROD\n2.\tD:\\PB\n" +
                        prompt + refused + prompt + refused + prompt + refused + prompt + refused +
                        prompt,
                    "D:\\PB"),
            run.out);
  EXPECT_EQ(kReturnedStatus, run.status);
}

TEST_F(InstallMethods, LevelFilesChoiceOfTheTwelfth) {
  std::string listing;
  for (int i = 1; i <= 12; ++i) {
    char directory[16];
    std::snprintf(directory, sizeof directory, "D%02d", i);
    scene_.tree().MakeDir(std::string("C/L/") + directory);
    listing += Record(std::string("C:\\L\\") + directory + "\\p.lvl", "P", "0601");
  }
  scene_.SetListing(listing);
  // A two-digit answer must be read whole: taking just its first digit would return C:\L\D01. The
  // blank line after it confirms the path.
  SceneRun run = RunList("installGALDRON:\n", "12\n\n");
  EXPECT_NE(std::string::npos, run.out.find("12.\tC:\\L\\D12\n")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("[returned C:\\L\\D12]\n")) << run.out;
  EXPECT_EQ(kReturnedStatus, run.status);
}

TEST_F(InstallMethods, LevelFilesRangeSupersedesAndPassesOver) {
  scene_.tree().MakeDir("C/A");
  scene_.tree().MakeDir("C/B");
  scene_.WriteServiceList("");
  // Written out in full because RunList fixes the version at 0601, while this test needs the range
  // 0601 to 0602.
  const std::string list =
      "preinstallBackup:NO productName:P productVersion:0602 minimumVersion:0601 installGALDRON:\n";
  // The older record comes first, so the newer one supersedes it with a message. That leaves one
  // candidate and no choice prompt, which is why a single Enter is enough input.
  scene_.SetListing(Record("C:\\A\\p.lvl", "P", "0601") + Record("C:\\B\\p.lvl", "P", "0602"));
  scene_.WriteServiceList(list);
  SceneRun newer = scene_.Run("\n");
  EXPECT_EQ(Success("Searching for previously installed product.\nVersion 0602 at path "
                    "C:\\B\\p.lvl\n\nsuperceeds version 0601 at path C:\\A\n",
                    "C:\\B"),
            newer.out);

  // The first run removed the tools and the list, so both must be put back before the second.
  scene_.AddTools();
  // With the versions swapped, the 0602 record is found first. The 0601 record is within the range
  // but older, so it is passed over without a message.
  scene_.SetListing(Record("C:\\A\\p.lvl", "P", "0602") + Record("C:\\B\\p.lvl", "P", "0601"));
  scene_.WriteServiceList(list);
  SceneRun older = scene_.Run("\n");
  EXPECT_EQ(Success("Searching for previously installed product.\n", "C:\\A"), older.out);
}

TEST_F(InstallMethods, LevelFilesWithTheBuiltListingCommand) {
  // These level files hold no path line, unlike the records built by Record, so the listing
  // command has to supply it. Only the 0601 file matches the product, so no choice is asked for.
  scene_.tree().WriteFile("C/PROD/product.lvl", "P\nVersion 0601\nfree text\n");
  scene_.tree().WriteFile("D/PROD/product.lvl", "P\nVersion 0500\n");
  scene_.UseBuiltGaldron("C:\\PROD;D:\\");
  SceneRun run = RunList("installGALDRON:\n");
  EXPECT_EQ(Success("Searching for previously installed product.\n", "C:\\PROD"), run.out);
  EXPECT_EQ(kReturnedStatus, run.status);
}

TEST_F(InstallMethods, LevelListingInADirectoryWithABlank) {
  scene_.tree().MakeDir("C/MY TMP");
  // The temporary listing file now has a blank in its path, which must survive being handed to the
  // listing command. If the path were split there, the record would not be read back.
  scene_.SetEnv("TMP", scene_.Path("C/MY TMP"));
  scene_.SetListing(Record("C:\\PROD\\p.lvl", "P", "0601"));
  SceneRun run = RunList("installGALDRON:\n");
  EXPECT_EQ(Success("Searching for previously installed product.\n", "C:\\PROD"), run.out);
  EXPECT_EQ(std::vector<std::string>(), scene_.Files());
}

TEST_F(InstallMethods, NoTemporaryFileForTheListing) {
  // Temporary files would lie outside every drive.
  for (const char* name : {"TMP", "TEMP"}) scene_.SetEnv(name, "/proc");
  SceneRun run = RunList("installGALDRON:\n");
  const std::string head =
      "Searching for previously installed product.\nUnable to open system information file: no "
      "temporary directory lies on a drive.\nSet TMP to a directory inside a mapped drive "
      "(TAVIX_DRIVES).\n";
  EXPECT_EQ(head + kErrorEnd, run.out);
  EXPECT_EQ(kErrorEnd, run.out.substr(run.out.size() - std::strlen(kErrorEnd)));
  EXPECT_EQ(kErrorExitStatus, run.status);
}

TEST_F(InstallMethods, LevelListingThatCannotBeRead) {
  // The script stands in for the listing command and deletes everything in the TMP directory,
  // including the temporary file made for its output. The installer then fails when it opens that
  // file to read the listing.
  scene_.SetGaldronScript("#!/bin/sh\nrm -f \"$CROOT\"/TMP/*\n");
  SceneRun run = RunList("installGALDRON:\n");
  const std::string head =
      "Searching for previously installed product.\nUnable to open system "
      "information file C:\\TMP\\";
  // Only the start and the end of the output are compared, because the temporary file's name and
  // the text after it are not fixed by this test.
  EXPECT_EQ(head, run.out.substr(0, head.size()));
  EXPECT_EQ(kErrorEnd, run.out.substr(run.out.size() - std::strlen(kErrorEnd)));
  EXPECT_EQ(kErrorExitStatus, run.status);
}

TEST_F(InstallMethods, ProductDatabase) {
  WriteProfile();
  static const struct {
    const char* keywords;
    // A null path means that the run must fail with the "no entry" message.
    const char* path;
  } kCases[] = {
      {"installKOVINST:\n", "C:\\PROD"},
      {"installKOVINST:\" LATER \"\n", "D:\\PROD"},
      {"minimumVersion:0500 installKOVINST:\n", "C:\\OLD"},
      {"minimumVersion:0601 installKOVINST:OLD\n", nullptr},
      {"installKOVINST:NOPATH\n", nullptr},
      {"installKOVINST:CASE\n", nullptr},
      {"installKOVINST:MISSING\n", nullptr},
  };
  // Needed by the minimumVersion:0500 case. There the search takes the first section in the range,
  // OLD at 0500, and not the newest one as the weighing of level files does.
  scene_.tree().MakeDir("C/OLD");
  for (const auto& c : kCases) {
    // The loop runs the installer repeatedly in one scene, and a finished run leaves no tools
    // behind for the next case.
    scene_.AddTools();
    SceneRun run = RunList(c.keywords);
    if (c.path != nullptr) {
      EXPECT_EQ(Success("", c.path), run.out) << c.keywords;
      EXPECT_EQ(kReturnedStatus, run.status) << c.keywords;
    } else {
      EXPECT_EQ(std::string(kNoProfileEntry) + kErrorEnd, run.out) << c.keywords;
      EXPECT_EQ(kErrorExitStatus, run.status) << c.keywords;
    }
  }
}

TEST_F(InstallMethods, ProductDatabaseMissing) {
  // No RUDIR.INI is written here, and a missing file gives the same message and status as a file
  // without a matching entry.
  SceneRun run = RunList("installKOVINST:\n");
  EXPECT_EQ(std::string(kNoProfileEntry) + kErrorEnd, run.out);
  EXPECT_EQ(kErrorExitStatus, run.status);
}

TEST_F(InstallMethods, FailedProductDatabaseKeepsTheEarlierPath) {
  WriteProfile();
  // Naming a section that does not exist prints the message but leaves D:\PROD in place, so the
  // run still returns it.
  SceneRun run = RunList("installAbsolute:D:\\PROD installKOVINST:MISSING\n");
  EXPECT_EQ(Success(kNoProfileEntry, "D:\\PROD"), run.out);
  EXPECT_EQ(kReturnedStatus, run.status);
}

}  // namespace
