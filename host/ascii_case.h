// Letter case as the host sees it in names: only A-Z and a-z fold, whatever
// the locale, so comparisons give the same result on every system.
#pragma once

#include <cstddef>
#include <string_view>

char AsciiLower(char c);
// Equal when they differ at most in the case of ASCII letters.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
// name ends with suffix, ignoring the case of ASCII letters.
bool EndsWithIgnoringCase(std::string_view name, std::string_view suffix);
