// Product versions: byte strings, never numbers.
#pragma once

// <0, 0 or >0 as a sorts before, equals or after b: unsigned bytes from the
// left, a prefix sorting first.
int CompareVersions(const char* a, const char* b);
// With a non-empty minimum: minimum <= version <= product; otherwise
// version == product.
bool VersionMatches(const char* version, const char* minimum, const char* product);
