// The words every program answers before it does anything else: "--help",
// "--version", and any other word of two dashes and more, which is a usage
// error.  A bare "--" ends the options and is none of them.
#pragma once

enum class LongOption { kNone, kHelp, kVersion, kUnknown };

// The version every companion program reports for --version.
constexpr char kToolsVersion[] = "tavix-sfx 3.4";

// What one word is.
LongOption ClassifyLongOption(const char* word);

// The first long option among argv[first..argc), looking no further than a
// bare "--"; the word after an option word that ends with one of
// argumentLetters ("-@") is that option's argument and is passed over.
// *word receives the long option's word (nullptr for kNone).
LongOption FindLongOption(int argc, char** argv, int first, const char* argumentLetters,
                          const char** word);

// A companion program's answer to a long option, which ends the run: the
// usage or "PROGRAM (version)" on standard output with status 0, or (for
// kUnknown) "PROGRAM: unknown option WORD" when word is given and the usage
// on standard error with status 2.  Returns at once for kNone.
void AnswerToolLongOption(LongOption option, const char* word, const char* program,
                          const char* usage);
