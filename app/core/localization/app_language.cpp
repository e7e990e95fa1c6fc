#include "app/core/localization/app_language.h"

#include <algorithm>

namespace selvane::app {

const AppLanguage& AppLanguage::getByCode(std::string_view code) {
  auto found = std::ranges::find(supportedLanguages, code, &AppLanguage::code);
  if (found != supportedLanguages.end()) return *found;
  // An unknown code maps to Spanish. Stored codes are checked before they get
  // here (LanguageNotifier), so in practice only a caller's slip lands on it.
  auto spanish = std::ranges::find(supportedLanguages, std::string_view("es"), &AppLanguage::code);
  return spanish != supportedLanguages.end() ? *spanish : supportedLanguages.front();
}

}  // namespace selvane::app
