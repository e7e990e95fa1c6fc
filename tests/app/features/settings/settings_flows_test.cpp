// The settings page's sequences against the local backend: signing out keeps
// the saved nodes and reloads the settings; deleting the account clears
// everything; "Download Logs" writes a file without secrets and reports a
// failed write; "Clear" clears what it says and keeps the session; the
// diagnostics row and "Check Connection Status" open the diagnostics screen.
#include <fstream>
#include <regex>
#include <sstream>

#include "app/core/api/server_load_diagnostic.h"
#include "app/core/providers/app_providers.h"
#include "app/core/services/adaptive_tunnel_status.h"
#include "app/features/diagnostics/connection_diagnostics_report.h"
#include "app/features/settings/settings_actions.h"
#include "app/features/settings/settings_screen.h"
#include "tests/app/features/settings/settings_test_fixture.h"

namespace selvane::app {
namespace {

using namespace std::chrono_literals;

// Reads in binary mode, so the text is compared byte for byte. A file that cannot be opened gives
// an empty string and no error, so a check that something is absent needs a check beside it that
// something else is present.
std::string readWhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SettingsFlowsTest : public testing::SettingsTest {
 protected:
  // The page's state as the user leaves it: a saved node, the kill switch on, TCP.
  void changeSettings() {
    // This toggles: a second call in the same test would take node "5" out of the saved nodes
    // again.
    run(container->read(favoriteServersProvider.notifier())->toggleFavorite("5"));
    run(container->read(killSwitchProvider.notifier())->setValue(true));
    // False selects TCP. The default is true, so a later read of true shows that the setting went
    // back.
    run(container->read(protocolProvider.notifier())->setValue(false));
  }
};

TEST_F(SettingsFlowsTest, SignOutKeepsSavedNodesAndReloadsTheSettings) {
  openSettings(kTallPhone);
  signInDemo();
  changeSettings();
  EXPECT_FALSE(buttons("Sign Out, dangerous action").empty());

  // Dismissing the confirmation is a refusal.
  tapButton("Sign Out, dangerous action");
  ASSERT_FALSE(tester->findByText("Sign out?").empty());
  // The tap lands near the window's corner, outside the dialog, and closes it without an answer.
  // The user must still be signed in afterwards.
  tester->tap({5, 5});  // the barrier
  tester->settle();
  EXPECT_TRUE(tester->findByText("Sign out?").empty());
  EXPECT_TRUE(container->read(authStateProvider).userModel);

  tapButton("Sign Out, dangerous action");
  // The dialog's button differs from the row's label, "Sign Out, dangerous action", by its
  // lower-case "out", so this tap answers the confirmation.
  tapButton("Sign out");
  // Signing out finishes asynchronously, so both the message and the route are polled for before
  // the state is checked.
  ASSERT_TRUE(until([&] { return snackText() == std::optional<std::string>("Successfully signed out!"); }));
  ASSERT_TRUE(until([&] { return currentRouteName() == "/splash"; }));
  // The splash page is the one route left, so going back cannot return to the signed-in settings
  // page.
  EXPECT_EQ(navigator().routes().size(), 1u);

  EXPECT_FALSE(container->read(authStateProvider).userModel);
  EXPECT_FALSE(secureStore->contents().contains("auth_token"));
  // Only the saved nodes are left in the store...
  EXPECT_EQ(prefs().getKeys(), std::vector<std::string>{"favorite_servers"});
  EXPECT_EQ(prefs().getStringList("favorite_servers"), std::optional<std::vector<std::string>>({"5"}));
  // ... and the settings show what is stored: the defaults, the saved node.
  tester->settle();
  // These reads go to the providers and not to the store. changeSettings had set them to true and
  // false, so the defaults appear here only if the providers were reloaded after the store was
  // cleared.
  EXPECT_FALSE(container->read(killSwitchProvider));
  EXPECT_TRUE(container->read(protocolProvider));
  EXPECT_EQ(container->read(favoriteServersProvider), std::vector<std::string>{"5"});
}

TEST_F(SettingsFlowsTest, DeletingTheAccountClearsEverything) {
  openSettings(kTallPhone);
  // The test deletes an account it has just created, which leaves the sample account used by other
  // tests alone.
  const std::string email = signUpFresh("delete");
  changeSettings();
  // The id is copied now because userModel is empty once the account is gone, and the last step
  // still needs it.
  const std::string id = container->read(authStateProvider).userModel->id;

  tapButton("Account Management");
  ASSERT_FALSE(tester->findByType("AccountManagementSheet").empty());
  EXPECT_FALSE(tester->findByText(email).empty());
  tapButton("Delete Account, dangerous action");
  // The sheet that asks first; "Cancel" only closes it.
  ASSERT_FALSE(tester->findByText("This action is permanent and cannot be undone.").empty());
  tapButton("Cancel");
  EXPECT_TRUE(tester->findByText("This action is permanent and cannot be undone.").empty());
  EXPECT_TRUE(container->read(authStateProvider).userModel);

  tapButton("Account Management");
  tapButton("Delete Account, dangerous action");
  tapButton("Delete Forever");
  ASSERT_TRUE(until([&] { return currentRouteName() == "/splash"; }));
  EXPECT_EQ(snackText(), std::optional<std::string>("Account deleted successfully"));
  EXPECT_FALSE(container->read(authStateProvider).userModel);
  // Signing out leaves "favorite_servers" in the store; deleting the account leaves no key at all.
  EXPECT_TRUE(prefs().getKeys().empty());
  EXPECT_FALSE(secureStore->contents().contains("auth_token"));
  EXPECT_TRUE(container->read(favoriteServersProvider).empty());
  EXPECT_FALSE(container->read(killSwitchProvider));

  // The backend no longer knows the account.
  auto again = run(ApiService::instance().deleteAccount(id));
  // Compared with true and not with false, so an answer without a "success" field also counts as a
  // refusal.
  EXPECT_NE(again["success"], true);
}

TEST_F(SettingsFlowsTest, ARefusedDeletionKeepsTheUserSignedIn) {
  // The second body has no message, so the fallback text takes its place. That fallback reads the
  // same as the prefix, which is why the expected snack bar says "Failed to delete account" twice.
  const struct {
    const char* body;
    const char* snack;
  } cases[] = {{R"({"success": false, "message": "Deletion is locked"})", "Failed to delete account: Deletion is locked"},
               {R"({"success": false})", "Failed to delete account: Failed to delete account"}};
  openSettings(kTallPhone);
  // One account serves both cases, because a refused deletion leaves it in place.
  signUpFresh("refused");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The fault answers the DELETE request with status 403 and the case's body. The "*" stands for
    // the account id in the path.
    server().addFault({{"path", "/api/v1/user/account/*"}, {"method", "DELETE"}, {"status", 403}, {"body", c.body}});
    tapButton("Account Management");
    tapButton("Delete Account, dangerous action");
    tapButton("Delete Forever");
    // This waits for any snack bar, whatever its text. One left over from the previous case would
    // end the wait too early, hence the pause at the end of the loop.
    ASSERT_TRUE(until([&] { return snackText().has_value(); }));
    EXPECT_EQ(snackText(), std::optional<std::string>(c.snack));
    EXPECT_TRUE(container->read(authStateProvider).userModel);
    EXPECT_TRUE(prefs().containsKey("native_user_model"));
    EXPECT_NE(currentRouteName(), "/splash");
    // Removed before the next round, so that each case meets its own fault and not the previous
    // one.
    server().clearFaults();
    // The snack bar goes before the next try.
    tester->pump(std::chrono::seconds(5));
    tester->settle();
  }
}

TEST_F(SettingsFlowsTest, AGuestsAccountRowOpensTheSignInPage) {
  openSettings(kTallPhone);
  run(auth()->signInAnonymously());
  EXPECT_FALSE(tester->findByText("Guest").empty());
  tapButton("Account Management");
  EXPECT_FALSE(tester->findByType("SignInScreen").empty());
  EXPECT_EQ(currentRouteName(), "") << "a pushed page, not a named route";
  EXPECT_TRUE(tester->findByType("AccountManagementSheet").empty());
}

TEST_F(SettingsFlowsTest, DownloadLogsWritesBothReportsWithoutSecrets) {
  openSettings(kTallPhone);
  signInDemo();
  // Puts a known record into the diagnostics store, so that "dial_timeout" can be looked for in
  // the exported file.
  run(AdaptiveDiagnosticStore::record("failed", "connect", std::string("dial_timeout"), std::string("reality")));
  const std::string token = secureStore->contents().at("auth_token");
  // An empty string is found at position 0 of any text, so an empty token would make the search
  // for secrets below fail for the wrong reason.
  ASSERT_FALSE(token.empty());

  // Through the page: the snack bar names the file, once it is written.
  const std::filesystem::path folder = dir / "Downloads";
  std::filesystem::create_directories(folder);
  downloadLogs(*tester->one(tester->findByType("SettingsScreen")), folder);
  ASSERT_TRUE(until([&] { return snackText().has_value(); }));
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  // The folder was created for this test, so one entry means that the export wrote one file and
  // left no temporary file beside it.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(snackText(), "Diagnostic logs exported successfully\n" + files[0].string());
  // The UTC time of the export, zero-padded: selvane-vpn-logs-YYYYMMDD-hhmmss.txt
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(selvane-vpn-logs-\d{8}-\d{6}\.txt)")))
      << files[0].filename();

  const std::string text = readWhole(files[0]);
  EXPECT_NE(text.find(kDiagnosticsBuildTag), std::string::npos);
  EXPECT_NE(text.find("dial_timeout"), std::string::npos);  // the connection record
  EXPECT_NE(text.find("== Node list =="), std::string::npos);
  // The searches above have shown that the file was read and has content; on an empty text these
  // checks would pass without proving anything. The session token, the fixture's token and the
  // sample account's password must all be absent.
  for (const std::string& secret : {token, std::string(kToken), devserver::demoPassword()}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }

  // A failed catalogue load: its report goes into the file.
  const std::string failure = "节点加载诊断 / Node loading diagnostics\nstatus 503";
  // Calls the export directly, without the page, because here the caller supplies the catalogue
  // report.
  auto written = run(exportDiagnosticLogs(failure, folder));
  ASSERT_TRUE(written.file);
  EXPECT_NE(readWhole(*written.file).find("status 503"), std::string::npos);
}

TEST_F(SettingsFlowsTest, AFailedLogWriteSaysSoAndLeavesNoFile) {
  openSettings(kTallPhone);
  // A file where the folder should be: nothing can be written under it.
  const std::filesystem::path blocker = dir / "not-a-folder";
  selvane::testing::writeFile(blocker, "x");
  // The parent of "logs" is a regular file, so the folder cannot be created. The failure comes
  // back in the result: no file, and an error text.
  auto result = run(exportDiagnosticLogs("report", blocker / "logs"));
  EXPECT_FALSE(result.file);
  EXPECT_FALSE(result.error.empty());

  // The same failure through the page, this time with the regular file itself given as the folder.
  downloadLogs(*tester->one(tester->findByType("SettingsScreen")), blocker);
  ASSERT_TRUE(until([&] { return snackText().has_value(); }));
  EXPECT_TRUE(snackText()->starts_with("Error: ")) << *snackText();
  EXPECT_EQ(snackText()->find("exported successfully"), std::string::npos);
  // The file in the way keeps its content: the failed export neither replaced nor truncated it.
  EXPECT_EQ(readWhole(blocker), "x");
}

TEST_F(SettingsFlowsTest, ClearRemovesCachesAndSettingsAndKeepsTheSession) {
  openSettings(kTallPhone);
  signInDemo();
  changeSettings();
  // The caches and settings are filled by hand so that each key expected to go is there
  // beforehand. Otherwise its absence after clearing would prove nothing.
  run(prefs().setString("api_cache_servers", "{}"));
  run(prefs().setInt("api_cache_servers_timestamp", 1));
  run(prefs().setString("admob_admin_settings", "{}"));
  run(prefs().setString("admob_ad_ids", "{}"));
  run(AdaptiveDiagnosticStore::record("failed", "connect"));
  run(container->read(themeModeProvider.notifier())->setThemeMode(ui::ThemeMode::light));
  run(prefs().setBool("onboarding_done", true));
  // Kept for comparison after clearing, where the same user must still be signed in.
  const auto user = container->read(authStateProvider).userModel;

  run(clearAppCache(*container));
  // The removed keys cover the cached catalogue and its timestamp, the ad settings, the connection
  // record and the user's settings. The theme, kill switch and protocol thus fall back to their
  // defaults.
  for (const char* gone : {"api_cache_servers", "api_cache_servers_timestamp", "admob_admin_settings", "admob_ad_ids",
                           "adaptive_tunnel_diagnostics_v1", "kill_switch", "use_udp_protocol", "theme_mode"}) {
    EXPECT_FALSE(prefs().containsKey(gone)) << gone;
  }
  // These keys must survive: the signed-in user, the saved nodes, the language and the finished
  // onboarding.
  for (const char* kept : {"native_user_model", "favorite_servers", "language_code", "onboarding_done"}) {
    EXPECT_TRUE(prefs().containsKey(kept)) << kept;
  }
  EXPECT_TRUE(secureStore->contents().contains("auth_token"));
  EXPECT_EQ(container->read(authStateProvider).userModel, user);
  tester->settle();
  // The page shows the defaults again.
  EXPECT_FALSE(container->read(killSwitchProvider));
  EXPECT_TRUE(container->read(protocolProvider));
  // The theme was set to light above, so reading system here shows that the running provider was
  // reset along with the stored key.
  EXPECT_EQ(container->read(themeModeProvider), ui::ThemeMode::system);
  EXPECT_EQ(container->read(favoriteServersProvider), std::vector<std::string>{"5"});
  EXPECT_FALSE(tester->findByText("Off — traffic can leave the device outside the tunnel if the connection drops.").empty());
}

TEST_F(SettingsFlowsTest, TheDiagnosticsRowAndCheckConnectionStatusOpenTheDiagnosticsScreen) {
  openSettings(kTallPhone);
  // The tag at the end of the row's text is written out here, so a change of the tag needs a
  // change of this line.
  EXPECT_FALSE(tester->findByText("View and copy logs · ios-20261124-status-v4").empty());
  tapButton("Connection Diagnostics Logs");
  EXPECT_FALSE(tester->findByType("ConnectionDiagnosticsScreen").empty());
  EXPECT_EQ(currentRouteName(), "") << "a pushed page, not a named route";
  // Back to the settings page first, so that the second way in starts from the same place and the
  // screen found afterwards is a new one.
  navigator().pop();
  tester->settle();
  EXPECT_TRUE(tester->findByType("ConnectionDiagnosticsScreen").empty());
  // The second way in is called directly, with the page's element as its context, instead of
  // through a tap.
  openConnectionDiagnostics(*tester->one(tester->findByType("SettingsScreen")));
  tester->settle();
  EXPECT_FALSE(tester->findByType("ConnectionDiagnosticsScreen").empty());
}

}  // namespace
}  // namespace selvane::app

namespace selvane::app {
namespace {

// A catalogue that could not be loaded: its failure report goes into the logs.
class FailedCatalogueTest : public testing::SettingsTest {
 protected:
  // Fixes the catalogue provider in its error state, so the page and the report see a failed load
  // without any request having to fail.
  std::vector<state::Override> overrides() override {
    return {serversProvider.overrideWithValue(state::AsyncValue<ServerList>::error(
        std::make_exception_ptr(ServerListLoadException({}, "后台: https://backend.test\nAPI 令牌: 已配置（值不显示）"))))};
  }
};

TEST_F(FailedCatalogueTest, TheLogsCarryTheCatalogueFailureReport) {
  openSettings(kPhone);
  // The report is taken from the error held by the provider. It begins with the diagnostics
  // heading and carries the detail text given to the exception, including the backend address.
  const std::string report = catalogueReport(*container);
  EXPECT_TRUE(report.starts_with("节点加载诊断 / Node loading diagnostics")) << report;
  EXPECT_NE(report.find("https://backend.test"), std::string::npos);
  // The test does not create "out" itself, so the export has to make the folder before it writes.
  auto written = run(exportDiagnosticLogs(report, dir / "out"));
  ASSERT_TRUE(written.file);
  EXPECT_NE(readWhole(*written.file).find("https://backend.test"), std::string::npos);
}

}  // namespace
}  // namespace selvane::app
