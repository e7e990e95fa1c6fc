// The desktop frame's side panels: the region sidebar and the exit detail panel.
#include <memory>
#include <vector>

#include "app/features/servers/node_list_views.h"
#include "app/features/servers/nodes_controls.h"
#include "app/features/servers/nodes_style.h"
#include "app/features/servers/servers_texts.h"
#include "app/shared/meridian/core/meridian_region.h"
#include "app/shared/meridian/ui/hairline_button.h"
#include "app/shared/meridian/ui/m_icon.h"
#include "app/shared/meridian/ui/meridian_type.h"
#include "app/shared/meridian/ui/metric_tile.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/scroll/list_view.h"

namespace selvane::app::nodes {

using namespace ui;
using meridian::MeridianNode;
using meridian::MeridianNodeStatus;
using meridian::MeridianTokens;
using meridian::MeridianType;
using meridian::MIcon;

namespace {

// An icon and a label with a tap area at least 30 px high, however small the text. `label` is used
// for both the announcement and the drawing, so it is copied, not moved.
ViewPtr smallTextButton(const MeridianTokens& t, MIcon glyph, Color glyphColor, std::string label,
                        std::function<void()> onTap) {
  return semantics({.label = label, .button = true},
                   gestureDetector({.onTap = std::move(onTap), .behavior = HitTestBehavior::opaque},
                                   constrainedBox(BoxConstraints{0, kInfinity, 30, kInfinity},
                                                  padding({6, 0, 6, 0},
                                                          row({mIconView(glyph, 13, glyphColor, 1.6), gap(5),
                                                               text(label, styled(MeridianType::label(t.textDim), nodes_style::smallButtonSize, 500))},
                                                              {.mainAxisSize = MainAxisSize::min})))));
}

// One sidebar line: the name and its counts on the left, the best latency on the right. The counts
// read countries first, so 12 countries with 340 nodes show as "12 / 340".
ViewPtr regionItem(const MeridianTokens& t, std::string label, int nodeCount, int countryCount,
                   std::optional<int> best, bool selected, std::function<void()> onTap) {
  // Has to come before the row below, which moves `label` away into the visible text.
  const std::string spoken = label + ", " + std::to_string(countryCount) + " / " + std::to_string(nodeCount);
  ViewPtr content = row(
      {expanded(row({flexible(text(std::move(label),
                                   styled(MeridianType::label(selected ? t.text : t.textDim), nodes_style::regionItemSize, selected ? 600 : 500),
                                   {.maxLines = 1, .ellipsis = true})),
                     gap(6),
                     text(std::to_string(countryCount) + " / " + std::to_string(nodeCount),
                          MeridianType::mono(t.textMuted, nodes_style::regionItemCountSize))},
                    {.mainAxisSize = MainAxisSize::min})),
       gap(6),
       text(best ? std::to_string(*best) + " ms" : std::string("—"), MeridianType::mono(selected ? t.accent : t.textMuted, nodes_style::regionBestSize))});
  // The content is the bottom layer of a stack, so the selection marker can lie over it without
  // taking part in the row's layout or shifting the label.
  std::vector<ViewPtr> layers{box({.height = 34,
                                   .padding = {8, 0, 8, 0},
                                   .decoration = BoxDecoration{.color = selected ? std::optional<Color>(t.accentSoft)
                                                                                 : std::nullopt,
                                                               .borderRadius = BorderRadius::circular(nodes_style::regionItemRadius)}},
                                  content)};
  // A 1 px accent line at the left edge, centred in the 34 px row: 8 above, 18 of line and 8
  // below. A change of the row height needs a new top or height here.
  if (selected) layers.push_back(positioned({.left = 0, .top = 8, .width = 1, .height = 18}, box({.color = t.accent})));
  return padding({0, 0, 0, 2},
                 semantics({.label = spoken, .selected = selected, .button = true},
                           gestureDetector({.onTap = std::move(onTap), .behavior = HitTestBehavior::opaque},
                                           stack(std::move(layers)))));
}

// Built like a region line so that it fits into the same list, but with a star and its own on
// state. The count is shown at zero too, unlike in favoritesToggle.
ViewPtr sidebarFav(const MeridianTokens& t, std::string label, int count, bool on, std::function<void()> onTap) {
  return semantics(
      {.label = label, .selected = on, .button = true},
      gestureDetector({.onTap = std::move(onTap), .behavior = HitTestBehavior::opaque},
                      box({.height = 34,
                           .padding = {8, 0, 8, 0},
                           .decoration = BoxDecoration{.color = on ? std::optional<Color>(t.accentSoft) : std::nullopt,
                                                       .borderRadius = BorderRadius::circular(nodes_style::sidebarFavRadius)}},
                          row({mIconView(on ? MIcon::starFilled : MIcon::star, 14, on ? t.accent : t.textDim, 1.6), gap(8),
                               expanded(text(label, MeridianType::label(t.textDim), {.maxLines = 1, .ellipsis = true})),
                               text(std::to_string(count), MeridianType::mono(t.textMuted, nodes_style::sidebarFavCountSize))}))));
}

ViewPtr note(const MeridianTokens& t, std::string text, double lineHeight) {
  TextStyle style = MeridianType::micro(t.textMuted);
  style.height = lineHeight;
  return ui::text(std::move(text), style);
}

}  // namespace

// Shows `v.effective`, or a short message when there is none. The frame has a hairline on its left
// edge alone, the counterpart of the sidebar's right edge. The rest reads top to bottom: identity,
// coordinates, metrics, small actions, and the main action at the foot.
ViewPtr detailPanel(const NodesView& v) {
  const MeridianTokens& t = v.t();
  const BoxDecoration frame{.color = t.surface, .border = Border{.left = BorderSide{t.hairline, 1}}};
  const EdgeInsets insets{18, 18, 18, 16};
  // Returns early because everything after this dereferences the node. The same insets and frame
  // are used in both cases, so the panel keeps its look when a node appears.
  if (!v.effective) {
    return box({.padding = insets, .decoration = frame},
               column({caption(t, v.tr("m_exit_detail")), gap(14),
                       text(v.tr("m_no_exit_detail"), MeridianType::body(t.textDim))},
                      {.crossAxisAlignment = CrossAxisAlignment::stretch}));
  }
  const MeridianNode& node = *v.effective;
  const VpnServer& server = node.server();
  // Being the current node is not enough to be shown as the active exit; the main action below
  // also asks for a live connection.
  const bool current = v.isCurrent(node.id());
  const bool busy = v.busy();
  const bool on = v.l().auto_;

  std::vector<ViewPtr> head{expanded(caption(t, v.tr("m_exit_detail")))};
  if (on) head.push_back(miniTag(v.tr("m_auto"), t.accent));

  ViewPtr identity = row(
      {codeBadge(t, node.countryCode(), false, true), gap(10),
       expanded(column({text(server.name, styled(MeridianType::title(t.text), nodes_style::detailNameSize, 600), {.maxLines = 1, .ellipsis = true}),
                        gap(2),
                        text(node.name() + " · " + meridian::regionLabel(node.region(), v.l10n), MeridianType::label(t.textDim),
                             {.maxLines = 1, .ellipsis = true})},
                       {.crossAxisAlignment = CrossAxisAlignment::start, .mainAxisSize = MainAxisSize::min}))});

  // Two equal halves in one frame. The divider is a box of its own with a fixed height of 38, so a
  // change to the tiles' height may need the same here.
  ViewPtr metrics = box(
      {.decoration = BoxDecoration{.border = Border::all({t.hairline, 1}), .borderRadius = BorderRadius::circular(t.radiusSm)}},
      row({expanded(padding({10, 8, 10, 8}, meridian::metricTile(v.tr("m_latency"), meridian::msLabel(node.latency())))),
           box({.width = 1, .height = 38, .color = t.hairline}),
           expanded(padding({10, 8, 10, 8}, meridian::metricTile(v.tr("m_load"), std::to_string(node.load()) + "%")))}));

  // The callbacks, the server and the id are copied into the closures below, so a later tap does
  // not reach back into a NodesView that may be gone.
  auto onDetails = v.onServerDetails;
  auto onFavorite = v.onToggleFavorite;
  const bool favorite = v.l().isFavorite(node.id());
  const std::string id = node.id();
  std::vector<ViewPtr> actions;
  // A node that is online gets no chip. The spacer after it is added in both cases and keeps the
  // two buttons at the right edge, with or without a chip.
  if (node.status() != MeridianNodeStatus::online) actions.push_back(statusChip(v, node.status()));
  actions.push_back(spacer());
  actions.push_back(smallTextButton(t, MIcon::doc, t.textDim, v.tr("m_details"), [onDetails, server] { onDetails(server); }));
  actions.push_back(smallTextButton(t, favorite ? MIcon::starFilled : MIcon::star, favorite ? t.accent : t.textDim,
                                    v.tr(favorite ? "m_favorited" : "m_favorite"), [onFavorite, id] { onFavorite(id); }));

  ViewPtr action;
  const double radius = t.squareCorners ? 7 : 10;
  // The order of the cases matters. The connected current node comes first and gets a plain label
  // even while busy, since there is nothing to switch to. A busy surface comes next, and what
  // remains can be applied.
  if (current && v.link == meridian::LinkState::connected) {
    action = semantics({.label = v.tr("m_current_exit")},
                       box({.height = 40,
                            .decoration = BoxDecoration{.color = t.accentSoft,
                                                        .border = Border::all({t.accent.withOpacity(0.4), 1}),
                                                        .borderRadius = BorderRadius::circular(radius)},
                            .alignment = alignments::center},
                           row({mIconView(MIcon::check, 14, t.accent, 2), gap(6),
                                text(v.tr("m_current_exit"), styled(MeridianType::label(t.accent), nodes_style::currentExitSize, 600))},
                               {.mainAxisAlignment = MainAxisAlignment::center, .mainAxisSize = MainAxisSize::min})));
  } else if (busy) {
    // The handler is empty, so a tap during a running change does nothing, and the label tells the
    // reason.
    action = meridian::hairlineButton(v.tr("m_busy_no_switch"), [] {}, false, false);
  } else {
    auto onApply = v.onApply;
    // The current node gets here when it is not connected, and the button then offers to set it as
    // the exit instead of switching to it. Both wordings end in the same callback with a copy of
    // the node.
    action = meridian::hairlineButton(v.tr(current ? "m_set_exit" : "m_switch_to_node"),
                                      [onApply, node] { onApply(node); }, true, false);
  }

  // The spacer between the small actions and the main one takes the free height, which pushes the
  // main action and the note to the foot of the panel.
  return box({.padding = insets, .decoration = frame},
             column({row(std::move(head)), gap(14), identity, gap(14),
                     text(node.coords(), MeridianType::mono(t.textDim, nodes_style::detailCoordsSize)), gap(14), metrics, gap(10),
                     row(std::move(actions)), spacer(), action, gap(10), note(t, v.tr("m_nodes_source_note"), 1.5)},
                    {.crossAxisAlignment = CrossAxisAlignment::stretch}));
}

// The heading, tally, smart-pick card and note stay fixed, while the regions and the favourites
// line scroll between them. `v.counts` is dereferenced without a test and must be set.
ViewPtr sidebar(const NodesView& v) {
  const MeridianTokens& t = v.t();
  const NodeCounts& counts = *v.counts;
  auto onRegion = v.onRegion;
  // The line for all regions passes no best latency, so it shows a dash. It is selected when no
  // region filter is set, and tapping it sends nullopt to clear the filter.
  std::vector<ViewPtr> items{regionItem(t, v.tr("m_all_regions"), counts.total, counts.countries, std::nullopt,
                                        !v.l().regionFilter, [onRegion] { onRegion(std::nullopt); })};
  // One index reads the region table and three count arrays, so `regionNodes`, `regionCountries`
  // and `regionBest` must all follow the order of kMeridianRegions. A region without a best value
  // shows a dash.
  for (std::size_t i = 0; i < meridian::kMeridianRegions.size(); ++i) {
    const meridian::MeridianRegion& region = meridian::kMeridianRegions[i];
    // Copied to an owned string because the tap closure outlives the loop; it is also what the
    // current filter is compared with.
    const std::string key(region.key);
    items.push_back(regionItem(t, region.label(v.l10n), counts.regionNodes[i], counts.regionCountries[i],
                               counts.regionBest[i], v.l().regionFilter && *v.l().regionFilter == key,
                               [onRegion, key] { onRegion(key); }));
  }
  items.push_back(gap(8));
  // Sits in the same list but has its own flag and callback, so it can be on together with a
  // chosen region.
  items.push_back(sidebarFav(t, v.tr("m_favorites_only"), v.favoriteCount, v.l().favoritesOnly, v.onToggleFavoritesOnly));
  const std::string tally = servers::fill(v.tr("m_nodes_tally"), {{"%c", std::to_string(counts.countries)},
                                                                  {"%n", std::to_string(counts.total)}});
  // The list is the expanded child, so on a low window it gives up height and scrolls, while the
  // note below it stays in view.
  return box({.padding = {16, 18, 16, 16},
              .decoration = BoxDecoration{.color = t.surface, .border = Border{.right = BorderSide{t.hairline, 1}}}},
             column({caption(t, v.tr("m_exit_node")), gap(4),
                     text(tally, MeridianType::label(t.textDim), {.maxLines = 1, .ellipsis = true}), gap(14), autoCard(v),
                     gap(18), caption(t, v.tr("m_regions")), gap(6),
                     expanded(listViewOf(std::move(items), {.scrollbar = false})), gap(10),
                     note(t, v.tr("m_nodes_source_note"), 1.55)},
                    {.crossAxisAlignment = CrossAxisAlignment::stretch}));
}

}  // namespace selvane::app::nodes
