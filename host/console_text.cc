/*
 * Masks control characters one for one, so the length changes only where CopyPrintable cuts the
 * text to fit its buffer.
 */
#include "host/console_text.h"

namespace {

char Shown(char c) { return IsControlChar(static_cast<unsigned char>(c)) ? '?' : c; }

bool IsLayout(char c) { return c == '\n' || c == '\t'; }

}  // namespace

bool IsControlChar(unsigned char c) { return c < 0x20 || c == 0x7F; }

void CopyPrintable(const char* text, char* out, size_t size) {
  // Without room for the terminator, out is left untouched.
  if (size == 0) return;
  size_t i = 0;
  for (; text[i] != '\0' && i + 1 < size; ++i) out[i] = Shown(text[i]);
  out[i] = '\0';
}

std::string PrintableText(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) c = Shown(c);
  return shown;
}

bool MaskConsoleControls(std::string_view text, std::string* shown) {
  size_t first = 0;
  while (first < text.size() &&
         (IsLayout(text[first]) || !IsControlChar(static_cast<unsigned char>(text[first])))) {
    ++first;
  }
  // Nothing to mask: *shown is not written, and the caller can go on using text without a copy.
  if (first == text.size()) return false;
  shown->assign(text);
  for (size_t i = first; i < shown->size(); ++i) {
    if (!IsLayout((*shown)[i])) (*shown)[i] = Shown((*shown)[i]);
  }
  return true;
}
