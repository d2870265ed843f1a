// The service tools: the programs a fix-pack run takes from its pack (the
// extractor, the converter, the archiver) and the level lister it finds in
// PATH.  The one table of their names.
#pragma once

#include <cstddef>

enum class ServiceTool { kExtractor, kConverter, kArchiver, kLevelLister };
constexpr size_t kServiceToolCount = 4;

struct ServiceToolName {
  ServiceTool tool;
  const char* command;  // the name it is run by
  const char* member;   // its member in a fix pack, lower case; nullptr: never in one
};

// Indexed by ServiceTool.
inline constexpr ServiceToolName kServiceTools[kServiceToolCount] = {
    {ServiceTool::kExtractor, "unzol", "unzol.exe"},
    {ServiceTool::kConverter, "zol2exe", "zol2exe.exe"},
    {ServiceTool::kArchiver, "zol", "zol.exe"},
    {ServiceTool::kLevelLister, "galdron", nullptr},
};
static_assert(
    kServiceTools[static_cast<size_t>(ServiceTool::kExtractor)].tool == ServiceTool::kExtractor &&
    kServiceTools[static_cast<size_t>(ServiceTool::kConverter)].tool == ServiceTool::kConverter &&
    kServiceTools[static_cast<size_t>(ServiceTool::kArchiver)].tool == ServiceTool::kArchiver &&
    kServiceTools[static_cast<size_t>(ServiceTool::kLevelLister)].tool ==
        ServiceTool::kLevelLister);

inline const char* ServiceToolCommand(ServiceTool tool) {
  return kServiceTools[static_cast<size_t>(tool)].command;
}
inline const char* ServiceToolMember(ServiceTool tool) {
  return kServiceTools[static_cast<size_t>(tool)].member;
}

enum class NameCase { kAny, kLowerOrUpper };
// name is lower as it is or, with kLowerOrUpper, all in upper case; with
// kAny, in any mix of cases.
bool NameMatches(const char* name, const char* lower, NameCase nameCase);
// The tool whose member name is name; false for any other name.
bool FindServiceToolMember(const char* name, NameCase nameCase, ServiceTool* tool);
