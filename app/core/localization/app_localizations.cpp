/*
 * Turns named text getters into lookups in the shared text tables, using the language of the
 * locale that the object holds. A widget calls of() with its build context, which reads the view
 * layer's locale, converts it to the app's own Locale and has the single delegate build an object
 * for it. Each getter then passes its fixed key to translate(), the one place where the tables are
 * consulted. The delegate also tells which languages are supported, by comparing with the app's
 * language list.
 */
#include "app/core/localization/app_localizations.h"

#include <algorithm>

#include "app/core/localization/app_language.h"
#include "app/core/localization/text_tables.h"
#include "toolkit/ui/text/toolkit_localizations.h"

namespace selvane::app {

// The lookup runs again on each call and the result is returned by value, so callers own their
// text. An object keeps answering in the language it was built with; after a locale change a new
// one has to be obtained through of().
std::string AppLocalizations::translate(std::string_view key) const {
  // The country code plays no part: de_DE, de_AT and de all read German.
  return lookupText(textTables(), locale_.languageCode(), key);
}

// One shared instance, created on first use. It can be shared because its methods are const and
// the reference handed out is const as well.
const AppLocalizationsDelegate& AppLocalizations::delegate() {
  static const AppLocalizationsDelegate instance;
  return instance;
}

// Builds a fresh object on each call. Call it while building and not once up front: the locale
// read here is what ties the caller to later language changes, and a stored result would stay in
// the old language.
AppLocalizations AppLocalizations::of(ui::BuildContext& context) {
  // The view layer's locale scope registers the caller as its dependant.
  const ui::Locale locale = ui::localeOf(context);
  // The view layer marks a missing country with an empty string, whereas the app's Locale uses an
  // absent optional, so the empty text is converted here. For example, language "de" with country
  // "" becomes "de" with no country, and "pt" with "BR" keeps both.
  return delegate().load(
      Locale(locale.language, locale.country.empty() ? std::nullopt : std::optional<std::string>(locale.country)));
}

bool AppLocalizationsDelegate::isSupported(const Locale& locale) const {
  // Only the language code is compared, exactly and with case: "de" with any country is supported,
  // "DE" as a language code is not.
  return std::ranges::any_of(AppLanguage::supportedLanguages,
                             [&](const AppLanguage& language) { return language.code == locale.languageCode(); });
}

// Does not ask isSupported() first; an unsupported locale still gets an object, and what its texts
// are is then decided by the table lookup.
AppLocalizations AppLocalizationsDelegate::load(const Locale& locale) const { return AppLocalizations(locale); }

// The answer is no whichever delegate is passed, so replacing the delegate does not by itself ask
// for a reload. A changed language takes effect through the locale that of() reads.
bool AppLocalizationsDelegate::shouldReload(const AppLocalizationsDelegate&) const { return false; }

// From here on each getter is its name in snake case as a table key. The compiler cannot check the
// key, so renaming one means changing the text tables together with the string here.
std::string AppLocalizations::connectionFailed() const { return translate("connection_failed"); }
std::string AppLocalizations::rateNow() const { return translate("rate_now"); }
std::string AppLocalizations::maybeLater() const { return translate("maybe_later"); }
std::string AppLocalizations::settings() const { return translate("settings"); }
std::string AppLocalizations::selectServer() const { return translate("select_server"); }
std::string AppLocalizations::ms() const { return translate("ms"); }
std::string AppLocalizations::currentlyConnected() const { return translate("currently_connected"); }
std::string AppLocalizations::protocol() const { return translate("protocol"); }
std::string AppLocalizations::connectedUsers() const { return translate("connected_users"); }
std::string AppLocalizations::load() const { return translate("load"); }
std::string AppLocalizations::ping() const { return translate("ping"); }
std::string AppLocalizations::serverIp() const { return translate("server_ip"); }
std::string AppLocalizations::killSwitch() const { return translate("kill_switch"); }
std::string AppLocalizations::version() const { return translate("version"); }
std::string AppLocalizations::secureFastReliable() const { return translate("secure_fast_reliable"); }
std::string AppLocalizations::tryAgain() const { return translate("try_again"); }
std::string AppLocalizations::reconnect() const { return translate("reconnect"); }
std::string AppLocalizations::disableKillSwitch() const { return translate("disable_kill_switch"); }
// The kill switch label, its "disable" action and this notice are three separate keys, so each is
// translated as a whole and not assembled from parts, whose word order could differ between
// languages.
std::string AppLocalizations::killSwitchActivated() const { return translate("kill_switch_activated"); }
std::string AppLocalizations::signIn() const { return translate("sign_in"); }
std::string AppLocalizations::cancel() const { return translate("cancel"); }
std::string AppLocalizations::status() const { return translate("status"); }
std::string AppLocalizations::privacyPolicy() const { return translate("privacy_policy"); }
std::string AppLocalizations::termsConditions() const { return translate("terms_conditions"); }
std::string AppLocalizations::close() const { return translate("close"); }
std::string AppLocalizations::connectToServer() const { return translate("connect_to_server"); }
std::string AppLocalizations::ipAddress() const { return translate("ip_address"); }
// The trailing underscore is needed because "delete" is a C++ keyword; the table key has none.
std::string AppLocalizations::delete_() const { return translate("delete"); }
std::string AppLocalizations::ok() const { return translate("ok"); }
std::string AppLocalizations::servers() const { return translate("servers"); }
std::string AppLocalizations::support() const { return translate("support"); }
std::string AppLocalizations::selectLanguage() const { return translate("select_language"); }
std::string AppLocalizations::systemDefault() const { return translate("system_default"); }
std::string AppLocalizations::darkMode() const { return translate("dark_mode"); }
std::string AppLocalizations::lightMode() const { return translate("light_mode"); }
std::string AppLocalizations::continueAsGuest() const { return translate("continue_as_guest"); }
std::string AppLocalizations::signUp() const { return translate("sign_up"); }
// The apostrophe of "don't" is simply dropped, in the key as in the method name.
std::string AppLocalizations::dontHaveAccount() const { return translate("dont_have_account"); }
std::string AppLocalizations::alreadyHaveAccount() const { return translate("already_have_account"); }
std::string AppLocalizations::forgotPassword() const { return translate("forgot_password"); }
std::string AppLocalizations::enterPassword() const { return translate("enter_password"); }
std::string AppLocalizations::password() const { return translate("password"); }
std::string AppLocalizations::enterEmail() const { return translate("enter_email"); }
std::string AppLocalizations::email() const { return translate("email"); }
// Here too the underscore avoids a reserved word: "or" is an alternative spelling of the ||
// operator in C++.
std::string AppLocalizations::or_() const { return translate("or"); }
std::string AppLocalizations::loginSignInContinue() const { return translate("login_sign_in_continue"); }
std::string AppLocalizations::createYourAccount() const { return translate("create_your_account"); }
std::string AppLocalizations::about() const { return translate("about"); }
std::string AppLocalizations::rateApp() const { return translate("rate_app"); }
std::string AppLocalizations::shareApp() const { return translate("share_app"); }
std::string AppLocalizations::home() const { return translate("home"); }
std::string AppLocalizations::onboardingNext() const { return translate("onboarding_next"); }
std::string AppLocalizations::onboardingGetStarted() const { return translate("onboarding_get_started"); }
std::string AppLocalizations::onboardingSkip() const { return translate("onboarding_skip"); }
// The number is part of the key, set off by an underscore: onboardingSubtitle3 reads
// "onboarding_subtitle_3". Each page's title and subtitle are matched by this number alone, so a
// further page needs its own pair of getters and keys.
std::string AppLocalizations::onboardingSubtitle3() const { return translate("onboarding_subtitle_3"); }
std::string AppLocalizations::onboardingTitle3() const { return translate("onboarding_title_3"); }
std::string AppLocalizations::onboardingSubtitle2() const { return translate("onboarding_subtitle_2"); }
std::string AppLocalizations::onboardingTitle2() const { return translate("onboarding_title_2"); }
std::string AppLocalizations::onboardingSubtitle1() const { return translate("onboarding_subtitle_1"); }
std::string AppLocalizations::onboardingTitle1() const { return translate("onboarding_title_1"); }
std::string AppLocalizations::signOut() const { return translate("sign_out"); }
std::string AppLocalizations::account() const { return translate("account"); }
std::string AppLocalizations::language() const { return translate("language"); }
std::string AppLocalizations::termsOfService() const { return translate("terms_of_service"); }
std::string AppLocalizations::notifications() const { return translate("notifications"); }
std::string AppLocalizations::accountManagement() const { return translate("account_management"); }
std::string AppLocalizations::appearance() const { return translate("appearance"); }
std::string AppLocalizations::tcpReliable() const { return translate("tcp_reliable"); }
std::string AppLocalizations::udpRecommended() const { return translate("udp_recommended"); }
std::string AppLocalizations::autoConnect() const { return translate("auto_connect"); }
std::string AppLocalizations::connection() const { return translate("connection"); }
// Even the app's name goes through the tables, so it is looked up per language like any other
// text.
std::string AppLocalizations::appName() const { return translate("app_name"); }
std::string AppLocalizations::uploadSpeed() const { return translate("upload_speed"); }
std::string AppLocalizations::downloadSpeed() const { return translate("download_speed"); }
std::string AppLocalizations::duration() const { return translate("duration"); }
std::string AppLocalizations::clear() const { return translate("clear"); }

}  // namespace selvane::app
