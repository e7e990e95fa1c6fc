#include "app/features/home/meridian_home_surface.h"

#include <Qt>
#include <chrono>

#include "app/core/localization/app_localizations.h"
#include "app/core/providers/app_providers.h"
#include "app/core/providers/server_latency_notifier.h"
#include "app/core/providers/setting_notifiers.h"
#include "app/core/services/vpn_service.h"
#include "app/features/home/home_desktop_layout.h"
#include "app/features/home/home_link.h"
#include "app/features/home/home_phone_layout.h"
#include "app/shared/meridian/core/meridian_node.h"
#include "app/shared/meridian/map/meridian_map.h"
#include "app/shared/meridian/ui/m_icon.h"
#include "app/shared/meridian/ui/meridian_scope.h"
#include "app/shared/meridian/ui/meridian_type.h"
#include "app/shared/providers/node_list_provider.h"
#include "platform/logging/log.h"
#include "toolkit/async/settled.h"
#include "toolkit/async/timer.h"
#include "toolkit/ui/core/consumer.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/input/focus.h"
#include "toolkit/ui/motion/animation.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {

using namespace home_surface;
using meridian::MeridianTokens;

namespace {

constexpr std::chrono::milliseconds kProgressDuration{2600};
constexpr std::chrono::milliseconds kToastDuration{2200};

// The world map with the connect progress of the surface's run: only the map
// follows the run's ticks, so the surface itself is not rebuilt by them (a
// rebuild while connecting starts a new run once the last one has ended).
class ProgressMap final : public ui::StatefulView {
 public:
  ProgressMap(meridian::MeridianMapInputs in, ui::AnimationController* run, std::weak_ptr<void> runOwner)
      : in(std::move(in)), run(run), runOwner(std::move(runOwner)) {}
  meridian::MeridianMapInputs in;
  ui::AnimationController* run;  // null: the progress in `in` stands
  std::weak_ptr<void> runOwner;  // expires with the run's owner
  std::unique_ptr<ui::StateBase> createState() const override;
  std::string typeName() const override { return "ProgressMap"; }
};

class ProgressMapState final : public ui::State<ProgressMap> {
 public:
  void initState() override { listen(); }
  void didUpdateView(const ProgressMap& old) override {
    if (old.run != view().run) {
      unlisten(old);
      listen();
    }
  }
  void dispose() override { unlisten(view()); }

  ui::ViewPtr build(ui::BuildContext&) override {
    meridian::MeridianMapInputs in = view().in;
    if (view().run && in.link != LinkState::connected && !view().runOwner.expired()) {
      in.progress = progressCurve(view().run->value());
    }
    return meridian::meridianMap(std::move(in));
  }

 private:
  void listen() {
    if (!view().run || view().runOwner.expired()) return;
    listenerId_ = view().run->addListener([this] { setState(); });
  }
  void unlisten(const ProgressMap& from) {
    if (listenerId_ && from.run && !from.runOwner.expired()) from.run->removeListener(listenerId_);
    listenerId_ = 0;
  }
  int listenerId_ = 0;
};

std::unique_ptr<ui::StateBase> ProgressMap::createState() const { return std::make_unique<ProgressMapState>(); }

// Shown instead of everything else while there is no node to show.
ui::ViewPtr noNodes(const MeridianTokens& t, const AppLocalizations& l10n) {
  using meridian::MeridianType;
  return ui::center(ui::padding(
      ui::EdgeInsets::all(24),
      ui::column({meridian::mIconView(meridian::MIcon::server, 28, t.textMuted, 1.6), ui::gap(14),
                  ui::text(l10n.translate("m_no_nodes"), MeridianType::title(t.text), {.align = ui::TextAlign::center}),
                  ui::gap(6),
                  ui::text(l10n.translate("m_no_nodes_body"), MeridianType::body(t.textDim),
                           {.align = ui::TextAlign::center})},
                 {.mainAxisSize = ui::MainAxisSize::min})));
}

bool isEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

class MeridianHomeSurfaceState final : public ui::ConsumerState<MeridianHomeSurface> {
 public:
  // The node is ours: the focus view leaves its key handler to us.
  void initState() override {
    focus_.onKey = [this](const ui::KeyEvent& event) { return onKey(event); };
    // The connect shortcut also works while the page (its focus scope) or
    // nothing holds the focus, not only once the surface itself has it.
    focus_.handlesUnfocused = true;
  }

  void dispose() override {
    for (async::Timer& timer : toastTimers_) timer.cancel();
    toastTimers_.clear();
    progress_.reset();
  }

  ui::ViewPtr buildWithRef(ui::BuildContext& context, state::ConsumerRef& ref) override {
    const MeridianTokens& t = meridian::MeridianScope::of(context).tokens;
    l10n_ = AppLocalizations::of(context);
    const std::string language = l10n_.locale().languageCode();

    const LinkState linkState = meridian::linkStateOf(ref.watch(vpnStateProvider).valueOrNull());
    syncProgress(context, linkState);

    const auto servers = ref.watch(sharedServersProvider);
    const LatencyTable latencies = ref.watch(serverLatencyProvider);
    ref.watch(favoriteServersProvider);
    const auto currentServer = ref.watch(currentServerProvider);
    const auto status = ref.watch(vpnStatusProvider).valueOrNull();
    const auto location = ref.watch(originalLocationProvider);

    // The same list the nodes page shows, made by whichever asks first.
    const auto nodes = ref.read(sharedNodeListProvider)->listFor(servers, language, latencies).shared();
    const auto node = currentNodeOf(*nodes, currentServer);
    const MeridianHomeSurfaceInputs& in = view().in;
    if (!node) {
      if (in.desktop) return noNodes(t, l10n_);
      // The head row stays, so the drawer and the account remain in reach.
      return ui::stack({ui::positionedFill(noNodes(t, l10n_)),
                        ui::positioned({.left = 0, .top = context.media().padding.top, .right = 0},
                                       phoneHead(t, l10n_, in.shellActions, in.headerViews, in.onOpenSettings))},
                       ui::alignments::topLeft, ui::StackFit::expand);
    }

    HomeSurfaceModel model(MeridianLink{.state = linkState,
                              .progress = linkState == LinkState::connected ? 1.0 : progressCurve(runValue()),
                              .node = *node,
                              .nodeName = nodeNameOf(*node, language),
                              .elapsed = elapsedOf(linkState, status.value_or(std::nullopt)),
                              .chosen = currentServer && node->id() == currentServer->id,
                              .onToggle = in.onToggle,
                              .onRetry = in.onToggle});
    model.tokens = &t;
    model.l10n = l10n_;
    model.languageCode = language;
    model.nodes = nodes;
    const AppLocalizations l10n = l10n_;
    if (pinsOf_ != nodes) {
      pins_ = std::make_shared<const std::vector<MapNode>>(
          meridian::countryPinsOf(*nodes, [&l10n](const MeridianCountryGroup& g) { return pinLabel(g, l10n); }));
      pinsOf_ = nodes;
    }
    model.pins = pins_;
    model.selfPoint = selfPointOf(location, l10n_, language);
    model.publicIp = publicIpTextOf(location);
    model.toast = toast_;
    // Read on each build: the reason is set before the failed state is published.
    if (linkState == LinkState::failed) {
      if (VpnService* service = ref.read(vpnServiceProvider)) model.failureReason = service->lastFailure();
    }
    model.onOpenNodes = in.onOpenNodes;
    model.onOpenSettings = in.onOpenSettings;
    model.onDetails = [details = in.onServerDetails, server = node->server()] {
      if (details) details(server);
    };
    model.onSelectPin = async::whileAlive(lifetime(), [this](const MapNode& pin) { selectNode(pin); });
    model.shellActions = in.shellActions;
    model.headerViews = in.headerViews;
    model.panelViews = in.panelViews;
    model.map = [run = progress_.get(), owner = std::weak_ptr<void>(lifetime())](meridian::MeridianMapInputs inputs) {
      return ui::ViewPtr(ui::make<ProgressMap>(std::move(inputs), run, owner));
    };

    ui::ViewPtr layout = in.desktop ? desktopLayout(model) : phoneLayout(model);
    return ui::focus({.node = &focus_, .autofocus = true, .debugLabel = "home-surface"}, std::move(layout));
  }

 private:
  double runValue() const { return progress_ ? progress_->value() : 0; }

  // Connecting runs the progress from 0 (a run in flight goes on); connected
  // holds it at the end; every other state puts it back to 0.
  void syncProgress(ui::BuildContext& context, LinkState state) {
    if (state == LinkState::connecting) {
      if (!progress_) progress_ = std::make_unique<ui::AnimationController>(context, kProgressDuration);
      if (!progress_->isAnimating()) progress_->forward(0.0);
      return;
    }
    if (!progress_) return;  // made on first use: nothing to reset yet
    progress_->stop();
    progress_->setValue(state == LinkState::connected ? 1.0 : 0.0);
  }

  // The connect shortcut: a fresh press toggles; the key's repeats are taken
  // but do nothing, so holding the keys never flaps the tunnel.
  bool onKey(const ui::KeyEvent& event) {
    if (!isEnter(event.key) || event.phase == ui::KeyPhase::up) return false;
    const int modifier = context().media().platform == ui::TargetPlatform::macOS ? int(Qt::MetaModifier)
                                                                                   : int(Qt::ControlModifier);
    if ((event.modifiers & ~int(Qt::KeypadModifier)) != modifier) return false;
    if (event.phase == ui::KeyPhase::down && view().in.onToggle) view().in.onToggle();
    return true;
  }

  // A country was chosen on the map, the strip or the rail: its best node
  // becomes the exit unless it already is, and a toast says what happened.
  void selectNode(const MapNode& pin) {
    state::ConsumerRef& r = ref();
    const auto servers = r.read(serversProvider).valueOrNull().value_or(ServerList()).shared();
    const std::string language = l10n_.locale().languageCode();
    const auto groups = meridian::countriesOf(
        r.read(sharedNodeListProvider)->listFor(servers, language, r.read(serverLatencyProvider)).all());
    const auto group = std::find_if(groups.begin(), groups.end(),
                                    [&](const MeridianCountryGroup& g) { return g.bestNode().id() == pin.id; });
    if (group == groups.end()) {
      platform::logWarn("map pin without a country group");
      return;
    }
    CountryChoice choice = chooseCountry(*group, r.read(currentServerProvider), l10n_);
    showToast(choice.toast);
    if (choice.exit && view().in.onSelectExit) view().in.onSelectExit(*choice.exit);
  }

  // One toast at a time: a newer text replaces the shown one at once; each
  // text clears itself after its time unless another has replaced it.
  void showToast(const std::string& text) {
    setState([&] { toast_ = text; });
    std::erase_if(toastTimers_, [](const async::Timer& timer) { return !timer.isActive(); });
    toastTimers_.push_back(async::Timer::run(kToastDuration, async::whileAlive(lifetime(), [this, text] {
                                               if (toast_ != text) return;
                                               setState([&] { toast_.reset(); });
                                             })));
  }

  AppLocalizations l10n_{Locale("en")};
  std::unique_ptr<ui::AnimationController> progress_;
  std::optional<std::string> toast_;
  std::vector<async::Timer> toastTimers_;
  ui::FocusNode focus_{"home-surface"};
  std::shared_ptr<const std::vector<MeridianNode>> pinsOf_;
  std::shared_ptr<const std::vector<MapNode>> pins_;
};

}  // namespace

std::unique_ptr<ui::StateBase> MeridianHomeSurface::createState() const {
  return std::make_unique<MeridianHomeSurfaceState>();
}

}  // namespace selvane::app
