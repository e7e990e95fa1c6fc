#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/ui/core/view.h"

namespace selvane::ui {

// A language with an optional country, written "zh_CN" or "zh-CN".
struct Locale {
  std::string language;
  std::string country;

  static Locale parse(std::string_view tag);
  // "zh_CN", or "zh" without a country.
  std::string tag() const;
  bool operator==(const Locale&) const = default;
};

// The supported locale to use for `desired`: the same language and country,
// else the first with the same language, else the first supported.
Locale resolveLocale(const std::optional<Locale>& desired, const std::vector<Locale>& supported);

// The toolkit's own texts (tooltips, default buttons, text-field menus).
enum class ToolkitText {
  ok,
  cancel,
  close,
  back,
  copy,
  cut,
  paste,
  selectAll,
  showPassword,
  hidePassword,
  openNavigationMenu,
  dismiss,
  refresh,
  dragHandle,
};

// The text in `language` ("en", "zh", "es", "fr", "de", "pt", "it"); English
// for any other language.
const std::string& toolkitText(ToolkitText key, std::string_view language);

// The locale below it.
class LocaleScope final : public Scope<LocaleScope> {
 public:
  LocaleScope(Locale l, ViewPtr c) : locale(std::move(l)) { child = std::move(c); }
  Locale locale;
  bool shouldNotify(const LocaleScope& old) const override { return !(old.locale == locale); }
};

ViewPtr localeScope(Locale locale, ViewPtr child);
// The locale in force: the nearest scope's, else the platform's.
Locale localeOf(BuildContext& context);
const std::string& toolkitText(BuildContext& context, ToolkitText key);

}  // namespace selvane::ui
