// The service-package self-extractor.
#include "common/host.h"
#include "extract/extractor_state.h"
#include "extract/startup.h"

int main(int argc, char** argv) {
  HostInit(argc, argv);
  extractorState.servicePackage = true;
  ExtractorMain(argc, argv);
}
