/*
 * Turns shell data into display text. Both functions answer odd input with an empty or shortened
 * text instead of reading out of range.
 */
#include "app/shared/meridian/ui/shell_pages.h"

#include "app/shared/meridian/core/text_case.h"

namespace selvane::app::meridian {

std::string pageLabel(const std::vector<std::string>& labels, int page) {
  if (page < 0 || static_cast<std::size_t>(page) >= labels.size()) return {};
  return labels[static_cast<std::size_t>(page)];
}

std::string avatarInitialOf(const std::string& name) {
  if (name.empty()) return {};
  const auto lead = static_cast<unsigned char>(name[0]);
  std::size_t length = 1;
  // The lead byte tells the length of a UTF-8 character: 0xC3, which starts é, gives 2.
  if (lead >= 0xF0) length = 4;
  else if (lead >= 0xE0) length = 3;
  else if (lead >= 0xC0) length = 2;
  // Keeps the loop below inside a name that ends in mid-character.
  if (length > name.size()) length = name.size();
  // Continuation bytes that do not follow the lead byte cut the character short.
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80) {
      length = i;
      break;
    }
  }
  return upperCased(name.substr(0, length));
}

}  // namespace selvane::app::meridian
