// The settings page and its sheets as golden images, phone (390 × 844) and
// desktop (1280 × 800), in the ink and mist variants, with the devserver's
// sample account signed in or a guest. The sheets look the same on both
// layouts and are kept on the phone only. SELVANE_UPDATE_GOLDENS=1 rewrites
// the images (look at each one before keeping it).
#include <QDir>
#include <cstdlib>

#include "app/core/localization/app_localizations.h"
#include "app/features/settings/account_management_sheet.h"
#include "app/features/settings/meridian_settings_sheets.h"
#include "tests/app/features/settings/settings_test_fixture.h"
#include "tests/support/golden_path.h"
#include "toolkit/ui/navigation/bottom_sheet.h"

namespace selvane::app {
namespace {

using namespace std::chrono_literals;

struct Variant {
  const char* name;
  int themeMode;  // 1 light (mist), 2 dark (the stored dark variant, ink by default)
};
constexpr Variant kVariants[] = {{"ink", 2}, {"mist", 1}};

std::string settingsGoldenPath(const std::string& name) {
  return selvane::testing::goldenPath("settings_" + name);
}

class SettingsGoldenTest : public testing::SettingsTest {
 protected:
  void openIn(const Variant& variant, QSizeF size) {
    // The stores are written on a scratch loop: the running app goes first.
    stop();
    {
      ui::Tester scratch;  // gone before the app starts on its own loop
      platform::Preferences& prefs = platform::Preferences::instance();
      scratch.scheduler().run(prefs.clear());
      scratch.scheduler().run(prefs.setString("language_code", "en"));
      scratch.scheduler().run(prefs.setInt("theme_mode", variant.themeMode));
    }
    openSettings(size);
  }

  void check(const std::string& name) {
    tester->settle();
    SCOPED_TRACE(name);
    const std::string path = settingsGoldenPath(name);
    if (std::getenv("SELVANE_UPDATE_GOLDENS")) {
      QDir().mkpath(QString::fromStdString(path).section('/', 0, -2));
      ASSERT_TRUE(tester->savePng(path));
      return;
    }
    const auto diff = tester->compareGolden(path, 3, 40);
    EXPECT_FALSE(diff) << *diff;
  }

  ui::BuildContext& page() { return *tester->one(tester->findByType("SettingsScreen")); }
  void closeSheet() {
    navigator().pop();
    tester->settle();
  }
};

TEST_F(SettingsGoldenTest, PagesSignedInAndAsGuest) {
  for (const Variant& variant : kVariants) {
    for (const auto& [layout, size] : {std::pair{"phone", kPhone}, std::pair{"desktop", kDesktop}}) {
      const std::string suffix = std::string(layout) + "_" + variant.name;
      openIn(variant, size);
      check("guest_" + suffix);
      signInDemo();
      check("signed_in_" + suffix);
    }
  }
}

TEST_F(SettingsGoldenTest, SheetsAndDialogs) {
  for (const Variant& variant : kVariants) {
    const std::string suffix = std::string("_") + variant.name;
    openIn(variant, kPhone);
    signInDemo();

    // The sheets open as their rows open them (the rows lie below the fold).
    const AppLocalizations l10n = AppLocalizations::of(page());
    showMeridianThemeSheet(page(), container->read(themeModeProvider), {});
    check("theme_sheet" + suffix);
    closeSheet();
    showMeridianLanguageSheet(page(), "en", {});
    check("language_sheet" + suffix);
    closeSheet();
    showMeridianProtocolSheet(page(), {}, true);
    check("protocol_sheet" + suffix);
    closeSheet();
    async::unawaited(showMeridianConfirm(page(), l10n.translate("ms_so_confirm_title"), l10n.translate("ms_so_confirm_body"),
                                         l10n.cancel(), l10n.translate("ms_so_confirm_yes")),
                     "sign-out confirmation");
    check("sign_out_confirm" + suffix);
    closeSheet();

    // The account sheet of the sample account; its member-since date is the
    // one day the image can hold (the backend stamps the account when it starts).
    const std::string email = container->read(authStateProvider).userModel->email;
    async::unawaited(ui::showModalBottomSheet(
                         page(),
                         [email](ui::BuildContext&) {
                           return ui::make<AccountManagementSheet>(email, "2026-01-01", false, [] {}, [] {});
                         },
                         {.backgroundColor = ui::kTransparent, .maxHeightFraction = 0.9, .cornerRadius = 24}),
                     "account sheet");
    check("account_sheet" + suffix);
    closeSheet();
    showDeleteAccountSheet(page(), variant.themeMode == 2, {});
    check("delete_sheet" + suffix);
    closeSheet();
  }
}

}  // namespace
}  // namespace selvane::app
