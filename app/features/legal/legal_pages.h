#pragma once

// The service's legal pages and the rule of the in-app web view that shows
// them: only secure pages of the service's own web host load inside the app;
// other web and mail links go to the system's browser or mail program; every
// other kind of address (local files, scripts, data) is refused.

#include <optional>
#include <string>
#include <string_view>

namespace selvane::app {

class LegalPages {
 public:
  // The service's web host ("https://selvanevpn.com"): a setting with that
  // default, pointed at the local backend by tests and local runs.
  static std::string webHost();
  static void overrideWebHost(std::optional<std::string> host);

  static std::string privacyPolicyUrl();  // webHost + "/privacy-policy"
  static std::string termsUrl();          // webHost + "/terms-and-conditions"
};

enum class LegalLinkAction { load, openOutside, refuse };

// What the web view does with `url`, given the service's web host: load an
// https page on that very host (and port), open an http, https or mailto
// address outside the app, refuse anything else.
LegalLinkAction legalLinkAction(std::string_view url, std::string_view webHost);

}  // namespace selvane::app
