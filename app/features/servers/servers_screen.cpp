/*
 * Ties the nodes surface to the app's services and state. A provider bundles the outside calls as
 * plain functions; the screen's state reads that bundle, loads the ads, has latencies measured
 * when a node list arrives, and gives a new surface its callbacks on each build. A tap on a node,
 * a retry and the details sheet all end in the same connect coroutine, which numbers its runs so
 * that an overtaken attempt stays silent. Callbacks that may arrive late are tied to the state's
 * lifetime.
 */
#include "app/features/servers/servers_screen.h"

#include "app/core/localization/app_localizations.h"
#include "app/core/providers/app_providers.h"
#include "app/core/providers/server_latency_notifier.h"
#include "app/core/providers/setting_notifiers.h"
#include "app/core/services/ad_mob_service.h"
#include "app/core/services/vpn_service.h"
#include "app/features/servers/meridian_nodes_surface.h"
#include "app/features/servers/nodes_style.h"
#include "app/features/servers/server_details_sheet.h"
#include "app/features/servers/servers_texts.h"
#include "app/shared/meridian/ui/meridian_scope.h"
#include "app/shared/meridian/ui/use_desktop_shell.h"
#include "platform/logging/log.h"
#include "toolkit/async/settled.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/ui/components/buttons.h"
#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/core/consumer.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/navigation/dialog.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/navigation/snack_bar.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/scroll/scroll_view.h"
#include "toolkit/ui/text/clipboard.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {

using namespace ui;

const Key serversScreenKey("serversScreen");

// Screen and ad card reach the connection, latency and ad services through these functions, so
// overriding this provider replaces them all at once. The ad service is looked up inside the
// lambdas, so making the bundle does not touch it yet.
const state::Provider<ServersScreenServices> serversScreenServicesProvider(
    [](state::Ref ref) {
      // Watched, so that a replaced service leads to a new bundle whose lambdas hold the new
      // pointer. The latency notifier below is only read and adds no such dependency.
      VpnService* vpn = ref.watch(vpnServiceProvider);
      auto latency = ref.read(serverLatencyProvider.notifier());
      // The weak pointer keeps this bundle from prolonging the notifier's life; once the notifier
      // is gone, a request to measure does nothing.
      std::weak_ptr<ServerLatencyNotifier> weakLatency = latency;
      return ServersScreenServices{
          .connectToServer = [vpn](VpnServer node) { return vpn->connectToServer(std::move(node)); },
          .measureLatencies =
              [weakLatency](ServerList servers) {
                if (auto notifier = weakLatency.lock()) {
                  async::unawaited(notifier->measureLatencies(std::move(servers)), "measuring the node latencies");
                }
              },
          .incrementActionCounter = [] { AdMobService::instance().incrementActionCounter(); },
          .lastFailure = [vpn] { return vpn->lastFailure(); },
          .createBannerAd = [](platform::AdView::Loaded loaded, platform::AdView::Failed failed) {
            return AdMobService::instance().createBannerAd(std::move(loaded), std::move(failed));
          },
          .createNativeAd = [](platform::AdView::Loaded loaded, platform::AdView::Failed failed) {
            return AdMobService::instance().createNativeAd(std::move(loaded), std::move(failed));
          }};
    },
    "serversScreenServicesProvider");

namespace {

// Red marks a full node or a failure with a known reason, orange a failed connect without one,
// blue a connect in progress.
constexpr Color kRed = nodes_style::noticeRed;
constexpr Color kOrange = nodes_style::noticeOrange;
constexpr Color kBlueBar = nodes_style::noticeBlue;

// The native ad placed in the list: nothing until an ad has loaded.
class NativeAdCard final : public StatefulView {
 public:
  NativeAdCard(bool dark, ServersScreenServices services) : dark(dark), services(std::move(services)) {}
  bool dark;
  ServersScreenServices services;
  std::unique_ptr<StateBase> createState() const override;
  std::string typeName() const override { return "NativeAdCard"; }
};

// Requests one ad when the card first appears and keeps it until the card goes. A rebuild with new
// services or another theme does not request a second one.
class NativeAdCardState final : public State<NativeAdCard> {
 public:
  void initState() override {
    // The function may be empty; the card then stays at zero size for good.
    if (!view().services.createNativeAd) return;
    std::weak_ptr<void> alive = lifetime();
    try {
      // The loaded callback uses this object and can arrive after the card is gone, so it is bound
      // to the card's lifetime, and mounted() is asked before setState. The failure callback
      // captures nothing and needs no such guard.
      ad_ = view().services.createNativeAd(async::whileAlive(alive,
                                                             [this](platform::AdView&) {
                                                               if (mounted()) setState([&] { loaded_ = true; });
                                                             }),
                                           [](platform::AdView& ad, const platform::AdLoadError& error) {
                                             debugPrint("NativeAdCard failed: " + std::string(error.what()));
                                             ad.dispose();
                                           });
      // Loading starts only after the pointer is stored, so a load that finishes at once still
      // finds the ad in place when the card rebuilds.
      if (ad_) ad_->load();
    } catch (...) {
      // A failing ad is reported and goes no further; the node list must still appear.
      reportUncaught("loading the native ad", std::current_exception());
    }
  }
  void dispose() override {
    if (ad_) ad_->dispose();
  }
  ViewPtr build(BuildContext&) override {
    // Takes no room in the list while the ad is loading or after it has failed.
    if (!loaded_ || !ad_) return sizedBox(0, 0);
    const bool dark = view().dark;
    return padding({0, 16, 0, 12},
                   box({.height = 320,
                        .decoration = BoxDecoration{.color = dark ? nodes_style::adCardDark : ui::kWhite,
                                                    .border = dark ? std::nullopt
                                                                   : std::optional<Border>(Border::all({nodes_style::adCardBorder, 1})),
                                                    .borderRadius = BorderRadius::circular(nodes_style::adCardRadius),
                                                    .boxShadow = {BoxShadow{nodes_style::adCardShadow, {0, 2}, 8}}}}));
  }

 private:
  std::shared_ptr<platform::AdView> ad_;
  bool loaded_ = false;
};

std::unique_ptr<StateBase> NativeAdCard::createState() const { return std::make_unique<NativeAdCardState>(); }

class ServersScreenState final : public State<ServersScreen> {
 public:
  void initState() override {
    // Has to come first: services() reads through this pointer, and both the ad setup and the
    // listener below call it.
    container_ = &ProviderScope::containerOf(context());
    initializeAds();
    try {
      latencyWatch_ = container_->listen(
          serversProvider, [this](const std::optional<state::AsyncValue<ServerList>>& previous,
                                  const state::AsyncValue<ServerList>& next) {
            // Errors and loads in progress are passed over, even a reload that still carries the
            // old list. Past this line a value is present, so it can be dereferenced below.
            if (!next.hasValue() || next.isLoading()) return;
            // Measures only when a list newly settles. Loading to list measures, and so does error
            // to list; list to list, with no loading between, does not, so a mere change to the
            // list starts no new round.
            if (previous && previous->hasValue() && !previous->isLoading() && !previous->hasError()) return;
            services().measureLatencies(*next.valueOrNull());
          });
    } catch (...) {
      // Without the listener the page still works, only latencies are not measured from here.
      reportUncaught("listening for new node lists", std::current_exception());
    }
  }

  void dispose() override {
    if (bannerAd_) bannerAd_->dispose();
  }

  // Each build fills a new surface with callbacks that lead back to this state. Banner strip and
  // shell actions are added only when they exist.
  ViewPtr build(BuildContext& context) override {
    const MediaData& media = context.media();
    const meridian::MeridianTokens& tokens = meridian::MeridianScope::of(context).tokens;
    auto surface = std::make_shared<MeridianNodesSurface>();
    surface->desktop = meridian::useDesktopShell(media.size, media.platform);
    // The tap returns at once; the coroutine reports its own outcome in snack bars.
    surface->onConnect = [this](const VpnServer& node) { async::unawaited(connectToServer(node), "connecting to a node"); };
    surface->onToggleFavorite = [this](const std::string& id) { toggleFavorite(id); };
    surface->onServerDetails = [this](const VpnServer& node) { showServerDetails(node); };
    // The lambda captures only this object. The build parameter hides the member function of the
    // same name, hence the explicit access, which asks for the context at the time of the tap.
    surface->onOpenSettings = [this] { NavigatorState::of(this->context()).pushNamed("/settings"); };
    surface->onRetry = [this] { (void)container_->refresh(serversProvider); };
    surface->onShowDiagnostic = [this](std::exception_ptr error) { showServerLoadDiagnostic(error); };
    // The strip joins the header only once the banner has loaded, so a slow or failed ad leaves no
    // empty bar.
    if (bannerLoaded_ && bannerAd_) {
      surface->headerViews.push_back(box({.height = 60,
                                          .decoration = BoxDecoration{.color = tokens.fill,
                                                                      .borderRadius = BorderRadius::circular(tokens.radiusSm)}}));
    }
    if (view().shellActionsBuilder) surface->shellActions = view().shellActionsBuilder(context);
    // Every theme variant but mist counts as dark for the card.
    surface->nativeAdCard = make<NativeAdCard>(tokens.variant != meridian::ThemeVariant::mist, services());
    return surface;
  }

 private:
  // Read anew for each use instead of being stored, so a bundle rebuilt by the provider is picked
  // up by the next call.
  ServersScreenServices services() { return container_->read(serversScreenServicesProvider); }

  void initializeAds() {
    // services() returns a temporary, so the function is copied out of it before it is tested and
    // called.
    const auto create = services().createBannerAd;
    if (!create) return;
    std::weak_ptr<void> alive = lifetime();
    try {
      // Works as in the native ad card: the callback that uses this state is bound to its
      // lifetime, and the ad is stored before it starts loading.
      bannerAd_ = create(async::whileAlive(alive,
                                           [this](platform::AdView&) {
                                             if (mounted()) setState([&] { bannerLoaded_ = true; });
                                           }),
                         [](platform::AdView& ad, const platform::AdLoadError& error) {
                           debugPrint("Top banner ad failed to load: " + std::string(error.what()));
                           ad.dispose();
                         });
      if (bannerAd_) bannerAd_->load();
    } catch (...) {
      reportUncaught("loading the banner ad", std::current_exception());
    }
  }

  // Drops the notice when the page is no longer mounted or no messenger stands above it, so
  // callers need not check either.
  void showSnack(SnackBar bar) {
    if (!mounted()) return;
    if (MessengerState* messenger = MessengerState::maybeOf(context())) messenger->showSnackBar(std::move(bar));
  }

  // The snack bar can outlast both the failed attempt and the page, so the action holds its own
  // copy of the node and is bound to this state's lifetime. A retry is a full new connect with its
  // own run number.
  SnackBarAction tryAgain(const AppLocalizations& l10n, const VpnServer& node) {
    return {l10n.translate("try_again"),
            async::whileAlive(lifetime(),
                              [this, node] { async::unawaited(connectToServer(node), "connecting to a node again"); }),
            ui::kWhite};
  }

  // Whether this connect still speaks for the current node: no newer connect
  // was started here and the current node is still the one it set.
  bool stillCurrent(int run, const VpnServer& node) {
    // Picking A starts run 1 and picking B starts run 2; when A then fails, 1 is not 2 and its
    // failure is dropped.
    if (run != connectRun_) return false;
    // The run number covers only connects started on this page. The current server is shared state
    // that can change elsewhere, so its id is compared too.
    const std::optional<VpnServer> current = container_->read(currentServerProvider);
    return current && current->id == node.id;
  }

  // The node is taken by value because a reference from the caller could be gone after the first
  // suspension. For the same reason container, texts and services are held in locals, and shown()
  // is asked before members are touched.
  async::Future<void> connectToServer(VpnServer node) {
    StillShown shown(*this);
    state::ProviderContainer* container = container_;
    const AppLocalizations l10n = AppLocalizations::of(context());
    // A full node is refused before anything changes: it is not counted, does not become the
    // current server and does not overtake a connect already running.
    if (node.isFull) {
      showSnack({.text = servers::fullCapacityText(l10n, node), .backgroundColor = kRed});
      co_return;
    }
    const ServersScreenServices svc = services();
    if (svc.incrementActionCounter) svc.incrementActionCounter();
    // Taken before the first suspension, so a newer tap outdates this attempt at once, even while
    // it is still storing its choice.
    const int run = ++connectRun_;
    std::exception_ptr failure;
    bool started = false;
    try {
      // The node becomes current before the connect starts; the check after a failure relies on
      // finding it there. The page may close during this wait, so the notice below asks again.
      if (shown()) co_await container->read(currentServerProvider.notifier())->setServer(node);
      if (shown()) {
        showSnack({.text = servers::fill(l10n.translate("connecting_to_server"), {{"%s", node.name}}),
                   .duration = std::chrono::seconds(2),
                   .backgroundColor = kBlueBar});
      }
      // Not tied to the page: leaving it does not call off the connect. Only locals are used here,
      // so the call works without this state.
      started = co_await svc.connectToServer(node);
    } catch (...) {
      failure = std::current_exception();
    }
    // Success needs no message of its own. What remains is a plain false or an exception, both
    // handled below in one place.
    if (started && !failure) co_return;
    // A connect the user has overtaken (another node picked meanwhile) leaves
    // the newer choice alone and reports nothing.
    // The node stays chosen, so every page names the node that failed.
    if (!shown() || !stillCurrent(run, node)) co_return;
    // The service is asked for a reason only when the connect returned false; an exception brings
    // its own description.
    const std::optional<std::string> reason = !failure && svc.lastFailure ? svc.lastFailure() : std::nullopt;
    if (reason) {
      showSnack({.text = servers::connectErrorText(l10n, *reason),
                 .duration = std::chrono::seconds(5),
                 .action = tryAgain(l10n, node),
                 .backgroundColor = kRed});
    } else if (!failure) {
      // With no reason known, the message can only name the node, or its country.
      showSnack({.text = servers::fill(l10n.translate("failed_to_connect_to"), {{"%s", servers::nameOrCountry(node)}}),
                 .action = tryAgain(l10n, node),
                 .backgroundColor = kOrange});
    } else {
      showSnack({.text = servers::connectErrorText(l10n, describeException(failure)),
                 .duration = std::chrono::seconds(5),
                 .action = tryAgain(l10n, node),
                 .backgroundColor = kRed});
    }
  }

  void toggleFavorite(const std::string& id) {
    async::unawaited(container_->read(favoriteServersProvider.notifier())->toggleFavorite(id), "toggling a favourite");
  }

  void showServerDetails(const VpnServer& node) {
    // The sheet gets the latency of this moment and does not follow later measurements. A node
    // without an entry leaves it empty, which the sheet shows as "-- ms".
    const auto latencies = container_->read(serverLatencyProvider);
    std::optional<int> latency;
    if (const auto it = latencies.find(node.id); it != latencies.end()) latency = it->second;
    std::optional<VpnState> state;
    // An unknown connection state must not keep the details from opening: it is logged, stays
    // empty, and the sheet then treats the node as not connected.
    try {
      const auto value = container_->read(vpnStateProvider);
      if (value.hasValue()) state = *value.valueOrNull();
    } catch (...) {
      platform::logWarn("Connection state not known for the details: " + describeException(std::current_exception()));
    }
    // The connect callback may be tapped when this page is already gone, so it too is bound to the
    // lifetime and owns a copy of the node.
    showServerDetailsSheet(
        context(), {.node = node,
                    .latency = latency,
                    .connectedToIt = detailsSheetShowsConnected(container_->read(currentServerProvider), state, node),
                    .onConnect = async::whileAlive(lifetime(), [this, node] {
                      async::unawaited(connectToServer(node), "connecting from the details");
                    })});
  }

  void showServerLoadDiagnostic(std::exception_ptr error) {
    // Made once, so the text shown and the text copied are the same.
    const std::string report = servers::serverLoadReport(error);
    const AppLocalizations l10n = AppLocalizations::of(context());
    StillShown shown(*this);
    // Copying works even if the page behind the dialog has closed; only the confirmation needs the
    // page, so shown() is asked before this object is used. The dialog stays open afterwards.
    auto copied = [this, shown, l10n, report] {
      setClipboardText(report);
      if (shown()) showSnack({.text = l10n.translate("diagnostics_copied")});
    };
    async::unawaited(
        showDialog(context(),
                   [l10n, report, copied](BuildContext& dialogContext) {
                     // Taken from the dialog's own context, so the close button pops the navigator
                     // that holds the dialog.
                     NavigatorState* navigator = &NavigatorState::of(dialogContext);
                     return alertDialog(
                         {.title = text(l10n.translate("server_load_diagnostics"), TextStyle{.fontSize = nodes_style::diagnosticsTitleSize, .fontWeight = 600}),
                          .content = sizedBox(560, 320,
                                              scrollView(text(report, TextStyle{.fontSize = nodes_style::diagnosticsReportSize, .height = 1.4},
                                                              {.selectable = true}))),
                          .actions = {textButton(l10n.translate("copy_all"), {.onPressed = copied, .icon = icons::contentCopy}),
                                      textButton(l10n.translate("close"), {.onPressed = [navigator] { navigator->pop(); }})}});
                   }),
        "the node loading diagnostics");
  }

  // Borrowed from the provider scope and not owned; null until initState has run.
  state::ProviderContainer* container_ = nullptr;
  state::ProviderSubscription latencyWatch_;
  std::shared_ptr<platform::AdView> bannerAd_;
  bool bannerLoaded_ = false;
  // Number of the latest connect started here. It only grows, so the first run is 1 and no two
  // attempts share a number.
  int connectRun_ = 0;
};

}  // namespace

std::unique_ptr<StateBase> ServersScreen::createState() const { return std::make_unique<ServersScreenState>(); }

}  // namespace selvane::app
