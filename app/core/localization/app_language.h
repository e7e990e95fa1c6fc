#pragma once

#include <array>
#include <string_view>

namespace selvane::app {

// One UI language the app speaks: its code, its English name, its name in the
// language itself and the lower-case country code of the flag shown for it.
struct AppLanguage {
  std::string_view code;
  std::string_view name;
  std::string_view nativeName;
  std::string_view flagCode;

  // The seven languages, in the order the language lists show them.
  static const std::array<AppLanguage, 7> supportedLanguages;

  // The entry whose code equals the argument; for any other code the Spanish
  // entry (not the first one).
  static const AppLanguage& getByCode(std::string_view code);

  friend bool operator==(const AppLanguage&, const AppLanguage&) = default;
};

inline constexpr std::array<AppLanguage, 7> AppLanguage::supportedLanguages{{
    {"zh", "Chinese (Simplified)", "简体中文", "cn"},
    {"en", "English", "English", "us"},
    {"es", "Spanish", "Español", "es"},
    {"fr", "French", "Français", "fr"},
    {"de", "German", "Deutsch", "de"},
    {"pt", "Portuguese", "Português", "pt"},
    {"it", "Italian", "Italiano", "it"},
}};

}  // namespace selvane::app
