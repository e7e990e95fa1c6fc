#pragma once

// The body of the nodes surface: a block per region, a head per country and
// a row per node, laid out as one flat list of entries so that only the rows
// in view are built (a catalogue of thousands of nodes stays quick to
// filter), plus the views that stand in for the list when there is nothing
// to show.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/features/servers/nodes_view.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/color.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app::nodes {

// One entry of the flat list: a block's head line, a country head, the
// separator before a country, a node row, or the native ad card. Entries of a
// block's body each draw their slice of the block's panel.
struct ListEntry {
  enum class Kind { blockHead, separator, countryHead, row, nativeAd };
  Kind kind = Kind::blockHead;
  int block = 0;
  int group = 0;
  int node = 0;
  bool panelTop = false;     // the first slice of the panel: its top edge and corners
  bool panelBottom = false;  // the last slice: its bottom edge and corners
};

// The entries of `blocks` in order; the ad card after the first block when
// asked and there are at least two blocks.
std::vector<ListEntry> listEntriesOf(const std::vector<meridian::MeridianRegionBlock>& blocks, bool withAd);

// The view of one entry. `compact` on the phone frame.
ui::ViewPtr listEntryView(const NodesView& v, const ListEntry& entry, bool compact, const ui::ViewPtr& nativeAd);

ui::ViewPtr regionBlockHead(const NodesView& v, const meridian::MeridianRegionBlock& block);
ui::ViewPtr countryHead(const NodesView& v, const meridian::MeridianCountryGroup& group, bool holdsCurrent);
ui::ViewPtr nodeRow(const NodesView& v, const meridian::MeridianNode& node, bool selected, bool current, bool compact);

ui::ViewPtr codeBadge(const meridian::MeridianTokens& t, std::string code, bool dimmed, bool highlighted);
// Only for busy and maintenance nodes.
ui::ViewPtr statusChip(const NodesView& v, meridian::MeridianNodeStatus status);
ui::ViewPtr latencyGauge(const meridian::MeridianTokens& t, std::optional<int> latency, ui::Color color, bool compact);
ui::ViewPtr miniTag(std::string text, ui::Color color);

ui::ViewPtr emptyState(const NodesView& v);
ui::ViewPtr loadingView(const meridian::MeridianTokens& t, const AppLocalizations& l10n);
// `details` only in failed mode.
ui::ViewPtr loadFailure(const meridian::MeridianTokens& t, const AppLocalizations& l10n, std::function<void()> onRetry,
                        std::function<void()> details, bool empty);

// Muted without a latency, accent up to 60 ms, warn up to 150 ms, dim beyond;
// dim for a selected usable row in the light variant.
ui::Color latencyColor(const meridian::MeridianTokens& t, std::optional<int> latency, bool selectedUsable);
// What a row says to assistive technology.
std::string nodeSemantics(const AppLocalizations& l10n, const meridian::MeridianNode& node, bool selected);

// Shared look helpers of the surface's views.
ui::TextStyle styled(ui::TextStyle base, double size, int weight);
// A radius that is a pill, or `square` with the square-corner token set.
double pillRadius(const meridian::MeridianTokens& t, double square);

}  // namespace selvane::app::nodes
