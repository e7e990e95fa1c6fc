#pragma once

// The pieces the sign-in screen is made of, apart from its state.

#include <functional>
#include <string>

#include "app/features/support/page_look.h"
#include "toolkit/ui/core/view.h"

namespace selvane::app::sign_in {

// The app icon, "Selvane " in the accent and "VPN" in the text colour, and
// the subtitle under them.
ui::ViewPtr header(const PageLook& look, const std::string& subtitle);

// Google (white) and Apple (black) side by side in equal widths; inert while busy.
ui::ViewPtr socialRow(const PageLook& look, bool busy, std::function<void()> onGoogle, std::function<void()> onApple);

// A line, the word, a line.
ui::ViewPtr orDivider(const PageLook& look, const std::string& word);

// The label over a field.
ui::ViewPtr fieldLabel(const PageLook& look, const std::string& label);

// The failure of the last operation, with a close control.
ui::ViewPtr errorBanner(const PageLook& look, const std::string& message, const std::string& closeLabel,
                        std::function<void()> onClose);

// The main button: the label and a forward arrow on the accent gradient, or
// a white spinner on grey while busy (then it cannot be pressed).
ui::ViewPtr mainButton(const PageLook& look, const std::string& label, bool busy, std::function<void()> onPressed);

// The Google "G" drawn at `size`.
ui::ViewPtr googleMark(double size = 22);

// A round back control.
ui::ViewPtr roundBackButton(const PageLook& look, const std::string& tooltip, std::function<void()> onPressed);

// The field theme: the stock text fields in the page's palette.
ui::ViewPtr fieldTheme(ui::BuildContext& context, const PageLook& look, ui::ViewPtr child);

}  // namespace selvane::app::sign_in
