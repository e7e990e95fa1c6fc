/*
 * Trims text and folds letter case byte by byte; the case functions change ASCII letters alone, so
 * multi-byte UTF-8 characters pass through unchanged.
 */
#include "toolkit/core/text.h"

namespace selvane::ascii {

bool isWhiteSpace(char c) {
  return kWhiteSpace.find(c) != std::string_view::npos;
}

// The result points into `text`, which must outlive it; trim() copies instead. For " ab " first is
// 1 and last is 2, giving length 2; text made up of blanks gives an empty view.
std::string_view trimView(std::string_view text, std::string_view blanks) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::string trim(std::string_view text, std::string_view blanks) {
  return std::string(trimView(text, blanks));
}

char toLower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

std::string toLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = toLower(c);
  return out;
}

std::string toUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // Equal sizes keep b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (toLower(a[i]) != toLower(b[i])) return false;
  }
  return true;
}

}  // namespace selvane::ascii
