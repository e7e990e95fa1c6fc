#pragma once

// The settings page's choices in modal sheets of the app's look: the theme,
// language and protocol sheets, and the confirmation asked before turning
// the kill switch off or signing out. Each sheet shows the value in force
// and hands the choice to its callback, which runs inside the tap, before
// the sheet closes; a sheet closed without a choice calls nothing.

#include <functional>
#include <string>

#include "toolkit/async/future.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/core/view.h"

namespace selvane::app {

void showMeridianThemeSheet(ui::BuildContext& context, ui::ThemeMode current,
                            std::function<void(ui::ThemeMode)> onSelected);

// `current` is compared exactly with each language's code: an unknown code
// selects no row.
void showMeridianLanguageSheet(ui::BuildContext& context, std::string current,
                               std::function<void(std::string)> onSelected);

// true: UDP, false: TCP.
void showMeridianProtocolSheet(ui::BuildContext& context, std::function<void(bool)> onSelected, bool current);

// True only when the (danger-coloured) confirm button was pressed; a tap on
// the barrier or the back key answers false.
async::Future<bool> showMeridianConfirm(ui::BuildContext& context, std::string title, std::string body,
                                        std::string cancelLabel, std::string confirmLabel);

}  // namespace selvane::app
