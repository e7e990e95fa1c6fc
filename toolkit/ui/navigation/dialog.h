#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "toolkit/ui/core/geometry.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/paint/color.h"
#include "toolkit/ui/text/toolkit_localizations.h"

namespace selvane::ui {

struct DialogOptions {
  // A tap on the barrier (or the back key) closes the dialog.
  bool barrierDismissible = true;
  std::optional<Color> barrierColor;
  // Room kept free between the dialog and the screen's edges.
  EdgeInsets insetPadding{40, 24, 40, 24};
};

// A route that shows its content centred over a barrier, fading and growing in.
class DialogRoute final : public Route {
 public:
  DialogRoute(RouteBuilder builder, DialogOptions options, RouteSettings settings = {});
  bool opaque() const override { return false; }
  std::optional<Color> barrierColor() const override;
  bool barrierDismissible() const override { return options_.barrierDismissible; }
  async::Duration transitionDuration() const override;
  ViewPtr buildPage(BuildContext& context) override;
  ViewPtr buildTransitions(BuildContext& context, double animation, ViewPtr child) override;

 private:
  RouteBuilder builder_;
  DialogOptions options_;
};

std::shared_ptr<DialogRoute> dialogRoute(RouteBuilder builder, DialogOptions options = {});

// Shows a dialog and completes with the value it was popped with (none when
// dismissed). To close one particular dialog from code, push the route from
// dialogRoute() yourself and remove it with NavigatorState::removeRoute.
template <class T = std::any>
async::Future<std::optional<T>> showDialog(BuildContext& context, RouteBuilder builder, DialogOptions options = {}) {
  return NavigatorState::of(context).push<T>(dialogRoute(std::move(builder), std::move(options)));
}

struct AlertDialogOptions {
  ViewPtr icon;
  ViewPtr title;
  ViewPtr content;
  // Buttons, at the end of the last row.
  std::vector<ViewPtr> actions;
  std::optional<Color> backgroundColor;
};
// The stock dialog panel: icon, title, content and a row of actions.
ViewPtr alertDialog(AlertDialogOptions options);

// A text button with one of the toolkit's own labels ("OK", "Cancel" ... in
// the locale in force).
ViewPtr dialogButton(ToolkitText label, std::function<void()> onPressed);
// A button that pops the current route with `result`.
ViewPtr dialogCloseButton(ToolkitText label, std::any result = {});

}  // namespace selvane::ui
