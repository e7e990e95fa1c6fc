/*
 * Drives the connection from the home tab and turns state changes into side effects. A press, an
 * exit choice, the start-up run or the kill-switch sheet ends in a call to the VPN service; the
 * resulting state comes back through vpnStateProvider to onVpnState, which handles ads, speed
 * monitoring, the IP refresh and the kill switch. The chosen node lives in currentServerProvider,
 * which these paths share. Work that outlives a call carries a StillShown value and asks it before
 * touching the page again, and dispose completes gone_ to end the start-up waits early.
 */
#include "app/features/home/home_screen.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <chrono>
#include <cstdint>
#include <exception>
#include <typeinfo>

#include "app/core/api/api_service.h"
#include "app/core/localization/app_localizations.h"
#include "app/core/providers/app_providers.h"
#include "app/core/providers/server_latency_notifier.h"
#include "app/core/providers/setting_notifiers.h"
#include "app/core/services/ad_mob_service.h"
#include "app/core/services/server_selection.h"
#include "app/core/services/vpn_notification_service.h"
#include "app/core/services/vpn_service.h"
#include "app/features/home/connection_stats_section.h"
#include "app/features/home/home_auto_connect.h"
#include "app/features/home/home_link.h"
#include "app/features/home/home_rules.h"
#include "app/features/home/home_screen_views.h"
#include "app/features/home/meridian_home_surface.h"
#include "app/features/home/server_details_sheet.h"
#include "app/shared/meridian/ui/use_desktop_shell.h"
#include "platform/json/json_read.h"
#include "platform/logging/log.h"
#include "platform/storage/preferences.h"
#include "toolkit/async/timer.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/ui/core/consumer.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/navigation/snack_bar.h"
#include "toolkit/ui/paint/decoration.h"

namespace selvane::app {

using namespace ui;
using namespace std::chrono_literals;

// The node-list closure keeps the raw ApiService pointer. The screen reads this provider again at
// each use and does not store the struct.
const state::Provider<HomeServices> homeServicesProvider(
    [](state::Ref ref) {
      ApiService* api = ref.watch(apiServiceProvider);
      return HomeServices{.loadAutoConnectList = [api] { return api->getServers(); },
                          .ads = &AdMobService::instance(),
                          .initializeVpnNotifications = [] { return VpnNotificationService::instance().initialize(); }};
    },
    "homeServicesProvider");

namespace {

using VpnStateValue = state::AsyncValue<VpnState>;

// An error hides whatever value the AsyncValue may still hold, so callers get no state. onVpnState
// ignores that, and homeToggleActionFor counts it as disconnected.
std::optional<VpnState> stateOf(const VpnStateValue& value) {
  if (value.hasError()) return std::nullopt;
  return value.valueOrNull();
}

class HomeScreenState final : public ConsumerState<HomeScreen> {
 public:
  // The order matters: autoConnectPorts copies container_, and handleAutoConnect copies
  // autoConnect_, so both must be set before those calls. The two coroutines are started without
  // waiting, and their own handlers log what fails.
  void initState() override {
    container_ = &ProviderScope::containerOf(context());
    autoConnect_ = HomeAutoConnect::create(autoConnectPorts());
    initializeAds();
    initializeVpnNotifications();
    async::unawaited(handleAutoConnect(), "the auto-connect at start");
    async::unawaited(restoreServerSelection(), "restoring the node");
    seedOriginalLocation();
    // If the notice stream cannot be had, the page loses its notices and nothing else; without
    // this catch the exception would leave initState.
    try {
      StillShown shown(*this);
      relayNoticeSubscription_ = vpn()->relayNoticeStream().listen([this, shown](const std::string& code) {
        if (shown()) showSnack(relayNoticeTextKey(code), kSnackOrange, 3s);
      });
    } catch (...) {
      debugPrint("⚠️ Relay notices unavailable: " + describeException(std::current_exception()));
    }
  }

  // The auto-connect run is ended explicitly because handleAutoConnect holds its own share of it,
  // so dropping autoConnect_ alone would not stop it. The retry timer is cancelled so that no new
  // ads are requested for a page that has gone.
  void dispose() override {
    gone_.tryComplete();
    autoConnect_->endRun();
    bannerRetry_.cancel();
    relayNoticeSubscription_.cancel();
    if (bannerAd_) bannerAd_->dispose();
    if (nativeAd_) nativeAd_->dispose();
  }

  ViewPtr buildWithRef(BuildContext& context, state::ConsumerRef& ref) override {
    const VpnStateValue vpnState = ref.watch(vpnStateProvider);
    (void)ref.watch(ipAddressProvider);
    // A previous value that was an error arrives as nullopt, just like no previous value at all,
    // so neither the interstitial nor the kill-switch sheet can follow from it.
    ref.listen(vpnStateProvider, [this](const std::optional<VpnStateValue>& previous, const VpnStateValue& next) {
      onVpnState(previous ? stateOf(*previous) : std::nullopt, next);
    });
    ref.listen(ipAddressProvider, [this](const std::optional<state::AsyncValue<IpAddressInfo>>&,
                                         const state::AsyncValue<IpAddressInfo>& next) { onIpAddress(next); });
    // Listened afresh on every build: a list already loaded is measured once too.
    ref.listen(
        serversProvider,
        [this](const std::optional<state::AsyncValue<ServerList>>&, const state::AsyncValue<ServerList>& next) {
          onServers(next);
        },
        /*fireImmediately=*/true);

    // The listeners above are registered before this early return, so the page keeps reacting to
    // state, IP and node-list changes while the error view is up.
    if (vpnState.hasError()) {
      return homeErrorView(context, describeException(vpnState.error()),
                           [this] { container_->invalidate(vpnStateProvider); });
    }

    // The page announces itself by its title, as every page of the shell
    // does: a heading beside the page's controls, not around them.
    return stack({positionedFill(semantics({.label = AppLocalizations::of(context).translate("home"), .header = true},
                                           sizedBox(std::nullopt, std::nullopt))),
                  positionedFill(homeSurface(context, vpnState))},
                 alignments::topLeft, StackFit::expand);
  }

 private:
  ViewPtr homeSurface(BuildContext& context, const VpnStateValue& vpnState) {
    std::vector<ViewPtr> headerViews;
    if (bannerLoaded_ && bannerAd_) {
      headerViews.push_back(box({.height = 50, .margin = EdgeInsets{0, 8, 0, 0}}));
    }
    std::vector<ViewPtr> panelViews;
    // An error in vpnState compares as nullopt here, so the statistics panel is left out then too.
    if (stateOf(vpnState) == VpnState::connected) panelViews.push_back(make<ConnectionStatsSection>());
    return meridianHomeSurface(MeridianHomeSurfaceInputs{
        .desktop = meridian::useDesktopShell(context.media().size, context.media().platform),
        .onToggle = [this] { toggleConnection(); },
        .onSelectExit = [this](const VpnServer& node) { async::unawaited(selectExit(node), "choosing the exit"); },
        .onOpenNodes = [this] { showServerSelection(); },
        .onOpenSettings = [this] { async::unawaited(NavigatorState::of(this->context()).pushNamed("/settings"), "settings"); },
        .onServerDetails = [this](const VpnServer& node) { showServerDetails(node); },
        .shellActions = view().shellActionsBuilder ? view().shellActionsBuilder(context) : std::vector<ViewPtr>{},
        .headerViews = std::move(headerViews),
        .panelViews = std::move(panelViews)});
  }

  // ---- shared state ----

  VpnService* vpn() { return container_->read(vpnServiceProvider); }
  // These helpers read the value of the moment, so code that calls them after a co_await sees the
  // state as it is then, not as it was before the wait.
  std::optional<VpnState> vpnState() { return stateOf(container_->read(vpnStateProvider)); }
  std::optional<VpnServer> currentServer() { return container_->read(currentServerProvider); }
  async::Future<void> setServer(std::optional<VpnServer> node) {
    return container_->read(currentServerProvider.notifier())->setServer(std::move(node));
  }

  // The ports capture the container and not the page, because the run can outlive the page.
  // showFailure is the one port that needs the page, and it asks shown() first. container_ must
  // already be set.
  HomeAutoConnectPorts autoConnectPorts() {
    state::ProviderContainer* c = container_;
    StillShown shown(*this);
    return HomeAutoConnectPorts{
        .loadServers = [c] { return c->read(homeServicesProvider).loadAutoConnectList(); },
        .persistedServerId = [c] { return c->read(currentServerProvider.notifier())->getPersistedServerId(); },
        .currentServer = [c] { return c->read(currentServerProvider); },
        .setServer = [c](std::optional<VpnServer> node) {
          return c->read(currentServerProvider.notifier())->setServer(std::move(node));
        },
        .connect = [c](VpnServer node) { return c->read(vpnServiceProvider)->connectToServer(std::move(node)); },
        .disconnect = [c] { return c->read(vpnServiceProvider)->disconnect(); },
        .state = [c] { return stateOf(c->read(vpnStateProvider)); },
        .adaptiveTunnelFailed = [c] {
          // Both conditions are needed: an error left over while the adaptive tunnel is not active
          // does not count as its failure.
          VpnService* service = c->read(vpnServiceProvider);
          return service->adaptiveTunnelActive() && service->adaptiveTunnelError().has_value();
        },
        .sortByScore = [](const std::vector<VpnServer>& servers) { return ServerSelection::sortByScore(servers); },
        .showFailure = [this, shown] {
          if (shown()) showSnack("connection_failed", kSnackRed, 3s);
        }};
  }

  // Takes a translation key, not finished text. With no messenger above the page the message is
  // dropped silently, so callers need no check of their own.
  void showSnack(const std::string& key, std::optional<Color> color, std::optional<async::Duration> duration) {
    if (MessengerState* messenger = MessengerState::maybeOf(context())) {
      messenger->showSnackBar({.text = AppLocalizations::of(context()).translate(key),
                               .duration = duration,
                               .backgroundColor = color});
    }
  }

  // ---- ads ----

  void initializeAds() {
    // Runs at start and again from the banner's retry, so it first returns to the state of no ads.
    // A loaded flag left true would announce an ad that is still loading.
    if (bannerAd_) bannerAd_->dispose();
    if (nativeAd_) nativeAd_->dispose();
    bannerAd_.reset();
    nativeAd_.reset();
    bannerLoaded_ = false;
    nativeLoaded_ = false;
    AdMobService* ads = container_->read(homeServicesProvider).ads;
    // Without an ads service both flags stay false, and the views simply leave their ad places
    // out.
    if (!ads) return;
    StillShown shown(*this);
    bannerAd_ = ads->createBannerAd(
        [this, shown](platform::AdView&) {
          if (shown()) setState([this] { bannerLoaded_ = true; });
        },
        [this, shown](platform::AdView& ad, const platform::AdLoadError&) {
          ad.dispose();
          if (!shown()) return;
          // A banner that keeps failing is asked for again about 30 seconds after each failure.
          // The retry runs the whole method, so the native ad is replaced as well. The timer is
          // kept in a field so that dispose can cancel it.
          bannerRetry_ = async::Timer::run(30s, [this, shown] {
            if (shown()) initializeAds();
          });
        });
    if (bannerAd_) bannerAd_->load();
    // A native ad that fails starts no retry of its own; it gets another chance only when the
    // banner's retry runs this method.
    nativeAd_ = ads->createNativeAd(
        [this, shown](platform::AdView&) {
          if (shown()) setState([this] { nativeLoaded_ = true; });
        },
        [](platform::AdView& ad, const platform::AdLoadError&) { ad.dispose(); });
    if (nativeAd_) nativeAd_->load();
    ads->ensureInterstitialAdReady();
  }

  void initializeVpnNotifications() {
    try {
      auto initialize = container_->read(homeServicesProvider).initializeVpnNotifications;
      // The empty handler takes the outcome of the future, failure included, and does nothing with
      // it. The catch below sees only what is thrown before a future is returned.
      if (initialize) initialize().onComplete([](const async::Future<void>&) {});
    } catch (...) {
      platform::logWarn("VPN notifications not initialised: " + describeException(std::current_exception()));
    }
  }

  // ---- auto-connect at start ----

  async::Future<void> handleAutoConnect() {
    // These locals are taken before the first wait, so that after it nothing of the page is
    // touched until shown() has answered.
    StillShown shown(*this);
    state::ProviderContainer* c = container_;
    // A share of its own keeps the run alive while connectToBestServer is awaited, even if the
    // page is destroyed meanwhile.
    std::shared_ptr<HomeAutoConnect> run = autoConnect_;
    try {
      const async::Future<void> gone = gone_.future();
      co_await async::unlessStopped(async::delay(2s), gone);
      if (!shown()) co_return;
      // The saved setting loads asynchronously; reading autoConnectProvider before that could give
      // its initial value instead of the user's choice.
      co_await async::unlessStopped(c->read(autoConnectProvider.notifier())->loaded(), gone);
      if (!shown()) co_return;
      // Checked after the waits, since the user may have acted during them: a press after one
      // second leaves the state at connecting, for example, and the automatic attempt gives way.
      // An unknown state also ends it, as nullopt is not equal to disconnected.
      if (!c->read(autoConnectProvider) || userDisconnected_ || vpnState() != VpnState::disconnected) co_return;
      if (const auto current = currentServer()) {
        async::unawaited(vpn()->connectToServer(*current), "auto-connecting the chosen node");
      } else {
        co_await run->connectToBestServer();
      }
    } catch (const async::CancelledException&) {
      // The screen went away during a wait: nothing left to do.
    } catch (...) {
      platform::logWarn("Auto-connect at start failed: " + describeException(std::current_exception()));
    }
  }

  // ---- toggle ----

  void toggleConnection() {
    // Further presses are ignored until runToggle has finished, which includes any wait for the
    // node list, so two presses cannot start overlapping connects or disconnects.
    if (isToggling_) return;
    isToggling_ = true;
    async::unawaited(runToggle(), "the connect toggle");
  }

  async::Future<void> runToggle() {
    StillShown shown(*this);
    // The failure is kept and reported after the try block, so that success and failure both reach
    // the release of isToggling_ at the end. Leaving early would make the control ignore later
    // presses.
    std::exception_ptr failure;
    try {
      co_await doToggleConnection();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      std::string type = "Exception";
      try {
        // Thrown again only to learn its dynamic type for the log. The text from typeid is
        // implementation-defined and may be mangled, so it is not for display.
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        type = typeid(e).name();
      } catch (...) {
        // Not a std::exception: its type stays "Exception".
      }
      debugPrint("VPN action failed: " + type + ": " + describeException(failure));
      if (shown()) showSnack("vpn_action_failed", std::nullopt, std::nullopt);
    }
    if (shown()) isToggling_ = false;
  }

  async::Future<void> doToggleConnection() {
    StillShown shown(*this);
    switch (homeToggleActionFor(vpnState())) {
      case HomeToggleAction::none:
        co_return;
      case HomeToggleAction::disconnect: {
        // Set before the disconnect is awaited: the disconnected state can reach onVpnState during
        // that wait, and handleKillSwitch would otherwise take the user's own press for a dropped
        // link.
        userDisconnected_ = true;
        autoConnect_->endRun();
        co_await vpn()->disconnect();
        // The node is cleared only after the disconnect has succeeded; if it throws, the choice
        // stays. After a normal disconnect the next press finds no node and goes to the smart pick
        // below.
        if (shown()) co_await setServer(std::nullopt);
        co_return;
      }
      case HomeToggleAction::connect:
        break;
    }
    userDisconnected_ = false;
    // An automatic run still in progress is ended first, so that it does not compete with the node
    // this press connects to.
    autoConnect_->endRun();
    // A connect that fails keeps its node: the failure names it, and Retry
    // tries it again until the user picks another.
    if (const auto current = currentServer()) {
      if (!shown()) co_return;
      co_await vpn()->connectToServer(*current);
      co_return;
    }
    const ServerList servers = co_await container_->read(serversProvider.future());
    if (!shown()) co_return;
    // The node the page names as its smart pick, not another ranking's.
    const std::optional<VpnServer> node = home_surface::smartPickOf(servers, container_->read(serverLatencyProvider));
    // No node qualifies, so nothing is connected; the user gets the notice and the node list to
    // choose from.
    if (!node) {
      showSnack("all_servers_full", kSnackOrange, std::nullopt);
      showServerSelection();
      co_return;
    }
    // Stored before connecting, so that onVpnState finds the node when connected arrives, and a
    // failed attempt still has a node to retry.
    co_await setServer(*node);
    if (!shown()) co_return;
    co_await vpn()->connectToServer(*node);
  }

  // ---- exit selection ----

  async::Future<void> selectExit(VpnServer node) {
    // The node is taken by value because the coroutine outlives the callback's reference: the copy
    // lives in the coroutine frame across the waits.
    StillShown shown(*this);
    co_await setServer(node);
    // The choice is stored in every state, but only an established connection moves to it at once.
    // While connecting, for example, the running attempt is left alone.
    if (!shown() || vpnState() != VpnState::connected) co_return;
    autoConnect_->endRun();
    co_await vpn()->connectToServer(node);
  }

  void showServerSelection() {
    async::unawaited(NavigatorState::of(context()).pushNamed("/servers"), "the node list");
  }

  void showServerDetails(const VpnServer& node) {
    showServerDetailsBottomSheet(context(), node, ServerDetailsAd{.loaded = nativeLoaded_ && nativeAd_ != nullptr});
  }

  // ---- the state listener ----

  void onVpnState(std::optional<VpnState> previous, const VpnStateValue& next) {
    // An AsyncValue error is dropped here and shown by the build; VpnState::error is an ordinary
    // value and is handled in the switch.
    const std::optional<VpnState> state = stateOf(next);
    if (!state) return;
    try {
      const std::optional<VpnServer> current = currentServer();
      StillShown shown(*this);
      switch (*state) {
        case VpnState::disconnected:
          interstitialShown_ = false;
          container_->read(networkSpeedServiceProvider)->stopMonitoring();
          // The public IP is fetched again after a pause, and only if the link is still down. If
          // connecting begins one second after the drop, the check at 1.5 seconds fails and
          // nothing is fetched. The timer is not kept, so shown() is what protects a page that has
          // gone.
          async::Timer::run(1500ms, [this, shown] {
            if (shown() && vpnState() == VpnState::disconnected) container_->invalidate(ipAddressProvider);
          });
          handleKillSwitch(previous);
          break;
        case VpnState::connected: {
          autoConnect_->onState(*state);
          std::optional<VpnServer> node = current;
          // The link can be up with no node chosen on this side. The service's own node is then
          // adopted, so that the page and later reconnects have one to use.
          if (!node) {
            node = vpn()->connectedServer();
            if (node) async::unawaited(setServer(node), "adopting the running node");
          }
          // With no node known from either source, the ad, the speed monitoring and the IP refresh
          // are all skipped.
          if (!node) break;
          // Needs a change seen by this page: a link already up at the first value has no previous
          // state and shows no ad. The flag is cleared on disconnected, error and denied but not
          // on reconnecting, so connected, reconnecting, connected shows one ad and not two.
          if (previous && *previous != VpnState::connected && !interstitialShown_) {
            interstitialShown_ = true;
            debugPrint("📺 Connection interstitial requested");
            if (AdMobService* ads = container_->read(homeServicesProvider).ads) ads->showConnectionInterstitialAd();
          }
          async::unawaited(container_->read(networkSpeedServiceProvider)->startMonitoring(), "speed monitoring");
          // As after a disconnect, the IP is fetched again only if the state still holds when the
          // timer fires, here after 2.5 seconds.
          async::Timer::run(2500ms, [this, shown] {
            if (shown() && vpnState() == VpnState::connected) container_->invalidate(ipAddressProvider);
          });
          break;
        }
        case VpnState::error:
          // The node stays chosen: the failure note names the node that
          // failed, and Retry and Reconnect go back to it.
          interstitialShown_ = false;
          autoConnect_->onState(*state);
          handleKillSwitch(previous);
          break;
        case VpnState::denied:
          interstitialShown_ = false;
          break;
        default:
          break;
      }
    } catch (...) {
      debugPrint("⚠️ Home state listener: " + describeException(std::current_exception()));
    }
  }

  // ---- kill switch ----

  void handleKillSwitch(std::optional<VpnState> previous) {
    if (!killSwitchSheetApplies(container_->read(killSwitchProvider), userDisconnected_, previous)) return;
    StillShown shown(*this);
    state::ProviderContainer* c = container_;
    // Switching the setting off goes through the container, so it needs no page. Reconnecting uses
    // the page's members and therefore asks shown() first.
    async::unawaited(showKillSwitchSheet(
                         context(),
                         [c] { async::unawaited(c->read(killSwitchProvider.notifier())->setValue(false), "kill switch off"); },
                         [this, shown] {
                           if (shown()) handleAutoReconnect();
                         }),
                     "the kill-switch sheet");
  }

  void handleAutoReconnect() {
    // The node kept from the dropped link is tried first; the best-server run is for the case
    // where none is chosen.
    if (const auto current = currentServer()) {
      async::unawaited(vpn()->connectToServer(*current), "reconnecting");
    } else {
      async::unawaited(autoConnect_->connectToBestServer(), "reconnecting to the best node");
    }
  }

  // ---- original location ----

  void seedOriginalLocation() {
    StillShown shown(*this);
    state::ProviderContainer* c = container_;
    platform::Preferences::getInstance().onComplete([c, shown](const async::Future<platform::Preferences*>& opened) {
      try {
        if (opened.hasError() || !shown()) return;
        const auto stored = opened.get()->getString(kOriginalLocationKey);
        // Opening the preferences takes time, and a live IP may have been recorded meanwhile. The
        // stored one is older, so it never replaces a value already present.
        if (!stored || c->read(originalLocationProvider)) return;
        IpAddressInfo info = IpAddressInfo::fromJson(platform::json::decode(*stored));
        if (usableOriginalLocation(info)) c->read(originalLocationProvider.notifier())->setState(std::move(info));
      } catch (...) {
        // A damaged entry is only a lost hint.
      }
    });
  }

  void onIpAddress(const state::AsyncValue<IpAddressInfo>& next) {
    // A loading value can still carry the former IP, so it is passed over until the new result is
    // in.
    if (next.hasError() || next.isLoading()) return;
    const auto& info = next.valueOrNull();
    // While the VPN is up the public IP is that of the exit node, so only an address seen when
    // disconnected may stand for this device. An unknown state is refused too.
    if (!info || vpnState() != VpnState::disconnected || !usableOriginalLocation(*info)) return;
    container_->read(originalLocationProvider.notifier())->setState(*info);
    persistOriginalLocation(*info);
  }

  static void persistOriginalLocation(const IpAddressInfo& info) {
    // Turned into text at once and captured by value; the callback may run later and uses neither
    // the page nor the reference passed in.
    const std::string json = info.toJson().dump();
    platform::Preferences::getInstance().onComplete([json](const async::Future<platform::Preferences*>& opened) {
      if (opened.hasError()) return;
      opened.get()->setString(kOriginalLocationKey, json).onComplete([](const async::Future<void>&) {});
    });
  }

  // ---- node selection and latencies ----

  async::Future<void> restoreServerSelection() {
    StillShown shown(*this);
    state::ProviderContainer* c = container_;
    try {
      const async::Future<void> gone = gone_.future();
      const auto persisted = co_await c->read(currentServerProvider.notifier())->getPersistedServerId();
      if (!persisted || !shown()) co_return;
      // This pause is one second against two in handleAutoConnect, so when the node list is ready
      // in time the restored node is already chosen as auto-connect looks for one.
      co_await async::unlessStopped(async::delay(1s), gone);
      if (!shown()) co_return;
      const ServerList servers = co_await async::unlessStopped(c->read(serversProvider.future()), gone);
      if (!shown()) co_return;
      std::optional<VpnServer> node;
      for (const VpnServer& server : servers) {
        if (server.id == *persisted) {
          node = server;
          break;
        }
      }
      // A saved id that is no longer listed falls back to the first node: saved "c" with a list of
      // "a" and "b" gives "a". With an empty list, setServer receives no node.
      if (!node && !servers.empty()) node = servers.front();
      co_await c->read(currentServerProvider.notifier())->setServer(node);
    } catch (const async::CancelledException&) {
      // The screen went away during a wait: nothing left to do.
    } catch (...) {
      platform::logWarn("Saved node not restored: " + describeException(std::current_exception()));
    }
  }

  void onServers(const state::AsyncValue<ServerList>& next) {
    if (next.hasError() || next.isLoading() || !next.valueOrNull()) return;
    // Points into next and is valid only during this call.
    const ServerList* servers = &*next.valueOrNull();
    // The nodes' ids and addresses in order, as a digest: a list of the same
    // nodes at the same addresses is not measured again, and the page keeps
    // 32 bytes rather than a text per node.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const VpnServer& server : *servers) {
      for (const std::string* text : {&server.id, &server.ip}) {
        // The length goes in before the text so that neighbouring fields cannot run together: "ab"
        // and "c" would otherwise hash the same as "a" and "bc".
        const auto size = static_cast<std::uint64_t>(text->size());
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(&size), sizeof size));
        hash.addData(QByteArrayView(text->data(), static_cast<qsizetype>(text->size())));
      }
    }
    QByteArray ids = hash.result();
    if (measured_ && *measured_ == ids) return;
    // Recorded before the measuring starts, because the listener fires on every build and a
    // rebuild in the meantime would begin a second measurement of the same list.
    measured_ = std::move(ids);
    async::unawaited(container_->read(serverLatencyProvider.notifier())->measureLatencies(*servers),
                     "measuring latencies");
  }

  // Not owned; set first in initState, and read by nearly everything else here.
  state::ProviderContainer* container_ = nullptr;
  // Completed when the page goes: its start-up waits (auto-connect, the
  // node's restore) give up then.
  async::Completer<void> gone_;
  std::optional<QByteArray> measured_;  // the list last measured, as a digest
  std::shared_ptr<HomeAutoConnect> autoConnect_;
  std::shared_ptr<platform::AdView> bannerAd_;
  std::shared_ptr<platform::AdView> nativeAd_;
  // Set by the load callbacks and cleared by initializeAds. An ad object alone does not mean that
  // there is something to show.
  bool bannerLoaded_ = false;
  bool nativeLoaded_ = false;
  bool interstitialShown_ = false;
  bool isToggling_ = false;
  // True from a press that disconnects until the next press that connects. It holds back the
  // start-up auto-connect and the kill-switch sheet.
  bool userDisconnected_ = false;
  async::Timer bannerRetry_;
  async::StreamSubscription relayNoticeSubscription_;
};

}  // namespace

std::unique_ptr<StateBase> HomeScreen::createState() const { return std::make_unique<HomeScreenState>(); }

}  // namespace selvane::app
