#pragma once

#include <optional>
#include <string>

namespace selvane::ui {

// The system clipboard (plain text). Text fields copy and paste through it;
// code that copies a report uses it too.
void setClipboardText(const std::string& text);
// None when the clipboard holds no text (or there is no Qt application).
std::optional<std::string> clipboardText();

}  // namespace selvane::ui
