#pragma once

#include <functional>
#include <string>

#include "app/shared/meridian/core/meridian_link.h"
#include "toolkit/ui/view.h"

namespace selvane::app::meridian {

// The round connect button: the link state as a disc with the power glyph.
// Connected: accent with a glow; failed: an outline ring with the page
// showing through; connecting: a spinner ring. A rounded square where the
// token set squares its corners. Every tap calls `onTap`, whatever the state.
class ConnectOrb final : public ui::StatelessView {
 public:
  ConnectOrb(LinkState state, std::function<void()> onTap, double size, std::string label)
      : state(state), onTap(std::move(onTap)), size(size), label(std::move(label)) {}
  LinkState state;
  std::function<void()> onTap;
  double size;
  std::string label;  // tooltip and accessibility label

  ui::ViewPtr build(ui::BuildContext& context) const override;
};

inline ui::ViewPtr connectOrb(LinkState state, std::function<void()> onTap, double size, std::string label) {
  return ui::make<ConnectOrb>(state, std::move(onTap), size, std::move(label));
}

}  // namespace selvane::app::meridian
