#pragma once

#include <memory>
#include <string>

#include "toolkit/ui/core/view.h"

namespace selvane::app {

// The app presented: its icon and name, the installed version and build,
// the developer, release date and platforms, a short description and the
// key features. Opened by "/about" and from the settings page. The version
// card joins the others once the package information has been read.
class AboutScreen final : public ui::StatefulView {
 public:
  std::unique_ptr<ui::StateBase> createState() const override;
  std::string typeName() const override { return "AboutScreen"; }
};

// The drawn app icon that stands in when the icon image cannot be shown:
// a rounded tile with a diagonal blue gradient and a white VPN lock.
ui::ViewPtr appIconFallback(double size = 96);

}  // namespace selvane::app
