#pragma once

// The few views the home controller draws itself: the failure view shown in
// place of the surface when the connection state cannot be read, and the
// kill-switch sheet.

#include <functional>
#include <string>

#include "app/features/home/home_style.h"
#include "toolkit/async/future.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/color.h"

namespace selvane::app {

// Snack-bar colours with a meaning.
inline constexpr ui::Color kSnackRed = home_style::snackRed;
inline constexpr ui::Color kSnackOrange = home_style::snackOrange;
inline constexpr ui::Color kSnackBlue = home_style::snackBlue;
inline constexpr ui::Color kSnackGreen = home_style::snackGreen;

// A centred error icon and "Error: <text>" in the danger colour on the page
// background, with "Try Again". The text is shown as it came.
ui::ViewPtr homeErrorView(ui::BuildContext& context, const std::string& error, std::function<void()> onRetry);

// The sheet shown when the link drops with the kill switch on. It closes only
// through its two buttons.
async::Future<void> showKillSwitchSheet(ui::BuildContext& context, std::function<void()> onDisable,
                                        std::function<void()> onReconnect);

}  // namespace selvane::app
