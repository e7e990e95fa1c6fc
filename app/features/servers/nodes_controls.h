#pragma once

// The controls around the node list: page head, avatar chip, route rail,
// smart-pick card, search field, region chips, favourites toggle, the phone's
// switch bar, the desktop's sidebar and detail panel, and the toast pill.
// Stateless: each is built from the surface's NodesView and ends its taps in
// one of its callbacks.

#include <functional>
#include <optional>
#include <string>

#include "app/features/servers/nodes_view.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/canvas.h"

namespace selvane::app::nodes {

ui::ViewPtr pageHead(const NodesView& v, ui::ViewPtr trailing, double titleSize, bool compact);
ui::ViewPtr avatarChip(const meridian::MeridianTokens& t, std::string label, std::string letter,
                       std::function<void()> onTap);
ui::ViewPtr routeRail(const NodesView& v);
ui::ViewPtr autoCard(const NodesView& v);
ui::ViewPtr searchField(const NodesView& v, bool desktop);
ui::ViewPtr filterChips(const NodesView& v);
ui::ViewPtr favoritesToggle(const NodesView& v);
ui::ViewPtr switchBar(const NodesView& v);
ui::ViewPtr toastPill(const meridian::MeridianTokens& t, std::string text);
// A one-line muted caption in the micro type, as over the panels' sections.
ui::ViewPtr caption(const meridian::MeridianTokens& t, std::string text);

ui::ViewPtr detailPanel(const NodesView& v);
ui::ViewPtr sidebar(const NodesView& v);

// The route rail's line from this device to the exit: solid, or while a
// change is previewed solid for 62 % and dashed to a ring at the end.
class RailPainter final : public ui::CustomPainter {
 public:
  RailPainter(ui::Color live, ui::Color muted, bool preview) : live(live), muted(muted), preview(preview) {}
  ui::Color live;
  ui::Color muted;
  bool preview;
  void paint(ui::Canvas& canvas, QSizeF size) const override;
  bool shouldRepaint(const ui::CustomPainter& oldPainter) const override;
};

}  // namespace selvane::app::nodes
