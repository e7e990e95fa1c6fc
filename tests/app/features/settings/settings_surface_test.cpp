// The settings surface and its sheets in the real app: toggles and their
// toasts, the kill-switch confirmation, the variant cards, the theme,
// language and protocol sheets, and what a guest sees.
#include <set>

#include "app/core/localization/language_notifier.h"
#include "app/core/providers/setting_notifiers.h"
#include "app/features/settings/meridian_profile_surface.h"
#include "app/features/settings/meridian_settings_sheets.h"
#include "app/shared/providers/theme_provider.h"
#include "tests/app/shared/components/shell_test_fixture.h"
#include "tests/support/window_sizes.h"

namespace selvane::app {
namespace {

using namespace std::chrono_literals;

// Each test opens the app itself, so it can still change the stored preferences or the window size
// beforehand.
class SettingsSurfaceTest : public testing::ShellTest {
 protected:
  // English is stored before the app starts, because buttons are looked up by their spoken label,
  // such as "Auto Connect, off", which changes with the language.
  void SetUp() override {
    ShellTest::SetUp();
    storeString("language_code", "en");
  }
  void open(QSizeF size = kTallPhone) {
    startOn(size, "/settings");
    tester->settle();
  }
  // Tells presence, not number: two matches count the same as one. Where the number matters, tests
  // compare the size of the search result instead.
  bool shows(const std::string& text) { return !tester->findByText(text).empty(); }
  platform::Preferences& prefs() { return platform::Preferences::instance(); }
  // Needs a mounted settings page, so call it after open(). Tests use this context to show a sheet
  // directly, with arguments that the page's own rows would not pass.
  ui::BuildContext& page() { return *tester->one(tester->findByType("SettingsScreen")); }
};

// The name wins over the mail address, which counts when the name is empty: "ann" with bob's
// address gives "A", no name gives "B", and neither gives a dash. Capitals must work beyond ASCII
// ("é" to "É"), and the emoji takes two UTF-16 units, so cutting after one unit would break it.
TEST(ProfileInitialTest, FirstCharacterInCapitalsOrADash) {
  const struct {
    const char* name;
    const char* email;
    const char* initial;
  } cases[] = {{"", "", "–"},          {"", "bob@selvane.test", "B"}, {"ann", "bob@selvane.test", "A"},
               {"éclair", "", "É"},    {"星链", "", "星"},             {"😀 smile", "", "😀"},
               {"Guest", "", "G"}};
  for (const auto& c : cases) EXPECT_EQ(profileInitialOf(c.name, c.email), c.initial) << c.name << c.email;
}

// Two toasts overlap in time. The second appears about 1000 ms after the first, and 1500 ms later
// the first would be 2500 ms old while the second is still within its time. A timer left over from
// the first toast would take the second away too early.
TEST_F(SettingsSurfaceTest, AToastIsReplacedByTheNextAndStaysItsFullTime) {
  open();
  tapButton("Auto Connect, off");
  EXPECT_TRUE(shows("Auto connect on"));
  tester->pump(1000ms);
  // The label carries the state, so after one tap the same switch has to be looked up as "on".
  tapButton("Auto Connect, on");
  EXPECT_FALSE(shows("Auto connect on"));
  EXPECT_TRUE(shows("Auto connect off"));
  tester->pump(1500ms);  // the first toast's time is over; the second stays
  EXPECT_TRUE(shows("Auto connect off"));
  // Brings the second toast to 1500 + 800 = 2300 ms, past its end.
  tester->pump(800ms);
  tester->settle();
  EXPECT_FALSE(shows("Auto connect off"));
  EXPECT_EQ(prefs().getBool("auto_connect"), std::optional<bool>(false));
}

// Turning on takes effect at once; turning off needs an explicit yes. The test leaves the dialog
// in three ways: the keep button, a tap outside it, and the confirming button. The last one alone
// may change the provider and the store.
TEST_F(SettingsSurfaceTest, TurningTheKillSwitchOffAsksFirst) {
  open();
  tapButton("Kill Switch, off");
  EXPECT_TRUE(shows("Kill switch on"));
  EXPECT_EQ(prefs().getBool("kill_switch"), std::optional<bool>(true));
  EXPECT_TRUE(shows("Warn me when the VPN drops unexpectedly"));

  tapButton("Kill Switch, on");
  ASSERT_TRUE(shows("Turn off the kill switch?"));
  tapButton("Keep it on");
  EXPECT_FALSE(shows("Turn off the kill switch?"));
  EXPECT_TRUE(container->read(killSwitchProvider));
  EXPECT_FALSE(shows("Kill switch off"));

  tapButton("Kill Switch, on");
  tester->tap({5, 5});  // the barrier: no answer is a no
  tester->settle();
  EXPECT_TRUE(container->read(killSwitchProvider));

  tapButton("Kill Switch, on");
  tapButton("Turn off");
  EXPECT_FALSE(container->read(killSwitchProvider));
  // An explicit false is expected: a removed key would read as an empty optional and fail here.
  EXPECT_EQ(prefs().getBool("kill_switch"), std::optional<bool>(false));
  EXPECT_TRUE(shows("Kill switch off"));
  EXPECT_TRUE(shows("Off — traffic can leave the device outside the tunnel if the connection drops."));
}

TEST_F(SettingsSurfaceTest, VariantCardsSwitchTheLookWithTheSameNameInEveryLanguage) {
  open();
  // A change of variant restyles the whole app for a while: pump, not settle.
  tester->tap(buttons("曜石").at(0).rect.center());
  tester->pump(300ms);
  EXPECT_TRUE(shows("Switched to 曜石"));
  // The dark variant and the theme mode are separate providers, and one tap on a card has to move
  // both. Picking the light card further down moves the mode back to light.
  EXPECT_EQ(container->read(meridianDarkVariantProvider), meridian::ThemeVariant::obsidian);
  EXPECT_EQ(container->read(themeModeProvider), ui::ThemeMode::dark);
  EXPECT_TRUE(selected("曜石"));
  // With the 300 ms above this makes 2600 ms, enough for the first toast to go. Were it still up,
  // the check that a second tap says nothing would fail for the wrong reason.
  tester->pump(2300ms);
  tester->settle();
  tester->tap(buttons("曜石").at(0).rect.center());  // the variant in force: nothing
  tester->pump(100ms);
  EXPECT_FALSE(shows("Switched to 曜石"));
  tapButton("雾白");
  EXPECT_EQ(container->read(themeModeProvider), ui::ThemeMode::light);
}

// UDP is in force here without any stored key. Picking it again closes the sheet and must leave
// the key absent, which containsKey() can tell apart from a stored true.
TEST_F(SettingsSurfaceTest, TheProtocolSheetWritesOnlyAChange) {
  open();
  tapButton("Protocol, currently UDP");
  ASSERT_TRUE(shows("Select Protocol"));
  EXPECT_TRUE(selected("UDP, in use"));
  tapButton("UDP, in use");
  EXPECT_FALSE(shows("Select Protocol"));
  EXPECT_FALSE(prefs().containsKey("use_udp_protocol"));

  tapButton("Protocol, currently UDP");
  tapButton("TCP");
  // The choice is kept as one flag, so TCP is stored as false under the UDP key.
  EXPECT_EQ(prefs().getBool("use_udp_protocol"), std::optional<bool>(false));
  EXPECT_FALSE(buttons("Protocol, currently TCP").empty());
  EXPECT_TRUE(shows("TCP (Reliable)"));
}

// Unlike the protocol sheet, these two do not skip the write when the value in force is picked:
// tapping System stores 0 although the theme was System already.
TEST_F(SettingsSurfaceTest, TheThemeAndLanguageSheetsWriteEvenTheValueInForce) {
  open();
  tapButton("Theme, currently System");
  ASSERT_TRUE(shows("Choose Theme"));
  EXPECT_EQ(tester->findByText("Theme").size(), 4u);  // the row and the three subtitles
  tapButton("System, in use");
  EXPECT_EQ(prefs().getInt("theme_mode"), std::optional<std::int64_t>(0));

  tapButton("Language, currently English");
  ASSERT_TRUE(shows("Select Language"));
  tapButton("English, in use");
  EXPECT_EQ(prefs().getString("language_code"), std::optional<std::string>("en"));

  tapButton("Language, currently English");
  tapButton("Deutsch");
  // The change has to reach the open page too: the row now names German, and no text "English" is
  // left once the sheet has closed.
  EXPECT_EQ(container->read(languageProvider).languageCode(), "de");
  EXPECT_TRUE(shows("Deutsch"));
  EXPECT_FALSE(shows("English"));
}

// What a screen reader says for a row joins its title and its state with
// the words and punctuation of the page's language, never another's.
TEST_F(SettingsSurfaceTest, RowsAndOptionsAreSpokenInThePagesLanguage) {
  // The order within rows matters, as the fourth entry is also the button that opens the protocol
  // sheet. The option has its own field because its wording can differ from the row's: Spanish
  // says "actualmente" in the row but "en uso" in the sheet.
  const struct {
    const char* language;
    std::vector<std::string> rows;  // auto connect, kill switch, theme, protocol
    const char* option;             // the protocol in use, in its sheet
  } cases[] = {
      {"en", {"Auto Connect, off", "Kill Switch, off", "Theme, currently System", "Protocol, currently UDP"}, "UDP, in use"},
      {"zh", {"自动连接，已关闭", "断网保护，已关闭", "主题，当前 跟随系统", "协议，当前 UDP"}, "UDP，当前"},
      {"es",
       {"Conexión automática, desactivado", "Interruptor de emergencia, desactivado", "Tema, actualmente Sistema",
        "Protocolo, actualmente UDP"},
       "UDP, en uso"},
      {"fr",
       {"Connexion automatique, désactivé", "Coupe-circuit, désactivé", "Thème, actuellement Système",
        "Protocole, actuellement UDP"},
       "UDP, utilisé"},
      {"de",
       {"Automatisch verbinden, aus", "Kill-Switch, aus", "Design, derzeit Systemstandard", "Protokoll, derzeit UDP"},
       "UDP, in Verwendung"},
      {"pt",
       {"Ligação automática, desativado", "Interruptor de emergência, desativado", "Tema, atualmente Sistema",
        "Protocolo, atualmente UDP"},
       "UDP, em uso"},
      {"it",
       {"Connessione automatica, disattivato", "Interruttore di emergenza, disattivato", "Tema, attualmente Sistema",
        "Protocollo, attualmente UDP"},
       "UDP, in uso"},
  };
  // Outside Chinese, no label carries Chinese script or full-width
  // punctuation; the four variant names are the same in every language.
  const std::set<std::string> variantNames = {"墨夜星图", "雾白", "石墨琥珀", "曜石"};
  // Walks the whole semantics tree and returns the offending labels rather than a bool, so that a
  // failure prints them. The inner function is a std::function because it calls itself for the
  // children.
  auto foreignLabels = [&] {
    std::vector<std::string> found;
    std::function<void(const ui::SemanticsNode&)> walk = [&](const ui::SemanticsNode& node) {
      const QString label = QString::fromStdString(node.data.label);
      // Tests UTF-16 units against two ranges. The full-width comma is U+FF0C and is caught by the
      // second; "é" is U+00E9 and passes. Emoji outside the basic plane are surrogate pairs from
      // 0xD800 up, which lie in neither range.
      const bool cjk = std::any_of(label.begin(), label.end(), [](QChar c) {
        return (c.unicode() >= 0x3000 && c.unicode() <= 0x9FFF) || (c.unicode() >= 0xFF00 && c.unicode() <= 0xFFEF);
      });
      // The whole label must equal a variant name to be excused. A longer label that merely
      // contains one is still reported.
      if (cjk && !variantNames.contains(node.data.label)) found.push_back(node.data.label);
      for (const auto& child : node.children) walk(child);
    };
    walk(tester->root().semantics());
    return found;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    // Replaces the English stored in SetUp(), and has to come before open() so that the app starts
    // in this language.
    storeString("language_code", c.language);
    open();
    for (const std::string& label : c.rows) EXPECT_EQ(buttons(label).size(), 1u) << label;
    const bool chinese = std::string(c.language) == "zh";
    if (!chinese) {
      EXPECT_EQ(foreignLabels(), std::vector<std::string>{});
    }
    tapButton(c.rows[3]);
    EXPECT_TRUE(selected(c.option)) << c.option;
    // The second scan happens with the sheet open, so the sheet's own labels are covered as well.
    if (!chinese) {
      EXPECT_EQ(foreignLabels(), std::vector<std::string>{});
    }
    // Ends this run of the app before the next language is stored and a new one starts.
    stop();
  }
}

// The sheet is shown directly with "ja", a code none of its rows stands for. Checking that each
// row exists keeps the "not selected" checks from passing merely because a row is missing.
TEST_F(SettingsSurfaceTest, ALanguageOutsideTheListSelectsNoRow) {
  open();
  showMeridianLanguageSheet(page(), "ja", {});
  tester->settle();
  for (const char* name : {"简体中文", "English", "Español", "Français", "Deutsch", "Português", "Italiano"}) {
    EXPECT_FALSE(selected(name)) << name;
    EXPECT_FALSE(buttons(name).empty()) << name;
  }
}

TEST_F(SettingsSurfaceTest, AGuestIsInvitedToSignIn) {
  open();
  EXPECT_TRUE(shows("Guest"));
  EXPECT_TRUE(shows("GUEST"));
  EXPECT_TRUE(shows("0 nodes"));
  EXPECT_TRUE(shows("Sign in to manage"));
  EXPECT_TRUE(shows("Favorite nodes"));
  EXPECT_EQ(buttons("Sign in with Google account").size(), 1u);  // the session row; the account row is titled
  EXPECT_TRUE(buttons("Sign Out, dangerous action").empty());
  // The badge must be a semantics label of its own, not just painted text.
  EXPECT_NE(tester->root().semantics().findByLabel("GUEST"), nullptr);
}

TEST_F(SettingsSurfaceTest, TheToastSitsAboveTheTabBarOnPhonesAndLowerOnTheDesktop) {
  for (const QSizeF size : {kPhone, kDesktop}) {
    open(size);
    // The switch is not assumed to be off, because the first pass has already toggled it. The
    // provider is read again after the tap, so the message matches the new state.
    tapButton(container->read(autoConnectProvider) ? "Auto Connect, on" : "Auto Connect, off");
    const std::string message = container->read(autoConnectProvider) ? "Auto connect on" : "Auto connect off";
    const QRectF toast = tester->rectOf(tester->one(tester->findByText(message)));
    // Measured from the bottom of the text, not of the box around it. In a window 800 high, text
    // ending at 700 leaves 100, which fits the phone's range of 96 to 120 but not the desktop's 24
    // to 48.
    const double gapBelow = size.height() - toast.bottom();
    EXPECT_GT(gapBelow, size == kPhone ? 96 : 24) << size.width();
    EXPECT_LT(gapBelow, size == kPhone ? 120 : 48) << size.width();
    tester->pump(2300ms);
  }
}

}  // namespace
}  // namespace selvane::app
