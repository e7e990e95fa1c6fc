/*
 * Supplies a fixed replacement view for failed builds and registers it with the view layer, using
 * only literal texts and colours so that it needs no theme or provider.
 */
#include "app/core/router/build_error_fallback.h"

#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {

using namespace ui;

ViewPtr buildErrorFallback() {
  // Not localized on purpose: it must show even when the texts are what broke.
  return box({.padding = EdgeInsets::all(24), .color = Color(0xFF0F172A), .alignment = alignments::center},
             column({icon(icons::warningAmber, {.size = 40, .color = Color(0xFFF59E0B)}),
                     gap(12),
                     text("Something went wrong loading this screen",
                          TextStyle{.color = kWhite, .fontSize = 15, .fontWeight = 600}, {.align = TextAlign::center}),
                     gap(6),
                     text("Please restart the app. If this keeps happening, contact support.",
                          TextStyle{.color = Color(0xFF94A3B8), .fontSize = 12}, {.align = TextAlign::center})},
                    {.mainAxisSize = MainAxisSize::min}));
}

void installBuildErrorFallback() {
  // The error message is ignored, so each failed view shows the same two lines and no internal
  // detail reaches the screen.
  setErrorViewBuilder([](const std::string&) { return buildErrorFallback(); });
}

}  // namespace selvane::app
