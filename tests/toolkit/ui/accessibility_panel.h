// A small panel with one of each kind of node a screen reader meets in the
// app: a heading, a tab bar, a button, a switch, a disabled button, a button
// with a value and a hint, a progress bar, a status line that comes and goes,
// and text out of the window until it slides in.
#pragma once

#include <string>

#include "toolkit/ui/components/progress.h"
#include "toolkit/ui/components/toggles.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::ui {

struct AccessibilityPanel {
  std::string action = "Connect";
  int tab = 0;
  bool killSwitch = true;
  bool connected = false;
  bool otherPageShown = false;
  int* taps;  // counts taps on the action button
};

inline ViewPtr accessibilityPanel(const AccessibilityPanel& p) {
  auto tab = [](std::string label, bool selected) {
    return semantics({.label = std::move(label), .selected = selected, .button = true}, sizedBox(80, 32));
  };
  int* taps = p.taps;
  std::vector<ViewPtr> rows{
      semantics({.label = "Settings", .header = true}, sizedBox(200, 24)),
      row({tab("Home", p.tab == 0), tab("Servers", p.tab == 1)}, {.mainAxisSize = MainAxisSize::min}),
      semantics({.label = p.action, .button = true},
                gestureDetector({.onTap = [taps] { ++*taps; }}, sizedBox(120, 40, box({.color = Color(0xFF336699)})))),
      toggleSwitch({.value = p.killSwitch, .onChanged = [](bool) {}, .semanticLabel = "Kill switch"}),
      semantics({.label = "Pause", .disabled = true, .button = true}, sizedBox(80, 32)),
      semantics({.label = "Language", .value = "English", .hint = "Opens the list", .button = true}, sizedBox(120, 32)),
      circularProgress({.value = 0.42, .size = 24, .semanticLabel = "Speed"}),
  };
  if (p.connected) rows.push_back(text("Connected"));
  // A page kept beside the one shown, as the shell keeps its pages.
  rows.push_back(translate({p.otherPageShown ? 0.0 : 1000.0, 0}, text("Other page")));
  return column(std::move(rows), {.crossAxisAlignment = CrossAxisAlignment::start});
}

}  // namespace selvane::ui
