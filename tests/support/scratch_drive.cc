#include "tests/support/scratch_drive.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "host/host.h"

namespace {

class ScratchDriveEnvironment : public ::testing::Environment {
 public:
  ScratchDriveEnvironment() : tree_(new ScratchTree) {
    char* saved = getcwd(nullptr, 0);
    savedCwd_ = saved != nullptr ? saved : "/";
    free(saved);
    setenv("TAVIX_DRIVES", ("C=" + tree_->root()).c_str(), 1);
    if (chdir(tree_->root().c_str()) != 0) std::abort();
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    HostInit(1, argv);
  }
  // The tree goes here, not in a destructor: a death test's child ends
  // through exit(), which runs static destructors, and must not remove the
  // tree the parent goes on using.
  void TearDown() override {
    if (chdir(savedCwd_.c_str()) != 0) std::abort();
    delete tree_;
    tree_ = nullptr;
  }
  ScratchTree& tree() { return *tree_; }

 private:
  ScratchTree* tree_;
  std::string savedCwd_;
};

}  // namespace

ScratchTree& ScratchDriveC() {
  // gtest owns and deletes the environment after the last test.
  static ScratchDriveEnvironment* environment = [] {
    auto* created = new ScratchDriveEnvironment;
    ::testing::AddGlobalTestEnvironment(created);
    return created;
  }();
  return environment->tree();
}
