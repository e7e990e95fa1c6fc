#pragma once

#include <QSizeF>

#include "toolkit/ui/core/media.h"

namespace selvane::app::meridian {

// The width from which a desktop window shows the desktop shell.
inline constexpr double kDesktopShellMinWidth = 1000;

// Whether the shell and the surfaces use their desktop layout: a window at
// least 1000 logical pixels wide on linux, macOS or windows. Phones and
// tablets (android, fuchsia, iOS) never do, at any width.
bool useDesktopShell(QSizeF size, ui::TargetPlatform platform);

}  // namespace selvane::app::meridian
