// The host the fuzz targets run on: files are served from memory by name, the
// current drive and directory are fixed, and every operation that would
// change the disk, run a program or wait for the console is refused or
// answered from memory, so no input can touch the machine.  One per input:
// it keeps every file it hands out until it goes.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "codec/decoder.h"
#include "extract/extractor_state.h"
#include "tests/support/memory_host.h"

class SandboxHost : public MemoryHost {
 public:
  // Opening path (as written) for reading gives a new handle on bytes.
  void Serve(const std::string& path, std::vector<uint8_t> bytes) {
    served_[path] = std::move(bytes);
  }
  // The current directory of drive C, as HostQueryCurrentDir gives it;
  // readable false makes the query fail.
  void SetCurrentDir(const std::string& dir, bool readable = true) {
    currentDir_ = dir;
    currentDirReadable_ = readable;
  }
  // The lines HostReadLine gives, in turn; after them, repeatLine forever.
  void SetAnswers(std::vector<std::string> lines, std::string repeatLine) {
    answers_ = std::move(lines);
    repeatLine_ = std::move(repeatLine);
  }
  // Writes store at most limit bytes in all, then fail with code.
  void FailWritesAfter(uint64_t limit, uint32_t code) {
    writeLimit_ = limit;
    writeFailure_ = code;
  }
  // Reads deliver at most limit bytes in all; a read that could deliver more
  // fails with code.
  void FailReadsAfter(uint64_t limit, uint32_t code) {
    readLimit_ = limit;
    readFailure_ = code;
  }
  // The name HostMakeTempFile gives (served like any other name).
  static constexpr const char* kTempName = "C:\\FUZZ.TMP";

  int commandsRun() const { return commandsRun_; }
  const std::string& errorText() const { return errorText_; }

  uint32_t Open(const char* path, HostOpenAction action, HostAccess access,
                HostHandle* handle) override {
    auto file = served_.find(path);
    if (action != HostOpenAction::kOpenExisting || access != HostAccess::kReadOnly) {
      return kHostAccessDenied;
    }
    if (file == served_.end()) return kHostFileNotFound;
    *handle = AddFile(file->second);
    return kHostOk;
  }
  // Handles it did not hand out never reach a real descriptor.
  uint32_t Read(HostHandle handle, void* buffer, uint32_t count, uint32_t* done) override {
    *done = 0;
    if (handle < kFirstMemoryHandle) return kHostInvalidHandle;
    uint64_t room = readLimit_ > read_ ? readLimit_ - read_ : 0;
    uint32_t allowed = count < room ? count : static_cast<uint32_t>(room);
    uint32_t code = MemoryHost::Read(handle, buffer, allowed, done);
    read_ += *done;
    if (code != kHostOk || allowed == count) return code;
    // Whether more was there than the limit let through.
    uint8_t probe;
    uint32_t more = 0;
    MemoryHost::Read(handle, &probe, 1, &more);
    if (more == 0) return kHostOk;
    MemoryHost::Seek(handle, -1, HostSeekFrom::kCurrent, nullptr);
    return readFailure_;
  }
  uint32_t Write(HostHandle handle, const void* buffer, uint32_t count, uint32_t* done) override {
    *done = 0;
    if (handle < kFirstMemoryHandle) return kHostInvalidHandle;
    uint64_t room = writeLimit_ > written_ ? writeLimit_ - written_ : 0;
    uint32_t stored = count < room ? count : static_cast<uint32_t>(room);
    uint32_t code = MemoryHost::Write(handle, buffer, stored, done);
    written_ += *done;
    return code == kHostOk && stored < count ? writeFailure_ : code;
  }
  uint32_t Seek(HostHandle handle, int64_t distance, HostSeekFrom from,
                uint64_t* position) override {
    return handle >= kFirstMemoryHandle ? MemoryHost::Seek(handle, distance, from, position)
                                        : kHostInvalidHandle;
  }
  uint32_t Close(HostHandle handle) override {
    return handle >= kFirstMemoryHandle ? kHostOk : kHostInvalidHandle;
  }
  uint32_t QueryCurrentDisk(uint32_t* drive) override {
    *drive = 3;
    return kHostOk;
  }
  uint32_t QueryCurrentDir(uint32_t drive, char* buffer, size_t size) override {
    if (size > 0) buffer[0] = '\0';
    if ((drive != 0 && drive != 3) || !currentDirReadable_) return kHostInvalidDrive;
    if (currentDir_.size() >= size) return kHostBufferOverflow;
    std::memcpy(buffer, currentDir_.c_str(), currentDir_.size() + 1);
    return kHostOk;
  }
  uint32_t QueryBootDrive(uint32_t* drive) override {
    *drive = 3;
    return kHostOk;
  }
  uint32_t SetDefaultDisk(uint32_t) override { return kHostInvalidDrive; }
  uint32_t SetCurrentDir(const char*) override { return kHostPathNotFound; }
  uint32_t GetCommandName(char* buffer, size_t size) override {
    return CopyOut("C:\\FUZZ\\PACK.EXE", buffer, size);
  }
  uint32_t SearchPath(const char*, const char*, bool, char* buffer, size_t size) override {
    if (size > 0) buffer[0] = '\0';
    return kHostFileNotFound;
  }
  uint32_t CreateStaged(const char*, HostHandle*) override { return kHostAccessDenied; }
  uint32_t CreateCopy(const char*, HostHandle*) override { return kHostAccessDenied; }
  uint32_t CreateDir(const char*) override { return kHostAccessDenied; }
  uint32_t Delete(const char* path) override {
    return served_.erase(path) > 0 ? kHostOk : kHostFileNotFound;
  }
  uint32_t QueryPathStatus(const char* path, HostPathStatus* status) override {
    auto file = served_.find(path);
    if (file == served_.end()) return kHostFileNotFound;
    *status = HostPathStatus();
    status->size = file->second.size();
    return kHostOk;
  }
  uint32_t FindFirstPlainFile(const char* path) override {
    return served_.count(path) > 0 ? kHostOk : kHostNoMoreFiles;
  }
  uint32_t QueryFreeSpace(uint32_t, HostFreeSpace* space) override {
    *space = {1000, 1000, 8, 512};
    return kHostOk;
  }
  uint32_t MakeTempFile(char* buffer, size_t size) override {
    if (served_.count(kTempName) == 0) served_[kTempName] = {};
    return CopyOut(kTempName, buffer, size);
  }
  uint32_t QueryFileInfo(HostHandle, HostFileInfo* info) override {
    *info = HostFileInfo();
    return kHostOk;
  }
  uint32_t SetFileInfo(HostHandle, const HostFileInfo&) override { return kHostOk; }
  void WriteError(const char* text, size_t length) override { errorText_.append(text, length); }
  int ReadKey() override { return kHostEndOfInput; }
  bool ReadLine(char* buffer, size_t size) override {
    std::string line = repeatLine_;
    if (nextAnswer_ < answers_.size()) line = answers_[nextAnswer_++];
    CopyOut(line.substr(0, size > 0 ? size - 1 : 0), buffer, size);
    return true;
  }
  int RunCommand(const char*, CommandSearch) override {
    ++commandsRun_;
    return 0;
  }

 private:
  static uint32_t CopyOut(const std::string& text, char* buffer, size_t size) {
    if (text.size() >= size) {
      if (size > 0) buffer[0] = '\0';
      return kHostBufferOverflow;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return kHostOk;
  }

  // MemoryHost's first handle.
  static constexpr HostHandle kFirstMemoryHandle = 1 << 24;

  uint64_t readLimit_ = UINT64_MAX;
  uint64_t read_ = 0;
  uint32_t readFailure_ = kHostOk;
  uint64_t writeLimit_ = UINT64_MAX;
  uint64_t written_ = 0;
  uint32_t writeFailure_ = kHostOk;
  std::map<std::string, std::vector<uint8_t>> served_;
  std::string currentDir_ = "FUZZ";
  bool currentDirReadable_ = true;
  std::vector<std::string> answers_;
  std::string repeatLine_;
  size_t nextAnswer_ = 0;
  int commandsRun_ = 0;
  std::string errorText_;
};

// Decodes stream as one member on a sandbox host of its own, the running
// checksum from zero; the result, and *written what reached the output.
inline DecodeResult DecodeInSandbox(const std::vector<uint8_t>& stream,
                                    std::vector<uint8_t>* written) {
  SandboxHost host;
  Host* previous = SetHost(&host);
  HostHandle archive = host.AddFile(stream);
  HostHandle output = host.AddFile({});
  extractorState.runningChecksum = 0;
  DecodeResult result = DecodeMember(extractorState, archive, output);
  SetHost(previous);
  *written = host.Contents(output);
  return result;
}
