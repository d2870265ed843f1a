// Faults under the built programs: a disk that fills while a member replaces
// a file (a file size limit, and a small real file system), an archive cut
// off at every offset, and every byte of a compressed member changed.  No
// run crashes or hangs, each failure is reported with its message and exit
// status, no file is lost or left half written, and nothing is written
// outside the destination.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/archive_format.h"
#include "tests/support/archive_builder.h"
#include "tests/support/codec_inputs.h"
#include "tests/support/e2e.h"
#include "tests/support/tree_snapshot.h"

namespace {

std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A package of the plain extractor in c/, run in c/DEST, with sentinel
// files around the destination that no run may touch.
class PackageScene {
 public:
  PackageScene() {
    tree_.MakeDir("c/DEST");
    tree_.WriteFile("c/SENTINEL.TXT", "sentinel\n");
    tree_.WriteFile("c/SUB/SENTINEL.TXT", "below\n");
  }

  const ScratchTree& tree() const { return tree_; }

  void WritePackage(const std::vector<uint8_t>& archive) {
    tree_.WriteFile("c/PACK.exe", BuildPackage(ToolPath("unzol.image"), archive));
    chmod(tree_.Path("c/PACK.exe").c_str(), 0755);
  }

  RunResult Run(const std::vector<std::string>& args, uint64_t fileSizeLimit = 0) const {
    RunOptions options;
    options.cwd = tree_.Path("c/DEST");
    options.argv0 = tree_.Path("c/PACK.exe");
    options.closedInput = true;
    options.env = {"TAVIX_DRIVES=C=" + tree_.Path("c"), "TZ=UTC"};
    options.fileSizeLimit = fileSizeLimit;
    options.timeLimitSeconds = 60;
    return RunProgram(tree_.Path("c/PACK.exe"), args, options);
  }

  // Empties the destination between runs.
  void ClearDestination() const {
    for (const std::string& file : FilesBelow(tree_, "c/DEST/")) unlink(tree_.Path(file).c_str());
    rmdir(tree_.Path("c/DEST/SUB").c_str());
  }

 private:
  ScratchTree tree_;
};

// --- Disk full while a member replaces a file ---

struct DiskFullCase {
  const char* name;
  char kind;
  const char* message;
  int status;
};

const DiskFullCase kDiskFullCases[] = {
    {"compressed", 'T', "Extracting: C:\\DEST\\BIG.BIN", 44},
    {"stored", 'A', "Extracting: C:\\DEST\\BIG.BIN", 99},
};

const char* FailureMessage(char kind) {
  return kind == 'T' ? "Out of space on drive: C:...."
                     : "\n\nABEND-(CPYNOPK)-Write failed, disk full, Archive program terminated\n";
}

void ExpectOldFileKept(const PackageScene& scene, const RunResult& r, const DiskFullCase& c,
                       const FileContents& before) {
  EXPECT_FALSE(r.hung);
  EXPECT_EQ(c.status, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find(c.message)) << r.out;
  EXPECT_NE(std::string::npos, r.out.find(FailureMessage(c.kind))) << r.out;
  // The old file byte for byte, and nothing else written.
  EXPECT_EQ(before, Snapshot(scene.tree()));
}

TEST(DiskFullTest, FileSizeLimitKeepsTheReplacedFile) {
  std::vector<uint8_t> big = RandomBytes(1 << 20, 3, 16);
  for (const DiskFullCase& c : kDiskFullCases) {
    SCOPED_TRACE(c.name);
    PackageScene scene;
    scene.WritePackage(BuildArchive({{"BIG.BIN", Text(big), "", c.kind}}));
    scene.tree().WriteFile("c/DEST/BIG.BIN", "the old content\n");
    FileContents before = Snapshot(scene.tree());
    // Room for a quarter of the member: the write past it fails with EFBIG.
    RunResult r = scene.Run({"-r"}, 256 << 10);
    ExpectOldFileKept(scene, r, c, before);
  }
}

// A fix pack that replaces a file in the install directory, under the same
// limit.
TEST(DiskFullTest, FileSizeLimitInAFixPackRun) {
  std::vector<uint8_t> big = RandomBytes(1 << 20, 4, 16);
  for (const DiskFullCase& c : kDiskFullCases) {
    SCOPED_TRACE(c.name);
    ScratchTree tree;
    tree.WriteFile("c/PROD/BIG.BIN", "the old content\n");
    tree.MakeDir("c/FIX");
    tree.MakeDir("c/TMP");
    std::vector<uint8_t> archive =
        BuildArchive({{"svcinst.lis",
                       "productName:P productVersion:1\ninstallAbsolute:C:\\PROD\n"
                       "preinstallBackup:no\nbuildName:BIG.BIN\n"},
                      {"BIG.BIN", Text(big), "", c.kind}});
    tree.WriteFile("c/FIX/PACK.exe", BuildPackage(ToolPath("sfx.image"), archive));
    chmod(tree.Path("c/FIX/PACK.exe").c_str(), 0755);
    RunOptions options;
    options.cwd = tree.Path("c/FIX");
    options.argv0 = tree.Path("c/FIX/PACK.exe");
    options.input = "\n";
    options.env = {"TAVIX_DRIVES=C=" + tree.Path("c"), "TMP=" + tree.Path("c/TMP"), "TZ=UTC"};
    options.fileSizeLimit = 256 << 10;
    options.timeLimitSeconds = 60;
    RunResult r = RunProgram(tree.Path("c/FIX/PACK.exe"), {}, options);
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(c.status, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Extracting: C:\\PROD\\BIG.BIN")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(FailureMessage(c.kind))) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("The fix pack was not applied: nothing was changed.\n"))
        << r.out;
    // Nothing of the pack is in place, not even its service list.
    EXPECT_EQ("the old content\n", tree.ReadFile("c/PROD/BIG.BIN"));
    EXPECT_EQ((std::vector<std::string>{"c/FIX/PACK.exe", "c/PROD/BIG.BIN"}), tree.ListFiles());
  }
}

// A small file system mounted below the drive's root: the free space the
// extractor asks for is the drive's, so the write itself meets ENOSPC.
class MountedTmpfs {
 public:
  explicit MountedTmpfs(const std::string& path) : path_(path) {
    mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=128k,mode=0777") == 0;
  }
  ~MountedTmpfs() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

TEST(DiskFullTest, SmallFileSystemKeepsTheReplacedFile) {
  std::vector<uint8_t> big = RandomBytes(1 << 20, 5, 16);
  for (const DiskFullCase& c : kDiskFullCases) {
    SCOPED_TRACE(c.name);
    PackageScene scene;
    MountedTmpfs tmpfs(scene.tree().Path("c/DEST"));
    if (!tmpfs.mounted()) GTEST_SKIP() << "mounting a tmpfs was refused (needs root)";
    scene.WritePackage(BuildArchive({{"BIG.BIN", Text(big), "", c.kind}}));
    scene.tree().WriteFile("c/DEST/BIG.BIN", std::string(40 << 10, 'o'));
    FileContents before = Snapshot(scene.tree());
    RunResult r = scene.Run({"-r"});
    ExpectOldFileKept(scene, r, c, before);
  }
}

// --- Damaged archives ---

// Three members: stored, compressed, compressed with a stored path.
std::vector<TestMember> SmallMembers() {
  return {{"A.TXT", "stored text, kept as it is\n", "", 'A'},
          {"B.TXT", "compressed text, compressed text, compressed text\n", "", 'T'},
          {"C.TXT", "in a folder below, compressed as well, as well\n", "SUB\\", 'T'}};
}

// The messages that may end a run on a damaged archive.
bool ReportsDamage(const std::string& out) {
  for (const char* message :
       {"Error 1 in archive header record, extract cancelled", "ZOL010E", "ZOL011E",
        "fails CRC check", "Internal extract error = 100", "Unknown compression code",
        "Unsafe file name", "Unsafe stored path"}) {
    if (out.find(message) != std::string::npos) return true;
  }
  return false;
}

// Every file in the destination holds the whole content of a member.
void ExpectOnlyWholeMembers(const ScratchTree& tree, const std::vector<TestMember>& members) {
  for (const std::string& file : FilesBelow(tree, "c/DEST/")) {
    std::string content = tree.ReadFile(file);
    bool whole = false;
    for (const TestMember& m : members) whole = whole || content == m.content;
    EXPECT_TRUE(whole) << file << " holds " << content.size() << " bytes that no member holds";
  }
}

TEST(DamagedArchiveTest, CutOffAtEveryOffset) {
  const std::vector<TestMember> members = SmallMembers();
  const std::vector<uint8_t> archive = BuildArchive(members);
  PackageScene scene;
  const FileContents outside = Without(Snapshot(scene.tree()), "c/PACK.exe");
  int offsets = 0;
  for (size_t cut = 0; cut < archive.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    scene.WritePackage({archive.begin(), archive.begin() + static_cast<ptrdiff_t>(cut)});
    FileContents before = Snapshot(scene.tree());
    for (const char* listing : {"-l", "-L"}) {
      RunResult listed = scene.Run({listing});
      EXPECT_FALSE(listed.hung);
      EXPECT_EQ(1, listed.status) << listed.out;
      EXPECT_TRUE(ReportsDamage(listed.out)) << listed.out;
      EXPECT_EQ(before, Snapshot(scene.tree()));
    }
    RunResult r = scene.Run({"-d"});
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(0, r.signal) << r.out;  // no crash: a status of its own
    EXPECT_NE(0, r.status) << r.out;
    EXPECT_TRUE(ReportsDamage(r.out)) << r.out;
    EXPECT_EQ(outside, Without(Without(Snapshot(scene.tree()), "c/DEST/"), "c/PACK.exe"));
    ExpectOnlyWholeMembers(scene.tree(), members);
    scene.ClearDestination();
    ++offsets;
  }
  // A package cut inside the extractor image cannot run, but the plain
  // extractor still reads it as its archive argument.
  const std::vector<uint8_t> whole = BuildPackage(ToolPath("unzol.image"), archive);
  for (size_t cut :
       {size_t{0}, size_t{1}, size_t{5}, size_t{6}, size_t{4096},
        static_cast<size_t>(kElfArchiveStart) - 1, static_cast<size_t>(kElfArchiveStart) + 4}) {
    SCOPED_TRACE("package cut at " + std::to_string(cut));
    scene.tree().WriteFile(
        "c/CUT.exe",
        std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut)));
    FileContents before = Snapshot(scene.tree());
    for (const char* option : {"-l", "-d"}) {
      RunOptions options;
      options.cwd = scene.tree().Path("c/DEST");
      options.closedInput = true;
      options.env = {"TAVIX_DRIVES=C=" + scene.tree().Path("c"), "TZ=UTC"};
      options.timeLimitSeconds = 60;
      RunResult r = RunProgram(ToolPath("unzol"), {option, "C:\\CUT.exe"}, options);
      EXPECT_FALSE(r.hung);
      EXPECT_EQ(1, r.status) << r.out;
      EXPECT_TRUE(ReportsDamage(r.out) ||
                  r.out.find("* * * Error reading file") != std::string::npos)
          << r.out;
      EXPECT_EQ(before, Snapshot(scene.tree()));
    }
    ++offsets;
  }
  RecordProperty("truncation_offsets", offsets);
}

TEST(DamagedArchiveTest, EveryByteOfACompressedMemberChanged) {
  const std::vector<TestMember> members = {
      {"DATA.TXT", "abcabcabcabd, a small member that compresses: abcabcabcabd\n", "", 'T'}};
  const std::vector<uint8_t> archive = BuildArchive(members);
  // The member's record: from its mark to the end record.
  const size_t first = 8;
  const size_t end = archive.size() - 2;
  PackageScene scene;
  const FileContents outside = Snapshot(scene.tree());
  int changed = 0, harmless = 0;
  for (size_t at = first; at < end; ++at) {
    for (uint8_t flip : {0x01, 0xFF}) {
      SCOPED_TRACE("byte " + std::to_string(at) + " ^ " + std::to_string(flip));
      std::vector<uint8_t> damaged = archive;
      damaged[at] ^= flip;
      scene.WritePackage(damaged);
      RunResult r = scene.Run({});
      EXPECT_FALSE(r.hung);
      EXPECT_EQ(0, r.signal) << r.out;
      if (r.status == 0) {
        // The change did not matter: the content came out whole.
        ++harmless;
        EXPECT_FALSE(ReportsDamage(r.out)) << r.out;
        EXPECT_EQ(1u, FilesBelow(scene.tree(), "c/DEST/").size()) << r.out;
      } else {
        EXPECT_TRUE(ReportsDamage(r.out)) << r.out;
      }
      ExpectOnlyWholeMembers(scene.tree(), members);
      EXPECT_EQ(outside, Without(Without(Snapshot(scene.tree()), "c/DEST/"), "c/PACK.exe"));
      scene.ClearDestination();
      ++changed;
    }
  }
  RecordProperty("changed_bytes", changed);
  RecordProperty("harmless_changes", harmless);
}

}  // namespace
