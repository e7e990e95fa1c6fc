#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "toolkit/ui/core/geometry.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/paint/color.h"
#include "toolkit/ui/scroll/scroll_view.h"

namespace selvane::ui {

inline constexpr Color kDefaultBarrierColor{0x8A000000};  // black at 54 %

struct BottomSheetOptions {
  // A tap on the barrier closes the sheet.
  bool isDismissible = true;
  // A downward drag closes the sheet.
  bool enableDrag = true;
  bool showDragHandle = false;
  std::optional<Color> barrierColor;
  // None: the theme's low surface container. kTransparent lets the content
  // draw its own panel.
  std::optional<Color> backgroundColor;
  // False: the sheet is as tall as its content, at most `maxHeightFraction`
  // of the screen. True: it may take the whole height (draggable sheets).
  bool isScrollControlled = false;
  double maxHeightFraction = 9.0 / 16.0;
  double cornerRadius = 28;
};

// A route that shows a panel rising from the bottom over a barrier.
class BottomSheetRoute final : public Route {
 public:
  BottomSheetRoute(RouteBuilder builder, BottomSheetOptions options, RouteSettings settings = {});
  bool opaque() const override { return false; }
  std::optional<Color> barrierColor() const override { return options_.barrierColor.value_or(kDefaultBarrierColor); }
  bool barrierDismissible() const override { return options_.isDismissible; }
  async::Duration transitionDuration() const override;
  async::Duration reverseTransitionDuration() const override;
  ViewPtr buildPage(BuildContext& context) override;
  ViewPtr buildTransitions(BuildContext& context, double animation, ViewPtr child) override;
  const BottomSheetOptions& options() const { return options_; }
  // Set once the user drags the sheet: from then on it follows the finger
  // linearly, in and out.
  bool dragged = false;

 private:
  RouteBuilder builder_;
  BottomSheetOptions options_;
};

std::shared_ptr<BottomSheetRoute> bottomSheetRoute(RouteBuilder builder, BottomSheetOptions options = {});

// Opens a modal bottom sheet; completes with what it was popped with.
template <class T = std::any>
async::Future<std::optional<T>> showModalBottomSheet(BuildContext& context, RouteBuilder builder,
                                                     BottomSheetOptions options = {}) {
  return NavigatorState::of(context).push<T>(bottomSheetRoute(std::move(builder), std::move(options)));
}

// A sheet that opens at one fraction of the room it is given and is dragged
// between a minimum and a maximum; its content scrolls with the controller it
// is handed once the sheet is at its maximum. Inside a modal sheet, a drag
// below the minimum closes the sheet (when it may be dragged shut).
struct DraggableSheetOptions {
  double initialFraction = 0.5;
  double minFraction = 0.25;
  double maxFraction = 1.0;
  bool closeBelowMin = true;
};
using DraggableSheetBuilder = std::function<ViewPtr(BuildContext&, ScrollController&)>;
ViewPtr draggableSheet(DraggableSheetOptions options, DraggableSheetBuilder builder);

// The small bar at the top of a sheet.
ViewPtr dragHandle();

}  // namespace selvane::ui
