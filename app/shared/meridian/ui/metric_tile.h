#pragma once

#include <string>

#include "toolkit/ui/core/view.h"

namespace selvane::app::meridian {

// A caption over a value: the label in capitals in the micro style, the
// value in the numeric style at 13.5. Takes no more height than it needs.
class MetricTile final : public ui::StatelessView {
 public:
  MetricTile(std::string label, std::string value, bool alignEnd = false)
      : label(std::move(label)), value(std::move(value)), alignEnd(alignEnd) {}
  std::string label;
  std::string value;
  bool alignEnd;

  ui::ViewPtr build(ui::BuildContext& context) const override;
};

inline ui::ViewPtr metricTile(std::string label, std::string value, bool alignEnd = false) {
  return ui::make<MetricTile>(std::move(label), std::move(value), alignEnd);
}

}  // namespace selvane::app::meridian
