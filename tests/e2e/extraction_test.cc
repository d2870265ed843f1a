// Extraction, selection and listing through the built plain extractor.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/e2e.h"

namespace {

// Runs the built unzol program on small archives made in memory and checks its exit status, its
// output and the files it leaves. Each test writes c/pack.zol into its own scratch tree and then
// calls the program, which sees the tree's c folder as drive C. Runs within one test share that
// tree, so files left by one run are there for the next, and several checks depend on this order.
class ExtractionTest : public ::testing::Test {
 protected:
  ExtractionTest() { tree_.MakeDir("c/OUT"); }

  void WriteArchive(const std::vector<TestMember>& members) {
    tree_.WriteFile("c/pack.zol", BuildArchive(members));
  }

  // The archive is the first argument and args follow it, so an empty args extracts every member.
  // The default working directory is c/OUT, where members without a destination land.
  RunResult Unzol(const std::vector<std::string>& args, const std::string& input = "",
                  const std::string& cwd = "c/OUT") {
    RunOptions options;
    options.cwd = tree_.Path(cwd);
    options.input = input;
    // Without input the program meets end of input at once, so a question cannot leave the test
    // waiting.
    options.closedInput = input.empty();
    options.env = {"TAVIX_DRIVES=C=" + tree_.Path("c"), "TZ=UTC"};
    std::vector<std::string> words = {"C:\\pack.zol"};
    words.insert(words.end(), args.begin(), args.end());
    return RunProgram(ToolPath("unzol"), words, options);
  }

  ScratchTree tree_;
};

TEST_F(ExtractionTest, ExistingFileQuestion) {
  WriteArchive({{"a.txt", "new a"}});
  static const struct {
    std::string input;
    std::string want;
    const char* reminders;
  } kCases[] = {
      {"xR", "new a", "     * * * Please respond with an R or S * * *\n"},
      {"\nr", "new a", "     * * * Please respond with an R or S * * *\n"},
      {"s", "old a", ""},
      {"", "old a", ""},  // end of input skips
  };
  for (const auto& c : kCases) {
    // Written afresh for each case, since a replacing case leaves "new a" behind.
    tree_.WriteFile("c/OUT/A.TXT", "old a");
    RunResult r = Unzol({}, c.input);
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ(c.want, tree_.ReadFile("c/OUT/A.TXT")) << c.input;
    std::string question =
        "Warning!  File C:\\OUT\\a.txt already exists, type R to replace, S to skip\n";
    // Position 0 means the output must begin with the question. In "xR" the x earns one reminder
    // before R is accepted; in "\nr" the bare newline does.
    EXPECT_EQ(0u, r.out.find(question + c.reminders)) << r.out;
    // The name on disk keeps its case; no second file appears.
    EXPECT_FALSE(tree_.Exists("c/OUT/a.txt"));
  }
}

TEST_F(ExtractionTest, FailuresLeaveTheOldFileAndEndWithFour) {
  std::vector<uint8_t> archive =
      BuildArchive({{"keep.txt", "corrupted in the archive", "", 'A'}, {"next.txt", "next"}});
  // Eight bytes precede the first record, its mark takes 2, and the checksum starts 20 bytes into
  // the header, so byte 30 is changed.
  archive[8 + 2 + 20] ^= 0x55;  // the first member's checksum
  tree_.WriteFile("c/pack.zol", archive);
  tree_.WriteFile("c/OUT/keep.txt", "the installed keep.txt");
  RunResult r = Unzol({"-r"});
  EXPECT_EQ(4, r.status) << r.out;
  EXPECT_NE(std::string::npos,
            r.out.find("ERROR: File keep.txt fails CRC check, extract cancelled\n"));
  EXPECT_EQ("the installed keep.txt", tree_.ReadFile("c/OUT/keep.txt"));
  EXPECT_EQ("next", tree_.ReadFile("c/OUT/next.txt"));
  // The exact list also shows that the cancelled member left no partial or temporary file.
  EXPECT_EQ((std::vector<std::string>{"c/OUT/keep.txt", "c/OUT/next.txt", "c/pack.zol"}),
            tree_.ListFiles());

  // A read-only file is never replaced, even with -r and as root.
  WriteArchive({{"ro.txt", "new"}});
  tree_.WriteFile("c/OUT/ro.txt", "read-only");
  const char kReadOnly[] = "0x1";
  // Mode bits alone do not stop root from writing, so the file is also marked by an attribute.
  // Length 3 stores "0x1" without its terminating null.
  setxattr(tree_.Path("c/OUT/ro.txt").c_str(), "user.DOSATTRIB", kReadOnly, 3, 0);
  chmod(tree_.Path("c/OUT/ro.txt").c_str(), 0444);
  r = Unzol({"-r"});
  EXPECT_EQ(4, r.status) << r.out;
  EXPECT_NE(std::string::npos,
            r.out.find(" * * * Unable to replace file: 'C:\\OUT\\ro.txt',(Tavix rc=5) skipping "
                       "extract\n"))
      << r.out;
  EXPECT_EQ("read-only", tree_.ReadFile("c/OUT/ro.txt"));
}

TEST_F(ExtractionTest, StoredPathsAndUnsafeNames) {
  WriteArchive({
      {"a.txt", "a", "sub\\deep\\"},
      {"b.txt", "b", "\\rooted\\"},
      {"evil.txt", "x", "..\\..\\"},
      {"c:evil.txt", "x"},
      {"ok.txt", "ok"},
  });
  tree_.WriteFile("sentinel.txt", "outside the drive");
  RunResult flat = Unzol({});
  EXPECT_EQ(4, flat.status) << flat.out;
  EXPECT_EQ("a", tree_.ReadFile("c/OUT/a.txt"));
  // The flat run already wrote ok.txt and input is closed, so -r is needed to avoid the replace
  // question.
  RunResult restored = Unzol({"-dr"});
  EXPECT_EQ(4, restored.status) << restored.out;
  EXPECT_EQ("a", tree_.ReadFile("c/OUT/sub/deep/a.txt"));
  EXPECT_EQ("b", tree_.ReadFile("c/OUT/rooted/b.txt"));
  EXPECT_EQ("ok", tree_.ReadFile("c/OUT/ok.txt"));
  // The destination is two levels below the scratch root, so "..\..\" followed literally would
  // reach evil.txt beside sentinel.txt.
  EXPECT_FALSE(tree_.Exists("evil.txt"));
  EXPECT_FALSE(tree_.Exists("c/evil.txt"));
  EXPECT_EQ("outside the drive", tree_.ReadFile("sentinel.txt"));
  // Only the flat run may write evil.txt, into the destination itself.
  for (const std::string& f : tree_.ListFiles()) {
    if (f.find("evil") != std::string::npos) {
      EXPECT_EQ("c/OUT/evil.txt", f);
    }
  }
  // Without -c a missing directory is not made: the member cannot be created.
  RunResult noDirs = Unzol({"-r", "D:x", "C:\\NEW\\*.txt"});
  EXPECT_FALSE(tree_.Exists("c/NEW"));
  EXPECT_NE(std::string::npos, noDirs.out.find("Unable to create file: 'C:\\NEW\\a.txt'"))
      << noDirs.out;
}

TEST_F(ExtractionTest, SelectionWithDestinationsAndListFile) {
  WriteArchive(
      {{"app.exe", "app"}, {"core.dll", "core"}, {"readme.txt", "readme"}, {"notes.txt", "notes"}});
  // Covers each kind of line: blanks are dropped even inside a name, giving readme.txt; the dot
  // line and the empty line select nothing; the DLL line carries its own destination; the last is
  // reported and skipped without failing the run.
  tree_.WriteFile("c/OUT/list.lst",
                  "  read me.txt \r\n. a comment\r\n\r\nC:\\DLL\\*.dll\r\n"
                  "abc:\\x.txt\r\n");
  RunResult r = Unzol({"-c", "-@", "list.lst", "\\BIN\\*.exe"});
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_EQ("app", tree_.ReadFile("c/BIN/app.exe"));
  EXPECT_EQ("core", tree_.ReadFile("c/DLL/core.dll"));
  EXPECT_EQ("readme", tree_.ReadFile("c/OUT/readme.txt"));
  EXPECT_FALSE(tree_.Exists("c/OUT/notes.txt"));
  EXPECT_NE(std::string::npos,
            r.out.find("abc:\\x.txt\n\xC0\xC4\xC4\xC4Record skipped, file name syntax error.\n"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Number of files Extracted = 3\n"));

  // Equal patterns: only the last in sorted order survives pruning.
  RunResult pruned = Unzol({"-c", "C:\\A\\notes.txt", "C:\\B\\notes.txt"});
  EXPECT_EQ(0, pruned.status) << pruned.out;
  EXPECT_TRUE(tree_.Exists("c/B/notes.txt"));
  EXPECT_FALSE(tree_.Exists("c/A"));

  // A name equal to the program's base name is dropped.
  RunResult none = Unzol({"UNZOL"});
  EXPECT_EQ("\nArchive processing cancelled\n", none.out);
  EXPECT_EQ(1, none.status);
  RunResult missing = Unzol({"-@", "nolist.lst"});
  EXPECT_EQ(
      "File: C:\\OUT\\nolist.lst, not found\n\nArchive processing cancelled, no files selected\n",
      missing.out);
  EXPECT_EQ(1, missing.status);
}

TEST_F(ExtractionTest, ListingForms) {
  // The mix includes a member with an unknown method and one with no content; both must list with
  // status 0, as listing need not unpack anything.
  WriteArchive({
      {"stored.bin", std::string(82462, 's'), "", 'A', 0x0000, 0x0000, 0x07},
      {"text.txt", std::string("abc ") + std::string(5000, 'x'), "doc\\", 'T', 0x3A81, 0xBDDD,
       0x20},
      {"method.p", "unknown method", "", 'P', 0x29EF, 0x6000, 0x01},
      {"empty.dat", "", "", 'A', 0x2AF2, 0x0000, 0x02},
  });
  RunResult shortForm = Unzol({"-l"}, "", "c");
  EXPECT_EQ(0, shortForm.status);
  ExpectGolden("listing_short", shortForm.out);
  RunResult longForm = Unzol({"-L"}, "", "c");
  EXPECT_EQ(0, longForm.status);
  ExpectGolden("listing_long", longForm.out);
  // METHOD.P is stored in lower case and text.txt has a stored path, so the golden text pins how
  // both are matched.
  RunResult selected = Unzol({"-l", "*.txt", "METHOD.P"}, "", "c");
  EXPECT_EQ(0, selected.status);
  ExpectGolden("listing_selected", selected.out);
  // Listing writes nothing.
  EXPECT_EQ((std::vector<std::string>{"c/pack.zol"}), tree_.ListFiles());
}

}  // namespace
