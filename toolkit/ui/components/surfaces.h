#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/canvas.h"
#include "toolkit/ui/paint/color.h"
#include "toolkit/ui/paint/decoration.h"

namespace selvane::ui {

struct AppBarOptions {
  std::string title;
  // Replaces the title text when set.
  ViewPtr titleView;
  // None: a menu button when the page frame has a drawer, else a back
  // button when the navigator can pop (unless automaticallyImplyLeading is off).
  ViewPtr leading;
  bool automaticallyImplyLeading = true;
  std::vector<ViewPtr> actions;
  std::optional<Color> backgroundColor;
  std::optional<Color> foregroundColor;
  // Replaces the fill (gradients, translucent bars).
  std::optional<BoxDecoration> decoration;
  std::optional<bool> centerTitle;
  double elevation = 0;
  double height = 64;
};
// The bar at the top of a page; its height includes the top safe inset.
ViewPtr appBar(AppBarOptions options);

struct ListRowOptions {
  ViewPtr leading;
  std::string title;
  ViewPtr titleView;
  std::string subtitle;
  ViewPtr trailing;
  std::function<void()> onTap;
  std::function<void()> onLongPress;
  bool selected = false;
  bool enabled = true;
  EdgeInsets contentPadding{16, 8, 16, 8};
  std::optional<Color> selectedColor;
};
// A row of a list: leading view, title over subtitle, trailing view.
ViewPtr listRow(ListRowOptions options);

// A hairline across (or, vertical, down) the space it is given.
ViewPtr divider(double height = 16, double indent = 0, double endIndent = 0, std::optional<Color> color = std::nullopt);
ViewPtr verticalDivider(double width = 16, std::optional<Color> color = std::nullopt);

struct CardOptions {
  std::optional<Color> color;
  double elevation = 1;
  double radius = 12;
  EdgeInsets margin = EdgeInsets::all(4);
  // A border instead of a shadow.
  bool outlined = false;
};
ViewPtr card(ViewPtr child, CardOptions options = {});

struct ChipOptions {
  std::optional<IconData> avatar;
  bool selected = false;
  std::function<void()> onPressed;
  // Shows a remove mark that calls this.
  std::function<void()> onDeleted;
};
ViewPtr chip(std::string label, ChipOptions options = {});

struct BadgeOptions {
  // Empty: a small dot.
  std::string label;
  bool show = true;
  std::optional<Color> backgroundColor;
  std::optional<Color> textColor;
};
// A dot or a short count over the top-right corner of `child`.
ViewPtr badge(ViewPtr child, BadgeOptions options = {});

struct ExpansionTileOptions {
  std::string title;
  std::string subtitle;
  ViewPtr leading;
  std::vector<ViewPtr> children;
  bool initiallyExpanded = false;
  std::function<void(bool)> onExpansionChanged;
};
// A row that opens to show its children below it.
ViewPtr expansionTile(ExpansionTileOptions options);

}  // namespace selvane::ui
