#pragma once

#include <functional>
#include <optional>
#include <string>

#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/color.h"

namespace selvane::ui {

// A button without `onPressed` is disabled (drawn faded, announced disabled).
struct ButtonOptions {
  std::function<void()> onPressed;
  std::function<void()> onLongPress;
  std::optional<IconData> icon;
  std::optional<Color> backgroundColor;
  std::optional<Color> foregroundColor;
  // Announced instead of the label.
  std::string semanticLabel;
  // Takes the full width offered.
  bool expand = false;
};

// Text in the primary colour, no fill.
ViewPtr textButton(std::string label, ButtonOptions options = {});
// Filled with the primary colour (or the theme's raised-button colours).
ViewPtr filledButton(std::string label, ButtonOptions options = {});
// A thin outline around text in the primary colour.
ViewPtr outlinedButton(std::string label, ButtonOptions options = {});

struct IconButtonOptions {
  std::function<void()> onPressed;
  // Announced as the button's label (and shown as its tooltip where the
  // host has tooltips).
  std::string tooltip;
  double iconSize = 24;
  std::optional<Color> color;
  std::optional<bool> selected;
};
ViewPtr iconButton(IconData icon, IconButtonOptions options = {});

struct FabOptions {
  std::function<void()> onPressed;
  std::string tooltip;
  std::optional<Color> backgroundColor;
  std::optional<Color> foregroundColor;
  // With a label: the extended, pill-shaped button.
  std::string label;
};
ViewPtr floatingActionButton(IconData icon, FabOptions options = {});

}  // namespace selvane::ui
