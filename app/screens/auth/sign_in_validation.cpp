/*
 * Judges the sign-in form's values one at a time with plain character scans that keep no state.
 * The validators test for emptiness first, so a blank field gets its own message before a form or
 * length rule runs.
 */
#include "app/screens/auth/sign_in_validation.h"

#include <cstddef>

#include "toolkit/core/text.h"

namespace selvane::app {

namespace {

bool wordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

bool hasEmailForm(std::string_view email) {
  const auto at = email.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  for (char c : email.substr(0, at)) {
    if (!wordChar(c) && c != '.') return false;
  }
  // After the at sign: groups ending in a dot, then a last group of two or more.
  const std::string_view domain = email.substr(at + 1);
  // groups counts the dots that closed a non-empty run, run the characters since the last dot:
  // "a.bc" ends with groups 1 and run 2 and passes, "a.b" ends with run 1 and fails.
  std::size_t groups = 0;
  std::size_t run = 0;
  for (char c : domain) {
    if (c == '.') {
      if (run == 0) return false;
      ++groups;
      run = 0;
    } else if (wordChar(c)) {
      ++run;
    } else {
      return false;
    }
  }
  return groups >= 1 && run >= 2;
}

std::string trimmed(std::string_view text) {
  return ascii::trim(text);
}

std::size_t characterCount(std::string_view text) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so "é" (C3 A9) counts
  // once.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

std::optional<std::string> validateFullName(std::string_view name) {
  if (ascii::trimView(name).empty()) return "please_enter_full_name";
  return std::nullopt;
}

std::optional<std::string> validateEmail(std::string_view email) {
  if (ascii::trimView(email).empty()) return "please_enter_email";
  if (!hasEmailForm(email)) return "enter_valid_email";
  return std::nullopt;
}

std::optional<std::string> validatePassword(std::string_view password, bool signUp) {
  if (password.empty()) return "please_enter_password";
  if (signUp && characterCount(password) < 6) return "min_6_characters";
  return std::nullopt;
}

}  // namespace selvane::app
