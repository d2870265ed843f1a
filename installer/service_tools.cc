/*
 * Matches a member name from a pack against the lower-case names in kServiceTools and reports the
 * tool it belongs to.
 */
#include "installer/service_tools.h"

#include <cstring>

#include "host/ascii_case.h"

namespace {

bool EqualsUpperCase(const char* name, const char* lower) {
  for (; *name != '\0' && *lower != '\0'; ++name, ++lower) {
    const bool letter = *lower >= 'a' && *lower <= 'z';
    // So "UNZOL.EXE" equals "unzol.exe" here and "Unzol.exe" does not.
    if (*name != (letter ? static_cast<char>(*lower - 'a' + 'A') : *lower)) return false;
  }
  return *name == *lower;
}

}  // namespace

bool NameMatches(const char* name, const char* lower, NameCase nameCase) {
  if (nameCase == NameCase::kAny) return EqualsIgnoringCase(name, lower);
  return std::strcmp(name, lower) == 0 || EqualsUpperCase(name, lower);
}

bool FindServiceToolMember(const char* name, NameCase nameCase, ServiceTool* tool) {
  for (const ServiceToolName& entry : kServiceTools) {
    // galdron has no member name, and a null pointer must not reach strcmp.
    if (entry.member != nullptr && NameMatches(name, entry.member, nameCase)) {
      *tool = entry.tool;
      return true;
    }
  }
  return false;
}
