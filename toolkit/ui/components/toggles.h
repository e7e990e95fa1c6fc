#pragma once

#include <functional>
#include <optional>
#include <string>

#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/core/view.h"

namespace selvane::ui {

// Without onChanged the control is disabled. Each announces its state:
// switches as toggled, check boxes and radios as checked.
struct SwitchOptions {
  bool value = false;
  std::function<void(bool)> onChanged;
  // Per-state colours; none in a state: the theme's rule, then the stock colour.
  StateColor thumbColor;
  StateColor trackColor;
  std::string semanticLabel;
};
ViewPtr toggleSwitch(SwitchOptions options);

struct CheckboxOptions {
  // None: the mixed state (with `tristate`).
  std::optional<bool> value = false;
  std::function<void(std::optional<bool>)> onChanged;
  bool tristate = false;
  std::optional<Color> activeColor;
  std::optional<Color> checkColor;
  std::string semanticLabel;
};
ViewPtr checkbox(CheckboxOptions options);

struct RadioOptions {
  bool selected = false;
  // Called when an unselected radio is tapped.
  std::function<void()> onSelected;
  std::optional<Color> activeColor;
  std::string semanticLabel;
};
ViewPtr radio(RadioOptions options);

}  // namespace selvane::ui
