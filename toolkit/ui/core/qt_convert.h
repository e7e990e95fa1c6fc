/*
 * Turns a packed ARGB colour into a QColor, keeping its alpha.
 */
#pragma once

#include <QColor>

#include "toolkit/ui/paint/color.h"

namespace selvane::ui {

inline QColor toQColor(Color c) { return QColor::fromRgba(c.argb); }

}  // namespace selvane::ui
