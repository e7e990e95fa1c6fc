// The window's message when no configuration is in force: it names the file
// (and every place looked in) or the problem, the keys, in the app's language.
#include <gtest/gtest.h>

#include "app/shared/components/configuration_screen.h"
#include "toolkit/host/tester.h"
#include "toolkit/ui/text/toolkit_localizations.h"

namespace selvane::app {
namespace {

// Mounts the configuration screen for a missing and for an unusable file and looks for the texts
// it should show. Each mount sits inside a locale scope, which decides the language of the titles
// and headings, while paths, key names and the problem text appear as given. shows() is true from
// one match upwards, so a text that appears twice also passes.
bool shows(const ui::Tester& t, const std::string& text) { return !t.findByText(text).empty(); }

TEST(ConfigurationScreen, NamesTheMissingFileEveryPlaceLookedInAndTheKeysInTheAppsLanguage) {
  // Two paths are given so that there is a further place to list under the "Also looked in:"
  // heading.
  const ConfigurationIssue missing{.kind = ConfigurationIssue::Kind::missing,
                                   .files = {"/home/u/.config/selvane-vpn/config.env", "/etc/selvane-vpn/config.env"}};
  const struct {
    ui::Locale locale;
    const char* title;
    const char* alsoLooked;
  } cases[] = {
      {{"en", "US"}, "Configuration file missing", "Also looked in:"},
      {{"de", ""}, "Konfigurationsdatei fehlt", "Außerdem gesucht in:"},
      {{"zh", "CN"}, "缺少配置文件", "也查找过："},
  };
  for (const auto& c : cases) {
    // A new tester for each language, so a text left from the previous one cannot satisfy a
    // lookup.
    ui::Tester t({800, 700});
    t.mount(ui::localeScope(c.locale, configurationScreen(missing)));
    t.pump();
    EXPECT_TRUE(shows(t, c.title)) << c.locale.language;
    EXPECT_TRUE(shows(t, c.alsoLooked)) << c.locale.language;
    EXPECT_TRUE(shows(t, "/home/u/.config/selvane-vpn/config.env"));
    EXPECT_TRUE(shows(t, "/etc/selvane-vpn/config.env"));
    // Both keys are expected as one text with a line break, the same in each language.
    EXPECT_TRUE(shows(t, "API_BASE_URL=https://…\nAPI_TOKEN_MOBILE=…"));
  }
}

TEST(ConfigurationScreen, NamesTheUnusableFileAndWhatIsWrongWithIt) {
  const ConfigurationIssue unusable{.kind = ConfigurationIssue::Kind::unusable,
                                    .files = {"/tmp/c.env"},
                                    .problem = "API_BASE_URL must be an https: address (or http: to this machine)"};
  ui::Tester t({400, 600});  // narrow: the text wraps, the screen scrolls
  t.mount(ui::localeScope({"fr", "FR"}, configurationScreen(unusable)));
  t.pump();
  EXPECT_TRUE(shows(t, "SELVANE VPN ne peut pas utiliser son fichier de configuration"));
  EXPECT_TRUE(shows(t, "/tmp/c.env"));
  EXPECT_TRUE(shows(t, unusable.problem));
  // Only one file is involved here, so the French heading for further places must not appear.
  EXPECT_FALSE(shows(t, "Également cherché dans :"));
}

}  // namespace
}  // namespace selvane::app
