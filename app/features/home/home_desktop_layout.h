#pragma once

#include "app/features/home/home_link.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/canvas.h"

namespace selvane::app::home_surface {

// The desktop layout: a 316 px rail (status, connect control, exit node, the
// closest countries) beside the map, with the route card over the map.
ui::ViewPtr desktopLayout(const HomeSurfaceModel& model);

// The card that spells out the path from this device to the exit: the two
// ends, latency and time, speeds, and the node list and connect buttons.
ui::ViewPtr routeCard(const HomeSurfaceModel& model);

// The little line between the two ends of the route card: solid and in the
// accent while the link is live, dashed and muted otherwise.
class MiniRoutePainter final : public ui::CustomPainter {
 public:
  MiniRoutePainter(ui::Color color, bool live) : color(color), live(live) {}
  ui::Color color;
  bool live;
  void paint(ui::Canvas& canvas, QSizeF size) const override;
  bool shouldRepaint(const ui::CustomPainter& oldPainter) const override;
};

}  // namespace selvane::app::home_surface
