// The plain extractor: the extractor without the service-package run.
#include "common/host.h"
#include "extract/startup.h"

int main(int argc, char** argv) {
  HostInit(argc, argv);
  ExtractorMain(argc, argv, nullptr);
}
