// A host that forwards every operation, for test hosts that change only
// some.  Kept apart from host/host.h so that the callers of the operations
// see no class derived from Host but the one they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

// Forwards every operation to another host, the real one unless told
// otherwise, so that a test host overrides only what it changes and calls
// HostWrapper::Operation for the rest.
class HostWrapper : public Host {
 public:
  HostWrapper();  // forwards to RealHost()
  // The wrapper does not own target, which must outlive it and must not be null, since the
  // operations dereference it unchecked. Wrappers can be stacked, because a target may itself be a
  // HostWrapper.
  explicit HostWrapper(Host* target) : target_(target) {}

  uint32_t GetCommandName(char* buffer, size_t size) override {
    return target_->GetCommandName(buffer, size);
  }
  // The call runs entirely on the target. If the target uses its own current directory or disk
  // operations on the way, it does not come back to overrides in a class derived from this one.
  uint32_t SearchPath(const char* name, const char* dirList, bool currentFirst, char* buffer,
                      size_t size) override {
    return target_->SearchPath(name, dirList, currentFirst, buffer, size);
  }
  uint32_t QueryCurrentDisk(uint32_t* drive) override { return target_->QueryCurrentDisk(drive); }
  uint32_t QueryCurrentDir(uint32_t drive, char* buffer, size_t size) override {
    return target_->QueryCurrentDir(drive, buffer, size);
  }
  uint32_t SetDefaultDisk(uint32_t drive) override { return target_->SetDefaultDisk(drive); }
  uint32_t SetCurrentDir(const char* path) override { return target_->SetCurrentDir(path); }
  uint32_t QueryBootDrive(uint32_t* drive) override { return target_->QueryBootDrive(drive); }
  // The handle comes from the target and has meaning there. A test host that hands out handles of
  // its own must also override the operations that take a handle, or they will pass the target a
  // handle it did not issue.
  uint32_t Open(const char* path, HostOpenAction action, HostAccess access,
                HostHandle* handle) override {
    return target_->Open(path, action, access, handle);
  }
  // An override can force smaller reads by passing a lower count to HostWrapper::Read; done is
  // then filled in by the target for that lower count.
  uint32_t Read(HostHandle handle, void* buffer, uint32_t count, uint32_t* done) override {
    return target_->Read(handle, buffer, count, done);
  }
  uint32_t Write(HostHandle handle, const void* buffer, uint32_t count, uint32_t* done) override {
    return target_->Write(handle, buffer, count, done);
  }
  uint32_t Seek(HostHandle handle, int64_t distance, HostSeekFrom from,
                uint64_t* position) override {
    return target_->Seek(handle, distance, from, position);
  }
  uint32_t Close(HostHandle handle) override { return target_->Close(handle); }
  uint32_t QueryFileInfo(HostHandle handle, HostFileInfo* info) override {
    return target_->QueryFileInfo(handle, info);
  }
  uint32_t SetFileInfo(HostHandle handle, const HostFileInfo& info) override {
    return target_->SetFileInfo(handle, info);
  }
  // Staged handles follow the same rule: creating, committing and discarding must all reach the
  // same host.
  uint32_t CreateStaged(const char* path, HostHandle* handle) override {
    return target_->CreateStaged(path, handle);
  }
  uint32_t CreateCopy(const char* path, HostHandle* handle) override {
    return target_->CreateCopy(path, handle);
  }
  uint32_t CommitStaged(HostHandle handle) override { return target_->CommitStaged(handle); }
  // Forwarded directly and not by way of CommitStaged, so a test host that makes commits fail has
  // to override both.
  uint32_t CommitStagedLater(HostHandle handle, HostLateCommitReport report) override {
    return target_->CommitStagedLater(handle, report);
  }
  // There is no result to return, so an override cannot report a failure to the caller.
  void DiscardStaged(HostHandle handle) override { target_->DiscardStaged(handle); }
  uint32_t FindFirstPlainFile(const char* path) override {
    return target_->FindFirstPlainFile(path);
  }
  uint32_t CreateDir(const char* path) override { return target_->CreateDir(path); }
  uint32_t Delete(const char* path) override { return target_->Delete(path); }
  uint32_t QueryPathStatus(const char* path, HostPathStatus* status) override {
    return target_->QueryPathStatus(path, status);
  }
  uint32_t QueryFreeSpace(uint32_t drive, HostFreeSpace* space) override {
    return target_->QueryFreeSpace(drive, space);
  }
  uint32_t MakeTempFile(char* buffer, size_t size) override {
    return target_->MakeTempFile(buffer, size);
  }
  // Goes to the target as one operation, so overrides of Open, Write and Close do not see these
  // bytes.
  uint32_t AppendDurable(const char* path, const void* buffer, uint32_t count) override {
    return target_->AppendDurable(path, buffer, count);
  }
  uint32_t ListDirectory(const std::string& hostDirectory,
                         std::vector<HostDirectoryEntry>* entries) override {
    return target_->ListDirectory(hostDirectory, entries);
  }
  // Console and error text are forwarded separately; a test host that captures all output must
  // override both this and WriteError.
  void WriteConsole(const char* text, size_t length) override {
    target_->WriteConsole(text, length);
  }
  void WriteError(const char* text, size_t length) override { target_->WriteError(text, length); }
  int ReadKey() override { return target_->ReadKey(); }
  bool ReadLine(char* buffer, size_t size) override { return target_->ReadLine(buffer, size); }
  // Unless overridden, this passes the command on to the target, which with the default
  // constructor is the real host.
  int RunCommand(const char* commandLine, CommandSearch search) override {
    return target_->RunCommand(commandLine, search);
  }

 private:
  // Not owned, and set only by the constructors. It is private, so derived classes reach it
  // through HostWrapper::Operation.
  Host* target_;
};
