#pragma once

#include <functional>
#include <string>
#include <vector>

#include "toolkit/ui/core/view.h"

namespace selvane::app::meridian {

// The floating bottom tab bar of the phone layout on the frosted glass bar:
// home, servers and settings, each a glyph over its label. `pill` (android)
// puts a soft accent pill behind the selected glyph; otherwise a short accent
// bar sits above it. A tap reports the page index of the tab.
class MeridianTabBar final : public ui::StatelessView {
 public:
  MeridianTabBar(int index, std::function<void(int)> onTap, std::vector<std::string> labels, bool pill)
      : index(index), onTap(std::move(onTap)), labels(std::move(labels)), pill(pill) {}
  int index;
  std::function<void(int)> onTap;
  std::vector<std::string> labels;  // by page index
  bool pill;
  ui::ViewPtr build(ui::BuildContext& context) const override;
};

}  // namespace selvane::app::meridian
