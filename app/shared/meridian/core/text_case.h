#pragma once

#include <string>
#include <string_view>

namespace selvane::app::meridian {

// Case folding of UTF-8 texts as the lists and the search need it: full
// Unicode case mapping, with a cheap path for plain ASCII (nearly every code,
// id and server name), because the node model folds thousands of texts per
// rebuild.
std::string upperCased(std::string_view text);
std::string lowerCased(std::string_view text);

// The country table's key for a backend country code: the code upper-cased
// when it is exactly two ASCII letters as given, otherwise empty (no key). The
// test comes before any case mapping, so "ıt" does not become "IT" nor "ß" "SS".
std::string countryKey(std::string_view code);

// Whether `a` sorts before `b` in UTF-16 code-unit order, the order the lists
// sort names in. It differs from byte order only where a character beyond
// U+FFFF meets one from U+E000 to U+FFFF.
bool codeUnitLess(std::string_view a, std::string_view b);

}  // namespace selvane::app::meridian
