/*
 * Lays out the desktop home screen as a rail of fixed width beside a map that takes the remaining
 * space, with small plates and an optional toast stacked over the map. desktopLayout does its work
 * inside a builder, because the platform is read from the build context and handed down for the
 * shortcut text. The rail takes its wording from the same HomeCopy as the phone panel, so both
 * layouts name a link state alike. User actions leave through the callbacks of the model and its
 * link. model.tokens and model.nodes are dereferenced unchecked, so both must be set.
 */
#include "app/features/home/home_desktop_layout.h"

#include <chrono>

#include "app/features/home/home_control_panel.h"
#include "app/features/home/home_parts.h"
#include "app/features/home/home_style.h"
#include "app/shared/meridian/core/meridian_ledger.h"
#include "app/shared/meridian/core/meridian_region.h"
#include "app/shared/meridian/ui/connect_orb.h"
#include "app/shared/meridian/ui/m_icon.h"
#include "app/shared/meridian/ui/meridian_glyph.h"
#include "app/shared/meridian/ui/meridian_type.h"
#include "platform/desktop/desktop_services.h"
#include "toolkit/state/provider.h"
#include "toolkit/ui/core/consumer.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/motion/animation.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/scroll/scroll_view.h"

namespace selvane::app::home_surface {

using meridian::MeridianTokens;
using meridian::MeridianType;
using meridian::MIcon;

namespace {

// The package information, loaded once per process for the version chip.
const state::FutureProvider<platform::PackageInfo> packageInfoProvider(
    [](state::Ref) { return async::makeReadyFuture(platform::PackageInfo::current()); }, "packageInfoProvider");

// Until the package information has arrived, or when its version is empty, the chip is a box of
// zero size. The rail can therefore place it unconditionally and the brand row keeps its shape.
ui::ViewPtr versionChip(const MeridianTokens& t) {
  return ui::consumer([&t](ui::BuildContext&, state::ConsumerRef& ref) -> ui::ViewPtr {
    const auto info = ref.watch(packageInfoProvider).valueOrNull();
    if (!info || info->version.empty()) return ui::sizedBox(0, 0);
    return ui::box({.padding = ui::EdgeInsets::symmetric(5, 2),
                    .decoration = ui::BoxDecoration{.border = ui::Border::all({.color = t.hairline, .width = 1}),
                                                    .borderRadius = ui::BorderRadius::circular(home_style::versionChipRadius)}},
                   ui::text("v" + info->version, captionStyle(t.textMuted, 0.4), {.maxLines = 1}));
  });
}

// The whole card is a tap target for link.onToggle and the orb inside carries the same callback,
// so a change of the action has to reach both. The key chip is only a text: no key is bound here,
// and its wording must match the shortcut handled elsewhere.
ui::ViewPtr desktopAction(const MeridianTokens& t, const MeridianLink& link, const HomeCopy& copy,
                          ui::TargetPlatform platform) {
  const bool connected = link.state == LinkState::connected;
  std::vector<ui::ViewPtr> actionLine{
      ui::flexible(ui::text(copy.action, MeridianType::title(t.text), {.maxLines = 1, .ellipsis = true}))};
  if (connected) {
    actionLine.push_back(ui::gap(6));
    actionLine.push_back(mIconView(MIcon::check, 14, t.accent, 2));
  }
  // Spelled out: the return-arrow and command glyphs are not in the app's faces.
  ui::ViewPtr keyChip =
      ui::box({.padding = ui::EdgeInsets::symmetric(6, 3),
               .decoration = ui::BoxDecoration{.border = ui::Border::all({.color = t.hairline, .width = 1}),
                                               .borderRadius = ui::BorderRadius::circular(home_style::keyChipRadius)}},
              ui::text(platform == ui::TargetPlatform::macOS ? "Cmd+Enter" : "Ctrl+Enter",
                       captionStyle(t.textMuted, 0.3), {.maxLines = 1}));
  // The middle column is expanded and its lines end in an ellipsis, so a long translation gives
  // way before the orb or the key chip does.
  ui::ViewPtr content = ui::row(
      {meridian::connectOrb(link.state, link.onToggle, 54, copy.action, false), ui::gap(13),
       ui::expanded(ui::column({ui::row(std::move(actionLine)), ui::gap(3),
                                ui::text(copy.hint, captionStyle(t.textDim, 0.1), {.maxLines = 1, .ellipsis = true})},
                               {.crossAxisAlignment = ui::CrossAxisAlignment::start,
                                .mainAxisSize = ui::MainAxisSize::min})),
       ui::gap(8), keyChip});
  return tapTarget(
      {.label = copy.action, .onTap = link.onToggle},
      ui::box({.padding = {11, 11, 12, 11},
               .decoration = ui::BoxDecoration{
                   .color = connected ? t.accentSoft : t.fill,
                   .border = ui::Border::all({.color = connected ? t.accent.withOpacity(0.5) : t.hairline, .width = 1}),
                   .borderRadius = ui::BorderRadius::circular(t.radiusMd)}},
              content));
}

// Shows the current node with its region, and its other name below. Unlike the phone's exit line
// it has two gestures: a tap calls model.onDetails and a long press calls model.onOpenNodes.
ui::ViewPtr nodeRow(const HomeSurfaceModel& model) {
  const MeridianTokens& t = *model.tokens;
  const MeridianLink& link = model.link;
  const std::string latency = meridian::msLabel(link.node.latency());
  ui::TextStyle nameStyle = MeridianType::label(t.text);
  nameStyle.fontWeight = 600;
  // The right-hand column starts with the latency and gains a second line only for a node in
  // maintenance. The latency stays visible then, unlike in countryRow, where the maintenance word
  // replaces it.
  std::vector<ui::ViewPtr> end{ui::text(latency, MeridianType::mono(t.textDim, home_style::nodeLatencySize))};
  if (link.node.status() == meridian::MeridianNodeStatus::maintenance) {
    ui::TextStyle style = captionStyle(t.accent, 0.2);
    style.fontSize = home_style::maintenanceTagSize;
    end.push_back(ui::text(model.l10n.translate("m_maintenance"), style, {.maxLines = 1}));
  }
  ui::ViewPtr row = ui::row(
      {codeBadge(t, link.node.countryCode(), 26, 6, 9.5), ui::gap(9),
       ui::expanded(ui::column(
           {ui::text(link.nodeName + " · " + meridian::regionLabel(link.node.region(), model.l10n), nameStyle,
                     {.maxLines = 1, .ellipsis = true}),
            ui::gap(1), ui::text(link.node.name(), captionStyle(t.textMuted, 0.2), {.maxLines = 1, .ellipsis = true})},
           {.crossAxisAlignment = ui::CrossAxisAlignment::start, .mainAxisSize = ui::MainAxisSize::min})),
       ui::gap(8),
       ui::column(std::move(end),
                  {.crossAxisAlignment = ui::CrossAxisAlignment::end, .mainAxisSize = ui::MainAxisSize::min}),
       ui::gap(4), mIconView(MIcon::chevron, 12, t.textMuted, 1.8)});
  // The label ends with the select_server text, which belongs to the long press, because nothing
  // drawn in the row hints at that gesture.
  const std::string label = model.l10n.translate("m_exit_node") + " " + link.nodeName + ", " + latency + ", " +
                            model.l10n.translate("select_server");
  return tapTarget({.label = label, .onTap = model.onDetails, .onLongPress = model.onOpenNodes},
                   ui::box({.padding = ui::EdgeInsets::all(10),
                            .decoration = ui::BoxDecoration{.border = ui::Border::all({.color = t.hairline, .width = 1}),
                                                            .borderRadius = ui::BorderRadius::circular(t.radiusSm)}},
                           row));
}

// Three flags drive the row: whether the link's node is in this country, whether that link is up,
// and whether at least one node is out of maintenance. They change the colours, the icon and the
// label but not the tap, which stays active for a country in full maintenance too.
ui::ViewPtr countryRow(const HomeSurfaceModel& model, const MeridianCountryGroup& group) {
  const MeridianTokens& t = *model.tokens;
  const AppLocalizations& l10n = model.l10n;
  // Nodes are compared by id, so the match does not depend on the group holding the same object as
  // the link.
  const bool current = std::any_of(group.nodes.begin(), group.nodes.end(),
                                   [&](const MeridianNode& n) { return n.id() == model.link.node.id(); });
  // Being the current country is not enough to be highlighted: while idle, connecting or failed
  // the row looks like the others, and it lights up once the link is connected.
  const bool lit = current && model.link.state == LinkState::connected;
  const bool usable = !group.allMaintenance();
  const std::string latency = meridian::msLabel(group.bestLatency());

  ui::TextStyle nameStyle = MeridianType::label(usable ? t.text : t.textMuted);
  nameStyle.fontSize = home_style::countryNameSize;
  nameStyle.fontWeight = lit ? 600 : 500;
  // Lit is tested before usable, so a connected country keeps the accent colour even when its
  // nodes are all in maintenance. Otherwise a usable country gets the dim colour and an unusable
  // one the danger colour.
  ui::TextStyle latencyStyle = MeridianType::mono(lit ? t.accent : (usable ? t.textDim : t.danger), home_style::countryLatencySize);
  latencyStyle.fontWeight = 500;
  std::vector<ui::ViewPtr> items{codeBadge(t, group.code, 20, 5, 8, usable), ui::gap(8),
                                 ui::expanded(ui::text(group.name, nameStyle, {.maxLines = 1, .ellipsis = true}))};
  // The node count is drawn only when there is a choice: a country with 3 nodes shows "3", one
  // with a single node shows no number. The tap label below states the count in both cases.
  if (group.nodes.size() > 1) {
    items.push_back(ui::text(std::to_string(group.nodes.size()), MeridianType::mono(t.textMuted, home_style::countryCountSize)));
    items.push_back(ui::gap(8));
  }
  items.push_back(ui::text(usable ? latency : l10n.translate("m_maintenance"), latencyStyle, {.maxLines = 1}));
  items.push_back(ui::gap(3));
  items.push_back(lit ? mIconView(MIcon::check, 12, t.accent, 2) : mIconView(MIcon::chevron, 12, t.textMuted, 1.8));

  // An unlit row passes no border at all; a lit one gets a line on its left side only.
  std::optional<ui::Border> edge;
  if (lit) edge = ui::Border{.left = ui::BorderSide{t.accent, 1}};
  // For a usable country with 3 nodes the label reads: the m_connect_to text, the country name,
  // "3", the unit, then m_best_ms with the best latency filled in. With every node in maintenance
  // the last part is the m_all_maintenance text instead.
  const std::string label = l10n.translate("m_connect_to") + " " + group.name + ", " +
                            std::to_string(group.nodes.size()) + " " + l10n.translate("m_nodes_unit") + ", " +
                            (usable ? fill(l10n.translate("m_best_ms"), "%s", latency)
                                    : l10n.translate("m_all_maintenance"));
  const MapNode pin = choicePinOf(group, l10n);
  // The tap handler outlives this call and the loop in rail that supplies group, so it captures
  // copies of the callback and the pin instead of references to model or group.
  auto select = model.onSelectPin;
  return tapTarget({.label = label,
                    .onTap =
                        [select, pin] {
                          // An unset callback makes the tap do nothing; calling an empty
                          // std::function would throw.
                          if (select) select(pin);
                        }},
                   ui::box({.height = 34, .padding = ui::EdgeInsets::symmetric(8, 0),
                            .decoration = ui::BoxDecoration{.color = lit ? t.accentSoft : ui::kTransparent,
                                                            .border = edge,
                                                            .borderRadius = ui::BorderRadius::circular(t.radiusSm)}},
                           ui::row(std::move(items))));
}

// The spacer takes up the free width between the two, which pushes trailing to the right edge
// whatever the length of the title.
ui::ViewPtr sectionHead(const MeridianTokens& t, const std::string& title, ui::ViewPtr trailing) {
  return ui::row({ui::text(title, captionStyle(t.textMuted, 1.8), {.maxLines = 1}), ui::spacer(), trailing});
}

// Collects the column from top to bottom: brand, status, action card, current node, nearby
// countries. The country count in the section head covers the full node list, while the rows at
// the end show only what quickCountriesOf picks from it.
ui::ViewPtr rail(const HomeSurfaceModel& model, ui::TargetPlatform platform) {
  const MeridianTokens& t = *model.tokens;
  const AppLocalizations& l10n = model.l10n;
  const MeridianLink& link = model.link;
  const HomeCopy copy = HomeCopy::of(link.state, link, l10n);
  const auto& nodes = *model.nodes;

  ui::ViewPtr allLink = tapTarget(
      {.label = l10n.translate("m_all"), .onTap = model.onOpenNodes},
      ui::row({ui::text(l10n.translate("m_all"), captionStyle(t.accent, 0.4)), ui::gap(2),
               mIconView(MIcon::chevron, 10, t.accent, 2)},
              {.mainAxisSize = ui::MainAxisSize::min}));
  // The headline is keyed by its own text, so the 220 ms switch runs when the title changes and a
  // rebuild with the same title does not restart it. The elapsed time is placed here in every
  // state, unlike in the phone panel's head, so link.elapsed decides what shows while not
  // connected.
  std::vector<ui::ViewPtr> items{
      ui::row({meridian::brandLockup(l10n.translate("app_name"), 26), ui::spacer(), versionChip(t)}),
      ui::gap(26),
      ui::row({statusDot(t, link.state), ui::gap(8), ui::text(copy.tag, captionStyle(t.textMuted, 1.6)), ui::spacer(),
               ui::text(link.elapsed, MeridianType::mono(t.textMuted, home_style::railElapsedSize))}),
      ui::gap(10),
      ui::animatedSwitcher(ui::keyed(copy.title, ui::text(copy.title, MeridianType::display(t.text))),
                           {.duration = std::chrono::milliseconds(220)}),
      ui::gap(6),
      ui::sizedBox(250, std::nullopt, ui::text(copy.sub, MeridianType::body(t.textDim))),
      ui::gap(18),
      desktopAction(t, link, copy, platform),
      ui::gap(20),
      ui::sizedBox(std::nullopt, 1, ui::box({.color = t.hairline})),
      ui::gap(16),
      sectionHead(t, l10n.translate("m_exit_node"),
                  ui::text(fill(l10n.translate("m_countries_count"), "%n",
                                std::to_string(meridian::countriesOf(nodes).size())),
                           captionStyle(t.textMuted, 0.4))),
      ui::gap(10),
      nodeRow(model),
      ui::gap(14),
      sectionHead(t, l10n.translate("m_nearby"), allLink),
      ui::gap(6)};
  // The flag puts gaps between rows only: three countries get two gaps, and no gap follows the
  // last. With no countries the loop adds nothing and the section head stands alone.
  bool first = true;
  for (const MeridianCountryGroup& group : meridian::quickCountriesOf(nodes, 3)) {
    if (!first) items.push_back(ui::gap(2));
    first = false;
    items.push_back(countryRow(model, group));
  }
  // The content scrolls as one piece and the column takes its natural height, so in a low window
  // the lower rows are reached by scrolling instead of being squeezed.
  return ui::box(
      {.width = 316,
       .decoration = ui::BoxDecoration{.color = t.surface, .border = ui::Border{.right = ui::BorderSide{t.hairline, 1}}}},
      ui::scrollView(ui::column(std::move(items), {.crossAxisAlignment = ui::CrossAxisAlignment::stretch,
                                                   .mainAxisSize = ui::MainAxisSize::min}),
                     {.padding = {20, 20, 20, 16}}));
}

}  // namespace

// The builder captures the model by value because it runs after this function has returned. The
// copy still points to the same tokens and nodes, which have to live as long as the view.
ui::ViewPtr desktopLayout(const HomeSurfaceModel& model) {
  return ui::builder([model](ui::BuildContext& context) {
    const MeridianTokens& t = *model.tokens;
    // The shared map inputs are adjusted for this layout before they are moved into model.map; in
    // is not used after that.
    meridian::MeridianMapInputs in = mapInputsOf(model, false);
    in.fitAlignment = {-0.18, 0.04};
    in.fitWidth = 0.52;
    in.fitHeight = 0.34;
    // Later layers lie above earlier ones, so the map has to come first. The legend and the
    // attribution ignore the pointer, which lets dragging and clicking reach the map beneath them;
    // the route card is not wrapped that way.
    std::vector<ui::ViewPtr> layers{
        ui::positionedFill(model.map(std::move(in))),
        // The legend on a plate of its own: the map's grid and land never run
        // through its line or its words.
        ui::positioned(
            {.left = 12, .top = 12},
            ui::ignorePointer(ui::box(
                {.padding = ui::EdgeInsets::symmetric(10, 8),
                 .decoration = ui::BoxDecoration{.color = t.surface,
                                                 .border = ui::Border::all({.color = t.hairline, .width = 1}),
                                                 .borderRadius = ui::BorderRadius::circular(t.radiusPill)}},
                ui::row({ui::sizedBox(22, 1, ui::box({.color = t.accent})), ui::gap(8),
                         ui::text(model.l10n.translate("m_connection_path"), captionStyle(t.textMuted, 1.4))},
                        {.mainAxisSize = ui::MainAxisSize::min})))),
        ui::positioned({.top = 18, .right = 20}, routeCard(model)),
        ui::positioned({.left = 22, .bottom = 14},
                       ui::ignorePointer(
                           ui::text(model.l10n.translate("m_map_attribution"), captionStyle(t.textMuted, 0.4))))};
    // Added last so that it lies over the other layers. Left and right are both 0, and the stack
    // covers only the area beside the rail, so the toast is centred on the map and not on the
    // window.
    if (model.toast) {
      layers.push_back(ui::positioned({.left = 0, .right = 0, .bottom = 28},
                                      ui::align(ui::alignments::bottomCenter, toastView(t, *model.toast),
                                                std::nullopt, 1.0)));
    }
    // The rail keeps its own width and the expanded stack takes what is left. Stretching on the
    // cross axis gives both the full height, which draws the rail's right edge from top to bottom.
    return ui::row({rail(model, context.media().platform),
                    ui::expanded(ui::stack(std::move(layers), ui::alignments::topLeft, ui::StackFit::expand))},
                   {.crossAxisAlignment = ui::CrossAxisAlignment::stretch});
  });
}

}  // namespace selvane::app::home_surface
