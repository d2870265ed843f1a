// The profile reader on arbitrary text: every query, into buffers of every
// small size, stays inside its buffer and keeps its contract.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/profile.h"
#include "host/ascii_case.h"

static void Check(bool holds) {
  if (!holds) std::abort();
}

// A key whose name an earlier key of its application already has: queries
// give the earlier one.
static bool IsRepeated(const ProfileApplication& application, size_t k) {
  for (size_t i = 0; i < k; ++i) {
    if (EqualsIgnoringCase(application.keys[i].name, application.keys[k].name)) return true;
  }
  return false;
}

static const char kGuard = '\x5A';

// Runs one query into a buffer of size bytes followed by guard bytes.
static uint32_t Query(const Profile& profile, const char* application, const char* key, size_t size,
                      char* buffer) {
  std::memset(buffer, kGuard, size + 8);
  uint32_t length = HostProfileQueryString(&profile, application, key, buffer, size);
  for (size_t i = size; i < size + 8; ++i) Check(buffer[i] == kGuard);
  Check(size == 0 ? length == 0 : length < size && buffer[length] == '\0');
  return length;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Profile profile;
  ProfileParse(reinterpret_cast<const char*>(data), size, &profile);
  char buffer[64 + 8];
  for (size_t bufferSize = 0; bufferSize <= 64; ++bufferSize) {
    uint32_t length = Query(profile, nullptr, nullptr, bufferSize, buffer);
    // Whole names only, each ended by a zero byte.
    Check(length == 0 || buffer[length - 1] == '\0');
  }
  for (const ProfileApplication& application : profile.applications) {
    Check(!application.name.empty());
    for (size_t k = 0; k < application.keys.size(); ++k) {
      const ProfileKey& key = application.keys[k];
      Check(!key.name.empty());
      if (IsRepeated(application, k)) continue;
      // The value, cut to the buffer.
      for (size_t bufferSize = 0; bufferSize <= 16; ++bufferSize) {
        uint32_t length =
            Query(profile, application.name.c_str(), key.name.c_str(), bufferSize, buffer);
        Check(length == (bufferSize == 0 ? 0 : std::min(key.value.size(), bufferSize - 1)));
        Check(std::memcmp(buffer, key.value.data(), length) == 0);
      }
    }
  }
  return 0;
}
