// A fault at every point of a fix-pack run, injected by strace: the run is
// killed (SIGKILL) at, or fails with ENOSPC or EIO in, each invocation of each
// system call that touches files, in turn, in a run that replaces files and
// adds new ones, with a backup and without.  After each, a second run ends
// with 0; the product is then exactly new, no staged or journal file is left
// in it, and every backup the runs left restores the originals byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/e2e.h"
#include "tests/support/tree_snapshot.h"

namespace {

// The system calls by which a run changes files, or learns it could not.
constexpr char kSyscalls[] =
    "openat,write,rename,renameat2,link,unlink,mkdir,rmdir,fsync,fdatasync,syncfs,ftruncate,"
    "fchmod,flock";
const char* const kFaults[] = {"signal=KILL", "error=ENOSPC", "error=EIO"};

const std::map<std::string, std::string> kOld = {{"c/PROD/BIN/APP.EXE", "app 1\n"},
                                                 {"c/PROD/DLL/CORE.DLL", "core 1\n"}};

std::string List(bool backup) {
  return std::string("productName:P productVersion:1\ninstallAbsolute:C:\\PROD\n") +
         (backup ? "preinstallBackup:yes" : "preinstallBackup:no") + " defaultBackup:BACKUP\n";
}

std::map<std::string, std::string> NewProduct(bool backup) {
  return {{"c/PROD/BIN/APP.EXE", "app 2\n"},
          {"c/PROD/DLL/CORE.DLL", "core 2\n"},
          {"c/PROD/NEW.TXT", "new\n"},
          {"c/PROD/NEWDIR/X.TXT", "x\n"},
          {"c/PROD/svcinst.lis", List(backup)}};
}

std::vector<uint8_t> Package(bool backup) {
  std::vector<TestMember> members = {{"svcinst.lis", List(backup)}};
  for (TestMember& tool : BuiltToolMembers()) members.push_back(std::move(tool));
  members.insert(members.end(), {{"APP.EXE", "app 2\n", "BIN\\"},
                                 {"CORE.DLL", "core 2\n", "DLL\\"},
                                 {"NEW.TXT", "new\n"},
                                 {"X.TXT", "x\n", "NEWDIR\\"}});
  return BuildPackage(ToolPath("sfx.image"), BuildArchive(members));
}

// A product as installed, and as the pack leaves it.
struct Product {
  std::map<std::string, std::string> before;
  std::map<std::string, std::string> after;
};

// One installed product and one pack, in a tree of their own.
class Scene {
 public:
  Scene(const std::vector<uint8_t>& package, bool backup)
      : Scene(package, backup, {kOld, NewProduct(backup)}) {}
  Scene(const std::vector<uint8_t>& package, bool backup, Product product)
      : backup_(backup), product_(std::move(product)) {
    tree_.MakeDir("c/FIX");
    tree_.MakeDir("c/TMP");
    for (const auto& [path, content] : product_.before) tree_.WriteFile(path, content);
    tree_.WriteFile("c/FIX/PACK.exe", package);
    chmod(tree_.Path("c/FIX/PACK.exe").c_str(), 0755);
  }

  const ScratchTree& tree() const { return tree_; }

  // The pack run as a user would, or under strace with its words.
  RunResult Apply(const std::vector<std::string>& straceWords = {}) const {
    RunOptions options;
    options.cwd = tree_.Path("c/FIX");
    options.input = backup_ ? "\n\n" : "\n";
    options.env = {"TAVIX_DRIVES=C=" + tree_.Path("c"), "TMP=" + tree_.Path("c/TMP"), "TZ=UTC",
                   "PATH=" + std::string(SFX_TOOLS_DIR) + ":/usr/bin:/bin"};
    options.timeLimitSeconds = 60;
    const std::string pack = tree_.Path("c/FIX/PACK.exe");
    if (straceWords.empty()) {
      options.argv0 = pack;
      return RunProgram(pack, {}, options);
    }
    std::vector<std::string> words = straceWords;
    words.push_back(pack);
    options.argv0 = "strace";
    return RunProgram("/usr/bin/strace", words, options);
  }

  // Why the tree is not as it must be after a completed run; empty when it is.
  std::string Problems() const {
    std::ostringstream problems;
    const FileContents product = Snapshot(tree_, "c/PROD/");
    for (const auto& [file, content] : product) {
      if (file[file.rfind('/') + 1] == '.') problems << "left in the product: " << file << "\n";
    }
    if (product != product_.after) problems << "the product is not exactly new\n";
    for (const std::string& file : FilesBelow(tree_, "c/FIX/BACKUP")) problems << Restores(file);
    return problems.str();
  }

 private:
  // Restores a backup as its instructions say, checks the originals, and
  // puts the new files back.
  std::string Restores(const std::string& backup) const {
    if (backup.size() < 4 || backup.substr(backup.size() - 4) != ".exe") {
      return "a backup that is no program: " + backup + "\n";
    }
    RunOptions options;
    options.cwd = tree_.Path("c");
    options.argv0 = tree_.Path(backup);
    options.closedInput = true;
    options.env = {"TAVIX_DRIVES=C=" + tree_.Path("c"), "TZ=UTC"};
    options.timeLimitSeconds = 60;
    RunResult r = RunProgram(tree_.Path(backup), {"-Qdr"}, options);
    std::string problems;
    for (const auto& [path, content] : product_.before) {
      if (r.status != 0 || tree_.ReadFile(path) != content) {
        problems += backup + " does not restore " + path + "\n";
      }
      tree_.WriteFile(path, product_.after.at(path));
    }
    return problems;
  }

  bool backup_;
  Product product_;
  ScratchTree tree_;
};

// strace's words that limit what it sees to the calls naming path (a path
// in the scene's tree), or nothing when path is empty.
std::vector<std::string> OnlyAt(const Scene& scene, const std::string& path,
                                std::vector<std::string> words) {
  if (!path.empty()) words.insert(words.end(), {"-P", scene.tree().Path(path)});
  return words;
}

// How often each process of a run makes each call (of syscalls, only those
// naming path when given): the most any one makes.
std::map<std::string, int> CountCalls(const std::vector<uint8_t>& package, bool backup,
                                      const std::string& syscalls = kSyscalls,
                                      const std::string& path = "") {
  Scene scene(package, backup);
  const std::string trace = scene.tree().Path("trace");
  RunResult r =
      scene.Apply(OnlyAt(scene, path, {"-f", "-qq", "-o", trace, "-e", "trace=" + syscalls}));
  EXPECT_EQ(0, r.status) << r.out;
  std::map<std::pair<std::string, std::string>, int> perProcess;
  std::ifstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string pid, call;
    words >> pid >> call;
    size_t paren = call.find('(');
    if (paren == std::string::npos) continue;
    ++perProcess[{pid, call.substr(0, paren)}];
  }
  std::map<std::string, int> most;
  for (const auto& [key, count] : perProcess) most[key.second] = std::max(most[key.second], count);
  return most;
}

struct Point {
  std::string syscall;
  int invocation;
  const char* fault;
  std::string path = "";  // when given, only the calls naming this file count
};

// How often the second run found an interrupted commit to complete, and an
// unfinished run's staged files to remove.
struct Recoveries {
  std::atomic<int> completed{0};
  std::atomic<int> undone{0};
};

// Sweeps every point on a few threads, each point in a tree of its own;
// returns the problems found, one line a point.
std::vector<std::string> Sweep(const std::vector<uint8_t>& package, bool backup,
                               const std::vector<Point>& points, Recoveries* recoveries,
                               const Product& product) {
  std::vector<std::string> problems;
  std::mutex mutex;
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next++) < points.size();) {
      const Point& p = points[i];
      Scene scene(package, backup, product);
      const std::string inject =
          "inject=" + p.syscall + ":" + p.fault + ":when=" + std::to_string(p.invocation);
      RunResult faulted = scene.Apply(
          OnlyAt(scene, p.path,
                 {"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + p.syscall, "-e", inject}));
      RunResult second = scene.Apply();
      if (second.out.find("interrupted commit") != std::string::npos) ++recoveries->completed;
      if (second.out.find("unfinished fix pack run") != std::string::npos) ++recoveries->undone;
      std::string found = faulted.hung ? "the faulted run hung\n" : "";
      if (second.status != 0) found += "second run: status " + std::to_string(second.status) + "\n";
      found += scene.Problems();
      if (found.empty()) continue;
      std::lock_guard<std::mutex> lock(mutex);
      problems.push_back(inject + ":\n" + found + "faulted run:\n" + faulted.out + "second run:\n" +
                         second.out);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(work);
  for (std::thread& thread : threads) thread.join();
  return problems;
}

TEST(FaultSweepTest, EveryPointOfARunThatReplacesAndAddsFiles) {
  int swept = 0;
  Recoveries recoveries;
  for (bool backup : {true, false}) {
    SCOPED_TRACE(backup ? "with a backup" : "without a backup");
    const std::vector<uint8_t> package = Package(backup);
    std::vector<Point> points;
    for (const auto& [syscall, count] : CountCalls(package, backup)) {
      for (int n = 1; n <= count; ++n) {
        for (const char* fault : kFaults) points.push_back({syscall, n, fault});
      }
    }
    ASSERT_GT(points.size(), 100u);
    const Product product = {kOld, NewProduct(backup)};
    for (const std::string& problem : Sweep(package, backup, points, &recoveries, product)) {
      ADD_FAILURE() << problem;
    }
    swept += static_cast<int>(points.size());
  }
  // Kills during the commit and during the staging both happened.
  EXPECT_GT(recoveries.completed.load(), 0);
  EXPECT_GT(recoveries.undone.load(), 0);
  RecordProperty("fault_points", swept);
  RecordProperty("commits_completed", recoveries.completed.load());
  RecordProperty("stages_undone", recoveries.undone.load());
  std::printf(
      "fault points swept: %d; second runs that completed a commit: %d, that removed "
      "an unfinished stage: %d\n",
      swept, recoveries.completed.load(), recoveries.undone.load());
}

// A commit of many files, whose renames run on several threads at once:
// killed, or failing, at renames across it (strace counts each thread's
// calls apart, so a point falls in every thread), the run is completed by
// the next one, and the product is exactly new.
TEST(FaultSweepTest, ACommitOfManyFilesInterruptedAtItsRenames) {
  constexpr int kFiles = 300;
  std::vector<TestMember> members = {{"svcinst.lis", List(true)}};
  for (TestMember& tool : BuiltToolMembers()) members.push_back(std::move(tool));
  Product product = {kOld, NewProduct(true)};
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "F" + std::to_string(i) + ".TXT";
    members.push_back({name, "new " + std::to_string(i) + "\n", "MANY\\"});
    product.before["c/PROD/MANY/" + name] = "old " + std::to_string(i) + "\n";
    product.after["c/PROD/MANY/" + name] = "new " + std::to_string(i) + "\n";
  }
  members.insert(members.end(), {{"APP.EXE", "app 2\n", "BIN\\"},
                                 {"CORE.DLL", "core 2\n", "DLL\\"},
                                 {"NEW.TXT", "new\n"},
                                 {"X.TXT", "x\n", "NEWDIR\\"}});
  const std::vector<uint8_t> package = BuildPackage(ToolPath("sfx.image"), BuildArchive(members));

  std::vector<Point> points;
  for (int n : {1, 2, 3, 20, 45, 70}) {
    for (const char* fault : kFaults) points.push_back({"rename", n, fault});
  }
  Recoveries recoveries;
  for (const std::string& problem : Sweep(package, true, points, &recoveries, product)) {
    ADD_FAILURE() << problem;
  }
  EXPECT_GT(recoveries.completed.load(), 0);
}

// A look at a file the run replaces that fails, at each time the run looks
// at it: the run never replaces the file without its copy in the backup.
TEST(FaultSweepTest, EveryLookAtAReplacedFileFailing) {
  const std::string replaced = "c/PROD/BIN/APP.EXE";
  const std::vector<uint8_t> package = Package(true);
  std::vector<Point> points;
  for (const auto& [syscall, count] :
       CountCalls(package, true, "newfstatat,statx,getxattr,lgetxattr", replaced)) {
    for (int n = 1; n <= count; ++n) points.push_back({syscall, n, "error=EIO", replaced});
  }
  ASSERT_GT(points.size(), 10u);
  Recoveries recoveries;
  for (const std::string& problem :
       Sweep(package, true, points, &recoveries, {kOld, NewProduct(true)})) {
    ADD_FAILURE() << problem;
  }
}

// A read of the pack that fails while its tools are taken out: the run
// never stands an archive in for the backup's program (a converter the read
// did not reach is one that could not be taken out).  Whatever the end, the
// product is exactly old or exactly new and every backup restores.
TEST(FaultSweepTest, PackReadFailingWhileTheToolsAreTakenOut) {
  const std::vector<uint8_t> package = Package(true);
  int stoppedForATool = 0;
  for (int n = 1; n <= 16; ++n) {
    SCOPED_TRACE("the pack's read " + std::to_string(n) + " fails");
    Scene scene(package, true);
    RunResult r =
        scene.Apply({"-f", "-qq", "-o", "/dev/null", "-P", scene.tree().Path("c/FIX/PACK.exe"),
                     "-e", "trace=read", "-e", "inject=read:error=EIO:when=" + std::to_string(n)});
    EXPECT_FALSE(scene.tree().Exists("c/FIX/BACKUP.zol")) << r.out;
    if (r.status == 0) {
      EXPECT_EQ("", scene.Problems()) << r.out;
    } else {
      EXPECT_EQ(kOld, Snapshot(scene.tree(), "c/PROD/")) << r.out;
      EXPECT_FALSE(scene.tree().Exists("c/FIX/BACKUP.exe")) << r.out;
    }
    if (r.out.find("a tool of the pack could not be extracted") != std::string::npos) {
      ++stoppedForATool;
    }
  }
  // Some read fell among the tools.
  EXPECT_GT(stoppedForATool, 0);
}

}  // namespace
