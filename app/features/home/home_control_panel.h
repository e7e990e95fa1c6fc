#pragma once

// The status copy of each link state and the phone layout's control panel.

#include <string>

#include "app/features/home/home_link.h"
#include "toolkit/ui/core/view.h"

namespace selvane::app::home_surface {

// The fixed texts the panels say about the link in one state.
struct HomeCopy {
  std::string label;   // short state word (the panel's head)
  std::string tag;     // upper-case tag (the rail's status line)
  std::string title;   // headline (the rail), the same text as label
  std::string sub;     // one explanatory sentence (the rail)
  std::string action;  // what the connect control does now
  std::string hint;    // the line under the action

  static HomeCopy of(LinkState state, const MeridianLink& link, const AppLocalizations& l10n);
};

// The glass panel at the bottom of the phone layout: the status head, the
// live speed while connected, the orb with its action, the node list button,
// the exit line, the failure note when failed, then the home screen's views.
ui::ViewPtr controlPanel(const HomeSurfaceModel& model);

// Upload or download speed as a tile shows it: the formatted text without
// its leading arrow, or "—" without a sample.
std::string speedText(const std::optional<std::string>& formatted);

}  // namespace selvane::app::home_surface
