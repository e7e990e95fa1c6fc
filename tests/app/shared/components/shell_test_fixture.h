#pragma once

// The app's root view on the headless tester, with its own data folder and
// provider container: the real routes, splash, onboarding and shell.
#include <gtest/gtest.h>

#include <QSizeF>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/config/app_config.h"
#include "app/core/navigation/app_navigator_key.h"
#include "app/core/providers/app_providers.h"
#include "platform/storage/storage_notices.h"
#include "app/core/services/ad_mob_service.h"
#include "app/core/services/update_service.h"
#include "app/core/services/vpn_notification_service.h"
#include "app/core/router/build_error_fallback.h"
#include "app/core/router/selvane_vpn_app.h"
#include "app/shared/components/review_prompt.h"
#include "platform/storage/data_folder.h"
#include "platform/storage/preferences.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "toolkit/host/tester.h"
#include "toolkit/state/provider_container.h"
#include "toolkit/ui/core/consumer.h"
#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/navigation/scaffold.h"
#include "toolkit/ui/core/semantics.h"

namespace selvane::app::testing {

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::DataFolder::use(dir.path());
    platform::Preferences::resetInstance();
    // What an earlier test raised (a refused write) is not this test's to show.
    platform::StorageNotices::resetForTesting();
    ReviewPrompt::resetForTesting();
    installBuildErrorFallback();
    ui::setLeaveAppHandler([this] { ++leftApp; });
    // No page reaches the internet: the built-in addresses point at a closed
    // loopback port, refused at once. Fixtures with a backend point them at it.
    AppConfig::Settings offline;
    const std::string closed = "https://127.0.0.1:9";
    offline.builtInPrimaryApiBaseUrl = offline.backupApiBaseUrl1 = offline.backupApiBaseUrl2 = closed;
    offline.publicIpServices = {closed, closed, closed};
    AppConfig::overrideSettings(offline);
  }

  void TearDown() override {
    stop();
    ui::setLeaveAppHandler({});
    platform::Preferences::resetInstance();
    AppConfig::overrideSettings(std::nullopt);
  }

  // Ends the app: it goes first, on a live loop, so what its pages leave
  // waiting (an open prompt, a pending check) unwinds before the loop does;
  // the services whose timers run on the loop and the providers go before it.
  void stop() {
    if (tester) {
      tester->mount(ui::sizedBox(0, 0));
      tester->scheduler().flushMicrotasks();
    }
    VpnNotificationService::resetInstance();
    AdMobService::resetInstance();
    UpdateService::resetInstance();
    if (container) container->dispose();
    if (tester) tester->scheduler().flushMicrotasks();
    tester.reset();
    container.reset();
  }

  // Stores preferences before the app starts (the app then reads them).
  void storeBool(const std::string& key, bool value) {
    ui::Tester scratch;
    scratch.scheduler().run(platform::Preferences::instance().setBool(key, value));
  }
  void storeString(const std::string& key, const std::string& value) {
    ui::Tester scratch;
    scratch.scheduler().run(platform::Preferences::instance().setString(key, value));
  }

  // The root app on a screen of `size`, on its first route (the splash).
  // A second start replaces the first app (and its loop) entirely; after an
  // explicit stop() the services set up in between stay.
  void start(QSizeF size) {
    if (tester) stop();
    tester = std::make_unique<ui::Tester>(size, 1);
    std::vector<state::Override> list = overrides();
    // No page reaches the internet for the public address: it stays looked
    // for, unless the test gave one.
    if (std::none_of(list.begin(), list.end(), [](const state::Override& o) { return o.target() == ipAddressProvider.id(); })) {
      list.push_back(ipAddressProvider.overrideWithValue(state::AsyncValue<IpAddressInfo>::loading()));
    }
    container = std::make_unique<state::ProviderContainer>(std::move(list));
    tester->mount(ui::providerScope(*container, ui::make<SelvaneVPNApp>()));
    tester->scheduler().flushMicrotasks();
    // The splash's spinner turns for as long as it shows: pump, never settle.
    tester->pump();
  }

  // The root app moved straight to `route` (skipping the splash's wait).
  void startOn(QSizeF size, const std::string& route) {
    start(size);
    navigator().clearAndPushNamed(route);
    tester->settle();
  }

  // Every route replaced by `page` on a plain page route, as the screens that
  // have no route name of their own (sign-in, diagnostics) are opened.
  void clearAndPushPage(std::function<ui::ViewPtr()> page) {
    navigator().pushAndRemoveUntil(ui::pageRoute([page](ui::BuildContext&) { return page(); }),
                                   [](const ui::Route&) { return false; });
  }

  // The shell's pages read the catalogue: a fixed one unless a test talks to
  // a backend.
  virtual std::vector<state::Override> overrides() {
    return {serversProvider.overrideWithValue(state::AsyncValue<ServerList>::data({}))};
  }

  ui::NavigatorState& navigator() { return *appNavigatorKey().currentState(); }

  void resize(QSizeF size) {
    ui::MediaData media = tester->media();
    media.size = size;
    tester->setMedia(media);
    tester->settle();
  }

  void tapText(const std::string& text) {
    tester->tap(tester->centerOf(tester->one(tester->findByText(text))));
    tester->settle();
  }

  // The semantics nodes labelled `label` that are buttons (tabs, rail
  // entries, drawer rows) and lie inside the window (not on a page out of view).
  std::vector<ui::SemanticsNode> buttons(const std::string& label) {
    std::vector<ui::SemanticsNode> found;
    const QRectF screen(QPointF(0, 0), tester->media().size);
    std::function<void(const ui::SemanticsNode&)> walk = [&](const ui::SemanticsNode& node) {
      if (node.data.label == label && node.data.button && screen.contains(node.rect.center())) found.push_back(node);
      for (const auto& child : node.children) walk(child);
    };
    walk(tester->root().semantics());
    return found;
  }
  void tapButton(const std::string& label, std::size_t which = 0) {
    auto found = buttons(label);
    ASSERT_GT(found.size(), which) << "no button " << label;
    tester->tap(found[which].rect.center());
    tester->settle();
  }
  bool selected(const std::string& label) {
    auto found = buttons(label);
    return !found.empty() && found[0].data.selected.value_or(false);
  }

  // Whether a shell's drawer is open (a closed drawer stays mounted).
  bool drawerOpen() {
    for (ui::Element* e : tester->findByType("ScaffoldView")) {
      if (auto* frame = dynamic_cast<ui::ScaffoldState*>(e->state()); frame && frame->isDrawerOpen()) return true;
    }
    return false;
  }

  // The title of the shell page in view: the page header inside the window.
  std::string pageInView() {
    std::string title;
    std::function<void(const ui::SemanticsNode&)> walk = [&](const ui::SemanticsNode& node) {
      const QRectF screen(QPointF(0, 0), tester->media().size);
      if (node.data.header && screen.contains(node.rect.center()) && title.empty()) title = node.data.label;
      for (const auto& child : node.children) walk(child);
    };
    walk(tester->root().semantics());
    return title;
  }

  selvane::testing::TempDir dir;
  selvane::testing::LogCapture log;
  std::unique_ptr<ui::Tester> tester;
  std::unique_ptr<state::ProviderContainer> container;
  int leftApp = 0;
};

}  // namespace selvane::app::testing
