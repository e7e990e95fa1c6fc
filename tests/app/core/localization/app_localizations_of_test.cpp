// AppLocalizations::of: the texts of the locale the view layer has in force
// where a view is built, and a rebuild when that locale changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/localization/app_localizations.h"
#include "toolkit/async/virtual_scheduler.h"
#include "toolkit/host/tester.h"
#include "toolkit/ui/core/app.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/text/toolkit_localizations.h"

namespace selvane::app {
namespace {

// Notes the "settings" text each time it is built.
class Probe final : public ui::StatelessView {
 public:
  explicit Probe(std::vector<std::string>* s) : seen(s) {}
  std::vector<std::string>* seen;
  ui::ViewPtr build(ui::BuildContext& context) const override {
    seen->push_back(AppLocalizations::of(context).settings());
    return ui::sizedBox(10, 10);
  }
};

TEST(AppLocalizationsOfTest, FollowsTheLocaleScopeAndRebuildsOnlyWhenItChanges) {
  ui::Tester t({200, 100});
  std::vector<std::string> seen;
  // The same probe every time: only the scope's change can rebuild it.
  const ui::ViewPtr probe = ui::make<Probe>(&seen);
  auto show = [&](ui::Locale locale) {
    t.mount(ui::localeScope(std::move(locale), probe));
    t.pump();
  };
  show({"de", "AT"});
  show({"zh", "CN"});
  show({"zh", "CN"});  // the same locale: no rebuild
  show({"xx", ""});    // a language without a table: English
  EXPECT_EQ(seen, (std::vector<std::string>{"Einstellungen", "设置", "Settings"}));
}

TEST(AppLocalizationsOfTest, ReadsTheAppRootsResolvedLocaleElseThePlatforms) {
  std::vector<std::string> seen;
  {
    ui::Tester t({200, 100});
    // The root resolves fr-CA to the supported fr-FR.
    t.mount(ui::app({.locale = ui::Locale{"fr", "CA"},
                     .supportedLocales = {{"en", "US"}, {"fr", "FR"}},
                     .builder = [&](ui::BuildContext& context, ui::ViewPtr navigator) {
                       seen.push_back(AppLocalizations::of(context).settings());
                       return navigator;
                     }}));
    t.pump();
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "Paramètres");

  ui::Tester bare({200, 100});  // no scope: the platform's locale (en-US here)
  seen.clear();
  bare.mount(ui::make<Probe>(&seen));
  bare.pump();
  EXPECT_EQ(seen, (std::vector<std::string>{"Settings"}));
}

}  // namespace
}  // namespace selvane::app
