#pragma once

#include <functional>
#include <string>

#include "app/shared/meridian/core/meridian_link.h"
#include "toolkit/ui/core/view.h"

namespace selvane::app::meridian {

// The round connect button: the link state as a disc with the power glyph.
// Connected: accent with a glow; failed: an outline ring with the page
// showing through; connecting: a spinner ring. A rounded square where the
// token set squares its corners. Every tap calls `onTap`, whatever the state.
class ConnectOrb final : public ui::StatelessView {
 public:
  ConnectOrb(LinkState state, std::function<void()> onTap, double size, std::string label, bool announced = true)
      : state(state), onTap(std::move(onTap)), size(size), label(std::move(label)), announced(announced) {}
  LinkState state;
  std::function<void()> onTap;
  double size;
  std::string label;  // tooltip and accessibility label
  // False inside a control that does the same and is announced itself: one
  // accessible node (and one keyboard stop) for the two.
  bool announced = true;

  ui::ViewPtr build(ui::BuildContext& context) const override;
};

inline ui::ViewPtr connectOrb(LinkState state, std::function<void()> onTap, double size, std::string label,
                              bool announced = true) {
  return ui::make<ConnectOrb>(state, std::move(onTap), size, std::move(label), announced);
}

}  // namespace selvane::app::meridian
