// In-place path and text operations on zero-terminated byte strings.
#pragma once

#include <cstddef>

// The default white-space set of Trim.
constexpr char kWhiteSpace[] = " \t\v\f\n\r";

// Room for the current directory in full form, with the terminator.
constexpr size_t kCurrentDirectorySize = 261;

// The current directory of the current drive in full form ("C:\A\B", "C:\"
// at a root).  false, with buffer empty, when it cannot be read or does not
// fit.
bool ReadCurrentDirectory(char* buffer, size_t size);

// Brings a path into the installer's form: "." and ".." folded (never above a
// drive root), no doubled and no trailing backslashes.  '%' is an ordinary
// character here: a path found on disk is taken as it is.  maxLength bounds
// the result (the buffer holds maxLength bytes with the terminator).
void NormalizePath(char* path, size_t maxLength);
// Replaces every %NAME% pair of a service-list value by the variable's value
// (nothing when unset), again and again while pairs remain, at most 64 times,
// so that a value referring to itself ends.  maxLength as for NormalizePath.
void ExpandReferences(char* text, size_t maxLength);
// '/' becomes '\', then doubled backslashes are collapsed.
void NormalizeSeparators(char* path);
void TranslateChars(char* text, const char* fromSet, const char* toSet);
void CollapseDoubled(char* text, const char* set);
// Removes leading and trailing characters of set (nullptr: kWhiteSpace).
void Trim(char* text, const char* set = nullptr);
void CutLastComponent(char* path);
void StripExtension(char* path);
void MapChars(const char* source, char* destination, size_t count, int (*function)(int));

// printf-style formatting into buffer, cut to fit; false when it was cut.
bool FormatText(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Writes path as one word of a command line into word: as it is, or in
// double quotes when it holds a blank or a redirection character.  false
// when it does not fit or holds a double quote, which no word can carry.
bool QuoteCommandWord(const char* path, char* word, size_t size);
