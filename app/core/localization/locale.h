#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace selvane::app {

// A UI locale: a language code and an optional country code ("zh_CN", "de").
// The language code is held in canonical form, as a platform locale reports
// it: a deprecated ISO 639 code is read as its current one ("iw" as "he").
// An empty country code counts as none.
class Locale {
 public:
  explicit Locale(std::string_view languageCode, std::optional<std::string> countryCode = std::nullopt);

  const std::string& languageCode() const { return languageCode_; }
  const std::optional<std::string>& countryCode() const { return countryCode_; }

  // "zh_CN", or the language code alone when there is no country code.
  std::string toString() const;

  friend bool operator==(const Locale&, const Locale&) = default;

 private:
  std::string languageCode_;
  std::optional<std::string> countryCode_;
};

// The current ISO 639 code for a deprecated one; any other code unchanged.
std::string canonicalLanguageCode(std::string_view languageCode);

}  // namespace selvane::app
