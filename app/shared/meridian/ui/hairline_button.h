#pragma once

#include <functional>
#include <string>

#include "toolkit/ui/core/view.h"

namespace selvane::app::meridian {

// A text button: primary ones are filled with the accent, the others are
// transparent inside a hairline border. 36 high (30 compact). Takes the width
// its parent offers and shrinks to its label where the width is unbounded.
class HairlineButton final : public ui::StatelessView {
 public:
  HairlineButton(std::string label, std::function<void()> onTap, bool primary = false, bool compact = false)
      : label(std::move(label)), onTap(std::move(onTap)), primary(primary), compact(compact) {}
  std::string label;
  std::function<void()> onTap;
  bool primary;
  bool compact;

  ui::ViewPtr build(ui::BuildContext& context) const override;
};

inline ui::ViewPtr hairlineButton(std::string label, std::function<void()> onTap, bool primary = false,
                                  bool compact = false) {
  return ui::make<HairlineButton>(std::move(label), std::move(onTap), primary, compact);
}

}  // namespace selvane::app::meridian
