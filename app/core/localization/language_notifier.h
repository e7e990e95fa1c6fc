#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/core/localization/locale.h"
#include "toolkit/async/future.h"
#include "toolkit/state/provider.h"

namespace selvane::platform {
class Preferences;
}

namespace selvane::app {

// The UI language the user chose, persisted under the preference
// "language_code" (a language code). Its state is the app's locale.
//
// It starts on zh_CN and reads the stored choice right after it is made,
// without anyone waiting: until that read lands the app shows Chinese, then
// the stored language ("zh" when nothing usable is stored).
class LanguageNotifier : public state::StateNotifier<Locale> {
  struct Token {};

 public:
  using OpenPreferences = std::function<async::Future<platform::Preferences*>()>;

  static constexpr const char* kPreferenceKey = "language_code";
  static constexpr const char* kDefaultLanguage = "zh";

  // Makes a notifier on the process-wide preferences store (or `open` in
  // tests) and starts loading the stored language.
  static std::shared_ptr<LanguageNotifier> create(OpenPreferences open = {});

  LanguageNotifier(Token, OpenPreferences open);

  // Stores `code` and then switches the state to that language (no country).
  // A failed write is logged ("Error setting language: ...") and changes
  // nothing; the returned future still completes normally.
  async::Future<void> setLanguage(std::string code);

 private:
  static async::Future<void> loadStored(std::weak_ptr<LanguageNotifier> weak, OpenPreferences open);

  OpenPreferences open_;
  // Set once a choice of the user is in force; a load that lands later must
  // not take it back.
  bool chosen_ = false;
};

// The chosen locale of the app, for the root view and the language pickers.
extern const state::StateNotifierProvider<LanguageNotifier> languageProvider;

}  // namespace selvane::app
