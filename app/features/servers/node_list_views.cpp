/*
 * Flattens the catalogue's region blocks into one list of entries and builds the view for each
 * entry, along with the views shown while loading, after a failure and when no node matches.
 * listEntriesOf stores positions instead of nodes, and listEntryView looks them up again in
 * v.blocks, so both have to work from the same blocks. The frame around a region's countries is
 * not one box: each entry paints its own slice, and flags set during flattening decide which
 * slices carry the corners. Nothing here keeps state; taps and button presses leave through
 * callbacks from the NodesView or the arguments.
 */
#include "app/features/servers/node_list_views.h"

#include <algorithm>
#include <memory>

#include "app/features/servers/nodes_style.h"
#include "app/features/servers/servers_texts.h"
#include "app/shared/meridian/ui/graticule_backdrop.h"
#include "app/shared/meridian/ui/hairline_button.h"
#include "app/shared/meridian/ui/m_icon.h"
#include "app/shared/meridian/ui/meridian_type.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/motion/animation.h"
#include "toolkit/ui/paint/canvas.h"
#include "toolkit/ui/paint/decoration.h"

namespace selvane::app::nodes {

using namespace ui;
using meridian::MeridianCountryGroup;
using meridian::MeridianNode;
using meridian::MeridianNodeStatus;
using meridian::MeridianRegionBlock;
using meridian::MeridianTokens;
using meridian::MeridianType;
using meridian::MIcon;

// The base arrives by value, so size and weight change on a copy, while colour and the other
// fields carry over.
TextStyle styled(TextStyle base, double size, int weight) {
  base.fontSize = size;
  base.fontWeight = weight;
  return base;
}

// 999 is far more than half the height of a usual control, which gives fully round ends. The
// square value applies just when the tokens ask for square corners.
double pillRadius(const MeridianTokens& t, double square) {
  return t.squareCorners ? square : 999;
}

namespace {

// One slice of a region block's panel: the panel's fill (and a tint of the
// entry's own) with the panel's border, cut to the entry's box. Slices in the
// middle show only the side edges; the first and last carry the corners.
class PanelSlicePainter final : public CustomPainter {
 public:
  PanelSlicePainter(Color fill, Color tint, Color border, double radius, bool top, bool bottom, bool accentBar,
                    Color accent)
      : fill(fill), tint(tint), border(border), radius(radius), top(top), bottom(bottom), accentBar(accentBar),
        accent(accent) {}
  Color fill, tint, border;
  double radius;
  // Top and bottom say whether this slice begins or ends the panel. Both are set when the panel
  // consists of a single entry.
  bool top, bottom, accentBar;
  Color accent;

  void paint(Canvas& canvas, QSizeF size) const override {
    // The overhang past an open side. It exceeds the radius, so the whole curve and the horizontal
    // border line end up outside the clip and neighbouring slices join without a seam.
    const double reach = radius + 2;
    // With radius 8 the reach is 10. A middle slice 40 px high gets a shape from -10 to 50, whose
    // curves end at -2 and begin again at 42, both out of sight. The first slice of a longer panel
    // starts at 0 instead and shows its upper corners.
    const QRectF shape(0, top ? 0 : -reach, size.width(), size.height() + (top ? 0 : reach) + (bottom ? 0 : reach));
    canvas.save();
    // Without the clip the overhang would paint over the entries above and below. The save and
    // restore around it keep the clip from reaching later drawing.
    canvas.clipRect(QRectF(QPointF(0, 0), size));
    const BorderRadius corners = BorderRadius::circular(radius);
    canvas.drawRRect(shape, corners, Paint{.color = fill});
    if (tint.alpha() > 0) canvas.drawRRect(shape, corners, Paint{.color = tint});
    // Drawn after the fill and tint, which would cover it, and before the border, whose line runs
    // over its outer pixel.
    if (accentBar) canvas.drawRect(QRectF(0, 0, 2, size.height()), Paint{.color = accent});
    // A stroke is centred on its path. The half pixel inset puts the 1 px line fully inside the
    // box; on the edge itself the clip would cut away half of it.
    canvas.drawRRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), corners,
                     Paint{.color = border, .style = PaintStyle::stroke, .strokeWidth = 1});
    canvas.restore();
  }

  // Compares each field that paint reads. A field added to the painter has to be added here as
  // well, or a change to it alone would not ask for a repaint. A painter of another type makes the
  // cast null and repaints.
  bool shouldRepaint(const CustomPainter& oldPainter) const override {
    const auto* old = dynamic_cast<const PanelSlicePainter*>(&oldPainter);
    return !old || old->fill != fill || old->tint != tint || old->border != border || old->radius != radius ||
           old->top != top || old->bottom != bottom || old->accentBar != accentBar || old->accent != accent;
  }
};

Color panelFill(const MeridianTokens& t) {
  return t.surface.withOpacity(t.isLight() ? 0.92 : 0.55);
}

// Wraps the entries that lie inside a region's panel: separators, country heads and rows. Region
// heads and the ad stay outside it and do not come through here.
ViewPtr panelSlice(const MeridianTokens& t, const ListEntry& e, Color tint, bool accentBar, ViewPtr child) {
  return customPaint(std::make_shared<PanelSlicePainter>(panelFill(t), tint, t.hairline, t.radiusSm, e.panelTop,
                                                         e.panelBottom, accentBar, t.accent),
                     std::move(child));
}

// The unit is added here, so the translated pattern needs just the %s: a latency of 45 puts "45
// ms" in its place. Without a measurement a separate text is used and no number appears.
std::string bestText(const NodesView& v, std::optional<int> latency) {
  if (!latency) return v.tr("m_not_measured");
  return servers::fill(v.tr("m_best_ms"), {{"%s", std::to_string(*latency) + " ms"}});
}

}  // namespace

// For a region with two countries of two and one nodes the order is region head, country head,
// row, row, separator, country head, row. The entries hold indices into blocks, so they have to be
// made again when the blocks change.
std::vector<ListEntry> listEntriesOf(const std::vector<MeridianRegionBlock>& blocks, bool withAd) {
  std::vector<ListEntry> out;
  for (int b = 0; b < static_cast<int>(blocks.size()); ++b) {
    out.push_back({ListEntry::Kind::blockHead, b});
    const auto& groups = blocks[b].countries;
    // Kept as an index because push_back may reallocate the vector, which would leave a pointer or
    // reference to the entry dangling.
    const std::size_t firstBody = out.size();
    for (int g = 0; g < static_cast<int>(groups.size()); ++g) {
      // The separator goes between countries, not before the first, and carries the index of the
      // country that follows it.
      if (g > 0) out.push_back({ListEntry::Kind::separator, b, g});
      out.push_back({ListEntry::Kind::countryHead, b, g});
      for (int n = 0; n < static_cast<int>(groups[g].nodes.size()); ++n) out.push_back({ListEntry::Kind::row, b, g, n});
    }
    // A region without countries adds nothing after its head. The check then avoids indexing past
    // the end and keeps the head itself from being marked as the panel's end.
    if (out.size() > firstBody) {
      out[firstBody].panelTop = true;
      out.back().panelBottom = true;
    }
    // Added after the panel flags are set, so the ad cannot become the panel's last slice. Needing
    // two blocks means that a region always follows it.
    if (b == 0 && withAd && blocks.size() >= 2) out.push_back({ListEntry::Kind::nativeAd, b});
  }
  return out;
}

// Resolves the entry's indices without range checks, so they must come from the blocks that v
// holds now.
ViewPtr listEntryView(const NodesView& v, const ListEntry& e, bool compact, const ViewPtr& nativeAd) {
  const auto& blocks = *v.blocks;
  // The card brings its own spacing: a slot without an ad takes no room.
  if (e.kind == ListEntry::Kind::nativeAd) return nativeAd;
  const MeridianRegionBlock& block = blocks[static_cast<std::size_t>(e.block)];
  if (e.kind == ListEntry::Kind::blockHead) return regionBlockHead(v, block);
  // Reached after the ad and region head have returned. Those two are created without a country
  // index, so the lookup must not move above their checks.
  const MeridianCountryGroup& group = block.countries[static_cast<std::size_t>(e.group)];
  const MeridianTokens& t = v.t();
  switch (e.kind) {
    case ListEntry::Kind::separator:
      // The line is inset by 12 px, yet it still sits in a slice with no tint, so the panel's fill
      // and side edges run on without a gap.
      return panelSlice(t, e, 0, false,
                        padding({12, 0, 12, 0}, box({.height = 1, .color = t.outline.withOpacity(0.6)})));
    case ListEntry::Kind::countryHead: {
      // currentId is tested first, which makes the dereference inside the lambda valid.
      const bool holdsCurrent = v.currentId && std::any_of(group.nodes.begin(), group.nodes.end(), [&](const MeridianNode& n) {
                                  return n.id() == *v.currentId;
                                });
      // A current node can be set while the link is not connected. The accent tint waits for the
      // connection.
      const bool live = holdsCurrent && v.link == meridian::LinkState::connected;
      // The token's own opacity is multiplied in, so a translucent accent stays translucent: 0.2
      // becomes 0.11.
      return panelSlice(t, e, live ? t.accentSoft.withOpacity(0.55 * t.accentSoft.opacity()) : t.fill, false,
                        countryHead(v, group, holdsCurrent));
    }
    case ListEntry::Kind::row: {
      const MeridianNode& node = group.nodes[static_cast<std::size_t>(e.node)];
      // Selected follows effectiveId, while isCurrent is asked separately. A row can therefore be
      // selected, current, both or neither.
      const bool selected = v.effectiveId && *v.effectiveId == node.id();
      const bool selectedUsable = selected && node.usable();
      ViewPtr row = nodeRow(v, node, selected, v.isCurrent(node.id()), compact);
      // Color(0) is fully transparent, so the tint fades in and out over 200 ms. The accent bar
      // does not fade: it follows selectedUsable directly. The row is built once beforehand, and
      // each animation step just wraps it in a new slice.
      return animatedColor(
          selectedUsable ? t.accentSoft : Color(0),
          [&t, e, selectedUsable, row](Color tint) { return panelSlice(t, e, tint, selectedUsable, row); },
          {.duration = std::chrono::milliseconds(200)});
    }
    default:
      return nullptr;
  }
}

ViewPtr regionBlockHead(const NodesView& v, const MeridianRegionBlock& block) {
  const MeridianTokens& t = v.t();
  // all_of is true for an empty range, so a block without countries also takes the maintenance
  // text.
  const bool allMaintenance = std::all_of(block.countries.begin(), block.countries.end(),
                                          [](const MeridianCountryGroup& g) { return g.allMaintenance(); });
  const std::string tally =
      servers::fill(v.tr("m_region_tally"), {{"%c", std::to_string(block.countries.size())},
                                             {"%n", std::to_string(block.nodeCount())}});
  ViewPtr best = allMaintenance ? text(v.tr("m_all_maintenance"), MeridianType::micro(t.danger))
                                : text(bestText(v, block.bestLatency()), MeridianType::micro(t.textMuted));
  // The expanded hairline takes up the width that is left, which pushes the tally and the best
  // latency to the right end.
  return padding({2, 16, 2, 7},
                 row({text(block.region.label(v.l10n), styled(MeridianType::label(t.text), nodes_style::regionHeadSize, 600)), gap(7),
                      text(std::string(block.region.code), MeridianType::mono(t.textMuted, nodes_style::regionCodeSize)), gap(8),
                      expanded(box({.height = 1, .color = t.hairline})), gap(8),
                      text(tally, MeridianType::micro(t.textMuted)), gap(8), best}));
}

// The caller works out holdsCurrent. The tag and the highlighted badge also need a connected link,
// the same rule listEntryView uses for the tint, so the two have to change together.
ViewPtr countryHead(const NodesView& v, const MeridianCountryGroup& group, bool holdsCurrent) {
  const MeridianTokens& t = v.t();
  const bool live = holdsCurrent && v.link == meridian::LinkState::connected;
  const bool none = group.allMaintenance();
  // Name, tag and count stay together at the start; the best latency ends the line.
  std::vector<ViewPtr> lead{flexible(text(group.name, styled(MeridianType::label(none ? t.textMuted : t.text), nodes_style::countryHeadSize, 600),
                                          {.maxLines = 1, .ellipsis = true}))};
  if (live) {
    lead.push_back(gap(6));
    lead.push_back(miniTag(v.tr("m_current"), t.accent));
  }
  lead.push_back(gap(6));
  lead.push_back(text(group.nodes.size() < 2
                          ? v.tr("m_single_node")
                          : servers::fill(v.tr("m_nodes_count"), {{"%n", std::to_string(group.nodes.size())}}),
                      MeridianType::micro(t.textMuted)));
  std::vector<ViewPtr> children{codeBadge(t, group.code, none, live), gap(9),
                                expanded(row(std::move(lead), {.mainAxisSize = MainAxisSize::min})), gap(8),
                                none ? text(v.tr("m_all_maintenance"), MeridianType::micro(t.danger))
                                     : text(bestText(v, group.bestLatency()), MeridianType::micro(t.textDim))};
  return padding({12, 8, 12, 7}, row(std::move(children)));
}

// Both limits are inclusive: 60 ms gets the accent, 61 and 150 the warning colour, 151 the dim
// text colour. The selection check comes first, so on a light theme a selected usable row has one
// neutral colour whatever its latency, even when unmeasured.
Color latencyColor(const MeridianTokens& t, std::optional<int> latency, bool selectedUsable) {
  if (selectedUsable && t.isLight()) return t.textDim;
  if (!latency) return t.textMuted;
  if (*latency <= 60) return t.accent;
  if (*latency <= 150) return t.warn;
  return t.textDim;
}

// A node in maintenance gets its own sentence and returns early, without latency or selection. The
// suffixes are appended with nothing in between, so the translations must bring their own comma or
// space.
std::string nodeSemantics(const AppLocalizations& l10n, const MeridianNode& node, bool selected) {
  const VpnServer& server = node.server();
  if (!node.usable()) return servers::fill(l10n.translate("m_node_maintenance_semantics"), {{"%s", server.name}});
  std::string label = servers::fill(l10n.translate("m_node_semantics"),
                                    {{"%s", server.name}, {"%c", node.name()}, {"%l", meridian::msLabel(node.latency())}});
  if (node.status() == MeridianNodeStatus::busy) label += l10n.translate("m_busy_suffix");
  if (selected) label += l10n.translate("m_selected_suffix");
  return label;
}

// Builds the row in two parts: look holds what is seen, and two views laid over it take the input.
// The visible parts have no gestures of their own.
ViewPtr nodeRow(const NodesView& v, const MeridianNode& node, bool selected, bool current, bool compact) {
  const MeridianTokens& t = v.t();
  const VpnServer& server = node.server();
  const bool maintenance = !node.usable();
  // The badge and the check position follow selected, but the brighter coordinates and the gauge
  // colour need a node that is also usable.
  const bool selectedUsable = selected && !maintenance;

  TextStyle nameStyle = styled(MeridianType::label(maintenance ? t.textMuted : t.text), nodes_style::nodeNameSize, 600);
  nameStyle.lineThrough = maintenance;
  std::vector<ViewPtr> nameLine{flexible(text(server.name, nameStyle, {.maxLines = 1, .ellipsis = true}))};
  if (current && v.link == meridian::LinkState::connected) {
    nameLine.push_back(gap(6));
    nameLine.push_back(miniTag(v.tr("m_current"), t.accent));
  }
  std::vector<ViewPtr> coordsLine{
      flexible(text(node.coords(), MeridianType::mono(selectedUsable ? t.textDim : t.textMuted, nodes_style::nodeCoordsSize), {.maxLines = 1}))};
  // Online is the normal case and shows no chip. This check also protects statusChip, which would
  // label an online node as in maintenance.
  if (node.status() != MeridianNodeStatus::online) {
    coordsLine.push_back(gap(6));
    coordsLine.push_back(statusChip(v, node.status()));
  }

  std::vector<ViewPtr> children{codeBadge(t, node.countryCode(), maintenance, selected), gap(10),
                                expanded(column({row(std::move(nameLine)), gap(2), row(std::move(coordsLine))},
                                                {.crossAxisAlignment = CrossAxisAlignment::start,
                                                 .mainAxisSize = MainAxisSize::min})),
                                gap(8)};
  if (maintenance) {
    children.push_back(text(v.tr("m_unavailable"), MeridianType::micro(t.textMuted)));
  } else {
    children.push_back(latencyGauge(t, node.latency(), latencyColor(t, node.latency(), selectedUsable), compact));
    children.push_back(gap(4));
    // An empty box of the same size holds the check mark's place, so the gauge does not shift when
    // the selection changes.
    children.push_back(selected ? mIconView(MIcon::check, 15, t.accent, 2) : sizedBox(15, 15));
  }
  // The star's place in the row; the star itself lies over it (below).
  children.push_back(gap(2));
  // The same 38 by 40 as the star's box further down. If the sizes differ, the star no longer lies
  // over its reserved place.
  children.push_back(sizedBox(38, 40));
  // The 6 px on the right plus the 38 px star place make up the 44 px of kStarStrip. Change these
  // values together.
  ViewPtr look = padding({compact ? 12.0 : 14.0, 9, 6, 9}, row(std::move(children)));

  const bool favorite = v.l().isFavorite(node.id());
  const std::string id = node.id();
  // The callbacks, the id and the node are copied because the gesture closures run after this
  // function has returned, when the references v and node may no longer be valid.
  auto onSelect = v.onSelect;
  auto onDetails = v.onServerDetails;
  auto onStar = v.onToggleFavorite;
  MeridianNode held = node;
  const std::function<void(const TapDetails&)> openDetails = [onDetails, held](const TapDetails&) {
    onDetails(held.server());
  };
  // The button's box is empty, and opaque hit testing lets it receive touches all the same.
  Gestures gestures{.onLongPress = openDetails, .behavior = HitTestBehavior::opaque};
  // A node in maintenance gets no tap handler and cannot be picked, but a long press still opens
  // its details.
  if (!maintenance) gestures.onTap = [onSelect, id] { onSelect(id); };
  // The row and its star are two controls side by side, each its own button
  // for assistive technology and the keyboard: the row covers everything left
  // of the star, the star its strip at the right edge, full height.
  constexpr double kStarStrip = 44;  // the 38 px star and the row's 6 px right padding
  ViewPtr rowButton = semantics({.label = nodeSemantics(v.l10n, node, selected),
                                 .selected = selected,
                                 .disabled = maintenance,
                                 .button = true},
                                gestureDetector(std::move(gestures), box({})));
  // The label names what a tap will do, so a favourite announces removal. The star keeps working
  // for nodes in maintenance.
  ViewPtr star = semantics(
      {.label = servers::fill(v.tr(favorite ? "m_fav_remove_semantics" : "m_fav_add_semantics"), {{"%s", server.name}}),
       .button = true},
      // A long press on the star opens the details, as anywhere on its row.
      gestureDetector({.onTap = [onStar, id] { onStar(id); },
                       .onLongPress = openDetails,
                       .behavior = HitTestBehavior::opaque},
                      box({.padding = {0, 0, 6, 0}, .alignment = alignments::centerLeft},
                          box({.width = 38, .height = 40, .alignment = alignments::center},
                              mIconView(favorite ? MIcon::starFilled : MIcon::star, 15,
                                        favorite ? t.accent : t.textMuted, 1.6)))));
  // The row button ends where the star's strip begins, so the two areas never overlap and a tap on
  // the star does not also select the node.
  ViewPtr layers = stack({look, positioned({.left = 0, .top = 0, .right = kStarStrip, .bottom = 0}, rowButton),
                          positioned({.top = 0, .right = 0, .bottom = 0, .width = kStarStrip}, star)});
  return maintenance ? opacity(0.66, layers) : layers;
}

// For the text colour dimmed wins over highlighted, while fill and border look at highlighted
// alone. A selected node in maintenance thus shows a muted code in an accented box.
ViewPtr codeBadge(const MeridianTokens& t, std::string code, bool dimmed, bool highlighted) {
  TextStyle style = styled(MeridianType::mono(dimmed ? t.textMuted : highlighted ? t.accent : t.textDim, nodes_style::codeBadgeSize), nodes_style::codeBadgeSize, 700);
  style.letterSpacing = 0.4;
  return box({.width = 28,
              .height = 28,
              .decoration = BoxDecoration{.color = highlighted ? t.accent.withOpacity(0.18) : t.fill,
                                          .border = Border::all({highlighted ? t.accent.withOpacity(0.4) : t.hairline, 1}),
                                          .borderRadius = BorderRadius::circular(t.squareCorners ? nodes_style::codeBadgeSquareRadius : nodes_style::codeBadgeRadius)},
              .alignment = alignments::center},
             text(std::move(code), style, {.maxLines = 1}));
}

// Knows two looks: busy, and maintenance for any other status. Callers have to leave out online
// nodes first.
ViewPtr statusChip(const NodesView& v, MeridianNodeStatus status) {
  const MeridianTokens& t = v.t();
  const bool busy = status == MeridianNodeStatus::busy;
  const Color color = busy ? t.warn : t.textMuted;
  return box({.padding = {5, 1, 5, 1},
              .decoration = BoxDecoration{.color = color.withOpacity(0.12),
                                          .border = Border::all({color.withOpacity(0.3), 1}),
                                          .borderRadius = BorderRadius::circular(nodes_style::tagRadius)}},
             text(v.tr(busy ? "m_busy" : "m_maintenance"), styled(MeridianType::micro(color), nodes_style::tagSize, 600), {.maxLines = 1}));
}

ViewPtr latencyGauge(const MeridianTokens& t, std::optional<int> latency, Color color, bool compact) {
  const double track = compact ? 30 : 40;
  std::vector<ViewPtr> layers{box({.width = track, .height = 3, .color = t.hairline})};
  if (latency) {
    // The bar is full at 200 ms. On the 40 px track 100 ms gives 20 px and 300 ms stays at 40,
    // while 5 ms is raised to the 6 percent minimum, 2.4 px, so that it remains visible. Dividing
    // by 200.0 avoids integer division, which would give 0 below 200.
    const double width = track * std::clamp(*latency / 200.0, 0.06, 1.0);
    // Anchored at the right, so a higher latency makes the bar grow to the left. Without a
    // measurement this layer is missing and the bare track remains.
    layers.push_back(positioned({.top = 0, .right = 0, .width = width, .height = 3}, box({.color = color})));
  }
  // The fixed width covers the track, the 7 px gap and the 46 px label with 1 px to spare, so
  // gauges line up from row to row. A label wider than 46 px is scaled down instead of widening
  // the gauge.
  return sizedBox(track + 54, std::nullopt,
                  row({sizedBox(track, 3, stack(std::move(layers))), gap(7),
                       sizedBox(46, std::nullopt,
                                fitted(text(meridian::msLabel(latency), MeridianType::mono(color, nodes_style::latencySize), {.maxLines = 1}),
                                       BoxFit::scaleDown, alignments::centerRight))}));
}

// Has an outline but no fill, unlike statusChip. Padding, radius and text size match the chip's,
// so the two look related within a row.
ViewPtr miniTag(std::string label, Color color) {
  TextStyle style = styled(MeridianType::micro(color, 0.6), nodes_style::tagSize, 600);
  return box({.padding = {5, 1, 5, 1},
              .decoration = BoxDecoration{.border = Border::all({color.withOpacity(0.35), 1}),
                                          .borderRadius = BorderRadius::circular(nodes_style::tagRadius)}},
             text(std::move(label), style, {.maxLines = 1}));
}

// The way out is the button, which hands over to v.onResetFilters; nothing is reset here.
ViewPtr emptyState(const NodesView& v) {
  const MeridianTokens& t = v.t();
  return padding(
      {0, 18, 0, 0},
      box({.padding = {18, 26, 18, 20},
           .decoration = BoxDecoration{.color = t.fill,
                                       .border = Border::all({t.hairline, 1}),
                                       .borderRadius = BorderRadius::circular(t.radiusSm)}},
          column({mIconView(MIcon::search, 22, t.textMuted, 1.6), gap(10),
                  text(v.tr("m_no_match"), MeridianType::title(t.text), {.align = TextAlign::center}), gap(4),
                  text(v.tr("m_no_match_body"), MeridianType::body(t.textDim), {.align = TextAlign::center}), gap(14),
                  meridian::hairlineButton(v.tr("m_clear_filters"), v.onResetFilters, false, true)},
                 {.mainAxisSize = MainAxisSize::min})));
}

// Takes tokens and texts directly instead of a NodesView, so it can be built before there are any
// nodes to describe.
ViewPtr loadingView(const MeridianTokens& t, const AppLocalizations& l10n) {
  return box({.color = t.bg},
             make<meridian::GraticuleBackdrop>(
                 center(column({spinner({.size = 22, .strokeWidth = 2, .color = t.accent}), gap(12),
                                text(l10n.translate("loading"), MeridianType::label(t.textDim))},
                               {.mainAxisAlignment = MainAxisAlignment::center, .mainAxisSize = MainAxisSize::min}))));
}

// Serves two cases: with empty set it says in a muted tone that there are no nodes, otherwise it
// reports a failed load in the danger colour. Retry is offered in both.
ViewPtr loadFailure(const MeridianTokens& t, const AppLocalizations& l10n, std::function<void()> onRetry,
                    std::function<void()> details, bool empty) {
  std::vector<ViewPtr> buttons{meridian::hairlineButton(l10n.translate("retry"), std::move(onRetry), true, true)};
  // An empty std::function tests false, so a caller with no error to show passes none and the
  // second button is left out.
  if (details) {
    buttons.push_back(gap(8));
    buttons.push_back(meridian::hairlineButton(l10n.translate("error_details"), std::move(details), false, true));
  }
  ViewPtr panel = box(
      {.padding = {18, 26, 18, 20},
       .decoration = BoxDecoration{.color = t.surface,
                                   .border = Border::all({t.hairline, 1}),
                                   .borderRadius = BorderRadius::circular(t.radiusSm)}},
      column({mIconView(empty ? MIcon::server : MIcon::alert, 24, empty ? t.textMuted : t.danger, 1.6), gap(10),
              text(l10n.translate(empty ? "m_no_nodes" : "m_load_failed"), MeridianType::title(t.text),
                   {.align = TextAlign::center}),
              gap(4),
              text(l10n.translate(empty ? "m_no_nodes_body" : "m_load_failed_body"), MeridianType::body(t.textDim),
                   {.align = TextAlign::center}),
              gap(14), row(std::move(buttons), {.mainAxisAlignment = MainAxisAlignment::center,
                                                .mainAxisSize = MainAxisSize::min})},
             {.mainAxisSize = MainAxisSize::min}));
  // The panel keeps 24 px of margin and stops growing at 420 px: a 360 px wide window leaves it
  // 312 px.
  return box({.color = t.bg},
             make<meridian::GraticuleBackdrop>(center(padding(EdgeInsets::all(24), maxWidthBox(420, panel)))));
}

}  // namespace selvane::app::nodes
