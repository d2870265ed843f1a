// The long options every program answers first.
#include "common/long_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The scan passes over ordinary words and short options, and stops at the first long option or at
// a bare "--". A short option whose last letter is in argumentLetters takes the next word as its
// argument, so "--list" after "-@" or "-c@" is not an option. With "-@list" the argument is
// attached, and the next word is looked at again.
TEST(LongOptions, FirstLongOptionBeforeABareDoubleDash) {
  static const struct {
    std::vector<std::string> words;
    const char* argumentLetters;
    LongOption want;
    const char* word;
  } kCases[] = {
      {{"-l", "PACK.exe"}, "@", LongOption::kNone, nullptr},
      {{"--help"}, "@", LongOption::kHelp, "--help"},
      {{"-cdr", "x.txt", "--version"}, "@", LongOption::kVersion, "--version"},
      {{"--helpme", "--help"}, "@", LongOption::kUnknown, "--helpme"},
      {{"--", "--help"}, "@", LongOption::kNone, nullptr},
      {{"-", "--help"}, "@", LongOption::kHelp, "--help"},
      {{"-@", "--list"}, "@", LongOption::kNone, nullptr},
      {{"-c@", "--list", "--bogus"}, "@", LongOption::kUnknown, "--bogus"},
      {{"-@list", "--help"}, "@", LongOption::kHelp, "--help"},
      {{"-s@", "--x"}, "", LongOption::kUnknown, "--x"},
      {{"---"}, "", LongOption::kUnknown, "---"},
      {{"-help"}, "", LongOption::kNone, nullptr},
  };
  for (const auto& c : kCases) {
    std::vector<char*> argv = {const_cast<char*>("prog")};
    std::string line;
    for (const std::string& w : c.words) {
      argv.push_back(const_cast<char*>(w.c_str()));
      line += w + " ";
    }
    SCOPED_TRACE(line);
    // Starting from a value that is not null shows that the call itself clears the pointer when it
    // finds nothing.
    const char* word = "unset";
    EXPECT_EQ(
        FindLongOption(static_cast<int>(argv.size()), argv.data(), 1, c.argumentLetters, &word),
        c.want);
    if (c.word == nullptr) {
      EXPECT_EQ(word, nullptr);
    } else {
      EXPECT_STREQ(word, c.word);
    }
  }
}

// Matching is exact and case-sensitive, so "--HELP" is unknown. "--" alone is no long option.
TEST(LongOptions, ClassifiesOneWord) {
  EXPECT_EQ(ClassifyLongOption("--help"), LongOption::kHelp);
  EXPECT_EQ(ClassifyLongOption("--version"), LongOption::kVersion);
  EXPECT_EQ(ClassifyLongOption("--HELP"), LongOption::kUnknown);
  EXPECT_EQ(ClassifyLongOption("--"), LongOption::kNone);
  EXPECT_EQ(ClassifyLongOption("-h"), LongOption::kNone);
  EXPECT_EQ(ClassifyLongOption("PACK.exe"), LongOption::kNone);
}

}  // namespace
