#pragma once

// The text helpers every layer shares: ASCII white space and letter case, as
// protocol words, header names and configuration keys need them. None of them
// looks at the locale.

#include <string>
#include <string_view>

namespace selvane::ascii {

// Space, tab, line feed, carriage return, form feed and vertical tab.
inline constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";

bool isWhiteSpace(char c);

// `text` without leading and trailing characters of `blanks`.
std::string trim(std::string_view text, std::string_view blanks = kWhiteSpace);
std::string_view trimView(std::string_view text, std::string_view blanks = kWhiteSpace);

// ASCII letters in lower (upper) case; every other byte as it is.
std::string toLower(std::string_view text);
std::string toUpper(std::string_view text);
char toLower(char c);

// Equal but for ASCII letter case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace selvane::ascii
