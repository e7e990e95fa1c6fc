// The support centre and the about screen: the addresses as settings, the
// mail links' encoding, what each card and row opens, the FAQ sheet, the
// back arrow on a first route, and the version card's late arrival.
#include <QFile>
#include <QRawFont>
#include <fstream>
#include <tuple>

#include "app/core/providers/setting_notifiers.h"
#include "app/core/services/adaptive_tunnel_status.h"
#include "app/features/about/about_details.h"
#include "app/features/support/page_look.h"
#include "app/features/support/support_contacts.h"
#include "app/services/auth_service.h"
#include "app/shared/providers/theme_provider.h"
#include "platform/config/config_file.h"
#include "platform/desktop/desktop_services.h"
#include "toolkit/ui/text/clipboard.h"
#include "tests/app/screens/auth/account_screens_fixture.h"
#include "tests/support/window_sizes.h"
#include "toolkit/ui/components/icons.h"

namespace selvane::app {
namespace {

using namespace std::chrono_literals;

// Without a subject no query is added. With one, the characters that could end it or start another
// field are escaped: "&" becomes %26, "?" %3F, "=" %3D and "#" %23. A space becomes %20 rather
// than "+", which mail programs may show literally, and "é" becomes its two UTF-8 bytes, %C3%A9.
// In the address a plus is escaped too, while the "@" between its parts stays.
TEST(SupportContactsTest, MailLinksArePercentEncodedValidUrls) {
  EXPECT_EQ(SupportContacts::mailLink("support@selvanevpn.com"), "mailto:support@selvanevpn.com");
  EXPECT_EQ(SupportContacts::mailLink("support@selvanevpn.com", "Bug Report"),
            "mailto:support@selvanevpn.com?subject=Bug%20Report");
  EXPECT_EQ(SupportContacts::mailLink("support@selvanevpn.com", "Feature Request"),
            "mailto:support@selvanevpn.com?subject=Feature%20Request");
  // Whatever a subject holds, it stays inside the subject.
  EXPECT_EQ(SupportContacts::mailLink("a+b@x.test", "R&D?cc=x@y.test #1 é"),
            "mailto:a%2Bb@x.test?subject=R%26D%3Fcc%3Dx%40y.test%20%231%20%C3%A9");
  // The finished links must also pass the check made for launchable addresses, the awkward subject
  // included.
  for (const auto& link : {SupportContacts::mailLink("support@selvanevpn.com", "Bug Report"),
                           SupportContacts::mailLink("a+b@x.test", "R&D?cc=x@y.test #1 é")}) {
    EXPECT_TRUE(platform::isLaunchableUrl(link)) << link;
  }
}

// Goes through three layers in order: the built-in values, an override set in code, and a loaded
// configuration file, which wins over both where its value is usable.
TEST(SupportContactsTest, AddressesAreSettingsTheConfigurationFileMayReplace) {
  selvane::testing::TempDir dir;
  // The configuration is process-wide, so a file loaded by an earlier test is dropped before the
  // built-in values are checked.
  platform::ConfigFile::unload();
  EXPECT_EQ(SupportContacts::supportEmail(), "support@selvanevpn.com");
  EXPECT_EQ(SupportContacts::chatLink(), "https://selvanevpn.com/support");
  EXPECT_EQ(SupportContacts::speedTestUrl(), "https://fast.com");
  EXPECT_EQ(AboutDetails::platformText(), "Android & iOS");

  SupportContacts::overrideSettings(SupportContacts::Settings{"https://chat.example/x", "help@example.org",
                                                              "https://speed.example"});
  EXPECT_EQ(SupportContacts::supportEmail(), "help@example.org");
  EXPECT_EQ(SupportContacts::chatLink(), "https://chat.example/x");

  // Installed before the file is loaded, so the complaint about the bad value is caught whether it
  // is logged on loading or on reading.
  selvane::testing::LogCapture log;
  // Three usable values and one with a scheme that is no web address, to show that one bad entry
  // does not spoil the others.
  selvane::testing::writeFile(dir / "config.env",
                              "SUPPORT_EMAIL=desk@selvane.test\nSUPPORT_CHAT_URL=https://wa.me/15550100\n"
                              "SPEED_TEST_URL=javascript:alert(1)\nABOUT_PLATFORMS=Linux\n");
  async::VirtualScheduler loop;
  loop.run(platform::ConfigFile::load(dir / "config.env"));
  EXPECT_EQ(SupportContacts::supportEmail(), "desk@selvane.test");
  EXPECT_EQ(SupportContacts::chatLink(), "https://wa.me/15550100");
  EXPECT_EQ(SupportContacts::speedTestUrl(), "https://speed.example") << "an unusable value leaves the built-in one";
  EXPECT_EQ(SupportContacts::speedTestUrl(), "https://speed.example");
  // The rejected setting is named in the log, so whoever wrote the file can find it.
  EXPECT_NE(log.text().find("SPEED_TEST_URL"), std::string::npos);
  EXPECT_EQ(AboutDetails::platformText(), "Linux");

  // Each entry breaks one thing: no dot in the domain, no local part, a space, a query that would
  // add a recipient, a trailing line break, a domain starting with a dot, and nothing at all.
  for (const char* bad : {"x@y", "@y.test", "a b@y.test", "a@y.test?cc=z@w.test", "a@y.test\n", "a@.test", ""}) {
    EXPECT_FALSE(SupportContacts::isMailAddress(bad)) << bad;
  }
  for (const char* bad : {"ftp://x.test", "https://", "mailto:a@b.test", "file:///etc/passwd", "//x.test"}) {
    EXPECT_FALSE(SupportContacts::isWebAddress(bad)) << bad;
  }
  // File, override and remaining state are all process-wide, so they are put back for the tests
  // that follow.
  platform::ConfigFile::unload();
  SupportContacts::overrideSettings(std::nullopt);
  SupportContacts::resetForTesting();
  EXPECT_EQ(AboutDetails::versionLine("3.0.0", "12"), "3.0.0 (12)");
}

// Two separate checks per glyph, because a code point can exist in the font and still draw a
// different icon than its name says. The style sheet that comes with the font package supplies the
// pairs of name and code, so that package must be installed.
TEST(PageIconsTest, EveryExtraGlyphIsInThePackagedFontUnderItsOwnName) {
  const QRawFont font(QString::fromUtf8(ui::iconFontPath()), 24);
  ASSERT_TRUE(font.isValid());
  QFile names("/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss");
  ASSERT_TRUE(names.open(QIODevice::ReadOnly));
  const QString table = QString::fromUtf8(names.readAll());
  for (const ui::IconData& glyph : page_icons::all) {
    EXPECT_TRUE(font.supportsCharacter(uint(glyph.codePoint))) << glyph.name;
    // Builds the entry as the style sheet writes it, with the code in lower-case hex: a glyph
    // named home at 0xe88a is searched as "home": e88a, with the quotes around the name.
    EXPECT_TRUE(table.contains(QString("\"%1\": %2").arg(glyph.name).arg(uint(glyph.codePoint), 0, 16))) << glyph.name;
  }
}

// Tall enough to show every card and row at once.
constexpr QSizeF kTall{600, 1600};

// Adds a fake launcher and a private download folder to the account fixture, so that no test opens
// a real browser or writes into the user's own folders.
class SupportScreenTest : public testing::AccountScreensTest {
 protected:
  void SetUp() override {
    AccountScreensTest::SetUp();
    // The download folder the desktop names, inside the test's folder.
    std::filesystem::create_directories(dir / "config");
    // This is the file in which Linux desktops name the user's folders. The downloads folder
    // itself is not created here; the log export has to cope with that.
    selvane::testing::writeFile(dir / "config" / "user-dirs.dirs",
                                "XDG_DOWNLOAD_DIR=\"" + (dir / "downloads").string() + "\"\n");
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    auto fake = std::make_unique<platform::FakeUrlLauncher>();
    launcher = fake.get();
    platform::UrlLauncher::overrideInstance(std::move(fake));
  }
  // The package information is reset here and not in the test that sets it, so it is undone even
  // when that test stops at a failed assertion.
  void TearDown() override {
    AccountScreensTest::TearDown();
    unsetenv("XDG_CONFIG_HOME");
    platform::UrlLauncher::overrideInstance(nullptr);
    platform::PackageInfo::overrideCurrent(std::nullopt);
  }
  // Puts the page on top of the home page, so that Back has something to return to. Starting
  // directly on a route gives a stack of one, which another test needs.
  void openOver(const std::string& route) {
    startOn(kTall, "/home");
    navigator().pushNamed(route);
    tester->pump(1500ms);
    tester->settle();
  }
  // Owned by the launcher override and valid until TearDown(). Tests read the launched addresses
  // from it and set whether launching succeeds.
  platform::FakeUrlLauncher* launcher = nullptr;
};

TEST_F(SupportScreenTest, CardsAndRowsOpenTheirAddressesAndTheFaqSheet) {
  openOver("/support");
  ASSERT_FALSE(tester->findByType("SupportScreen").empty());
  const struct {
    const char* card;
    std::string opens;
  } table[] = {
      {"Live Chat", "https://selvanevpn.com/support"},
      {"Email Support", "mailto:support@selvanevpn.com"},
      {"Report Bug", "mailto:support@selvanevpn.com?subject=Bug%20Report"},
      {"Feature Request", "mailto:support@selvanevpn.com?subject=Feature%20Request"},
      {"Speed Test", "https://fast.com"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.card);
    // Cleared for each row, so the one address expected below comes from this tap.
    launcher->launched.clear();
    press(row.card);
    tester->settle();
    ASSERT_EQ(launcher->launched.size(), 1u);
    EXPECT_EQ(launcher->launched[0], row.opens);
  }
  // Without a handler (no mail program, no browser) the address is shown,
  // and copied on request.
  launcher->opens = false;
  // The two cases cover both kinds of link, and the dialog words them differently: a mail address
  // with its subject, and a web address without one.
  for (const auto& [card, shown, subject, title] :
       {std::tuple{"Report Bug", "support@selvanevpn.com", "Subject: Bug Report", "Write to this address from your mail program:"},
        std::tuple{"Speed Test", "https://fast.com", "", "Open this address in your browser yourself:"}}) {
    SCOPED_TRACE(card);
    launcher->launched.clear();
    press(card);
    tester->settle();
    EXPECT_TRUE(launcher->launched.empty());
    ASSERT_FALSE(tester->findByText("No program opened this link").empty());
    EXPECT_FALSE(tester->findByText(title).empty());
    EXPECT_FALSE(tester->findByText(shown).empty());
    // One check serves both cases: the subject text must be found exactly when the case has one.
    EXPECT_EQ(tester->findByText(subject).empty(), std::string(subject).empty());
    press("Copy address");
    tester->settle();
    // What is copied is the bare address as shown, without "mailto:" or the encoded subject, so it
    // can be pasted into a mail program.
    EXPECT_EQ(ui::clipboardText(), std::optional<std::string>(shown));
    EXPECT_EQ(snackBar(), std::optional<std::string>("Address copied"));
    EXPECT_TRUE(tester->findByText("No program opened this link").empty());
  }

  press("FAQ");
  tester->settle();
  EXPECT_FALSE(tester->findByText("Frequently Asked Questions").empty());
  const std::string answer =
      "Yes, we operate under a strict no-logs policy and use military-grade encryption to protect your data.";
  EXPECT_TRUE(tester->findByText(answer).empty()) << "items start closed";
  press("Is my data really private?");
  tester->settle();
  EXPECT_FALSE(tester->findByText(answer).empty());
  // A second tap on the question closes it again.
  press("Is my data really private?");
  tester->settle();
  EXPECT_TRUE(tester->findByText(answer).empty());
  // Closes the sheet, since the next buttons are on the page beneath it.
  navigator().pop();
  tester->settle();

  // "Check Connection Status" opens the connection diagnostics.
  press("Check Connection Status");
  tester->settle();
  EXPECT_FALSE(tester->findByType("ConnectionDiagnosticsScreen").empty());
  navigator().pop();
  tester->settle();

  press("Clear App Cache");
  tester->settle();
  EXPECT_FALSE(tester->findByText("This will clear all app data and reset settings to default. Are you sure?").empty());
  press("Cancel");
  tester->settle();
  // The dialog is gone when its "Clear" button is. The row "Clear App Cache" is still on the page.
  EXPECT_TRUE(tester->findByText("Clear").empty());

  // Back goes one route back, to the page below.
  press("Back");
  tester->settle();
  EXPECT_TRUE(tester->findByType("SupportScreen").empty());
  EXPECT_FALSE(tester->findByType("MainShell").empty());
}

// The stored data falls into two groups. Caches and settings must go; favourites, the language,
// the stored user and the session token must stay. A key that joins either group belongs in the
// matching list below.
TEST_F(SupportScreenTest, ClearRemovesTheCachesAndResetsTheSettingsButKeepsTheSession) {
  platform::Preferences& prefs = platform::Preferences::instance();
  {
    // A short-lived tester whose scheduler completes the writes. Its scope ends before the app
    // starts, so the app finds the values already stored.
    ui::Tester scratch;
    for (const char* key : {"api_cache_servers", "api_cache_servers_timestamp", "admob_ad_ids",
                            "admob_admin_settings", "adaptive_tunnel_diagnostics_v1"}) {
      scratch.scheduler().run(prefs.setString(key, "[]"));
    }
    // These four are all set away from their defaults (off, off, UDP, system), since a reset could
    // not be seen otherwise.
    scratch.scheduler().run(prefs.setBool("auto_connect", true));
    scratch.scheduler().run(prefs.setBool("kill_switch", true));
    scratch.scheduler().run(prefs.setBool("use_udp_protocol", false));
    scratch.scheduler().run(prefs.setInt("theme_mode", 2));
    scratch.scheduler().run(prefs.setStringList("favorite_servers", {"7"}));
    scratch.scheduler().run(prefs.setString(AuthService::kNativeUserKey, "{}"));
  }
  secureStore->seed("auth_token", "session-token");

  startOn(kTall, "/support");
  // Reading creates the notifiers, and the pump gives them time to load the stored values. The
  // reset then has to change live state, not just what a later first read would find.
  container->read(autoConnectProvider);
  container->read(themeModeProvider);
  tester->pump(1500ms);
  tester->settle();
  EXPECT_TRUE(container->read(autoConnectProvider));
  EXPECT_EQ(container->read(themeModeProvider), ui::ThemeMode::dark);

  // Cancel changes nothing.
  press("Clear App Cache");
  tester->settle();
  press("Cancel");
  tester->settle();
  // Both the store and the live value are checked, as either could change without the other.
  EXPECT_TRUE(prefs.containsKey("api_cache_servers"));
  EXPECT_TRUE(container->read(autoConnectProvider));
  EXPECT_FALSE(snackBar()) << "Cancel says nothing";

  press("Clear App Cache");
  tester->settle();
  press("Clear");
  tester->pump(500ms);
  tester->settle();
  for (const char* key : {"api_cache_servers", "api_cache_servers_timestamp", "admob_ad_ids", "admob_admin_settings",
                          "adaptive_tunnel_diagnostics_v1", "auto_connect", "kill_switch", "use_udp_protocol",
                          "theme_mode"}) {
    EXPECT_FALSE(prefs.containsKey(key)) << key;
  }
  for (const char* key : {"favorite_servers", "language_code", AuthService::kNativeUserKey}) {
    EXPECT_TRUE(prefs.containsKey(key)) << key;
  }
  EXPECT_TRUE(secureStore->contents().contains("auth_token"));
  // What the screens show is what is stored: the defaults.
  EXPECT_FALSE(container->read(autoConnectProvider));
  // Removing the keys is not enough: a notifier that kept its old value would show a setting that
  // is no longer stored.
  EXPECT_FALSE(container->read(killSwitchProvider));
  EXPECT_TRUE(container->read(protocolProvider));
  EXPECT_EQ(container->read(themeModeProvider), ui::ThemeMode::system);
  EXPECT_FALSE(tester->findByType("SupportScreen").empty());
  // The reset is confirmed, as the dialog promised it.
  ASSERT_TRUE(snackBar());
  EXPECT_EQ(*snackBar(), "Clear App Cache · Done");
  tester->pump(100ms);  // the fresh notifiers' reads of the store finish
}

// Success and failure are both told through the snack bar, and the success text also carries the
// path, which the test uses to open the file.
TEST_F(SupportScreenTest, DownloadLogsWritesADiagnosticFileWithoutSecretsAndSaysWhere) {
  {
    ui::Tester scratch;
    // Gives the export something to contain; the code E_TIMEOUT is searched for in the file later.
    scratch.scheduler().run(AdaptiveDiagnosticStore::record("failed", "handshake", "E_TIMEOUT", "hysteria2"));
  }
  // A distinctive value, so finding it in the exported text can only mean that the token leaked.
  secureStore->seed("auth_token", "session-token-f00d");
  startOn(kTall, "/support");
  tester->pump(1500ms);
  tester->settle();
  press("Download Logs");
  tester->settle();
  const auto shown = snackBar();
  ASSERT_TRUE(shown);
  const std::string lead = "Diagnostic logs exported successfully\n";
  // rfind() with position 0 tries the very start alone, so this is a prefix test. What follows the
  // line break is the path of the file.
  ASSERT_EQ(shown->rfind(lead, 0), 0u) << *shown;
  const std::filesystem::path file = shown->substr(lead.size());
  EXPECT_EQ(file.parent_path(), dir / "downloads");
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("SELVANE VPN diagnostic logs"), std::string::npos);
  EXPECT_NE(text.find("E_TIMEOUT"), std::string::npos);
  EXPECT_EQ(text.find("session-token-f00d"), std::string::npos);

  // A folder that cannot be made: the failure is said, nothing claims success.
  dismissSnackBars();
  // A plain file now takes the folder's name, so the folder cannot be created. This fails even for
  // root, which removing write permission would not ensure.
  std::filesystem::remove_all(dir / "downloads");
  selvane::testing::writeFile(dir / "downloads", "a file where the folder should be");
  press("Download Logs");
  tester->settle();
  ASSERT_TRUE(snackBar());
  EXPECT_TRUE(snackBar()->starts_with("Error: ")) << *snackBar();
}

// With nothing beneath the page, a plain pop would leave no page to show. Back has to replace the
// route with the home page instead: one route before, one after, under another name.
TEST_F(SupportScreenTest, OnAFirstRouteTheBackArrowsPutTheHomePageInTheirPlace) {
  for (const char* route : {"/support", "/about"}) {
    SCOPED_TRACE(route);
    startOn(kPhone, route);
    ASSERT_EQ(navigator().routes().size(), 1u);
    press("Back");
    tester->settle();
    ASSERT_EQ(navigator().routes().size(), 1u);
    EXPECT_EQ(navigator().routes()[0]->settings().name, "/home");
    EXPECT_EQ(leftApp, 0);
  }
}

TEST_F(SupportScreenTest, TheVersionCardJoinsAboveTheDeveloperOnceThePackageIsRead) {
  // Set before the app starts, so the page reads this version and not that of the test program.
  platform::PackageInfo::overrideCurrent(platform::PackageInfo{"SELVANE VPN", "x", "3.0.0", "12"});
  startOn(kPhone, "/home");
  navigator().pushNamed("/about");
  // A single frame without advancing time, to catch the page before the package information has
  // arrived.
  tester->pump();
  // The first frame: no version yet, the developer card first.
  EXPECT_TRUE(tester->findByText("3.0.0 (12)").empty());
  tester->pump(1500ms);
  tester->settle();
  ASSERT_FALSE(tester->findByText("3.0.0 (12)").empty());
  // Compares top edges, where the smaller value is higher on the screen. Presence alone would not
  // show that the late card was inserted above the developer's.
  const double version = tester->rectOf(tester->one(tester->findByText("3.0.0 (12)"))).top();
  const double developer = tester->rectOf(tester->one(tester->findByText("Selvane Technologies"))).top();
  EXPECT_LT(version, developer);
  EXPECT_FALSE(tester->findByText("Android & iOS").empty());

  // Closed before the information arrives: nothing is stored, nothing fails.
  navigator().pop();
  // No frame is pumped between push and pop, so the page is closed before its load can finish. The
  // pump afterwards gives the late answer time to arrive.
  navigator().pushNamed("/about");
  navigator().pop();
  tester->pump(1500ms);
  tester->settle();
  // Looks for the red mark in the log, because an error in a callback that runs after closing
  // might leave no trace on the screen. The whole log is printed on failure.
  EXPECT_EQ(log.text().find("🔴"), std::string::npos) << log.text();
}

}  // namespace
}  // namespace selvane::app
