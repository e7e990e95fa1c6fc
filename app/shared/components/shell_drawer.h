#pragma once

#include <functional>

#include <string>

#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/core/view.h"

namespace selvane::app {

// The main shell's side drawer: the language picker, the three pages (the
// current one highlighted), an optional native ad card, then share, rate and
// about, over a footer with the app's mark.
struct ShellDrawerOptions {
  int currentIndex = 0;
  bool dark = false;
  // Closes the drawer and moves to a page.
  std::function<void(int)> onNavigate;
  // Closes the drawer and asks for a review.
  std::function<void()> onRate;
  // Close the drawer, then share the app or show the about dialog.
  std::function<void()> onShare;
  std::function<void()> onAbout;
  // The ad card, when one has loaded; none leaves no gap.
  ui::ViewPtr adCard;
};
ui::ViewPtr shellDrawer(ShellDrawerOptions options);

// One row of the drawer: an icon tile, a title and a subtitle.
struct DrawerItemOptions {
  bool isSelected = false;
};
ui::ViewPtr drawerItem(ui::IconData icon, std::string title, std::string subtitle, std::function<void()> onTap,
                       bool dark, DrawerItemOptions options = {});

// The share flow: the promotional text with the store link, through the
// share facility; the fallback dialog over `state`'s view when sharing fails
// and it is still shown.
void shareApp(ui::StateBase& state);
// The about dialog with the app's facts and links.
void showAboutAppDialog(ui::BuildContext& context);

// The store listing put into the shared text (a deployment setting).
inline constexpr const char* kStoreListingUrl = "https://selvanevpn.com/download";

}  // namespace selvane::app
