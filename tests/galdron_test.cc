// The level-listing command, run as built in a scratch tree mapped as drives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/e2e.h"

namespace {

const char kOther[] = "C:\\PROD\\BIN\\Other.LVL\nOther\nVersion 1\n\n";
// The source in SetUp has CRLF line ends, an empty line and one of blanks. The listing drops the
// carriage returns and both blank lines, then closes the block with an empty line of its own.
const char kProd[] = "C:\\PROD\\prod.lvl\nProd One\nVersion 0602\nextra line\nlast\n\n";
// Sorts before C:\PROD\... although its host path sorts after them.
const char kProd0[] = "C:\\PROD0.lvl\nP0\nVersion 6\n\n";
const char kZed[] = "C:\\Zed.lvl\nZed\nVersion 2\n\n";
// The source file ends without a newline; the listing supplies it.
const char kApple[] = "C:\\apple.LvL\nApple\nVersion 3\nnote\n\n";
// A directory whose name ends in .lvl is searched, not listed as a file.
const char kInner[] = "C:\\dir.lvl\\inner.lvl\nInner\nVersion 4\n\n";
const char kY[] = "D:\\sub dir\\y.lvl\nY\nVersion 5\n\n";
const char kX[] = "D:\\x.lvl\nProd One\nVersion 0601\n\n";

class GaldronTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.WriteFile("c/PROD/prod.lvl",
                    "Prod One\r\nVersion 0602\r\nextra line\r\n\r\n  \r\nlast\n");
    tree_.WriteFile("c/PROD/BIN/Other.LVL", "Other\nVersion 1\n");
    tree_.WriteFile("c/PROD0.lvl", "P0\nVersion 6\n");
    tree_.WriteFile("c/Zed.lvl", "Zed\nVersion 2\n");
    tree_.WriteFile("c/apple.LvL", "Apple\nVersion 3\nnote");
    // None of these three may be listed: a lower-case "version", a missing second line, and an
    // extension other than .lvl.
    tree_.WriteFile("c/bad/lower.lvl", "Prod\nversion 1\n");
    tree_.WriteFile("c/bad/short.lvl", "Prod\n");
    tree_.WriteFile("c/bad/prod.txt", "Prod\nVersion 1\n");
    tree_.WriteFile("c/dir.lvl/inner.lvl", "Inner\nVersion 4\n");
    tree_.WriteFile("d/x.lvl", "Prod One\nVersion 0601");
    tree_.WriteFile("d/sub dir/y.lvl", "Y\nVersion 5\n");
    // Not followed: the files below D would be listed twice.
    ASSERT_EQ(0, symlink("../d", tree_.Path("c/link").c_str()));
    // The caller's environment could carry this variable and spoil the "unset" case.
    unsetenv("GALDRONPATH");
  }

  RunResult Galdron(const std::vector<std::string>& env, const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = tree_.Path("c");
    options.closedInput = true;
    options.env = env;
    // Maps the two scratch directories to drives C and D, so the listing shows drive paths. Q
    // stays unmapped.
    options.env.push_back("TAVIX_DRIVES=C=" + tree_.Path("c") + ";D=" + tree_.Path("d"));
    return RunProgram(ToolPath("galdron"), args, options);
  }

  ScratchTree tree_;
};

TEST_F(GaldronTest, ListsLevelFilesInPathOrder) {
  const std::string all = std::string(kProd0) + kOther + kProd + kZed + kApple + kInner + kY + kX;
  static const struct {
    const char* galdronPath;  // nullptr: unset
    std::string out;
  } kCases[] = {
      {nullptr, all},
      {";;", all},
      {"D:\\;C:\\PROD\\BIN", std::string(kOther) + kY + kX},
      {"C:\\missing;C:\\Zed.lvl;d:\\SUB DIR", kY},
      {"C:\\PROD;C:\\", std::string(kProd0) + kOther + kProd + kZed + kApple + kInner},
      {"Q:\\", ""},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> env;
    if (c.galdronPath != nullptr) env.push_back(std::string("GALDRONPATH=") + c.galdronPath);
    RunResult result = Galdron(env, {});
    const char* name = c.galdronPath != nullptr ? c.galdronPath : "(unset)";
    EXPECT_EQ(0, result.status) << name;
    EXPECT_EQ(c.out, result.out) << name;
    EXPECT_EQ("", result.err) << name;
  }
}

TEST_F(GaldronTest, ArgumentsAreRefused) {
  RunResult result = Galdron({}, {"C:\\"});
  EXPECT_EQ(1, result.status);
  EXPECT_EQ("", result.out);
  // Position 0 means the message starts with the usage line; further text may follow.
  EXPECT_EQ(0u, result.err.find("Usage: galdron\n")) << result.err;
}

}  // namespace
