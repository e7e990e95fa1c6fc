/*
 * Puts modal popups on a navigator as routes and supplies the stock panel and buttons to fill
 * them. The navigator's entry for a DialogRoute reads its barrier colour and duration, builds its
 * page, then wraps that page again through buildTransitions for each step of the animation. Panel
 * and buttons are deferred builders, so theme, label language and navigator are looked up where
 * they sit in the tree, not where the function was called.
 */
#include "toolkit/ui/navigation/dialog.h"

#include "toolkit/ui/components/buttons.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/motion/animation.h"
#include "toolkit/ui/navigation/bottom_sheet.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/scroll/scroll_view.h"
#include "toolkit/ui/text/text.h"

namespace selvane::ui {

namespace {
constexpr async::Duration kDialogTransition{150000};
}  // namespace

DialogRoute::DialogRoute(RouteBuilder builder, DialogOptions options, RouteSettings settings)
    : Route(std::move(settings)), builder_(std::move(builder)), options_(std::move(options)) {}

// Never empty, so the entry lays a barrier under the dialog in every case; it catches taps even
// when they do not dismiss.
std::optional<Color> DialogRoute::barrierColor() const { return options_.barrierColor.value_or(kDefaultBarrierColor); }

// Half of Route's default. The way out takes as long, since reverseTransitionDuration falls back
// on this.
async::Duration DialogRoute::transitionDuration() const { return kDialogTransition; }

ViewPtr DialogRoute::buildPage(BuildContext& context) {
  const MediaData& media = context.media();
  // The media padding adds to the configured inset: with the default top of 24 and a media padding
  // of 47, 71 stay free.
  const EdgeInsets inset{options_.insetPadding.left + media.padding.left, options_.insetPadding.top + media.padding.top,
                         options_.insetPadding.right + media.padding.right,
                         options_.insetPadding.bottom + media.padding.bottom};
  return padding(inset, center(semantics({.role = "dialog"}, builder_(context))));
}

ViewPtr DialogRoute::buildTransitions(BuildContext&, double animation, ViewPtr child) {
  const double t = curves::easeOut(animation);
  // Grows from 0.9 of its size to full: t = 0.5 gives half opacity and a scale of 0.95.
  return opacity(t, scale(0.9 + 0.1 * t, std::move(child)));
}

std::shared_ptr<DialogRoute> dialogRoute(RouteBuilder builder, DialogOptions options) {
  return std::make_shared<DialogRoute>(std::move(builder), std::move(options));
}

ViewPtr alertDialog(AlertDialogOptions o) {
  return builder([o](BuildContext& context) -> ViewPtr {
    const ThemeData& t = Theme::of(context);
    const ColorScheme& c = t.colorScheme;
    std::vector<ViewPtr> parts;
    const DialogTheme& look = t.dialogTheme;
    if (o.icon) parts.push_back(center(iconColor(look.iconColor.value_or(c.secondary), o.icon)));
    if (o.title) {
      parts.push_back(semantics({.header = true}, o.title));
    }
    // Flexible and scrolling, so long content gives way while title and actions keep their height;
    // shrinkWrap keeps the panel small for short content.
    if (o.content) parts.push_back(flexible(scrollView(o.content, {.shrinkWrap = true, .scrollbar = false})));
    if (!o.actions.empty()) {
      parts.push_back(padding({0, 8, 0, 0}, row(o.actions, {.mainAxisAlignment = MainAxisAlignment::end, .gap = 8})));
    }
    return constrainedBox(
        BoxConstraints{280, 560, 0, kInfinity},
        box({.padding = EdgeInsets::all(24),
             .decoration = BoxDecoration{.color = o.backgroundColor.value_or(
                                             look.backgroundColor.value_or(c.surfaceContainerHigh)),
                                         .borderRadius = BorderRadius::circular(look.radius)}},
            column(std::move(parts), {.crossAxisAlignment = CrossAxisAlignment::stretch,
                                      .mainAxisSize = MainAxisSize::min, .gap = 16})));
  });
}

ViewPtr dialogButton(ToolkitText label, std::function<void()> onPressed) {
  return builder([label, onPressed](BuildContext& context) -> ViewPtr {
    return textButton(toolkitText(context, label), {.onPressed = onPressed});
  });
}

ViewPtr dialogCloseButton(ToolkitText label, std::any result) {
  return builder([label, result](BuildContext& context) -> ViewPtr {
    // Without a navigator above, the button is still shown but does nothing.
    NavigatorState* nav = NavigatorState::maybeOf(context);
    return textButton(toolkitText(context, label), {.onPressed = [nav, result] {
                                                      // Unlike maybePop, pop does not ask the pop guards.
                                                      if (nav) nav->pop(result);
                                                    }});
  });
}

}  // namespace selvane::ui
