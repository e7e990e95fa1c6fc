#pragma once

#include "app/shared/meridian/ui/meridian_tokens.h"
#include "toolkit/ui/components/theme.h"

namespace selvane::app::meridian {

// The stock components' theme under which the shell shows its pages, so
// switches, buttons, progress rings, icons and app bars match the variant.
// `accent` (the user's pick) only seeds the generated scheme; the tokens
// then take over its main roles.
ui::ThemeData meridianContentTheme(const MeridianTokens& tokens, ui::Color accent);

}  // namespace selvane::app::meridian
