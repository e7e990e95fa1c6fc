/*
 * Builds the bar inside a builder, so its colours and top inset are read from the context at each
 * build and follow the theme. The options are captured by value because that builder runs after
 * the call has returned.
 */
#include "app/shared/components/modern_app_bar.h"

#include "app/shared/components/component_style.h"
#include "app/shared/components/shell_frame.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {

using namespace ui;

ViewPtr modernAppBar(ModernAppBarOptions o) {
  return builder([o](BuildContext& context) -> ViewPtr {
    const bool dark = shellThemeIsDark(context);
    const Color accent = shellAccent(context);
    const Color foreground = dark ? kWhite : kAppBarStyle.inkLight;
    const LinearGradient gradient{
        .begin = alignments::topCenter,
        .end = alignments::bottomCenter,
        .colors = dark ? std::vector<Color>{kAppBarStyle.topDark, kAppBarStyle.bottomDark}
                       : std::vector<Color>{kAppBarStyle.topLight, accent.withOpacity(0.08)}};
    std::vector<ViewPtr> actions;
    // The right margin of 8 is part of each action's box, so the actions stay apart without
    // separate gaps in the row.
    for (const ViewPtr& action : o.actions) {
      actions.push_back(box({.margin = EdgeInsets{0, 0, 8, 0},
                             .decoration = BoxDecoration{.color = foreground.withOpacity(0.06),
                                                         .borderRadius = BorderRadius::circular(kAppBarStyle.actionRadius)}},
                            action));
    }
    const double top = context.media().padding.top;
    // The bar grows by the system inset and pads it away again: with an inset of 24 it is 80 high
    // and leaves 56 for the content. Title and actions are stacked layers, so the number of
    // actions does not shift the title.
    return box({.height = 56 + top, .padding = EdgeInsets{12, top, 4, 0}, .decoration = BoxDecoration{.gradient = gradient}},
               stack({center(semantics({.label = o.title, .header = true},
                                       text(o.title, TextStyle{.color = foreground, .fontSize = kAppBarStyle.titleSize, .fontWeight = 700}))),
                      align(alignments::centerRight, row(std::move(actions), {.mainAxisSize = MainAxisSize::min}))},
                     alignments::center, StackFit::expand));
  });
}

}  // namespace selvane::app
