#pragma once

#include <memory>
#include <string_view>

#include "toolkit/ui/navigation/navigator.h"

namespace selvane::app {

// The service's web host, for the legal pages and the about dialog's links
// (a deployment setting).
inline constexpr std::string_view kServiceWebHost = "https://selvanevpn.com";

// The app's named routes.
class AppRouter {
 public:
  // The page route for a navigation request, by exact route name; a name
  // outside the table gives the not-found page. Pure: the page is built when
  // the route is shown. Route arguments are never read.
  static std::shared_ptr<ui::Route> generateRoute(const ui::RouteSettings& settings);

  // The page shown for a route name the table does not know.
  static std::shared_ptr<ui::Route> notFoundRoute();
};

}  // namespace selvane::app
