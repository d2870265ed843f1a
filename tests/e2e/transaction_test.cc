// A fix-pack run changes everything or nothing: failures at each point leave
// the product, the start directory and earlier backups byte for byte as they
// were; a run that succeeds leaves every file new and a backup that restores
// the originals; a second run of the same pack changes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/e2e.h"
#include "tests/support/tree_snapshot.h"

namespace {

constexpr char kNotApplied[] = "The fix pack was not applied: nothing was changed.\n";
constexpr char kAlreadyApplied[] =
    "\nThe fix pack is already applied: every file it holds is in place with the same "
    "content.\nNothing was changed.\n";

// One run record's fields as text: strings unescaped, lists joined by '|',
// numbers and null as written.  Empty for a line that is not a flat JSON
// object of those.
std::map<std::string, std::string> RecordFields(const std::string& line) {
  std::map<std::string, std::string> fields;
  size_t at = 0;
  auto fail = [&fields] {
    fields.clear();
    return fields;
  };
  auto readString = [&](std::string* text) {
    if (at >= line.size() || line[at] != '"') return false;
    for (++at; at < line.size() && line[at] != '"'; ++at) {
      if (line[at] == '\\' && ++at < line.size()) {
        switch (line[at]) {
          case 'u':
            text->push_back(static_cast<char>(std::stoi(line.substr(at + 1, 4), nullptr, 16)));
            at += 4;
            break;
          case 'n':
            text->push_back('\n');
            break;
          case 't':
            text->push_back('\t');
            break;
          default:
            text->push_back(line[at]);
        }
        continue;
      }
      text->push_back(line[at]);
    }
    return at++ < line.size();
  };
  if (line.empty() || line[at++] != '{') return fail();
  while (at < line.size() && line[at] != '}') {
    std::string key, value;
    if (!readString(&key) || at >= line.size() || line[at++] != ':') return fail();
    if (line[at] == '"') {
      if (!readString(&value)) return fail();
    } else if (line[at] == '[') {
      for (++at; at < line.size() && line[at] != ']';) {
        std::string item;
        if (!readString(&item)) return fail();
        value += (value.empty() ? "" : "|") + item;
        if (line[at] == ',') ++at;
      }
      ++at;
    } else {
      while (at < line.size() && line[at] != ',' && line[at] != '}') value.push_back(line[at++]);
    }
    fields[key] = value;
    if (line[at] == ',') ++at;
  }
  if (at + 1 != line.size()) return fail();
  return fields;
}

// The fields a test states (start and end only as a pattern).
struct ExpectedRecord {
  const char* outcome;
  const char* reason;  // "null" unless not applied
  const char* added;
  const char* replaced;
  const char* backup;
  int exit;
};

void ExpectRecord(const ExpectedRecord& expected, const std::string& line) {
  std::map<std::string, std::string> fields = RecordFields(line);
  ASSERT_EQ(14u, fields.size()) << line;
  EXPECT_EQ("C:\\FIX\\PACK.exe", fields["pack"]) << line;
  EXPECT_EQ("P", fields["product"]) << line;
  EXPECT_EQ("1", fields["version"]) << line;
  for (const char* time : {"start", "end"}) {
    EXPECT_TRUE(std::regex_match(fields[time], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << time << ": " << line;
  }
  EXPECT_LE(fields["start"], fields["end"]) << line;
  EXPECT_EQ(expected.outcome, fields["outcome"]) << line;
  EXPECT_EQ(expected.reason, fields["reason"]) << line;
  EXPECT_EQ(expected.added, fields["added"]) << line;
  const std::string added = expected.added;
  const std::string replaced = expected.replaced;
  auto count = [](const std::string& list) {
    return std::to_string(list.empty() ? 0 : std::count(list.begin(), list.end(), '|') + 1);
  };
  EXPECT_EQ(count(added), fields["addedCount"]) << line;
  EXPECT_EQ(expected.replaced, fields["replaced"]) << line;
  EXPECT_EQ(count(replaced), fields["replacedCount"]) << line;
  EXPECT_EQ(expected.backup, fields["backup"]) << line;
  EXPECT_EQ(std::to_string(expected.exit), fields["exit"]) << line;
}

// What a run of the test's pack adds and replaces.
constexpr char kAdded[] = "C:\\PROD\\svcinst.lis|C:\\PROD\\NEW.TXT|C:\\PROD\\NEWDIR\\X.TXT";
constexpr char kReplaced[] = "C:\\PROD\\BIN\\APP.EXE|C:\\PROD\\DLL\\CORE.DLL";
constexpr ExpectedRecord kAppliedRecord = {
    "applied", "null", kAdded, kReplaced, "C:\\FIX\\BACKUP.exe", 0};
constexpr ExpectedRecord kAlreadyAppliedRecord = {"already-applied", "null", "", "", "null", 0};

// The line after "Run record (not written): " in a run's output.
std::string ShownRecord(const std::string& out) {
  constexpr char kShown[] = "Run record (not written): ";
  const size_t at = out.find(kShown);
  if (at == std::string::npos) return "";
  const size_t start = at + sizeof kShown - 1;
  return out.substr(start, out.find('\n', start) - start);
}

std::string Bytes(const std::string& path) {
  std::vector<uint8_t> bytes = ReadBytes(path);
  return {bytes.begin(), bytes.end()};
}

// The product before and after; NEWDIR and NEW.TXT are new.
const std::map<std::string, std::string> kOld = {{"c/PROD/BIN/APP.EXE", "app 1\n"},
                                                 {"c/PROD/DLL/CORE.DLL", "core 1\n"},
                                                 {"c/PROD/KEEP.TXT", "kept\n"}};
const std::map<std::string, std::string> kNew = {
    {"c/PROD/BIN/APP.EXE", "app 2\n"}, {"c/PROD/DLL/CORE.DLL", "core 2\n"},
    {"c/PROD/KEEP.TXT", "kept\n"},     {"c/PROD/NEW.TXT", "new\n"},
    {"c/PROD/NEWDIR/X.TXT", "x\n"},    {"c/PROD/svcinst.lis", ""}};

class TransactionTest : public ::testing::Test {
 public:
  TransactionTest() {
    tree_.MakeDir("c/FIX");
    tree_.MakeDir("c/TMP");
    for (const auto& [path, content] : kOld) tree_.WriteFile(path, content);
  }

  static std::string List(const std::string& install = "C:\\PROD",
                          const std::string& backup = "yes") {
    return "productName:P productVersion:1\ninstallAbsolute:" + install +
           "\npreinstallBackup:" + backup + " defaultBackup:BACKUP\n" +
           "buildName:APP.EXE relativePath:BIN\nbuildName:CORE.DLL relativePath:DLL\n";
  }

  // The pack's members, the real tools among them.
  static std::vector<TestMember> Members(const std::string& list) {
    std::vector<TestMember> members = {{"svcinst.lis", list}};
    for (TestMember& tool : BuiltToolMembers()) members.push_back(std::move(tool));
    members.insert(members.end(), {{"APP.EXE", "app 2\n", "BIN\\"},
                                   {"CORE.DLL", "core 2\n", "DLL\\"},
                                   {"NEW.TXT", "new\n"},
                                   {"X.TXT", "x\n", "NEWDIR\\"}});
    return members;
  }

  void Build(const std::vector<uint8_t>& archive) {
    tree_.WriteFile("c/FIX/PACK.exe", BuildPackage(ToolPath("sfx.image"), archive));
    chmod(tree_.Path("c/FIX/PACK.exe").c_str(), 0755);
  }
  void Build(const std::string& list = List()) { Build(BuildArchive(Members(list))); }

  RunOptions Options(const std::string& input) const {
    RunOptions options;
    options.cwd = tree_.Path("c/FIX");
    options.argv0 = tree_.Path("c/FIX/PACK.exe");
    options.input = input;
    options.closedInput = input.empty();
    options.env = {"TAVIX_DRIVES=C=" + tree_.Path("c"), "TMP=" + tree_.Path("c/TMP"), "TZ=UTC",
                   "PATH=" + std::string(SFX_TOOLS_DIR) + ":/usr/bin:/bin"};
    options.timeLimitSeconds = 60;
    return options;
  }

  RunResult Apply(const std::string& input = "\n\n") const {
    return RunProgram(tree_.Path("c/FIX/PACK.exe"), {}, Options(input));
  }

  // Every file below prefix with its content.
  FileContents Files(const std::string& prefix) const { return Snapshot(tree_, prefix); }

  // The product as kNew says, the service list's content aside.
  void ExpectNewProduct() const {
    FileContents product = Files("c/PROD/");
    ASSERT_EQ(1u, product.count("c/PROD/svcinst.lis"));
    product["c/PROD/svcinst.lis"] = "";
    EXPECT_EQ(kNew, product);
  }

  // Runs a backup program as its instructions say and checks that it brings
  // back every replaced file.
  void ExpectRestores(const std::string& backup) const {
    RunOptions options = Options("");
    options.cwd = tree_.Path("c");
    options.argv0 = tree_.Path(backup);
    RunResult r = RunProgram(tree_.Path(backup), {"-Qdr"}, options);
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("app 1\n", tree_.ReadFile("c/PROD/BIN/APP.EXE")) << backup << r.out;
    EXPECT_EQ("core 1\n", tree_.ReadFile("c/PROD/DLL/CORE.DLL")) << backup;
  }

  // The lines of the install directory's run record log.
  std::vector<std::string> Records() const {
    std::vector<std::string> lines;
    if (!tree_.Exists("c/PROD/svcrun.log")) return lines;
    std::istringstream log(tree_.ReadFile("c/PROD/svcrun.log"));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

  ScratchTree tree_;
};

TEST_F(TransactionTest, SamePackTwice) {
  Build();
  RunResult first = Apply();
  EXPECT_EQ(0, first.status) << first.out;
  ExpectNewProduct();
  ASSERT_EQ(1u, Records().size());
  ExpectRecord(kAppliedRecord, Records()[0]);
  EXPECT_EQ((std::vector<std::string>{"c/FIX/BACKUP.exe", "c/FIX/PACK.exe"}), [&] {
    std::vector<std::string> names;
    for (const auto& [name, content] : Files("c/FIX/")) names.push_back(name);
    return names;
  }());
  const std::string backup = tree_.ReadFile("c/FIX/BACKUP.exe");

  // The second run finds every file in place: no backup, no change, 0.
  RunResult second = Apply();
  EXPECT_EQ(0, second.status) << second.out;
  EXPECT_NE(std::string::npos, second.out.find(kAlreadyApplied)) << second.out;
  EXPECT_EQ(std::string::npos, second.out.find("backup")) << second.out;
  ExpectNewProduct();
  EXPECT_EQ(backup, tree_.ReadFile("c/FIX/BACKUP.exe"));
  EXPECT_FALSE(tree_.Exists("c/FIX/BACKUP1.exe"));
  ASSERT_EQ(2u, Records().size());
  ExpectRecord(kAlreadyAppliedRecord, Records()[1]);
  ExpectRestores("c/FIX/BACKUP.exe");
}

// Two members of one name in a pack of many files, next to each other so
// that a commit renaming its files side by side would race them: the later
// one stands, as in any extraction.
TEST_F(TransactionTest, TheLaterOfTwoMembersOfOneNameStands) {
  std::vector<TestMember> members = Members(List());
  for (int i = 0; i < 300; ++i) {
    members.push_back({"F" + std::to_string(i) + ".TXT", "many\n", "MANY\\"});
    if (i == 150) {
      members.push_back({"APP.EXE", "app 3\n", "BIN\\"});
      members.push_back({"APP.EXE", "app 4\n", "BIN\\"});
    }
  }
  Build(BuildArchive(members));
  RunResult r = Apply();
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_EQ("app 4\n", tree_.ReadFile("c/PROD/BIN/APP.EXE"));
  EXPECT_EQ(300u, FilesBelow(tree_, "c/PROD/MANY").size());
  ExpectRestores("c/FIX/BACKUP.exe");
}

// Two members naming one file, one of them through a link to its directory,
// next to each other in a pack of many files: the later one stands there too.
TEST_F(TransactionTest, TheLaterOfTwoMembersForOneFileStandsThroughALink) {
  ASSERT_EQ(0, symlink("BIN", tree_.Path("c/PROD/LINK").c_str()));
  std::vector<TestMember> members = Members(List());
  for (int i = 0; i < 300; ++i) {
    members.push_back({"F" + std::to_string(i) + ".TXT", "many\n", "MANY\\"});
    if (i % 10 == 0) {
      const std::string name = "A" + std::to_string(i) + ".TXT";
      members.push_back({name, "first\n", "BIN\\"});
      members.push_back({name, "second\n", "LINK\\"});
    }
  }
  Build(BuildArchive(members));
  RunResult r = Apply();
  EXPECT_EQ(0, r.status) << r.out;
  for (int i = 0; i < 300; i += 10) {
    EXPECT_EQ("second\n", tree_.ReadFile("c/PROD/BIN/A" + std::to_string(i) + ".TXT")) << i;
  }
}

// A device that never ends at an empty member's destination (its size, 0,
// says nothing of its content): the comparison with the member ends, in a
// preview and in a run, and the run puts the member in its place.
TEST_F(TransactionTest, ADeviceAtAnEmptyMembersDestination) {
  ASSERT_EQ(0, mknod(tree_.Path("c/PROD/EMPTY.DAT").c_str(), S_IFCHR | 0644, makedev(1, 5)));
  std::vector<TestMember> members = Members(List("C:\\PROD", "no"));
  members.push_back({"EMPTY.DAT", "", "", 0, 0x2AF2, 0x6000, 0});
  Build(BuildArchive(members));
  RunOptions options = Options("");
  options.timeLimitSeconds = 10;
  RunResult preview = RunProgram(tree_.Path("c/FIX/PACK.exe"), {"-n"}, options);
  EXPECT_FALSE(preview.hung);
  EXPECT_NE(std::string::npos, preview.out.find("\nreplaced    C:\\PROD\\EMPTY.DAT  0 "))
      << preview.out;
  options.input = "\n";
  options.closedInput = false;
  RunResult r = RunProgram(tree_.Path("c/FIX/PACK.exe"), {}, options);
  EXPECT_FALSE(r.hung);
  EXPECT_EQ(0, r.status) << r.out;
  struct stat status;
  ASSERT_EQ(0, lstat(tree_.Path("c/PROD/EMPTY.DAT").c_str(), &status));
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(0, status.st_size);
}

// An earlier backup of the same name is never replaced: the run takes the
// first free name and its instructions name that.
TEST_F(TransactionTest, AnEarlierBackupIsKept) {
  tree_.WriteFile("c/FIX/BACKUP.exe", "an earlier backup");
  tree_.WriteFile("c/FIX/BACKUP1.zol", "an earlier archive");
  // A file only its owner may read makes the backup owner-only too.
  chmod(tree_.Path("c/PROD/DLL/CORE.DLL").c_str(), 0600);
  Build();
  RunResult r = Apply();
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("C:\\FIX\\BACKUP2.exe -Qdr\n")) << r.out;
  EXPECT_EQ("an earlier backup", tree_.ReadFile("c/FIX/BACKUP.exe"));
  EXPECT_EQ("an earlier archive", tree_.ReadFile("c/FIX/BACKUP1.zol"));
  struct stat st;
  ASSERT_EQ(0, stat(tree_.Path("c/FIX/BACKUP2.exe").c_str(), &st));
  EXPECT_EQ(0u, st.st_mode & 077);
  ExpectNewProduct();
  ExpectRestores("c/FIX/BACKUP2.exe");
}

// Each way a run can fail before its commit: the product, the start
// directory and the temporary directory exactly as before.
TEST_F(TransactionTest, EveryFailureChangesNothing) {
  struct FailureCase {
    const char* name;
    const char* input;
    int status;
    const char* message;
    const char* reason;  // in the run's record
  };
  constexpr char kOneFailed[] = "1 file(s) of the fix pack could not be extracted.";
  static const FailureCase kCases[] = {
      {"damaged last member", "\n\n", 4, "fails CRC check", kOneFailed},
      {"truncated pack", "\n\n", 255, "ZOL0",
       "The fix pack is damaged: extraction stopped at a bad header."},
      {"last member cut short", "\n\n", 100, "Internal extract error = 100",
       "The fix pack is damaged: a member's data is damaged or cut short."},
      {"read-only target", "\n\n", 4, "Unable to replace file: 'C:\\PROD\\DLL\\CORE.DLL'",
       kOneFailed},
      {"no at the confirmation", "\nno\n", 3, "Press 'Enter' to apply the fix pack\n",
       "The confirmation was answered no."},
      {"failing backup", "\n\n", 3, "The backup could not be made: the archiver failed.\n",
       "The backup could not be made: the archiver failed."},
      {"end of input at the confirmation", "\n", 3, "Please fix any errors and resubmit.",
       "The input ended at the confirmation."},
  };
  for (const FailureCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    std::vector<TestMember> members = Members(List());
    if (name == "failing backup") members[1].content = "#!/bin/sh\nexit 1\n";
    std::vector<uint8_t> archive = BuildArchive(members);
    if (name == "damaged last member") archive[archive.size() - 3] ^= 0x55;
    if (name == "truncated pack") archive.resize(archive.size() - 6);
    if (name == "last member cut short") archive.resize(archive.size() - 3);
    Build(archive);
    if (name == "read-only target") chmod(tree_.Path("c/PROD/DLL/CORE.DLL").c_str(), 0444);
    const auto product = Files("c/PROD/");
    const auto start = Files("c/FIX/");
    const size_t records = Records().size();
    RunResult r = Apply(c.input);
    EXPECT_EQ(c.status, r.status) << r.out;
    ASSERT_EQ(records + 1, Records().size());
    ExpectRecord({"not-applied", c.reason, "", "", "null", c.status}, Records().back());
    EXPECT_NE(std::string::npos, r.out.find(c.message)) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(kNotApplied)) << r.out;
    EXPECT_EQ(product, Files("c/PROD/"));
    EXPECT_FALSE(tree_.Exists("c/PROD/NEWDIR"));
    // A backup made before the run gave up went with it.
    EXPECT_EQ(start, Files("c/FIX/"));
    EXPECT_EQ((FileContents{}), Files("c/TMP/"));
    chmod(tree_.Path("c/PROD/DLL/CORE.DLL").c_str(), 0644);
  }
}

// A missing install directory stops the run before anything is made: an
// earlier backup of the default name stays as it was.
// A termination signal that arrives while the files take their names waits
// until the commit is over; the run then ends by it, the pack applied and its
// backup kept: the originals are never left without a copy.
TEST_F(TransactionTest, ASignalDuringTheCommitKeepsTheBackup) {
  Build();
  for (const char* signal : {"TERM", "HUP"}) {
    SCOPED_TRACE(signal);
    for (const auto& [path, content] : kOld) tree_.WriteFile(path, content);
    RunOptions options = Options("\n\n");
    options.argv0 = "strace";
    RunResult r = RunProgram(
        "/usr/bin/strace",
        {"-o", "/dev/null", "-e", std::string("inject=rename:signal=") + signal + ":when=1",
         tree_.Path("c/FIX/PACK.exe")},
        options);
    EXPECT_EQ(143, r.status) << r.out;
    EXPECT_NE(std::string::npos,
              r.out.find("The fix pack was applied before the signal took effect; its backup is "
                         "kept.\n"))
        << r.out;
    EXPECT_EQ(std::string::npos, r.out.find(kNotApplied)) << r.out;
    ExpectNewProduct();
    ASSERT_TRUE(tree_.Exists("c/FIX/BACKUP.exe")) << r.out;
    ExpectRestores("c/FIX/BACKUP.exe");
    unlink(tree_.Path("c/FIX/BACKUP.exe").c_str());
    for (const char* added : {"c/PROD/NEW.TXT", "c/PROD/NEWDIR/X.TXT", "c/PROD/svcinst.lis"}) {
      unlink(tree_.Path(added).c_str());
    }
  }
}

// Killed at the confirmation, the run leaves beside its backup no archive of
// its own making: the program holds the archive.
TEST_F(TransactionTest, AKillAtTheConfirmationLeavesNoArchiveBesideTheBackup) {
  Build();
  RunOptions options = Options("\n");
  RunningProgram running(tree_.Path("c/FIX/PACK.exe"), {}, options);
  for (int i = 0;
       i < 60000 && running.OutputSoFar().find("Press 'Enter' to apply") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  running.Signal(SIGKILL);
  RunResult r = running.Wait();
  ASSERT_NE(std::string::npos, r.out.find("Press 'Enter' to apply")) << r.out;
  EXPECT_EQ((std::vector<std::string>{"c/FIX/BACKUP.exe", "c/FIX/PACK.exe"}),
            FilesBelow(tree_, "c/FIX/"));
  ExpectRestores("c/FIX/BACKUP.exe");
}

TEST_F(TransactionTest, MissingInstallDirectoryKeepsAnEarlierBackup) {
  tree_.WriteFile("c/FIX/BACKUP.exe", "an earlier backup");
  Build(List("C:\\NONE"));
  RunResult r = Apply();
  EXPECT_EQ(3, r.status) << r.out;
  EXPECT_NE(std::string::npos,
            r.out.find("The install path, C:\\NONE, is not a valid directory.\n"))
      << r.out;
  EXPECT_EQ((FileContents{{"c/FIX/BACKUP.exe", "an earlier backup"},
                          {"c/FIX/PACK.exe", Bytes(tree_.Path("c/FIX/PACK.exe"))}}),
            Files("c/FIX/"));
  EXPECT_EQ(kOld, Files("c/PROD/"));
  EXPECT_FALSE(tree_.Exists("c/NONE"));
  // No directory, no log: the run writes no record anywhere.
  EXPECT_EQ((std::vector<std::string>{}), Records());
  EXPECT_FALSE(tree_.Exists("c/svcrun.log"));
}

// The product's file system cannot hold the new files: the run says so
// before it writes any of them.
TEST_F(TransactionTest, FullDisk) {
  tree_.MakeDir("c/PROD/DATA");
  if (mount("tmpfs", tree_.Path("c/PROD/DATA").c_str(), "tmpfs", 0, "size=64k,mode=0777") != 0) {
    GTEST_SKIP() << "mounting a tmpfs was refused (needs root)";
  }
  tree_.WriteFile("c/PROD/DATA/OLD.BIN", "old\n");
  std::vector<TestMember> members = Members(List());
  members.push_back({"BIG.BIN", std::string(256 << 10, 'b'), "DATA\\", 'A'});
  members.push_back({"OLD.BIN", "new\n", "DATA\\"});
  Build(BuildArchive(members));
  RunResult r = Apply();
  umount2(tree_.Path("c/PROD/DATA").c_str(), MNT_DETACH);
  EXPECT_EQ(4, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Insufficient space for file: 'C:\\PROD\\DATA\\BIG.BIN'"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find(kNotApplied)) << r.out;
  EXPECT_EQ(kOld, Files("c/PROD/"));
  ASSERT_EQ(1u, Records().size());
  ExpectRecord(
      {"not-applied", "1 file(s) of the fix pack could not be extracted.", "", "", "null", 4},
      Records()[0]);
}

// The start directory holds files of the names the run uses, a read-only
// service list of another product among them: none is read, run or changed.
TEST_F(TransactionTest, TheStartDirectoryIsLeftAlone) {
  tree_.WriteFile("c/FIX/svcinst.lis",
                  "productName:OTHER productVersion:9\ninstallAbsolute:C:\\OTHER\n");
  chmod(tree_.Path("c/FIX/svcinst.lis").c_str(), 0444);
  for (const char* tool : {"zol.exe", "zol2exe.exe", "unzol.exe"}) {
    tree_.WriteFile(std::string("c/FIX/") + tool, std::string("#!/bin/sh\necho user's ") + tool);
    chmod(tree_.Path(std::string("c/FIX/") + tool).c_str(), 0755);
  }
  tree_.WriteFile("c/FIX/BACKUP.lst", "the user's list\n");
  Build();
  const auto start = Files("c/FIX/");
  RunResult r = Apply();
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("The installation path is C:\\PROD\n")) << r.out;
  ExpectNewProduct();
  FileContents after = Files("c/FIX/");
  // The backup is the one thing the run adds there; BACKUP.lst took its name.
  EXPECT_EQ(1u, after.erase("c/FIX/BACKUP1.exe"));
  EXPECT_EQ(start, after);
  struct stat st;
  ASSERT_EQ(0, stat(tree_.Path("c/FIX/svcinst.lis").c_str(), &st));
  EXPECT_EQ(0444u, st.st_mode & 0777);
  EXPECT_EQ((FileContents{}), Files("c/TMP/"));
}

// Two runs of one pack at once: the second finds the install directory
// locked while the first makes its backup, and ends with 3, changing
// nothing; the first applies the pack.
TEST_F(TransactionTest, TwoRunsAtOnce) {
  const std::string release = tree_.Path("release");
  std::vector<TestMember> members = Members(List());
  members[1].content = "#!/bin/sh\nwhile [ ! -e '" + release + "' ]; do sleep 0.01; done\nexec '" +
                       ToolPath("zol") + "' \"$@\"\n";
  Build(BuildArchive(members));
  RunningProgram first(tree_.Path("c/FIX/PACK.exe"), {}, Options("\n\n"));
  bool waiting = false;
  for (int i = 0; i < 30000 && !waiting; ++i) {
    waiting = first.OutputSoFar().find("Press 'Enter' to continue") != std::string::npos;
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(waiting) << first.OutputSoFar();
  RunResult second = Apply();
  EXPECT_EQ(3, second.status) << second.out;
  EXPECT_NE(std::string::npos,
            second.out.find("Another fix pack run is applying changes to C:\\PROD.\n"))
      << second.out;
  EXPECT_NE(std::string::npos, second.out.find("Please fix any errors and resubmit."))
      << second.out;
  // Only the first run's staged files stand beside the old ones.
  FileContents named = Files("c/PROD/");
  std::erase_if(named,
                [](const auto& entry) { return entry.first[entry.first.rfind('/') + 1] == '.'; });
  EXPECT_EQ(kOld, named);
  // The refused run changed nothing and leaves the log to the run holding
  // the lock.
  EXPECT_EQ((std::vector<std::string>{}), Records());
  tree_.WriteFile("release", "");
  RunResult r = first.Wait();
  EXPECT_EQ(0, r.status) << r.out;
  ExpectNewProduct();
  ASSERT_EQ(1u, Records().size());
  ExpectRecord(kAppliedRecord, Records()[0]);
  EXPECT_FALSE(tree_.Exists("c/FIX/BACKUP1.exe"));
  ExpectRestores("c/FIX/BACKUP.exe");
}

}  // namespace

// -n finds the install directory as a run would and says what the run would
// do with each member and which backup it would make, changing nothing.
TEST(PreviewTest, SaysWhatARunWouldDoAndChangesNothing) {
  struct Scene : TransactionTest {
    void TestBody() override {}
  } scene;
  scene.Build();
  const auto before = scene.Files("c/");
  RunOptions options = scene.Options("");
  // Run by a relative name, as from a shell; the record names the full path.
  options.argv0 = "./PACK.exe";
  RunResult r = RunProgram(scene.tree_.Path("c/FIX/PACK.exe"), {"-n"}, options);
  EXPECT_EQ(0, r.status) << r.out;
  for (const char* line :
       {"\nadded       C:\\PROD\\svcinst.lis  ", "\npassed over C:\\PROD\\zol.exe  ",
        "\nreplaced    C:\\PROD\\BIN\\APP.EXE  6 ", "\nadded       C:\\PROD\\NEW.TXT  4 ",
        "\nadded       C:\\PROD\\NEWDIR\\X.TXT  2 ",
        "\nThe run would make the backup C:\\FIX\\BACKUP.exe, of every file marked "
        "replaced.\n"}) {
    EXPECT_NE(std::string::npos, r.out.find(line)) << line << "\n" << r.out;
  }
  EXPECT_EQ(before, scene.Files("c/"));
  EXPECT_FALSE(scene.tree_.Exists("c/PROD/NEWDIR"));
  EXPECT_FALSE(scene.tree_.Exists("c/PROD/svcrun.log"));
  ExpectRecord(kAppliedRecord, ShownRecord(r.out));

  ASSERT_EQ(0, scene.Apply().status);
  r = RunProgram(scene.tree_.Path("c/FIX/PACK.exe"), {"-n"}, options);
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\nup to date  C:\\PROD\\BIN\\APP.EXE  6 ")) << r.out;
  // As the run would: already applied, so no backup.
  EXPECT_NE(std::string::npos,
            r.out.find("\nThe fix pack is already applied: a run would change nothing and make "
                       "no backup.\n"))
      << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("BACKUP1")) << r.out;
  ExpectRecord(kAlreadyAppliedRecord, ShownRecord(r.out));
  EXPECT_EQ(1u, scene.Records().size());

  // Without the install directory: the run's status, nothing made.
  scene.Build(TransactionTest::List("C:\\NONE"));
  const auto unchanged = scene.Files("c/");
  r = RunProgram(scene.tree_.Path("c/FIX/PACK.exe"), {"-n"}, options);
  EXPECT_EQ(3, r.status) << r.out;
  EXPECT_EQ(unchanged, scene.Files("c/"));
  EXPECT_EQ(std::string::npos, r.out.find("Run record")) << r.out;
}

// A run killed in the middle of its commit writes no record; the next run
// completes the commit and writes the earlier run's record before its own.
TEST(InterruptedRunTest, TheRunThatCompletesTheCommitWritesItsRecord) {
  bool completed = false;
  for (int rename = 1; rename <= 8 && !completed; ++rename) {
    SCOPED_TRACE("killed at rename " + std::to_string(rename));
    struct Scene : TransactionTest {
      void TestBody() override {}
    } scene;
    scene.Build(TransactionTest::List("C:\\PROD", "no"));
    RunOptions options = scene.Options("\n");
    options.argv0 = "strace";
    RunResult killed = RunProgram("/usr/bin/strace",
                                  {"-f", "-qq", "-o", "/dev/null", "-e", "trace=rename", "-e",
                                   "inject=rename:signal=KILL:when=" + std::to_string(rename),
                                   scene.tree_.Path("c/FIX/PACK.exe")},
                                  options);
    ASSERT_FALSE(killed.hung);
    if (killed.status == 0) break;
    EXPECT_EQ((std::vector<std::string>{}), scene.Records()) << killed.out;
    RunResult second = scene.Apply("\n");
    EXPECT_EQ(0, second.status) << second.out;
    completed = second.out.find("interrupted commit") != std::string::npos;
    const std::vector<std::string> records = scene.Records();
    if (!completed) {
      // The unfinished stage was removed and the second run applied the pack.
      ASSERT_EQ(1u, records.size()) << second.out;
      ExpectRecord({"applied", "null", kAdded, kReplaced, "null", 0}, records[0]);
      continue;
    }
    ASSERT_EQ(2u, records.size()) << second.out;
    std::map<std::string, std::string> earlier = RecordFields(records[0]);
    EXPECT_EQ("interrupted-completed-later", earlier["outcome"]) << records[0];
    EXPECT_EQ("", earlier["pack"]) << records[0];
    EXPECT_EQ("P", earlier["product"]) << records[0];
    EXPECT_EQ("null", earlier["reason"]) << records[0];
    ExpectRecord(kAlreadyAppliedRecord, records[1]);
  }
  EXPECT_TRUE(completed) << "no rename of the commit was reached";
}

// -n foretells the runs that would fail: a damaged member, a read-only file
// to replace and one another process holds open for writing end it with 4, the record it shows not
// applied, nothing changed.
TEST(PreviewTest, ForetellsARunThatWouldFail) {
  struct FailureCase {
    const char* name;
    const char* line;
  };
  static const FailureCase kCases[] = {
      {"damaged last member", "\ndamaged     C:\\PROD\\NEWDIR\\X.TXT  2 "},
      {"read-only target", "\nnot written C:\\PROD\\DLL\\CORE.DLL  7 "},
      {"target held open",
       "\nnot written C:\\PROD\\DLL\\CORE.DLL  7 07-18-01 12:00:00\n"
       "            (The file is in use by another process.)\n"},
  };
  for (const FailureCase& c : kCases) {
    SCOPED_TRACE(c.name);
    struct Scene : TransactionTest {
      void TestBody() override {}
    } scene;
    std::vector<uint8_t> archive = BuildArchive(TransactionTest::Members(TransactionTest::List()));
    if (std::string(c.name) == "damaged last member") archive[archive.size() - 3] ^= 0x55;
    scene.Build(archive);
    if (std::string(c.name) == "read-only target") {
      chmod(scene.tree_.Path("c/PROD/DLL/CORE.DLL").c_str(), 0444);
    }
    const int held = open(scene.tree_.Path("c/PROD/DLL/CORE.DLL").c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    if (std::string(c.name) == "target held open") {
      ASSERT_EQ(0, fcntl(held, F_OFD_SETLK, &lock));
    }
    const auto before = scene.Files("c/");
    RunResult r = RunProgram(scene.tree_.Path("c/FIX/PACK.exe"), {"-n"}, scene.Options(""));
    close(held);
    EXPECT_EQ(4, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(c.line)) << r.out;
    ExpectRecord(
        {"not-applied", "1 file(s) of the fix pack could not be extracted.", "", "", "null", 4},
        ShownRecord(r.out));
    EXPECT_EQ(before, scene.Files("c/"));
    EXPECT_FALSE(scene.tree_.Exists("c/PROD/svcrun.log"));
  }
}

// -n marks the members a run could not write, as the run would fail on them,
// and says that the run would change nothing.
TEST(PreviewTest, MarksMembersARunCouldNotWrite) {
  struct Scene : TransactionTest {
    void TestBody() override {}
  } scene;
  scene.Build();
  chmod(scene.tree_.Path("c/PROD/BIN/APP.EXE").c_str(), 0444);
  scene.tree_.MakeDir("c/PROD/NEW.TXT");
  const auto before = scene.Files("c/");
  RunOptions options = scene.Options("");
  RunResult r = RunProgram(scene.tree_.Path("c/FIX/PACK.exe"), {"-n"}, options);
  EXPECT_EQ(4, r.status) << r.out;  // as -t says of a bad member
  for (const char* line :
       {"\nnot written C:\\PROD\\BIN\\APP.EXE  6 ", "\n            (the file is read-only)\n",
        "\nnot written C:\\PROD\\NEW.TXT  4 ",
        "\n            (a directory of that name is in the way)\n",
        "\nreplaced    C:\\PROD\\DLL\\CORE.DLL  7 ",
        "\nThe run would stop at the members marked damaged or not written: nothing would be "
        "changed.\n"}) {
    EXPECT_NE(std::string::npos, r.out.find(line)) << line << "\n" << r.out;
  }
  EXPECT_EQ(std::string::npos, r.out.find("The run would make the backup")) << r.out;
  EXPECT_EQ(before, scene.Files("c/"));
  // The run then fails as announced.
  EXPECT_EQ(4, scene.Apply().status);
  EXPECT_EQ(before, scene.Files("c/"));
}

// -n decodes and checks every member a run would write: a damaged one is
// marked, as the run would stop at it.
TEST(PreviewTest, MarksADamagedMember) {
  struct Scene : TransactionTest {
    void TestBody() override {}
  } scene;
  std::vector<uint8_t> archive = BuildArchive(TransactionTest::Members(TransactionTest::List()));
  archive[archive.size() - 3] ^= 0x55;
  scene.Build(archive);
  const auto before = scene.Files("c/");
  RunResult r = RunProgram(scene.tree_.Path("c/FIX/PACK.exe"), {"-n"}, scene.Options(""));
  EXPECT_EQ(4, r.status) << r.out;  // as -t says of a bad member
  for (const char* line :
       {"\nreplaced    C:\\PROD\\BIN\\APP.EXE  6 ", "\ndamaged     C:\\PROD\\NEWDIR\\X.TXT  2 ",
        "\n            (fails CRC check)\n",
        "\nThe run would stop at the members marked damaged or not written: nothing would be "
        "changed.\n"}) {
    EXPECT_NE(std::string::npos, r.out.find(line)) << line << "\n" << r.out;
  }
  EXPECT_EQ(before, scene.Files("c/"));
  EXPECT_EQ(4, scene.Apply().status);
  EXPECT_EQ(before, scene.Files("c/"));
}
