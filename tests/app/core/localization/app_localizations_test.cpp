// Text lookup, the delegate the view layer uses, and the list of languages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/localization/app_language.h"
#include "app/core/localization/app_localizations.h"
#include "app/core/localization/locale.h"
#include "app/core/localization/text_tables.h"
#include "tests/app/core/localization/locale_printer.h"

namespace selvane::app {
namespace {

// Builds a new AppLocalizations for each call, so an expectation shows its locale and key on one
// line. Passing nullopt as the country gives a locale with a language only.
std::string tr(const char* language, std::optional<std::string> country, const char* key) {
  return AppLocalizations(Locale(language, std::move(country))).translate(key);
}

// The German text is pinned to a literal once, and the calls with no country and with Austria are
// then compared with it. Chinese for Taiwan reads the simplified text, because the country plays
// no part in choosing the table.
TEST(AppLocalizationsTest, LooksUpTheLanguageOfTheLocaleWhateverItsCountry) {
  const std::string german = tr("de", "DE", "page_not_found");
  EXPECT_EQ(german, "Seite nicht gefunden");
  EXPECT_EQ(tr("de", std::nullopt, "page_not_found"), german);
  EXPECT_EQ(tr("de", "AT", "page_not_found"), german);
  EXPECT_EQ(tr("zh", "TW", "page_not_found"), "页面未找到");
  EXPECT_EQ(tr("zh", "CN", "servers"), "节点");
  EXPECT_EQ(tr("pt", "BR", "servers"), "Nós");
  EXPECT_EQ(tr("en", "US", "servers"), "Nodes");
}

TEST(AppLocalizationsTest, ALanguageWithoutATableReadsEnglishForEveryKey) {
  const AppLocalizations japanese(Locale("ja", "JP"));
  // Walking the English table itself, rather than a fixed list of keys, means a key added later is
  // covered without touching this test.
  for (const auto& [key, text] : textTableFor("en")->entries()) {
    EXPECT_EQ(japanese.translate(key), text) << key;
  }
}

// With no table holding the key, the lookup ends by returning the key unchanged, so a caller gets
// visible text rather than an empty string or an error. Japanese is in the list because it has no
// table of its own and reaches that end through English alone.
TEST(AppLocalizationsTest, AKeyNoTableHoldsReadsAsItself) {
  for (const char* language : {"en", "zh", "es", "fr", "de", "pt", "it", "ja"}) {
    // The braces matter: with parentheses, this line would declare a function taking a Locale
    // parameter named language, not an object.
    const AppLocalizations texts{Locale(language)};
    EXPECT_EQ(texts.translate("no_such_key"), "no_such_key") << language;
    EXPECT_EQ(texts.translate("Page Not Found"), "Page Not Found") << language;
  }
}

TEST(AppLocalizationsTest, LookupFallsBackFromTheLanguageToEnglishToTheKey) {
  // Tables with gaps, as a table would have while a new key awaits translation.
  const std::vector<TextTable> tables = {
      TextTable("en", {{"greeting", "Hello"}, {"farewell", "Goodbye"}}),
      TextTable("de", {{"greeting", "Hallo"}}),
      TextTable("id", {{"greeting", "Halo"}}),
  };
  // The three steps in order: German has "greeting" and gives "Hallo"; it lacks "farewell", so
  // English gives "Goodbye"; neither has "thanks", so the key comes back. For "ja" no table
  // matches at all, and English answers at once.
  EXPECT_EQ(lookupText(tables, "de", "greeting"), "Hallo");
  EXPECT_EQ(lookupText(tables, "de", "farewell"), "Goodbye");
  EXPECT_EQ(lookupText(tables, "de", "thanks"), "thanks");
  EXPECT_EQ(lookupText(tables, "ja", "greeting"), "Hello");
  // A deprecated code finds the table of its current one.
  EXPECT_EQ(lookupText(tables, Locale("in", "ID").languageCode(), "greeting"), "Halo");
}

// The first five rows are codes that Locale replaces when it is built; the rest must pass through
// unchanged.
TEST(LocaleTest, DeprecatedLanguageCodesReadAsTheirCurrentOnes) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"iw", "he"}, {"in", "id"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"},
      {"zh", "zh"}, {"en", "en"}, {"es", "es"}, {"fr", "fr"}, {"de", "de"}, {"pt", "pt"}, {"it", "it"},
      {"ja", "ja"},
  };
  for (const auto& [given, canonical] : cases) {
    EXPECT_EQ(Locale(given).languageCode(), canonical) << given;
  }
  // Equality compares the replaced code, so a locale built from the old code equals one built from
  // the new.
  EXPECT_EQ(Locale("iw", "IL"), Locale("he", "IL"));
  EXPECT_EQ(Locale("zh", "CN").toString(), "zh_CN");
  EXPECT_EQ(Locale("it").toString(), "it");
  // An empty country counts as no country, so the two forms are interchangeable in comparisons.
  EXPECT_EQ(Locale("it", ""), Locale("it"));
}

TEST(AppLocalizationsDelegateTest, SupportsTheSevenLanguagesWhateverTheCountry) {
  const AppLocalizationsDelegate& delegate = AppLocalizations::delegate();
  EXPECT_TRUE(delegate.isSupported(Locale("zh", "TW")));
  EXPECT_TRUE(delegate.isSupported(Locale("pt", "BR")));
  // Support is stricter than lookup: Japanese texts can still be read, in English, but the
  // delegate does not claim the language.
  EXPECT_FALSE(delegate.isSupported(Locale("ja", "JP")));
  // This code reads as "he", which is not among the seven languages either.
  EXPECT_FALSE(delegate.isSupported(Locale("iw")));
  EXPECT_FALSE(delegate.isSupported(Locale("")));
  // Codes are compared with their case, so upper-case "ZH" is not taken for "zh".
  EXPECT_FALSE(delegate.isSupported(Locale("ZH")));
  for (const AppLanguage& language : AppLanguage::supportedLanguages) {
    EXPECT_TRUE(delegate.isSupported(Locale(language.code))) << language.code;
  }

  // The loaded object keeps the locale it was asked for, country included, even though only "fr"
  // decides which texts it reads.
  const AppLocalizations loaded = delegate.load(Locale("fr", "CA"));
  EXPECT_EQ(loaded.locale(), Locale("fr", "CA"));
  EXPECT_EQ(loaded.translate("settings"), "Paramètres");
  EXPECT_FALSE(delegate.shouldReload(delegate));
}

// Each getter is called through a member pointer and compared with translate on the key beside it,
// so a getter wired to the wrong key fails wherever the two texts differ. A new getter needs a row
// here to be covered. The getters for "delete" and "or" end in an underscore because both words
// are reserved in C++.
TEST(AppLocalizationsTest, NamedGettersReadTheirKeys) {
  using Getter = std::string (AppLocalizations::*)() const;
  const std::vector<std::pair<Getter, const char*>> getters = {
      {&AppLocalizations::connectionFailed, "connection_failed"},
      {&AppLocalizations::rateNow, "rate_now"},
      {&AppLocalizations::maybeLater, "maybe_later"},
      {&AppLocalizations::settings, "settings"},
      {&AppLocalizations::selectServer, "select_server"},
      {&AppLocalizations::ms, "ms"},
      {&AppLocalizations::currentlyConnected, "currently_connected"},
      {&AppLocalizations::protocol, "protocol"},
      {&AppLocalizations::connectedUsers, "connected_users"},
      {&AppLocalizations::load, "load"},
      {&AppLocalizations::ping, "ping"},
      {&AppLocalizations::serverIp, "server_ip"},
      {&AppLocalizations::killSwitch, "kill_switch"},
      {&AppLocalizations::version, "version"},
      {&AppLocalizations::secureFastReliable, "secure_fast_reliable"},
      {&AppLocalizations::tryAgain, "try_again"},
      {&AppLocalizations::reconnect, "reconnect"},
      {&AppLocalizations::disableKillSwitch, "disable_kill_switch"},
      {&AppLocalizations::killSwitchActivated, "kill_switch_activated"},
      {&AppLocalizations::signIn, "sign_in"},
      {&AppLocalizations::cancel, "cancel"},
      {&AppLocalizations::status, "status"},
      {&AppLocalizations::privacyPolicy, "privacy_policy"},
      {&AppLocalizations::termsConditions, "terms_conditions"},
      {&AppLocalizations::close, "close"},
      {&AppLocalizations::connectToServer, "connect_to_server"},
      {&AppLocalizations::ipAddress, "ip_address"},
      {&AppLocalizations::delete_, "delete"},
      {&AppLocalizations::ok, "ok"},
      {&AppLocalizations::servers, "servers"},
      {&AppLocalizations::support, "support"},
      {&AppLocalizations::selectLanguage, "select_language"},
      {&AppLocalizations::systemDefault, "system_default"},
      {&AppLocalizations::darkMode, "dark_mode"},
      {&AppLocalizations::lightMode, "light_mode"},
      {&AppLocalizations::continueAsGuest, "continue_as_guest"},
      {&AppLocalizations::signUp, "sign_up"},
      {&AppLocalizations::dontHaveAccount, "dont_have_account"},
      {&AppLocalizations::alreadyHaveAccount, "already_have_account"},
      {&AppLocalizations::forgotPassword, "forgot_password"},
      {&AppLocalizations::enterPassword, "enter_password"},
      {&AppLocalizations::password, "password"},
      {&AppLocalizations::enterEmail, "enter_email"},
      {&AppLocalizations::email, "email"},
      {&AppLocalizations::or_, "or"},
      {&AppLocalizations::loginSignInContinue, "login_sign_in_continue"},
      {&AppLocalizations::createYourAccount, "create_your_account"},
      {&AppLocalizations::about, "about"},
      {&AppLocalizations::rateApp, "rate_app"},
      {&AppLocalizations::shareApp, "share_app"},
      {&AppLocalizations::home, "home"},
      {&AppLocalizations::onboardingNext, "onboarding_next"},
      {&AppLocalizations::onboardingGetStarted, "onboarding_get_started"},
      {&AppLocalizations::onboardingSkip, "onboarding_skip"},
      {&AppLocalizations::onboardingSubtitle3, "onboarding_subtitle_3"},
      {&AppLocalizations::onboardingTitle3, "onboarding_title_3"},
      {&AppLocalizations::onboardingSubtitle2, "onboarding_subtitle_2"},
      {&AppLocalizations::onboardingTitle2, "onboarding_title_2"},
      {&AppLocalizations::onboardingSubtitle1, "onboarding_subtitle_1"},
      {&AppLocalizations::onboardingTitle1, "onboarding_title_1"},
      {&AppLocalizations::signOut, "sign_out"},
      {&AppLocalizations::account, "account"},
      {&AppLocalizations::language, "language"},
      {&AppLocalizations::termsOfService, "terms_of_service"},
      {&AppLocalizations::notifications, "notifications"},
      {&AppLocalizations::accountManagement, "account_management"},
      {&AppLocalizations::appearance, "appearance"},
      {&AppLocalizations::tcpReliable, "tcp_reliable"},
      {&AppLocalizations::udpRecommended, "udp_recommended"},
      {&AppLocalizations::autoConnect, "auto_connect"},
      {&AppLocalizations::connection, "connection"},
      {&AppLocalizations::appName, "app_name"},
      {&AppLocalizations::uploadSpeed, "upload_speed"},
      {&AppLocalizations::downloadSpeed, "download_speed"},
      {&AppLocalizations::duration, "duration"},
      {&AppLocalizations::clear, "clear"},
  };
  const TextTable& english = *textTableFor("en");
  for (const char* language : {"en", "zh", "it"}) {
    const AppLocalizations texts{Locale(language)};
    for (const auto& [getter, key] : getters) {
      // This check is needed beside the next one: a key missing from the tables comes back as
      // itself from both the getter and translate, so a misspelling shared by the getter and its
      // row would still compare equal.
      EXPECT_NE(english.find(key), nullptr) << key;
      EXPECT_EQ((texts.*getter)(), texts.translate(key)) << language << " " << key;
    }
  }
  EXPECT_EQ(AppLocalizations(Locale("en")).onboardingTitle1(), "Secure Your\nOnline Activity");
  EXPECT_EQ(AppLocalizations(Locale("zh")).ms(), "毫秒");
}

// The comparison covers order as well as content, so moving an entry in supportedLanguages fails
// this test. The last field is not always the language code: "zh" goes with "cn" and "en" with
// "us".
TEST(AppLanguageTest, ListsTheSevenLanguagesInPickerOrder) {
  const std::vector<AppLanguage> expected = {
      {"zh", "Chinese (Simplified)", "简体中文", "cn"},
      {"en", "English", "English", "us"},
      {"es", "Spanish", "Español", "es"},
      {"fr", "French", "Français", "fr"},
      {"de", "German", "Deutsch", "de"},
      {"pt", "Portuguese", "Português", "pt"},
      {"it", "Italian", "Italiano", "it"},
  };
  EXPECT_EQ(std::vector<AppLanguage>(AppLanguage::supportedLanguages.begin(), AppLanguage::supportedLanguages.end()),
            expected);
  // Every language has its table.
  for (const AppLanguage& language : AppLanguage::supportedLanguages) {
    // Without a table, a listed language would silently show English, since lookup falls back
    // instead of failing.
    EXPECT_NE(textTableFor(language.code), nullptr) << language.code;
  }
}

TEST(AppLanguageTest, GetByCodeFindsTheEntryAndFallsBackToSpanish) {
  for (const AppLanguage& language : AppLanguage::supportedLanguages) {
    // Comparing addresses shows that getByCode returns a reference to the entry in the list, not
    // to a copy.
    EXPECT_EQ(&AppLanguage::getByCode(language.code), &language) << language.code;
  }
  EXPECT_EQ(AppLanguage::getByCode("zh").nativeName, "简体中文");
  // The fallback here is Spanish, unlike text lookup, which falls back to English. Matching is on
  // the exact code, so "ZH" and the full locale "zh_CN" both miss the Chinese entry.
  for (const char* other : {"ja", "", "ZH", "zh_CN", "iw"}) {
    EXPECT_EQ(AppLanguage::getByCode(other).code, "es") << other;
  }
}

}  // namespace
}  // namespace selvane::app
