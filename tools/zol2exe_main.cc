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
#include "common/long_options.h"
#include "host/host.h"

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

// The archive is copied a piece at a time: memory stays small whatever its
// size.
constexpr uint32_t kPieceSize = 1 << 20;

// Reads up to size bytes, fewer only at the end of the file.
uint32_t ReadPiece(HostHandle handle, uint8_t* bytes, uint32_t size, uint32_t* got) {
  *got = 0;
  while (*got < size) {
    uint32_t part = 0;
    const uint32_t rc = HostRead(handle, bytes + *got, size - *got, &part);
    if (rc != kHostOk) return rc;
    if (part == 0) break;
    *got += part;
  }
  return kHostOk;
}

bool WriteAll(HostHandle handle, const uint8_t* bytes, uint32_t size, uint32_t* rc) {
  uint32_t done = 0;
  *rc = HostWrite(handle, bytes, size, &done);
  if (*rc == kHostOk && done != size) *rc = kHostDiskFull;
  return *rc == kHostOk;
}

[[noreturn]] void FailWriting(HostHandle out, const char* what, const char* path, uint32_t rc) {
  HostDiscardStaged(out);
  Fail(what, path, rc);
}

// Opens the archive again where the piece already read ends; a failure
// discards out and ends the run.
void ReopenArchive(const Settings& settings, HostHandle out, HostHandle* archive, uint32_t got) {
  uint32_t rc =
      HostOpen(settings.input, HostOpenAction::kOpenExisting, HostAccess::kReadOnly, archive);
  if (rc != kHostOk) FailWriting(out, "cannot open", settings.input, rc);
  rc = HostSeek(*archive, got, HostSeekFrom::kBegin, nullptr);
  if (rc != kHostOk) FailWriting(out, "cannot read", settings.input, rc);
}

// Begins the program at the output's name.  When the program takes the
// archive's own name (zol2exe A.zol A.zol), the archive's handle keeps it
// from being replaced: the archive is closed for that, and opened again.
HostHandle CreateProgram(const Settings& settings, HostHandle* archive, uint32_t got) {
  HostHandle out;
  uint32_t rc = HostCreateStaged(settings.output, &out);
  if (rc == kHostSharingViolation) {
    HostClose(*archive);
    rc = HostCreateStaged(settings.output, &out);
    if (rc == kHostOk) ReopenArchive(settings, out, archive, got);
  }
  if (rc != kHostOk) Fail("cannot create", settings.output, rc);
  return out;
}

// Writes the program: the image, zeros up to the archive offset, then the
// archive, whose first piece (already read and checked) is in piece.  The
// archive is closed before the program takes its name.
void WriteProgram(const Settings& settings, const uint8_t* image, size_t imageSize,
                  HostHandle archive, std::vector<uint8_t>* piece, uint32_t got) {
  HostHandle out = CreateProgram(settings, &archive, got);
  uint32_t rc = kHostOk;
  std::vector<uint8_t> head(image, image + imageSize);
  head.resize(kElfArchiveStart, 0);
  if (!WriteAll(out, head.data(), static_cast<uint32_t>(head.size()), &rc)) {
    FailWriting(out, "cannot write", settings.output, rc);
  }
  while (got > 0) {
    if (!WriteAll(out, piece->data(), got, &rc)) {
      FailWriting(out, "cannot write", settings.output, rc);
    }
    rc = ReadPiece(archive, piece->data(), kPieceSize, &got);
    if (rc != kHostOk) FailWriting(out, "cannot read", settings.input, rc);
  }
  HostClose(archive);
  rc = HostCommitStaged(out);
  if (rc != kHostOk) Fail("cannot write", settings.output, rc);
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
  HostHandle archive;
  uint32_t rc =
      HostOpen(settings.input, HostOpenAction::kOpenExisting, HostAccess::kReadOnly, &archive);
  if (rc != kHostOk) Fail("cannot open", settings.input, rc);
  std::vector<uint8_t> piece(kPieceSize);
  uint32_t got = 0;
  rc = ReadPiece(archive, piece.data(), kPieceSize, &got);
  if (rc != kHostOk) Fail("cannot read", settings.input, rc);
  if (got < kSignatureSize || std::memcmp(piece.data(), kArchiveSignature, kSignatureSize) != 0) {
    HostPrintError("zol2exe: %s is not an archive\n", settings.input);
    HostExit(kExitFailed);
  }
  WriteProgram(settings, image, imageSize, archive, &piece, got);
  if (!settings.quiet) {
    HostPrint("zol2exe: %s -> %s (%s)\n", settings.input, settings.output,
              settings.servicePackage ? "fix pack" : "self-extracting archive");
  }
  HostExit(kExitOk);
}
