// The plain extractor: the extractor without the service-package run.
#include "common/host.h"
#include "extract/extractor_state.h"
#include "extract/startup.h"

int main(int argc, char** argv) {
  HostInit(argc, argv);
  extractorState.servicePackage = false;
  ExtractorMain(argc, argv);
}
