#pragma once

#include <string>
#include <vector>

#include "toolkit/ui/core/view.h"

namespace selvane::app::meridian {

// The 46-pixel title bar of the desktop shell: the brand mark, the app's
// name and the page in view (or, with `macInset`, room for the system's
// window buttons and "title · section"), an optional hint, the actions, and
// with `customCaption` a drag area and the window's caption buttons.
class MeridianTitleBar final : public ui::StatelessView {
 public:
  MeridianTitleBar(std::string section, bool macInset, std::string title, std::string hint, bool customCaption,
                   std::vector<ui::ViewPtr> actions)
      : section(std::move(section)),
        macInset(macInset),
        title(std::move(title)),
        hint(std::move(hint)),
        customCaption(customCaption),
        actions(std::move(actions)) {}
  std::string section;
  bool macInset;
  std::string title;
  std::string hint;
  bool customCaption;
  std::vector<ui::ViewPtr> actions;
  ui::ViewPtr build(ui::BuildContext& context) const override;
};

// Watches drags and double taps on its whole area without taking them from
// the views inside: a drag moves the window, a double tap maximises or
// restores it (through the window channel; no answer is read).
class MeridianCaptionDragArea final : public ui::StatelessView {
 public:
  explicit MeridianCaptionDragArea(ui::ViewPtr child) : child(std::move(child)) {}
  ui::ViewPtr child;
  ui::ViewPtr build(ui::BuildContext& context) const override;
};

}  // namespace selvane::app::meridian
