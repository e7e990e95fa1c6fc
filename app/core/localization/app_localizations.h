#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "app/core/localization/locale.h"

namespace selvane::ui {
class BuildContext;
}

namespace selvane::app {

class AppLocalizationsDelegate;

// The texts of one UI locale. Every text a screen shows is looked up by key:
// in the table of the locale's language, else in the English table, else the
// key itself is shown. Cheap to make; one exists per locale in use.
class AppLocalizations {
 public:
  explicit AppLocalizations(Locale locale) : locale_(std::move(locale)) {}

  const Locale& locale() const { return locale_; }

  // The text of a key for this locale. Never fails and never yields nothing.
  // Placeholders ("%s", "%n", ...) are left for the caller to replace.
  std::string translate(std::string_view key) const;

  // The delegate the root view hands to the view layer.
  static const AppLocalizationsDelegate& delegate();

  // The texts of the locale in force where `context` is (the app root's
  // resolved locale, else the platform's). The view asking is rebuilt when
  // that locale changes.
  static AppLocalizations of(ui::BuildContext& context);

  // Named texts: each returns translate() of the key its name spells in
  // snake case ("connectionFailed" is "connection_failed").
  std::string connectionFailed() const;
  std::string rateNow() const;
  std::string maybeLater() const;
  std::string settings() const;
  std::string selectServer() const;
  std::string ms() const;
  std::string currentlyConnected() const;
  std::string protocol() const;
  std::string connectedUsers() const;
  std::string load() const;
  std::string ping() const;
  std::string serverIp() const;
  std::string killSwitch() const;
  std::string version() const;
  std::string secureFastReliable() const;
  std::string tryAgain() const;
  std::string reconnect() const;
  std::string disableKillSwitch() const;
  std::string killSwitchActivated() const;
  std::string signIn() const;
  std::string cancel() const;
  std::string status() const;
  std::string privacyPolicy() const;
  std::string termsConditions() const;
  std::string close() const;
  std::string connectToServer() const;
  std::string ipAddress() const;
  std::string delete_() const;  // "delete" and "or" are C++ keywords
  std::string ok() const;
  std::string servers() const;
  std::string support() const;
  std::string selectLanguage() const;
  std::string systemDefault() const;
  std::string darkMode() const;
  std::string lightMode() const;
  std::string continueAsGuest() const;
  std::string signUp() const;
  std::string dontHaveAccount() const;
  std::string alreadyHaveAccount() const;
  std::string forgotPassword() const;
  std::string enterPassword() const;
  std::string password() const;
  std::string enterEmail() const;
  std::string email() const;
  std::string or_() const;
  std::string loginSignInContinue() const;
  std::string createYourAccount() const;
  std::string about() const;
  std::string rateApp() const;
  std::string shareApp() const;
  std::string home() const;
  std::string onboardingNext() const;
  std::string onboardingGetStarted() const;
  std::string onboardingSkip() const;
  std::string onboardingSubtitle3() const;
  std::string onboardingTitle3() const;
  std::string onboardingSubtitle2() const;
  std::string onboardingTitle2() const;
  std::string onboardingSubtitle1() const;
  std::string onboardingTitle1() const;
  std::string signOut() const;
  std::string account() const;
  std::string language() const;
  std::string termsOfService() const;
  std::string notifications() const;
  std::string accountManagement() const;
  std::string appearance() const;
  std::string tcpReliable() const;
  std::string udpRecommended() const;
  std::string autoConnect() const;
  std::string connection() const;
  std::string appName() const;
  std::string uploadSpeed() const;
  std::string downloadSpeed() const;
  std::string duration() const;
  std::string clear() const;

 private:
  Locale locale_;
};

// How the view layer learns which locales have texts and gets the texts of one.
class AppLocalizationsDelegate {
 public:
  // True when the locale's language, in canonical form, is one of the seven
  // the app speaks; the country code does not matter.
  bool isSupported(const Locale& locale) const;

  // The texts of a locale, ready at once: the tables are part of the program.
  AppLocalizations load(const Locale& locale) const;

  // The texts never change while the app runs, so a loaded instance stays good.
  bool shouldReload(const AppLocalizationsDelegate& old) const;
};

}  // namespace selvane::app
