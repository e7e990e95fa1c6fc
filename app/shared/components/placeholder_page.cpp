/*
 * Builds a simple full page from a text key: a header row with the title, an optional back arrow
 * and the shell's actions, over a centred mark that repeats the title. The options are copied into
 * a builder, so texts, colours and screen insets are looked up from the context at build time and
 * not when the page is created.
 */
#include "app/shared/components/placeholder_page.h"

#include "app/core/localization/app_localizations.h"
#include "toolkit/ui/components/buttons.h"
#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/decoration.h"
#include "toolkit/ui/layout.h"
#include "toolkit/ui/media.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/semantics.h"
#include "toolkit/ui/text.h"
#include "toolkit/ui/toolkit_localizations.h"

namespace selvane::app {

using namespace ui;

ViewPtr placeholderPage(PlaceholderPageOptions o) {
  return builder([o](BuildContext& context) -> ViewPtr {
    const ThemeData& theme = Theme::of(context);
    const ColorScheme& colors = theme.colorScheme;
    const AppLocalizations l10n = AppLocalizations::of(context);
    const std::string title = l10n.translate(o.titleKey);

    std::vector<ViewPtr> header;
    if (o.showBack) {
      // The handler keeps a reference to the builder's context and looks up the navigator at the
      // tap, so that context has to live as long as the button.
      header.push_back(iconButton(icons::arrowBack, {.onPressed = [&context] { NavigatorState::of(context).maybePop(); },
                                                     .tooltip = toolkitText(context, ToolkitText::back),
                                                     .color = colors.onSurface}));
    }
    // The title takes the width left by the arrow and the actions, which pushes the actions to the
    // far edge.
    header.push_back(expanded(semantics({.label = title, .header = true},
                                        text(title, TextStyle{.color = colors.onSurface, .fontSize = 22, .fontWeight = 700},
                                             {.maxLines = 1, .ellipsis = true}))));
    // Calling an empty std::function throws, so a page without shell actions must skip this.
    if (o.shellActionsBuilder) {
      for (ViewPtr action : o.shellActionsBuilder(context)) header.push_back(action);
    }

    std::vector<ViewPtr> body{
        box({.width = 88,
             .height = 88,
             .decoration = BoxDecoration{.color = colors.primary.withOpacity(0.10), .shape = BoxShape::circle},
             .alignment = alignments::center},
            icon(icons::layers, {.size = 40, .color = colors.primary})),
        gap(18),
        text(title, TextStyle{.color = colors.onSurfaceVariant, .fontSize = 15, .fontWeight = 500})};
    if (o.detail) {
      body.push_back(gap(8));
      body.push_back(o.detail);
    }

    const MediaData& media = context.media();
    // With a top inset of 24 the header row begins at 24 + 14 = 38. The bottom inset is passed as
    // 0, so the body's area runs to the lower edge.
    return box({.color = theme.scaffoldBackgroundColor},
               padding(EdgeInsets{media.padding.left, media.padding.top, media.padding.right, 0},
                       column({padding(EdgeInsets{20, 14, 14, 6}, row(std::move(header), {.gap = 8})),
                               expanded(center(column(std::move(body), {.mainAxisSize = MainAxisSize::min})))},
                              {.crossAxisAlignment = CrossAxisAlignment::stretch})));
  });
}

}  // namespace selvane::app
