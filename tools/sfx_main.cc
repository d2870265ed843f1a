// The service-package self-extractor.
#include "extract/service_run.h"
#include "extract/startup.h"
#include "host/host.h"

int main(int argc, char** argv) {
  HostInit(argc, argv);
  // This table is what sets the program apart from the plain extractor, which passes nullptr
  // instead.
  static const ServiceRun kServiceRun = {RunServicePackage, CommitServicePackage, PostExtract};
  ExtractorMain(argc, argv, &kServiceRun);
}
