// A host whose files live in memory, for decoder tests and fuzz targets that
// need handles but no disk.  Handles it hands out lie far above any
// descriptor; every other handle and operation goes to the real host.
// Header-only so that fuzz targets can use it without the test library.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/host_wrapper.h"

class MemoryHost : public HostWrapper {
 public:
  // A file to read from, positioned at its start.
  HostHandle AddFile(std::vector<uint8_t> bytes) {
    files_.push_back({std::move(bytes), 0});
    return kFirstHandle + static_cast<HostHandle>(files_.size()) - 1;
  }
  const std::vector<uint8_t>& Contents(HostHandle handle) const { return File(handle).bytes; }
  uint64_t Position(HostHandle handle) const { return File(handle).position; }

  // The counts of the reads and writes made, in order.
  const std::vector<uint32_t>& readCounts() const { return readCounts_; }
  const std::vector<uint32_t>& writeCounts() const { return writeCounts_; }
  // Console output is collected here instead of written.
  const std::string& consoleText() const { return console_; }

  uint32_t Read(HostHandle handle, void* buffer, uint32_t count, uint32_t* done) override {
    if (!Ours(handle)) return HostWrapper::Read(handle, buffer, count, done);
    readCounts_.push_back(count);
    MemoryFile& file = File(handle);
    uint64_t available = file.position < file.bytes.size() ? file.bytes.size() - file.position : 0;
    *done = count < available ? count : static_cast<uint32_t>(available);
    if (*done > 0) std::memcpy(buffer, file.bytes.data() + file.position, *done);
    file.position += *done;
    return kHostOk;
  }

  uint32_t Write(HostHandle handle, const void* buffer, uint32_t count, uint32_t* done) override {
    if (!Ours(handle)) return HostWrapper::Write(handle, buffer, count, done);
    writeCounts_.push_back(count);
    MemoryFile& file = File(handle);
    if (file.bytes.size() < file.position + count) file.bytes.resize(file.position + count);
    if (count > 0) std::memcpy(file.bytes.data() + file.position, buffer, count);
    file.position += count;
    *done = count;
    return kHostOk;
  }

  uint32_t Seek(HostHandle handle, int64_t distance, HostSeekFrom from,
                uint64_t* position) override {
    if (!Ours(handle)) return HostWrapper::Seek(handle, distance, from, position);
    MemoryFile& file = File(handle);
    int64_t target =
        (from == HostSeekFrom::kBegin ? 0 : static_cast<int64_t>(file.position)) + distance;
    if (target < 0) return kHostInvalidParameter;
    file.position = static_cast<uint64_t>(target);
    if (position != nullptr) *position = file.position;
    return kHostOk;
  }

  uint32_t Close(HostHandle handle) override {
    return Ours(handle) ? kHostOk : HostWrapper::Close(handle);
  }

  void WriteConsole(const char* text, size_t length) override { console_.append(text, length); }

 private:
  static constexpr HostHandle kFirstHandle = 1 << 24;

  struct MemoryFile {
    std::vector<uint8_t> bytes;
    uint64_t position;
  };

  bool Ours(HostHandle handle) const {
    return handle >= kFirstHandle && handle - kFirstHandle < static_cast<HostHandle>(files_.size());
  }
  MemoryFile& File(HostHandle handle) { return files_[static_cast<size_t>(handle - kFirstHandle)]; }
  const MemoryFile& File(HostHandle handle) const {
    return files_[static_cast<size_t>(handle - kFirstHandle)];
  }

  std::vector<MemoryFile> files_;
  std::vector<uint32_t> readCounts_;
  std::vector<uint32_t> writeCounts_;
  std::string console_;
};
