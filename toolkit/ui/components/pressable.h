#pragma once

#include <functional>

#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/core/view.h"

namespace selvane::ui {

struct PressableOptions {
  // None: disabled (no reaction, announced disabled).
  std::function<void()> onTap;
  std::function<void()> onLongPress;
  // What the control says of itself; `disabled` follows onTap.
  SemanticsData semantics;
  bool selected = false;
};

// The interaction shell of the stock controls: tracks press and hover and
// rebuilds its content with the control's state, and announces the control.
ViewPtr pressable(PressableOptions options, std::function<ViewPtr(BuildContext&, const ControlState&)> build);

// `top` laid over `bottom` (source-over).
Color alphaBlend(Color top, Color bottom);

// The translucent layer a pressed or hovered control lays over its fill.
Color stateOverlay(Color base, const ControlState& state);

}  // namespace selvane::ui
