/*
 * Orders version strings by their bytes and checks one against a range; "10" sorts before "9"
 * because '1' is the smaller byte.
 */
#include "installer/versions.h"

int CompareVersions(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  while (*x != '\0' && *x == *y) ++x, ++y;
  return static_cast<int>(*x) - static_cast<int>(*y);
}

bool VersionMatches(const char* version, const char* minimum, const char* product) {
  if (minimum[0] == '\0') return CompareVersions(version, product) == 0;
  return CompareVersions(minimum, version) <= 0 && CompareVersions(version, product) <= 0;
}
