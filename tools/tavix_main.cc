// The loader: runs a Tavix package through the service-package
// self-extractor.
//
//   tavix PROGRAM.EXE [ARGS ...]
#include <cstring>

#include "common/long_options.h"
#include "extract/service_run.h"
#include "extract/startup.h"
#include "host/host.h"

namespace {

constexpr char kUsage[] =
    "Usage: tavix PROGRAM.EXE [ARGS ...]\n"
    "Runs a Tavix package with the fix-pack self-extractor; ARGS are the\n"
    "package's options and file names (PROGRAM.EXE --help lists them).\n"
    "  --         ends the loader's options (the next word is PROGRAM.EXE)\n"
    "  --help     this text\n"
    "  --version  the version\n";

}  // namespace

int main(int argc, char** argv) {
  // Only the loader's own first word: the words after PROGRAM.EXE are the
  // package's.  A bare "--" first ends the loader's words: the next one is
  // the program, whatever it looks like.
  const int first = argc >= 2 && std::strcmp(argv[1], "--") == 0 ? 2 : 1;
  LongOption option = argc <= first ? LongOption::kUnknown
                      : first == 2  ? LongOption::kNone
                                    : ClassifyLongOption(argv[1]);
  if (option != LongOption::kNone) {
    HostInit(argc, argv);
    AnswerToolLongOption(option, argc > first ? argv[1] : nullptr, "tavix", kUsage);
  }
  // The package is the command name, searched as typed.
  HostInit(argc - first, argv + first, true);
  static const ServiceRun kServiceRun = {RunServicePackage, CommitServicePackage, PostExtract};
  ExtractorMain(argc - first, argv + first, &kServiceRun);
}
