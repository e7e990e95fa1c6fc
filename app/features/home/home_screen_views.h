#pragma once

// The few views the home controller draws itself: the failure view shown in
// place of the surface when the connection state cannot be read, and the
// kill-switch sheet.

#include <functional>
#include <string>

#include "toolkit/async/future.h"
#include "toolkit/ui/color.h"
#include "toolkit/ui/view.h"

namespace selvane::app {

// Snack-bar colours with a meaning.
inline constexpr ui::Color kSnackRed{0xFFE53935};
inline constexpr ui::Color kSnackOrange{0xFFFB8C00};
inline constexpr ui::Color kSnackBlue{0xFF1E88E5};
inline constexpr ui::Color kSnackGreen{0xFF43A047};

// A centred error icon and "Error: <text>" in the danger colour on the page
// background, with "Try Again". The text is shown as it came.
ui::ViewPtr homeErrorView(ui::BuildContext& context, const std::string& error, std::function<void()> onRetry);

// The sheet shown when the link drops with the kill switch on. It closes only
// through its two buttons.
async::Future<void> showKillSwitchSheet(ui::BuildContext& context, std::function<void()> onDisable,
                                        std::function<void()> onReconnect);

}  // namespace selvane::app
