#pragma once

#include <string>

#include "toolkit/async/scheduler.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/color.h"

namespace selvane::ui {

struct TooltipOptions {
  // How long the mouse rests on the child before the tip shows.
  async::Duration waitDuration{500000};
  // How long a tip opened by a long press stays.
  async::Duration showDuration{1500000};
  Color background = 0xE6616161;
  Color textColor = kWhite;
  double fontSize = 12;
  // Distance between the child and the tip (below it, or above when there is
  // no room below).
  double verticalOffset = 8;
};

// Shows `message` in a small bubble over everything else after the mouse
// rested on the child, or on a long press with a finger. The message is
// also the child's semantic hint.
ViewPtr tooltip(std::string message, ViewPtr child, TooltipOptions options = {});

}  // namespace selvane::ui
