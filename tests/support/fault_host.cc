/*
 * Counts calls for each armed fault and, when one strikes, returns the chosen code in place of the
 * real host's result. Arming a fault again replaces the earlier setting and restarts its count.
 */
#include "tests/support/fault_host.h"

// Calls made while nth is 0 are not counted. With nth 3, calls 1 and 2 pass and call 3 fails;
// repeat makes call 4 and later ones fail too.
bool FaultHost::Fault::Strikes() {
  if (nth == 0) return false;
  ++calls;
  return repeat ? calls >= nth : calls == nth;
}

void FaultHost::FailWrite(int nth, uint32_t code, uint32_t storedBytes, bool repeat) {
  write_ = {nth, code, storedBytes, repeat, 0};
}

void FaultHost::FailRead(int nth, uint32_t code, uint32_t deliveredBytes, bool repeat) {
  read_ = {nth, code, deliveredBytes, repeat, 0};
}

void FaultHost::FailCommitStaged(int nth, uint32_t code) { commit_ = {nth, code, 0, false, 0}; }

void FaultHost::FailQueryFreeSpace(int nth, uint32_t code) {
  freeSpace_ = {nth, code, 0, false, 0};
}

void FaultHost::SetFreeSpace(const HostFreeSpace& space) {
  fixedSpace_ = true;
  space_ = space;
}

void FaultHost::CaptureConsole() { capture_ = true; }

uint32_t FaultHost::Read(HostHandle handle, void* buffer, uint32_t count, uint32_t* done) {
  if (!read_.Strikes()) return HostWrapper::Read(handle, buffer, count, done);
  uint32_t part = read_.partial < count ? read_.partial : count;
  HostWrapper::Read(handle, buffer, part, done);
  return read_.code;
}

uint32_t FaultHost::Write(HostHandle handle, const void* buffer, uint32_t count, uint32_t* done) {
  if (!write_.Strikes()) return HostWrapper::Write(handle, buffer, count, done);
  // A partial of 100 with a count of 40 forwards 40 bytes. The result of that shortened call is
  // dropped in favour of the armed code.
  uint32_t part = write_.partial < count ? write_.partial : count;
  HostWrapper::Write(handle, buffer, part, done);
  return write_.code;
}

uint32_t FaultHost::CommitStaged(HostHandle handle) {
  if (!commit_.Strikes()) return HostWrapper::CommitStaged(handle);
  HostWrapper::DiscardStaged(handle);
  return commit_.code;
}

// Shares commit_ with CommitStaged, so both kinds of call add to one count. When the fault
// strikes, the code is returned at once and report is not used.
uint32_t FaultHost::CommitStagedLater(HostHandle handle, HostLateCommitReport report) {
  if (!commit_.Strikes()) return HostWrapper::CommitStagedLater(handle, report);
  HostWrapper::DiscardStaged(handle);
  return commit_.code;
}

uint32_t FaultHost::QueryFreeSpace(uint32_t drive, HostFreeSpace* space) {
  // An armed fault comes before the figures from SetFreeSpace, which apply again on calls that do
  // not strike.
  if (freeSpace_.Strikes()) return freeSpace_.code;
  if (!fixedSpace_) return HostWrapper::QueryFreeSpace(drive, space);
  *space = space_;
  return kHostOk;
}

void FaultHost::WriteConsole(const char* text, size_t length) {
  if (!capture_) return HostWrapper::WriteConsole(text, length);
  consoleText_.append(text, length);
}

void FaultHost::WriteError(const char* text, size_t length) {
  if (!capture_) return HostWrapper::WriteError(text, length);
  errorText_.append(text, length);
}
