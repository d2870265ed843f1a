// The service tools' names: members taken by their exact name in one case,
// or in any case.
#include "installer/service_tools.h"

#include <gtest/gtest.h>

namespace {

TEST(ServiceTools, MembersFoundByName) {
  // Rows that expect no match leave out the tool, which is then value-initialized and never
  // compared.
  static const struct {
    const char* name;
    NameCase nameCase;
    bool found;
    ServiceTool tool;
  } kCases[] = {
      {"unzol.exe", NameCase::kLowerOrUpper, true, ServiceTool::kExtractor},
      {"UNZOL.EXE", NameCase::kLowerOrUpper, true, ServiceTool::kExtractor},
      {"ZOL2EXE.EXE", NameCase::kLowerOrUpper, true, ServiceTool::kConverter},
      {"zol.exe", NameCase::kLowerOrUpper, true, ServiceTool::kArchiver},
      {"Zol.exe", NameCase::kLowerOrUpper, false},
      {"ZOL.exe", NameCase::kLowerOrUpper, false},
      {"Zol.exe", NameCase::kAny, true, ServiceTool::kArchiver},
      {"zol2EXE.exe", NameCase::kAny, true, ServiceTool::kConverter},
      {"zol", NameCase::kAny, false},
      {"zol.exe.bak", NameCase::kAny, false},
      {"zol.ex", NameCase::kLowerOrUpper, false},
      // The level lister is found in PATH, never taken from a pack.
      {"galdron", NameCase::kAny, false},
      {"galdron.exe", NameCase::kAny, false},
      {"", NameCase::kAny, false},
  };
  for (const auto& c : kCases) {
    // Starts as the one tool that no row expects, so a call that reports a match without setting
    // the tool is caught.
    ServiceTool tool = ServiceTool::kLevelLister;
    EXPECT_EQ(c.found, FindServiceToolMember(c.name, c.nameCase, &tool)) << c.name;
    // The tool is meaningful only after a match, so it is not looked at otherwise.
    if (c.found) {
      EXPECT_EQ(c.tool, tool) << c.name;
    }
  }
}

// The level lister has a command but no member name. EXPECT_STREQ accepts a null pointer only
// against another null pointer, so an empty string would fail that row.
TEST(ServiceTools, OneTableOfNames) {
  static const struct {
    ServiceTool tool;
    const char* command;
    const char* member;
  } kCases[] = {
      {ServiceTool::kExtractor, "unzol", "unzol.exe"},
      {ServiceTool::kConverter, "zol2exe", "zol2exe.exe"},
      {ServiceTool::kArchiver, "zol", "zol.exe"},
      {ServiceTool::kLevelLister, "galdron", nullptr},
  };
  for (const auto& c : kCases) {
    EXPECT_STREQ(c.command, ServiceToolCommand(c.tool));
    EXPECT_STREQ(c.member, ServiceToolMember(c.tool));
  }
}

// kLowerOrUpper wants the whole name in one case: "SVCINST.LIS" matches and "SvcInst.lis" does
// not, though kAny takes both. The two names one character too short or too long show that neither
// mode accepts a prefix.
TEST(ServiceTools, NameInOneCase) {
  static const struct {
    const char* name;
    bool lowerOrUpper;
    bool any;
  } kCases[] = {
      {"svcinst.lis", true, true},  {"SVCINST.LIS", true, true},    {"SvcInst.lis", false, true},
      {"svcinst.li", false, false}, {"svcinst.lis2", false, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.lowerOrUpper, NameMatches(c.name, "svcinst.lis", NameCase::kLowerOrUpper))
        << c.name;
    EXPECT_EQ(c.any, NameMatches(c.name, "svcinst.lis", NameCase::kAny)) << c.name;
  }
}

}  // namespace
