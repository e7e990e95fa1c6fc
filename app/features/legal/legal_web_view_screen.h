#pragma once

#include <memory>
#include <string>

#include "toolkit/ui/core/view.h"

namespace selvane::app {

// One page of the service's web host (the privacy policy, the terms) in an
// embedded web view under an app bar with `title` and a way back. A white
// cover with a spinner lies over the page while one loads; a page that
// fails shows what went wrong and a retry. Only the service's own secure
// pages load here (LegalPages): other links open outside the app, anything
// else is refused. Nothing of a page survives the screen.
class LegalWebViewScreen final : public ui::StatefulView {
 public:
  LegalWebViewScreen(std::string title, std::string url) : title(std::move(title)), url(std::move(url)) {}
  std::string title;
  std::string url;
  std::unique_ptr<ui::StateBase> createState() const override;
  std::string typeName() const override { return "LegalWebViewScreen"; }
};

}  // namespace selvane::app
