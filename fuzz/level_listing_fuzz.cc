// The level-listing parser on arbitrary text: every record it hands over
// stays within the rooms of its parts.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "installer/level_listing.h"
#include "installer/versions.h"

namespace {

void CheckRecord(const LevelRecord& record, void* context) {
  ++*static_cast<size_t*>(context);
  if (strnlen(record.pathLine, sizeof record.pathLine) > kLevelPathMax + 1 ||
      strnlen(record.productName, sizeof record.productName) > kLevelNameMax ||
      strnlen(record.version, sizeof record.version) > kVersionRoom) {
    std::abort();
  }
  // A version always matches itself, exactly and as a range of one.
  if (!VersionMatches(record.version, "", record.version) ||
      !VersionMatches(record.version, record.version, record.version)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t records = 0;
  ParseLevelListing(reinterpret_cast<const char*>(data), size, CheckRecord, &records);
  // Every record takes three lines; only the last line of the text may lack
  // its line end.
  size_t lineEnds = 0;
  for (size_t i = 0; i < size; ++i) lineEnds += data[i] == '\n';
  if (3 * records > lineEnds + 1) std::abort();
  return 0;
}
