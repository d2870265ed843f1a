// The table of contents: short and long forms.
#pragma once

#include <cstddef>

// Prints the current record in the form extractSettings.mode selects; the
// short form adds to the totals.
void ListRecord();
// Copies the right-aligned number in source to the end of destination with
// commas between groups of three digits; returns where the text begins.
char* GroupDigits(const char* source, char* destination, size_t size);
// The short form's title and column header.
void PrintListingTitle();
// The short form's separator and totals lines.
void PrintListingTotals();
