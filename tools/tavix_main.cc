// The loader: runs a Tavix package through the service-package
// self-extractor.
//
//   tavix PROGRAM.EXE [ARGS ...]
#include "common/host.h"
#include "extract/service_run.h"
#include "extract/startup.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    HostPrintError("Usage: tavix PROGRAM.EXE [ARGS ...]\n");
    return 2;
  }
  // The package is the command name, searched as typed.
  HostInit(argc - 1, argv + 1, true);
  static const ServiceRun kServiceRun = {RunServicePackage, CommitServicePackage, PostExtract};
  ExtractorMain(argc - 1, argv + 1, &kServiceRun);
}
