// galdron: lists the product level files, one record each (common/level_files.h),
// searching the directories of GALDRONPATH or, when it names none, every drive.
#include <string>
#include <vector>

#include "common/level_files.h"
#include "common/long_options.h"
#include "host/console_text.h"
#include "host/host.h"

static const char kUsage[] =
    "Usage: galdron\n"
    "Lists the product level files in the directory trees named by GALDRONPATH\n"
    "(Tavix paths separated by ';'), or on every drive when it names none.\n"
    "  --help     this text\n"
    "  --version  the version\n";

int main(int argc, char** argv) {
  HostInit(argc, argv);
  const char* word = nullptr;
  const LongOption option = FindLongOption(argc, argv, 1, "", &word);
  AnswerToolLongOption(option, word, "galdron", kUsage);
  if (argc > 1) {
    HostPrintError("%s", kUsage);
    HostExit(1);
  }
  const char* searchList = HostGetEnv("GALDRONPATH");
  std::vector<LevelFile> files;
  std::vector<std::string> passedOver;
  FindLevelFiles(SplitSearchList(searchList != nullptr ? searchList : ""), &files, &passedOver);
  // On standard error: the listing on standard output is what the installer reads.
  for (const std::string& path : passedOver) {
    HostPrintError("galdron: passed over %s: other users may write to it or a directory above it\n",
                   PrintableText(path).c_str());
  }
  std::string record;
  for (const LevelFile& file : files) {
    if (FormatLevelRecord(file, &record)) CurrentHost().WriteConsole(record.data(), record.size());
  }
  HostExit(0);
}
