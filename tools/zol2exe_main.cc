// Turns an archive into a self-extracting program: an extractor image padded
// to the archive offset, then the archive.
//
//   zol2exe [-q] [-s] IN.zol OUT.exe
//   -s  build a fix pack (the service-package self-extractor) instead of a
//       plain self-extracting archive
#include <cstring>
#include <string>
#include <vector>

#include "common/archive_format.h"
#include "common/host.h"
#include "common/long_options.h"

extern "C" const uint8_t sfx_image_start[], sfx_image_end[];
extern "C" const uint8_t unzol_image_start[], unzol_image_end[];

namespace {

enum ExitCode { kExitOk = 0, kExitUsage = 2, kExitFailed = 3 };

constexpr char kUsage[] =
    "Usage: zol2exe [-q] [-s] IN.zol OUT.exe\n"
    "  -q, -Q     quiet: only errors are printed\n"
    "  -s, -S     make a fix pack (service-package self-extractor)\n"
    "  --         ends the options\n"
    "  --help     this text\n"
    "  --version  the version\n";

struct Settings {
  bool quiet = false;
  bool servicePackage = false;
  const char* input = nullptr;
  const char* output = nullptr;
};

bool ParseOptions(int argc, char** argv, Settings* settings) {
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    }
    for (const char* p = argv[i] + 1; *p != '\0'; ++p) {
      if (*p == 'q' || *p == 'Q') {
        settings->quiet = true;
      } else if (*p == 's' || *p == 'S') {
        settings->servicePackage = true;
      } else {
        return false;
      }
    }
  }
  if (argc - i != 2) return false;
  settings->input = argv[i];
  settings->output = argv[i + 1];
  return true;
}

[[noreturn]] void Fail(const char* what, const char* path, uint32_t rc) {
  HostPrintError("zol2exe: %s %s (rc=%u: %s)\n", what, path, rc, HostCodeText(rc));
  // Outside every drive a relative name cannot be found: say why.
  std::string outside = HostOutsideDrivesMessage();
  if (!outside.empty()) HostPrintError("zol2exe: %s\n", outside.c_str());
  HostExit(kExitFailed);
}

std::vector<uint8_t> ReadArchive(const char* path) {
  HostHandle handle;
  uint32_t rc = HostOpen(path, HostOpenAction::kOpenExisting, HostAccess::kReadOnly, &handle);
  if (rc != kHostOk) Fail("cannot open", path, rc);
  std::vector<uint8_t> bytes;
  uint8_t chunk[1 << 16];
  uint32_t got = 0;
  while ((rc = HostRead(handle, chunk, sizeof chunk, &got)) == kHostOk && got > 0) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  HostClose(handle);
  if (rc != kHostOk) Fail("cannot read", path, rc);
  if (bytes.size() < kSignatureSize ||
      std::memcmp(bytes.data(), kArchiveSignature, kSignatureSize) != 0) {
    HostPrintError("zol2exe: %s is not an archive\n", path);
    HostExit(kExitFailed);
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  HostInit(argc, argv);
  const char* word = nullptr;
  const LongOption option = FindLongOption(argc, argv, 1, "", &word);
  AnswerToolLongOption(option, word, "zol2exe", kUsage);
  Settings settings;
  if (!ParseOptions(argc, argv, &settings)) {
    HostPrintError("%s", kUsage);
    HostExit(kExitUsage);
  }
  const uint8_t* image = settings.servicePackage ? sfx_image_start : unzol_image_start;
  const uint8_t* imageEnd = settings.servicePackage ? sfx_image_end : unzol_image_end;
  size_t imageSize = static_cast<size_t>(imageEnd - image);
  if (imageSize >= kElfArchiveStart) {
    HostPrintError("zol2exe: the extractor image (%zu bytes) does not fit below %u\n", imageSize,
                   kElfArchiveStart);
    HostExit(kExitFailed);
  }
  std::vector<uint8_t> archive = ReadArchive(settings.input);
  std::vector<uint8_t> program(image, imageEnd);
  program.resize(kElfArchiveStart, 0);
  program.insert(program.end(), archive.begin(), archive.end());

  HostHandle out;
  uint32_t rc = HostCreateStaged(settings.output, &out);
  if (rc != kHostOk) Fail("cannot create", settings.output, rc);
  uint32_t done = 0;
  rc = HostWrite(out, program.data(), static_cast<uint32_t>(program.size()), &done);
  if (rc != kHostOk || done != program.size()) {
    HostDiscardStaged(out);
    Fail("cannot write", settings.output, rc != kHostOk ? rc : kHostDiskFull);
  }
  rc = HostCommitStaged(out);
  if (rc != kHostOk) Fail("cannot write", settings.output, rc);
  if (!settings.quiet) {
    HostPrint("zol2exe: %s -> %s (%s)\n", settings.input, settings.output,
              settings.servicePackage ? "fix pack" : "self-extracting archive");
  }
  HostExit(kExitOk);
}
