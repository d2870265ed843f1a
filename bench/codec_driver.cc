// File-to-file runs of the codec for the peer comparison script, through the
// same code the programs use:
//
//   codec_driver encode IN STREAM   the encoder of zol
//   codec_driver decode STREAM OUT  the decoder, with the extractor's buffers
//   codec_driver copy IN OUT        the stored copy
//
// Paths are host paths; the CRC-16 of the bytes written is printed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/crc16.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "extract/extractor_state.h"
#include "host/host.h"
#include "tests/support/decoder_buffers.h"

namespace {

HostHandle OpenHostPath(const char* hostPath, bool create) {
  std::string tavixPath;
  HostHandle handle = kNoHandle;
  char* real = realpath(hostPath, nullptr);
  std::string absolute = real != nullptr ? real : hostPath;
  std::free(real);
  if (absolute[0] != '/') absolute = std::string(getenv("PWD")) + "/" + absolute;
  if (!HostPathToTavix(absolute, &tavixPath) ||
      HostOpen(tavixPath.c_str(),
               create ? HostOpenAction::kCreateOrReplace : HostOpenAction::kOpenExisting,
               create ? HostAccess::kReadWrite : HostAccess::kReadOnly, &handle) != kHostOk) {
    std::fprintf(stderr, "cannot open %s\n", hostPath);
    std::exit(1);
  }
  return handle;
}

// A whole file, read as zol reads a large one: into one block of the file's
// size, left uninitialised and on huge pages, so the run is charged with
// no copies and faults that zol does not make.
struct FileBytes {
  std::unique_ptr<uint8_t, decltype(&std::free)> data{nullptr, &std::free};
  size_t size = 0;
};

FileBytes ReadAll(HostHandle handle) {
  HostFileInfo info;
  FileBytes bytes;
  if (HostQueryFileInfo(handle, &info) == kHostOk) {
    bytes.data.reset(static_cast<uint8_t*>(HostAllocateLarge(info.fileSize)));
  }
  if (bytes.data == nullptr) {
    std::fprintf(stderr, "cannot take the input's size in memory\n");
    std::exit(1);
  }
  uint32_t got = 0;
  while (bytes.size < info.fileSize &&
         HostRead(handle, bytes.data.get() + bytes.size,
                  static_cast<uint32_t>(info.fileSize - bytes.size), &got) == kHostOk &&
         got > 0) {
    bytes.size += got;
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  HostInit(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: codec_driver encode|decode|copy IN OUT\n");
    return 2;
  }
  std::string mode = argv[1];
  HostHandle in = OpenHostPath(argv[2], false);
  HostHandle out = OpenHostPath(argv[3], true);
  uint16_t crc = 0;
  if (mode == "encode") {
    FileBytes input = ReadAll(in);
    std::vector<uint8_t> stream = EncodeMember(input.data.get(), input.size);
    uint32_t written = 0;
    HostWrite(out, stream.data(), static_cast<uint32_t>(stream.size()), &written);
    crc = UpdateChecksum(0, input.data.get(), input.size);
  } else if (mode == "decode" || mode == "copy") {
    UseDecoderBuffers();
    extractorState.runningChecksum = 0;
    if (mode == "decode") {
      DecodeResult result = DecodeMember(extractorState, in, out);
      if (result != DecodeResult::kOk) {
        std::fprintf(stderr, "decoder result %d\n", static_cast<int>(result));
        return 1;
      }
    } else {
      HostFileInfo info;
      HostQueryFileInfo(in, &info);
      CopyStoredData(extractorState, in, out, info.fileSize);
    }
    crc = extractorState.runningChecksum;
  } else {
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
  }
  HostClose(out);
  HostClose(in);
  std::printf("crc %04X\n", crc);
  return 0;
}
