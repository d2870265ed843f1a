/*
 * Keeps one hosted scratch tree in a function-local static. Its constructor sets the drive mapping
 * and the current directory before HostInit, which depends on both.
 */
#include "tests/support/hosted_drives.h"

#include <unistd.h>

#include <cstdlib>

#include "host/host.h"

namespace {

class HostedTree {
 public:
  HostedTree() {
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) std::abort();
    startDirectory_ = cwd;
    std::free(cwd);
    tree_.MakeDir("c");
    tree_.MakeDir("d");
    std::string drives = "C=" + tree_.Path("c") + ";D=" + tree_.Path("d");
    setenv("TAVIX_DRIVES", drives.c_str(), 1);
    if (chdir(tree_.Path("c").c_str()) != 0) std::abort();
    // Static storage keeps the argv pointers given to HostInit valid after this constructor
    // returns.
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    HostInit(1, argv);
  }
  ~HostedTree() {
    if (chdir(startDirectory_.c_str()) != 0) std::abort();
  }
  const ScratchTree& tree() const { return tree_; }

 private:
  std::string startDirectory_;
  ScratchTree tree_;  // removed after the destructor's body has left it
};

}  // namespace

const ScratchTree& HostedScratch() {
  static HostedTree hosted;
  return hosted.tree();
}
