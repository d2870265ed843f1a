// Text from disk or from an archive, made fit to be shown on the console.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A control character: below 0x20, or 0x7F.
bool IsControlChar(unsigned char c);

// Copies text for printing, each control character shown as '?' so that no
// name can drive the terminal; at most size - 1 characters.
void CopyPrintable(const char* text, char* out, size_t size);
// The same for a string of any length.
std::string PrintableText(std::string_view text);

// The console's last guard over everything it writes: true when text holds a
// control character other than line feed and tab (the layout of the
// program's own messages), which *shown then receives as '?'.
bool MaskConsoleControls(std::string_view text, std::string* shown);
