#pragma once

// The window sizes the screen tests open the app at.
#include <QSizeF>

namespace selvane::app {

// A phone in portrait: the phone layout.
inline constexpr QSizeF kPhone{390, 844};
// A desktop window: the desktop layout.
inline constexpr QSizeF kDesktop{1280, 800};
// A phone tall enough to show a whole long page, so every row can be tapped.
inline constexpr QSizeF kTallPhone{390, 1900};
// A desktop window still narrow enough for the phone layout.
inline constexpr QSizeF kNarrowWindow{800, 900};

}  // namespace selvane::app
