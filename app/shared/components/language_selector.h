#pragma once

#include <optional>

#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/color.h"

namespace selvane::app {

// The drawer's first row: the current UI language with its flag; a tap opens
// the language sheet. `dark` is the look of the drawer it sits in (the
// desktop's drawer is always dark); none: dark only when the theme mode is
// dark (system counts as light here).
ui::ViewPtr languageSelector(std::optional<bool> dark = std::nullopt);

// The sheet listing the seven languages; picking one switches the running
// app's language and closes the sheet.
void showLanguageSheet(ui::BuildContext& context, bool dark, ui::Color accent);

}  // namespace selvane::app
