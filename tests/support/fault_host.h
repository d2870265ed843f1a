// A host that fails chosen calls, for tests of the callers' failure paths.
//
//   FaultHost host;
//   host.FailWrite(3, kHostDiskFull, 100);  // the third write stores 100 bytes
//   ScopedHost use(&host);
//
// Calls are counted from the moment a fault is armed; the Nth call fails
// (every call from the Nth on when repeat is set).  Everything else is
// forwarded to the real host (HostWrapper).
#pragma once

#include <cstdint>
#include <string>

#include "host/host_wrapper.h"

class FaultHost : public HostWrapper {
 public:
  // The Nth Write stores storedBytes of its data (at most its count), then
  // fails with code.
  void FailWrite(int nth, uint32_t code, uint32_t storedBytes = 0, bool repeat = false);
  // The Nth Read delivers deliveredBytes (at most its count), then fails with code.
  void FailRead(int nth, uint32_t code, uint32_t deliveredBytes = 0, bool repeat = false);
  // The Nth CommitStaged or CommitStagedLater discards the staged file and
  // fails with code.
  void FailCommitStaged(int nth, uint32_t code);
  void FailQueryFreeSpace(int nth, uint32_t code);
  // QueryFreeSpace reports space (for every drive) instead of the real figures.
  void SetFreeSpace(const HostFreeSpace& space);
  // Console output and error output are collected instead of written.
  void CaptureConsole();
  const std::string& consoleText() const { return consoleText_; }
  const std::string& errorText() const { return errorText_; }

  int writeCalls() const { return write_.calls; }
  int readCalls() const { return read_.calls; }

  uint32_t Read(HostHandle handle, void* buffer, uint32_t count, uint32_t* done) override;
  uint32_t Write(HostHandle handle, const void* buffer, uint32_t count, uint32_t* done) override;
  uint32_t CommitStaged(HostHandle handle) override;
  uint32_t CommitStagedLater(HostHandle handle, HostLateCommitReport report) override;
  uint32_t QueryFreeSpace(uint32_t drive, HostFreeSpace* space) override;
  void WriteConsole(const char* text, size_t length) override;
  void WriteError(const char* text, size_t length) override;

 private:
  struct Fault {
    int nth = 0;  // 0: not armed
    uint32_t code = kHostOk;
    uint32_t partial = 0;
    bool repeat = false;
    int calls = 0;
    // Counts a call; true when it is to fail.
    bool Strikes();
  };
  Fault write_;
  Fault read_;
  Fault commit_;
  Fault freeSpace_;
  bool fixedSpace_ = false;
  HostFreeSpace space_;
  bool capture_ = false;
  std::string consoleText_;
  std::string errorText_;
};

// Makes host the current host for the scope.
class ScopedHost {
 public:
  explicit ScopedHost(Host* host) : previous_(SetHost(host)) {}
  ~ScopedHost() { SetHost(previous_); }
  ScopedHost(const ScopedHost&) = delete;
  ScopedHost& operator=(const ScopedHost&) = delete;

 private:
  Host* previous_;
};
