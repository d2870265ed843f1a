// The platform layer's look-up of a name that is not there yet, the one every
// new file's creation makes: in a directory of N files, with the directory's
// names kept from one look-up to the next (what a run does) and forgotten
// before each (reading the directory every time).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "host/dir_cache.h"
#include "host/host.h"

namespace {

// A scratch directory of count files, mapped as drive C.
class Scratch {
 public:
  explicit Scratch(int count) {
    char pattern[] = "/tmp/lookup_bench.XXXXXX";
    root_ = mkdtemp(pattern);
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/File%06d.dat", i);
      close(open((root_ + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    }
    setenv("TAVIX_DRIVES", ("C=" + root_).c_str(), 1);
    char program[] = "lookup_bench";
    char* argv[] = {program, nullptr};
    HostInit(1, argv);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

 private:
  std::string root_;
};

void LookUpNewName(benchmark::State& state, bool forget) {
  Scratch scratch(static_cast<int>(state.range(0)));
  std::string hostPath;
  for (auto _ : state) {
    if (forget) ForgetDirectories();
    benchmark::DoNotOptimize(HostTranslatePath("C:\\new_name.dat", &hostPath));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_NewNameKept(benchmark::State& state) { LookUpNewName(state, false); }
void BM_NewNameRead(benchmark::State& state) { LookUpNewName(state, true); }

BENCHMARK(BM_NewNameKept)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(BM_NewNameRead)->Arg(10)->Arg(1000)->Arg(10000);

}  // namespace
