// The plain extractor: the extractor without the service-package run.
#include "extract/startup.h"
#include "host/host.h"

int main(int argc, char** argv) {
  HostInit(argc, argv);
  ExtractorMain(argc, argv, nullptr);
}
