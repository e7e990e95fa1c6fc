#include "app/core/localization/locale.h"

#include <array>
#include <utility>

namespace selvane::app {

namespace {

// The two-letter codes that ISO 639 retired in favour of new ones. None of them
// is a code the app has a table for, so they all end in the English fallback.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kDeprecatedLanguageCodes{{
    {"in", "id"},
    {"iw", "he"},
    {"ji", "yi"},
    {"jw", "jv"},
    {"mo", "ro"},
}};

}  // namespace

std::string canonicalLanguageCode(std::string_view languageCode) {
  for (const auto& [deprecated, current] : kDeprecatedLanguageCodes) {
    if (languageCode == deprecated) return std::string(current);
  }
  return std::string(languageCode);
}

Locale::Locale(std::string_view languageCode, std::optional<std::string> countryCode)
    : languageCode_(canonicalLanguageCode(languageCode)), countryCode_(std::move(countryCode)) {
  if (countryCode_ && countryCode_->empty()) countryCode_.reset();
}

std::string Locale::toString() const {
  return countryCode_ ? languageCode_ + "_" + *countryCode_ : languageCode_;
}

}  // namespace selvane::app
