#pragma once

#include <string>

#include "toolkit/async/future.h"
#include "toolkit/ui/core/view.h"

namespace selvane::app {

// The support centre: ways to reach the support team (chat, e-mail, a bug
// report and a feature request by e-mail), the frequently asked questions,
// quick actions and a note on response times. Opened by "/support" and from
// the settings page. It keeps no state: the palette follows the theme in
// force and every text is looked up by key.
class SupportScreen final : public ui::StatelessView {
 public:
  ui::ViewPtr build(ui::BuildContext& context) const override;
  std::string typeName() const override { return "SupportScreen"; }
};

// The frequently asked questions in a sheet from the bottom.
void showSupportFaq(ui::BuildContext& context);
// Asks whether to clear the app's cached data.
void showClearCacheDialog(ui::BuildContext& context);

}  // namespace selvane::app
