/*
 * Keeps the app's locale in step with the stored language code. create() hands back a usable
 * notifier at once while loadStored() reads the preference in the background; setLanguage() writes
 * the code first and switches the state only after the write has succeeded. The two meet in
 * chosen_: once setLanguage() has set it, a load that finishes later drops its result.
 */
#include "app/core/localization/language_notifier.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "app/core/localization/app_language.h"
#include "platform/logging/log.h"
#include "platform/storage/preferences.h"
#include "toolkit/core/debug_print.h"

namespace selvane::app {

namespace {

const Locale kInitialLocale("zh", "CN");

bool isSupportedCode(const std::string& code) {
  return std::ranges::any_of(AppLanguage::supportedLanguages,
                             [&](const AppLanguage& language) { return language.code == code; });
}

}  // namespace

std::shared_ptr<LanguageNotifier> LanguageNotifier::create(OpenPreferences open) {
  if (!open) open = [] { return platform::Preferences::getInstance(); };
  // open is copied here because the next line moves it into the load.
  auto notifier = std::make_shared<LanguageNotifier>(Token{}, open);
  async::unawaited(loadStored(notifier, std::move(open)), "LanguageNotifier load");
  return notifier;
}

LanguageNotifier::LanguageNotifier(Token, OpenPreferences open)
    : state::StateNotifier<Locale>(kInitialLocale), open_(std::move(open)) {}

// Static, with a weak pointer and its own copy of open: a pending read neither keeps a dropped
// notifier alive nor touches its members before lock() has succeeded.
async::Future<void> LanguageNotifier::loadStored(std::weak_ptr<LanguageNotifier> weak, OpenPreferences open) {
  Locale loaded = kInitialLocale;
  try {
    platform::Preferences* preferences = co_await open();
    std::optional<std::string> code = preferences->getString(kPreferenceKey);
    // A code the app has no language for is read as no choice at all: taken
    // as it stands it would show English texts while the pickers show it as
    // Spanish.
    loaded = Locale(code && isSupportedCode(*code) ? *code : kDefaultLanguage);
  } catch (...) {
    platform::logWarn("Chosen language not read: " + describeException(std::current_exception()));
    loaded = kInitialLocale;
  }
  auto self = weak.lock();
  if (!self || !self->mounted() || self->chosen_) co_return;
  self->setState(std::move(loaded));
}

async::Future<void> LanguageNotifier::setLanguage(std::string code) {
  // Holds the notifier across both awaits, since members are used after each resumption.
  auto self = keepAlive(this);
  try {
    platform::Preferences* preferences = co_await open_();
    co_await preferences->setString(kPreferenceKey, code);
  } catch (...) {
    debugPrint("Error setting language: " + describeException(std::current_exception()));
    co_return;
  }
  // Disposed during the write: the code stays stored, but there is no state left to switch.
  if (!mounted()) co_return;
  chosen_ = true;
  setState(Locale(code));
}

const state::StateNotifierProvider<LanguageNotifier> languageProvider(
    [](const auto&) { return LanguageNotifier::create(); }, "languageProvider");

}  // namespace selvane::app
