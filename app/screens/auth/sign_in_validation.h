#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace selvane::app {

// The sign-in form's rules. Each returns the text key of its message, or
// nothing when the value passes.

// Sign-up only: "please_enter_full_name" when empty after trimming.
std::optional<std::string> validateFullName(std::string_view name);

// "please_enter_email" when empty after trimming; "enter_valid_email" when
// the text as typed (untrimmed) is not of the e-mail form.
std::optional<std::string> validateEmail(std::string_view email);

// "please_enter_password" when empty (a password of spaces passes);
// in sign-up mode "min_6_characters" below six characters.
std::optional<std::string> validatePassword(std::string_view password, bool signUp);

// The e-mail form: ASCII letters, digits, "_", "-" and "." before one "@",
// then one or more groups of letters, digits, "_" or "-" each followed by a
// dot, then a last group of at least two of them. Nothing else, no blanks.
bool hasEmailForm(std::string_view email);

// The text without leading and trailing white space (what is submitted).
std::string trimmed(std::string_view text);

// Characters as a person counts them (code points, not bytes).
std::size_t characterCount(std::string_view text);

}  // namespace selvane::app
