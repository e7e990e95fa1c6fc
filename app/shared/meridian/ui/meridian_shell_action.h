#pragma once

#include <functional>
#include <string>

#include "app/shared/meridian/ui/m_icon.h"
#include "toolkit/ui/core/view.h"

namespace selvane::app::meridian {

// A small round icon action for the title bar (a rounded square where the
// set squares its corners), its glyph at 0.46 of its size.
class MeridianShellAction final : public ui::StatelessView {
 public:
  MeridianShellAction(MIcon icon, std::string tooltip, std::function<void()> onTap, double size = 32)
      : icon(icon), tooltip(std::move(tooltip)), onTap(std::move(onTap)), size(size) {}
  MIcon icon;
  std::string tooltip;  // also its accessibility label
  std::function<void()> onTap;
  double size;
  ui::ViewPtr build(ui::BuildContext& context) const override;
};

}  // namespace selvane::app::meridian
