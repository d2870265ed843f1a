// Code page 437, the console's byte set, shown on UTF-8 terminals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Appends text to out with every byte 0x80-0xFF replaced by the UTF-8 form
// of its code page 437 character; bytes below 0x80 are copied unchanged.
void AppendCp437AsUtf8(const char* text, size_t length, std::string* out);
// The Unicode character of a byte: bytes below 0x80 stand for themselves.
uint32_t Cp437ToUnicode(unsigned char byte);
