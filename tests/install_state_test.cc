// The abnormal-termination path, run in forked children on a scratch drive.
#include "installer/install_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/exit_status.h"
#include "host/host.h"
#include "tests/support/child_process.h"
#include "tests/support/e2e.h"

namespace {

// Most tests compare a child's whole output with this text, so a message printed twice, or with
// anything after it, fails them.
const char kAbnormal[] = "Abnormal termination.\n\n";
const char* const kTools[] = {"unzol.exe", "zol.exe", "zol2exe.exe"};

void WriteRaw(const char* text) { HostWriteConsoleRaw(text, strlen(text)); }

// Earlier handlers, installed before the installer's own.
void RecordSignal(int hostSignal) {
  char text[32];
  snprintf(text, sizeof text, "earlier %d\n", hostSignal);
  WriteRaw(text);
}
// Stands in as an earlier handler that raises a second, different signal while the first is still
// being handled.
void RaiseInterrupt(int) { std::raise(SIGINT); }

// Three directories hold files of the same names, so a handler that deletes by bare name, or in
// the wrong directory, shows up as a missing file. The tests raise signals only in forked
// children; the parent then inspects the shared tree.
class AbnormalTerminationTest : public ::testing::Test {
 protected:
  AbnormalTerminationTest() {
    for (const char* dir : {"WORK", "START", "OTHER"}) {
      for (const char* tool : kTools) tree_.WriteFile(std::string("c/") + dir + "/" + tool, "x");
      tree_.WriteFile(std::string("c/") + dir + "/keep.txt", "keep");
    }
    tree_.WriteFile("c/START/svcinst.lis", "productName:P");
  }

  // In the child: the scratch drive, the given current directory, and the
  // installer's paths once it has composed them, with START standing for the
  // run's work directory: the tools there are the run's own.
  void EnterDrive(const char* currentDir, bool installerStarted) const {
    // Set in the child alone, so the parent's environment and current directory stay as they were
    // for the next case.
    setenv("TAVIX_DRIVES", ("C=" + tree_.Path("c")).c_str(), 1);
    // The codes from 100 up match no expected status, so a failed setup step cannot pass for a
    // handled signal. _exit also keeps the child from running the test program's own exit work.
    if (chdir(tree_.Path(std::string("c/") + currentDir).c_str()) != 0) _exit(100);
    char name[] = "install_state_test";
    char* argv[] = {name, nullptr};
    HostInit(1, argv);
    // Without this block no path is known to the handler, and everything in START has to survive.
    // The list is named through installState, the tools through HostRemoveAtEnd, each by full path
    // so that the current directory plays no part.
    if (installerStarted) {
      installState.SetStartDirectory("C:\\START");
      installState.SetListFilePath("C:\\START\\svcinst.lis");
      for (const char* tool : kTools) HostRemoveAtEnd((std::string("C:\\START\\") + tool).c_str());
    }
  }

  // What is left in dir, besides keep.txt.
  std::vector<std::string> Left(const std::string& dir) const {
    std::vector<std::string> left;
    for (const std::string& file : tree_.ListFiles()) {
      // rfind with position 0 is a prefix test. The cut drops "c/", the directory and its slash:
      // for WORK that is 4 + 3 = 7 characters, so "c/WORK/zol.exe" becomes "zol.exe".
      if (file.rfind("c/" + dir + "/", 0) == 0 && file != "c/" + dir + "/keep.txt") {
        left.push_back(file.substr(dir.size() + 3));
      }
    }
    return left;
  }

  // Compared element by element with Left(), so the order must be that of the tree's file list:
  // '.' sorts before '2', which puts zol.exe ahead of zol2exe.exe.
  const std::vector<std::string> kAllTools = {"unzol.exe", "zol.exe", "zol2exe.exe"};
  ScratchTree tree_;
};

TEST_F(AbnormalTerminationTest, SignalsCleanUpAndEndWithTheirStatus) {
  // Each status is 128 plus the Linux signal number, as a shell reports it: SIGINT is 2 and gives
  // 130, SIGTERM is 15 and gives 143.
  static const struct {
    int linuxSignal;
    int status;
  } kCases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGQUIT, 131}, {SIGABRT, 134}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.linuxSignal);
    for (const char* dir : {"WORK", "START"}) {
      // The previous round's child deleted START's tools and list from the shared tree, so they
      // are put back before each signal.
      for (const char* tool : kTools) tree_.WriteFile(std::string("c/") + dir + "/" + tool, "x");
    }
    tree_.WriteFile("c/START/svcinst.lis", "productName:P");
    ChildResult result = RunInChild([&] {
      EnterDrive("WORK", true);
      RegisterAbortHandler(AbnormalTermination);
      std::raise(c.linuxSignal);
    });
    // A zero here means the child exited by itself with the status below, rather than being killed
    // by the signal, which a shell would show as the same number.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, kAbnormal);
    // Files of the tools' names that the run did not make stay.
    EXPECT_EQ(Left("WORK"), kAllTools);
    EXPECT_EQ(Left("START"), std::vector<std::string>{});
    EXPECT_EQ(Left("OTHER"), kAllTools);
    EXPECT_TRUE(tree_.Exists("c/WORK/keep.txt"));
  }
}

TEST_F(AbnormalTerminationTest, DuringTheScanTheListStays) {
  ChildResult result = RunInChild([&] {
    // START is the current directory but its paths have not been handed over, so bare tool names
    // would resolve to the files that have to stay.
    EnterDrive("START", false);
    RegisterAbortHandler(AbnormalTermination);
    std::raise(SIGINT);
  });
  EXPECT_EQ(result.status, 130);
  EXPECT_EQ(result.out, kAbnormal);
  EXPECT_EQ(Left("START"),
            (std::vector<std::string>{"svcinst.lis", "unzol.exe", "zol.exe", "zol2exe.exe"}));
  EXPECT_EQ(Left("WORK"), kAllTools);
}

// The end is prepared, not taken: the status comes back for the run's top
// level, which the child stands for.
TEST_F(AbnormalTerminationTest, InstallerGiveUpPreparesTheEndAndReturnsThree) {
  ChildResult result = RunInChild([&] {
    EnterDrive("WORK", true);
    RegisterAbortHandler(AbnormalTermination);
    // The block from malloc has no set contents, so the expected output cannot depend on the
    // entry's fields. The null entry is covered by ASecondSignalEndsWithTheFirstStatus.
    const ExitStatus status = InstallerGiveUp(static_cast<ServiceFileEntry*>(malloc(538)));
    // The marker proves that control came back to the caller, and its place in the output shows
    // that both messages were written before the return.
    WriteRaw("[returned]\n");
    HostExitNow(ShellByte(status));
  });
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out,
            std::string("\nPlease fix any errors and resubmit.\n") + kAbnormal + "[returned]\n");
  EXPECT_EQ(Left("WORK"), kAllTools);
  EXPECT_EQ(Left("START"), std::vector<std::string>{});
}

TEST_F(AbnormalTerminationTest, SecondRegistrationEndsAtTheReentry) {
  ChildResult result = RunInChild([&] {
    EnterDrive("WORK", true);
    RegisterAbortHandler(AbnormalTermination);
    // The second call finds the installer's handler already in place as the earlier one. Calling
    // the earlier handler after the message therefore enters the same handler again, which must
    // end the process with 143 and not print the message twice.
    RegisterAbortHandler(AbnormalTermination);
    std::raise(SIGTERM);
  });
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 143);
  EXPECT_EQ(result.out, kAbnormal);
}

TEST_F(AbnormalTerminationTest, EarlierHandlerIsCalledAfterTheMessage) {
  ChildResult result = RunInChild([&] {
    EnterDrive("WORK", true);
    HostSignalHandler previous = nullptr;
    // Must come before RegisterAbortHandler, which can only chain to a handler that is already
    // installed.
    HostSetSignalHandler(kHostSigInterrupt, RecordSignal, &previous);
    RegisterAbortHandler(AbnormalTermination);
    std::raise(SIGINT);
  });
  EXPECT_EQ(result.status, 130);
  EXPECT_EQ(result.out, std::string(kAbnormal) + "earlier 6\n");
}

TEST_F(AbnormalTerminationTest, ASecondSignalEndsWithTheFirstStatus) {
  // A signal once the installer's end is prepared, and one raised by the
  // earlier termination handler while the handler runs.
  static const struct {
    bool errorExit;
    int status;
  } kCases[] = {{true, 3}, {false, 143}};
  for (const auto& c : kCases) {
    ChildResult result = RunInChild([&] {
      EnterDrive("WORK", true);
      HostSignalHandler previous = nullptr;
      HostSetSignalHandler(kHostSigTerm, RaiseInterrupt, &previous);
      RegisterAbortHandler(AbnormalTermination);
      if (c.errorExit) InstallerGiveUp(nullptr);
      std::raise(SIGTERM);
    });
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, c.status);
    std::string resubmit = c.errorExit ? "\nPlease fix any errors and resubmit.\n" : "";
    // The abnormal message appears once in both rows, although the handling is entered after the
    // end is prepared or a second time.
    EXPECT_EQ(result.out, resubmit + kAbnormal);
  }
}

TEST_F(AbnormalTerminationTest, IgnoredSignalStaysIgnored) {
  ChildResult result = RunInChild([&] {
    // Ignored before registration, as a process started with the signal ignored would find it.
    // Registering must leave that setting alone.
    std::signal(SIGQUIT, SIG_IGN);
    EnterDrive("WORK", true);
    RegisterAbortHandler(AbnormalTermination);
    std::raise(SIGQUIT);
    // Reached only if the raise had no effect; 7 differs from the 131 that a handled SIGQUIT would
    // give.
    HostExitNow(7);
  });
  EXPECT_EQ(result.status, 7);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(Left("WORK"), kAllTools);
}

// Whatever the current directory, the handler removes nothing there that the
// run did not make.
TEST_F(AbnormalTerminationTest, PreparedAgainAfterADirectoryChange) {
  ChildResult result = RunInChild([&] {
    EnterDrive("WORK", false);
    RegisterAbortHandler(AbnormalTermination);
    // The change goes through installState after registration, so the handler's paths are prepared
    // afresh with OTHER current. No list or tool path was set, so nothing may be removed in any of
    // the three directories.
    if (installState.ChangeCurrentDirectory("C:\\OTHER") != kHostOk) _exit(101);
    std::raise(SIGINT);
  });
  EXPECT_EQ(result.status, 130);
  EXPECT_EQ(Left("OTHER"), kAllTools);
  EXPECT_EQ(Left("WORK"), kAllTools);
  EXPECT_EQ(Left("START"),
            (std::vector<std::string>{"svcinst.lis", "unzol.exe", "zol.exe", "zol2exe.exe"}));
}

// Each setter of a path the handler deletes prepares it again, without a
// call of its own; only the process's one state is the handler's.
TEST_F(AbnormalTerminationTest, SettersPrepareTheHandlersPaths) {
  // The lambdas capture nothing and so convert to plain function pointers. startLeft is what
  // survives in START: after "list path set" svcinst.lis is gone and listing.tmp stays. The tools
  // survive in each row because the child never names them for removal.
  static const struct {
    const char* name;
    void (*change)();
    std::vector<std::string> startLeft;
  } kCases[] = {
      {"list path set",
       [] { installState.SetListFilePath("C:\\START\\svcinst.lis"); },
       {"listing.tmp", "unzol.exe", "zol.exe", "zol2exe.exe"}},
      {"temporary file set",
       [] { installState.SetTemporaryFile("C:\\START\\listing.tmp"); },
       {"svcinst.lis", "unzol.exe", "zol.exe", "zol2exe.exe"}},
      {"temporary file gone",
       [] {
         installState.SetTemporaryFile("C:\\START\\listing.tmp");
         // Null withdraws the path set just before, so the file must stay although the handler
         // once had its name.
         installState.SetTemporaryFile(nullptr);
       },
       {"listing.tmp", "svcinst.lis", "unzol.exe", "zol.exe", "zol2exe.exe"}},
      {"list path cleared",
       [] {
         installState.SetListFilePath("C:\\START\\svcinst.lis");
         installState.Clear();
       },
       {"listing.tmp", "svcinst.lis", "unzol.exe", "zol.exe", "zol2exe.exe"}},
      {"another state's list path",
       [] {
         // Static storage keeps this second object alive when the signal comes, so the list file
         // survives because the object is not installState, not because it was destroyed.
         static InstallState other;
         other.SetListFilePath("C:\\START\\svcinst.lis");
       },
       {"listing.tmp", "svcinst.lis", "unzol.exe", "zol.exe", "zol2exe.exe"}},
  };
  for (const auto& c : kCases) {
    tree_.WriteFile("c/START/svcinst.lis", "productName:P");
    tree_.WriteFile("c/START/listing.tmp", "C:\\A\\p.lvl\n");
    ChildResult result = RunInChild([&] {
      EnterDrive("WORK", false);
      RegisterAbortHandler(AbnormalTermination);
      // Runs after the registration on purpose: a setter called earlier would not show that it
      // prepares the handler's paths itself.
      c.change();
      std::raise(SIGINT);
    });
    EXPECT_EQ(result.status, 130) << c.name;
    EXPECT_EQ(result.out, kAbnormal) << c.name;
    EXPECT_EQ(Left("START"), c.startLeft) << c.name;
    EXPECT_EQ(Left("WORK"), kAllTools) << c.name;
  }
}

TEST_F(AbnormalTerminationTest, StagedMemberIsRemoved) {
  ChildResult result = RunInChild([&] {
    EnterDrive("WORK", true);
    RegisterAbortHandler(AbnormalTermination);
    HostHandle handle = kNoHandle;
    // The handle is neither kept nor closed before the signal. Comparing the whole directory
    // catches a leftover under the final name as well as under any temporary one.
    if (HostCreateStaged("C:\\WORK\\member.dat", &handle) != kHostOk) _exit(101);
    uint32_t done = 0;
    HostWrite(handle, "data", 4, &done);
    std::raise(SIGINT);
  });
  EXPECT_EQ(result.status, 130);
  EXPECT_EQ(Left("WORK"), kAllTools);
}

// A stage set under way: the handler removes every staged file and the
// directory made for it and the journal, and says the pack was not applied.
TEST_F(AbnormalTerminationTest, StageSetIsUndone) {
  tree_.WriteFile("c/WORK/OLD.TXT", "old\n");
  ChildResult result = RunInChild([&] {
    EnterDrive("WORK", true);
    RegisterAbortHandler(AbnormalTermination);
    // The set is begun before the directory is made, so NEWDIR belongs to it and is taken away
    // with it.
    if (HostBeginStageSet("C:\\WORK\\.svcinst.jnl", "") != kHostOk) _exit(101);
    if (HostCreateDir("C:\\WORK\\NEWDIR") != kHostOk) _exit(102);
    // One path replaces an existing file and the other is new in a new directory, so both kinds of
    // undo are covered.
    for (const char* path : {"C:\\WORK\\OLD.TXT", "C:\\WORK\\NEWDIR\\NEW.TXT"}) {
      HostHandle handle = kNoHandle;
      uint32_t done = 0;
      if (HostStageFile(path, &handle) != kHostOk) _exit(103);
      HostWrite(handle, "new\n", 4, &done);
      // Keeping a staged file does not put it in place: OLD.TXT must still read "old" afterwards,
      // since the set is never completed here.
      if (HostKeepStaged(handle) != kHostOk) _exit(104);
    }
    std::raise(SIGTERM);
  });
  EXPECT_EQ(result.status, 143);
  EXPECT_EQ(result.out, std::string(kAbnormal) + kNotAppliedMessage);
  EXPECT_EQ(Left("WORK"),
            (std::vector<std::string>{"OLD.TXT", "unzol.exe", "zol.exe", "zol2exe.exe"}));
  EXPECT_EQ("old\n", tree_.ReadFile("c/WORK/OLD.TXT"));
  EXPECT_FALSE(tree_.Exists("c/WORK/NEWDIR"));
}

}  // namespace
